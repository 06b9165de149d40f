/*
 * Emits JSON text straight to a FILE as calls arrive. first_ holds one flag per open container and
 * after_key_ is set between a key and its value; before_value uses both to decide on a comma.
 * Callers must pair every begin with its end and follow each key with exactly one value or
 * container.
 */
#include "json_writer.hpp"

#include <cmath>

#include <fmt/format.h>

namespace frame_dump {

void JsonWriter::write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), out_); }

// Right after a key no comma is written; otherwise a comma precedes every element but the first of
// the innermost container, and at top level nothing is written.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) {
            write(", ");
        }
        first_.back() = false;
    }
}

void JsonWriter::begin_object() {
    before_value();
    write("{");
    first_.push_back(true);
}

void JsonWriter::end_object() {
    first_.pop_back();
    write("}");
}

void JsonWriter::begin_array() {
    before_value();
    write("[");
    first_.push_back(true);
}

void JsonWriter::end_array() {
    first_.pop_back();
    write("]");
}

// The key goes through value() to get escaping and its comma; the flag then stops the following
// value from adding another.
void JsonWriter::key(std::string_view name) {
    value(name);
    write(": ");
    after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
    before_value();
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            out += fmt::format("\\u{:04x}", u);  // bytes beyond ASCII as Latin-1
        } else {
            out += c;
        }
    }
    out += '"';
    write(out);
}

void JsonWriter::value(std::int64_t number) {
    before_value();
    write(fmt::format("{}", number));
}

void JsonWriter::value(std::uint64_t number) {
    before_value();
    write(fmt::format("{}", number));
}

void JsonWriter::value(double number) {
    if (std::isnan(number)) {
        value("nan");
    } else if (std::isinf(number)) {
        value(number > 0 ? "inf" : "-inf");
    } else {
        before_value();
        // Always in the form of a floating-point number ("4.0", not "4"), so
        // that readers take it for one.
        std::string text = fmt::format("{}", number);
        // fmt prints 4.0 as 4, so ".0" is appended; 0.5 and 1e+20 already contain "." or "e" and
        // are left as they are.
        if (text.find_first_of(".e") == std::string::npos) {
            text += ".0";
        }
        write(text);
    }
}

void JsonWriter::value(bool flag) {
    before_value();
    write(flag ? "true" : "false");
}

void JsonWriter::null() {
    before_value();
    write("null");
}

}  // namespace frame_dump
