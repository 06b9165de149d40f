#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace frame_dump {

// Writes one JSON document as it goes, so that a dump of every sample of a
// large file never has to be held in memory. Commas are placed by nesting.
class JsonWriter {
public:
    explicit JsonWriter(std::FILE* out) : out_(out) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(std::int64_t number);
    void value(std::uint64_t number);
    void value(std::int32_t number) { value(static_cast<std::int64_t>(number)); }
    void value(std::uint32_t number) { value(static_cast<std::uint64_t>(number)); }
    void value(std::uint16_t number) { value(static_cast<std::uint64_t>(number)); }
    // Shortest text that reads back to the same double; "nan", "inf" and
    // "-inf" as strings.
    void value(double number);
    void value(bool flag);
    void null();

    template <typename T>
    void field(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

private:
    void before_value();
    void write(std::string_view text);

    std::FILE* out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

}  // namespace frame_dump
