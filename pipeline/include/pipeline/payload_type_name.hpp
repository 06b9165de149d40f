#pragma once

#include <string>
#include <string_view>

namespace pipeline {

// The text that graph records and the Graphviz dump show for a payload type.
// Every payload type specialises it next to its definition, e.g.
//   template <> struct PayloadTypeName<vorlex::nds::BufferInput> {
//       static constexpr std::string_view value = "vorlex::nds::BufferInput";
//   };
// A payload without a specialisation does not compile as a queue item of a node.
template <typename T>
struct PayloadTypeName;

template <typename T>
concept NamedPayload = requires {
    { PayloadTypeName<T>::value } -> std::convertible_to<std::string_view>;
};

template <NamedPayload T>
std::string payload_type_name() {
    return std::string(PayloadTypeName<T>::value);
}

// The payload that carries no value, sent like any other item.
struct Unit {};

template <>
struct PayloadTypeName<Unit> {
    static constexpr std::string_view value = "()";
};

}  // namespace pipeline
