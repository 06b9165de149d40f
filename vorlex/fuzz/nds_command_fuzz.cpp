// libFuzzer target: an NDS1 command line on arbitrary bytes, through the
// UTF-8 check, the trim, the log escape and the command recognition.

#include <cstdint>
#include <string_view>

#include "vorlex/nds/command.hpp"
#include "vorlex/nds/line_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string escaped = vorlex::nds::escape_control_bytes(bytes);
    for (char c : escaped) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
    }
    if (!vorlex::nds::is_valid_utf8(bytes)) return 0;
    const std::string_view line = vorlex::nds::trim_white_space(bytes);
    if (line.size() > bytes.size()) __builtin_trap();
    const auto command = vorlex::nds::recognise_command(line);
    using Kind = vorlex::nds::NdsCommand::Kind;
    if (command.channel && command.channel->find('"') != std::string::npos) __builtin_trap();
    if (command.kind == Kind::StartWriter) {
        for (const auto& request : command.requests) {
            if (request.name.find_first_of("\".,%") != std::string::npos) __builtin_trap();
        }
    }
    return 0;
}
