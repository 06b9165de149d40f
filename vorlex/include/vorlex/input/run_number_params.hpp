#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pipeline/payload_type_name.hpp"
#include "vorlex/input/run_number_set.hpp"

namespace vorlex::zuv_loop {

// One run-number request: the digest of the channel list in force and the
// cell that receives the server's answer. Immutable once sent.
struct RunNumberParams {
    std::vector<std::uint8_t> hash;
    SharedRunNumberCell run_number;
};

}  // namespace vorlex::zuv_loop

template <>
struct pipeline::PayloadTypeName<vorlex::zuv_loop::RunNumberParams> {
    static constexpr std::string_view value = "vorlex::zuv_loop::RunNumberParams";
};
