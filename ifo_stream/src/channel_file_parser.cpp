/*
 * Parses channel (ini/par) files. SignificantLines walks the text line by line, feeding every raw
 * line into the file checksum and handing on only lines with content after comments.
 * parse_channel_text requires a section header first, applies the key lines of each section to a
 * SectionValues copied from the current "default" section, and passes every other section to
 * FileBuilder. FileBuilder turns each section into a channel laid out directly after the previous
 * one. Once all lines are read, every channel must share one owning DCU and be of one kind.
 * load_channel_file reads the file and passes on any read error as text.
 */
#include "channel_file_parser.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "ifo_stream/buffer_layout.hpp"
#include "ifo_stream/cksum.hpp"
#include "ifo_stream/text_lines.hpp"

namespace ifo_stream::detail {
namespace {

IfoStreamError unparsable_value() { return IfoStreamError::general("unable to parse value"); }

// The keys a section may set; absent ones are filled in when a channel is made.
struct SectionValues {
    std::optional<std::uint8_t> dcu_id;
    std::optional<std::uint8_t> ifo_id;
    std::optional<std::uint8_t> test_point_dcu;
    std::optional<DataType> data_type;
    std::optional<std::int32_t> data_rate;
    std::optional<std::int32_t> ch_num;
    std::optional<std::int32_t> acquire;
    std::optional<float> gain;
    std::optional<float> slope;
    std::optional<float> offset;
    std::optional<std::string> units;
};

// An optional '+', then decimal digits only, within the type's range.
template <typename Unsigned>
std::optional<Unsigned> parse_unsigned(std::string_view text) {
    // Only one '+' is stripped. from_chars takes no sign for unsigned types, so "++5" and "-1"
    // fail, and so does "256" for an 8-bit target, which is out of range.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    Unsigned value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is folded to lowercase, so `b` must already be lowercase ASCII.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// Decimal notation: [+-] (digits [. digits] | . digits) [e [+-] digits], or inf, infinity, nan.
bool is_float_text(std::string_view text) {
    // Checking the form first keeps strtof from taking what it would otherwise allow: leading
    // white space, hexadecimal floats, or a valid prefix followed by garbage. For example, "1.5"
    // and ".5e-3" pass, while "." and "1e" fail.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity") ||
        equals_ignoring_case(text, "nan")) {
        return true;
    }
    std::size_t pos = 0;
    std::size_t digits = 0;
    while (pos < text.size() && is_digit(text[pos])) ++pos, ++digits;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos, ++digits;
    }
    if (digits == 0) return false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        std::size_t exponent_digits = 0;
        while (pos < text.size() && is_digit(text[pos])) ++pos, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return pos == text.size();
}

std::optional<float> parse_float(std::string_view text) {
    if (!is_float_text(text)) return std::nullopt;
    // strtof rounds to nearest and gives infinity or zero beyond the range.
    std::string terminated(text);
    return std::strtof(terminated.c_str(), nullptr);
}

std::optional<DataType> parse_data_type(std::string_view text) {
    // Exactly the codes as written: no sign, no leading zero.
    if (text.empty() || text.size() > 2 || text.front() == '0') return std::nullopt;
    auto code = parse_unsigned<std::uint32_t>(text);
    // parse_unsigned would accept "+5", so a leading sign has to be rejected here again.
    if (!code || text.front() == '+') return std::nullopt;
    return data_type_from_code(*code);
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

// Applies one key line; unknown keys are ignored.
std::expected<void, IfoStreamError> apply_key(SectionValues& values, std::string_view key,
                                              std::string_view value) {
    // A known key with a value that does not parse fails the whole file; a key given twice keeps
    // its last value.
    auto set = [&](auto& field, auto parsed) -> std::expected<void, IfoStreamError> {
        if (!parsed) return std::unexpected(unparsable_value());
        field = *parsed;
        return {};
    };
    auto as_signed = [](std::optional<std::uint32_t> v) -> std::optional<std::int32_t> {
        if (!v) return std::nullopt;
        // A value above the int32 maximum becomes negative, for example 4294967295 becomes -1. add
        // rejects that for datarate, but chnnum and acquire keep the negative value.
        return static_cast<std::int32_t>(*v);  // kept bit for bit
    };
    // Key names match regardless of ASCII case; the value is already trimmed.
    std::string name = lower_ascii(key);
    if (name == "dcuid") return set(values.dcu_id, parse_unsigned<std::uint8_t>(value));
    if (name == "ifoid") return set(values.ifo_id, parse_unsigned<std::uint8_t>(value));
    if (name == "rmid") return set(values.test_point_dcu, parse_unsigned<std::uint8_t>(value));
    if (name == "datatype") return set(values.data_type, parse_data_type(value));
    if (name == "datarate") return set(values.data_rate, as_signed(parse_unsigned<std::uint32_t>(value)));
    if (name == "chnnum") return set(values.ch_num, as_signed(parse_unsigned<std::uint32_t>(value)));
    if (name == "acquire") return set(values.acquire, as_signed(parse_unsigned<std::uint32_t>(value)));
    if (name == "gain") return set(values.gain, parse_float(value));
    if (name == "slope") return set(values.slope, parse_float(value));
    if (name == "offset") return set(values.offset, parse_float(value));
    if (name == "units") {
        // Units are taken as written; an empty value is accepted.
        values.units = std::string(value);
        return {};
    }
    return {};
}

enum class LineKind { Header, Key, Malformed };

LineKind classify(std::string_view line) {
    // The line is never empty here, because only non-empty significant lines are classified. "["
    // alone is malformed, and "[]" is a header whose empty name later fails in add.
    if (line.front() == '[') return line.size() >= 2 && line.back() == ']' ? LineKind::Header : LineKind::Malformed;
    std::size_t equals = line.find('=');
    // A key line needs a name before its '=', so "=5" is malformed; everything after the first '='
    // is the value.
    return equals != std::string_view::npos && equals > 0 ? LineKind::Key : LineKind::Malformed;
}

// Reads lines, feeding every one into the file checksum, and hands out the
// significant ones.
class SignificantLines {
public:
    enum class Result { Line, End, ReadError };

    SignificantLines(std::string_view text, const std::optional<std::string>& read_error)
        : lines_(text), read_error_(read_error) {}

    // The checksum covers every raw line with its line end, including comment, blank and invalid
    // ones. A read error is reported only after all bytes read before it have been consumed.
    Result next(std::string_view& line) {
        std::string_view raw;
        while (lines_.next(raw)) {
            ++line_number_;
            cksum_update(crc_, raw);
            if (!is_valid_utf8(raw)) {
                error_text_ = "stream did not contain valid UTF-8";
                return Result::ReadError;
            }
            line = significant_part(raw);
            if (!line.empty()) return Result::Line;
        }
        // Since the error is reported only at the end, a file cut short by a read error still
        // fails even if what was read parsed well.
        if (read_error_) {
            error_text_ = *read_error_;
            return Result::ReadError;
        }
        return Result::End;
    }

    const std::string& error_text() const { return error_text_; }
    std::uint32_t crc() const { return cksum_finish(crc_); }
    // The number of the line handed out last (or of the line that failed), from 1.
    std::size_t line_number() const { return line_number_; }

private:
    LineSplitter lines_;
    std::size_t line_number_ = 0;
    // A reference, so the optional passed to the constructor must outlive this object.
    const std::optional<std::string>& read_error_;
    CksumState crc_;
    std::string error_text_;
};

struct FileBuilder {
    std::vector<IFOChannel> channels;
    // Running byte offset within one cycle's block; at the end it is the file's data bytes per
    // cycle.
    std::uint64_t next_offset = 0;

    // `line` is the line of the section header.
    std::expected<void, ChannelFileFailure> add(std::string name, const SectionValues& values, std::size_t line) {
        // Name, ifoid, dcuid, datatype and datarate are required; the rest fall back to the
        // defaults set below.
        if (name.empty() || !values.ifo_id || !values.dcu_id || !values.data_type || !values.data_rate) {
            return std::unexpected(ChannelFileFailure(IfoStreamErrorKind::MalformedChannel, line));
        }
        IFOChannel channel;
        channel.name = std::move(name);
        channel.dcu_id = *values.dcu_id;
        channel.ifo_id = *values.ifo_id;
        channel.data_type = *values.data_type;
        channel.data_rate = *values.data_rate;
        channel.ch_num = values.ch_num.value_or(0);
        channel.test_point_dcu = values.test_point_dcu;
        channel.acquire = values.acquire.value_or(0);
        channel.signal_gain = values.gain.value_or(1.0f);
        channel.signal_slope = values.slope.value_or(1.0f);
        channel.signal_offset = values.offset.value_or(0.0f);
        channel.units = values.units.value_or("none");
        // A rate of 0 is a channel that sends nothing; one above the signed
        // field would read as negative everywhere after.
        if (channel.data_rate < 0) {
            return std::unexpected(ChannelFileFailure{
                IfoStreamError::general(fmt::format(
                    "channel {} has data rate {}, above the largest rate a channel can have ({})", channel.name,
                    static_cast<std::uint32_t>(channel.data_rate), std::numeric_limits<std::int32_t>::max())),
                line});
        }
        // Integer division drops any remainder. For example, rate 100 gives 6 samples per cycle;
        // with a Float32 width of 4 that is 24 bytes. Rate 0 takes no bytes and shares the next
        // channel's offset.
        channel.bytes_per_cycle =
            std::uint64_t(channel.data_rate / 16) * data_type_width(channel.data_type);
        channel.offset = next_offset;
        next_offset += channel.bytes_per_cycle;
        // The running total is checked after each channel, so it stays far below the limit of a
        // 64-bit sum; one channel that pushes it over fails the whole file.
        if (next_offset > layout::kMaxCycleDataBytes) {
            return std::unexpected(ChannelFileFailure{
                IfoStreamError::general(fmt::format(
                    "channel {} has data rate {}: the file's channels need {} bytes per cycle, more "
                    "than a cycle block can carry ({})",
                    channel.name, channel.data_rate, next_offset, layout::kMaxCycleDataBytes)),
                line});
        }
        // Position within this file; load_channel_config renumbers it over the full list.
        channel.seq_num = static_cast<std::int32_t>(channels.size());
        channels.push_back(std::move(channel));
        return {};
    }
};

}  // namespace

std::expected<ChannelFile, ChannelFileFailure> parse_channel_text(
    std::string_view text, const std::optional<std::string>& read_error) {
    SignificantLines lines(text, read_error);
    auto general = [](std::string message, std::size_t line) {
        return std::unexpected(ChannelFileFailure{IfoStreamError::general(std::move(message)), line});
    };
    FileBuilder builder;
    SectionValues defaults;
    std::string_view line;

    // The first significant line must be a header. Key lines before any header are a parse error,
    // and empty text ends at once with no channels.
    auto result = lines.next(line);
    while (result != SignificantLines::Result::End) {
        // A section header is expected here.
        if (result == SignificantLines::Result::ReadError) {
            return general("Error reading ini or par file (peek1)", lines.line_number());
        }
        if (classify(line) != LineKind::Header) {
            return general("Error parsing ini or par file (parse line)", lines.line_number());
        }
        const std::size_t header_line = lines.line_number();
        // The header is known to be "[...]" here, so the brackets are cut off; the name is not
        // trimmed.
        std::string name(line.substr(1, line.size() - 2));
        // Each section starts from the defaults in force at its header, so a "default" section
        // only affects the sections after it, and a later "default" builds on an earlier one.
        SectionValues values = defaults;
        while ((result = lines.next(line)) == SignificantLines::Result::Line) {
            LineKind kind = classify(line);
            // The inner loop stops on the next header with `line` still holding it and `result`
            // still Line, so the outer loop handles that header without reading again.
            if (kind == LineKind::Header) break;
            if (kind == LineKind::Malformed) return general("Error parsing ini or par file (parse2)", lines.line_number());
            std::size_t equals = line.find('=');
            auto applied = apply_key(values, trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
            if (!applied) return std::unexpected(ChannelFileFailure{applied.error(), lines.line_number()});
        }
        if (result == SignificantLines::Result::ReadError) {
            return general(fmt::format("Error reading ini or par file: {} (peak2)", lines.error_text()),
                           lines.line_number());
        }
        // The name is matched case-sensitively and makes no channel.
        if (name == "default") {
            defaults = values;
        } else if (auto added = builder.add(std::move(name), values, header_line); !added) {
            return std::unexpected(added.error());
        }
    }

    // A file with only "default" sections, or with none, ends here.
    if (builder.channels.empty()) {
        return std::unexpected(ChannelFileFailure(IfoStreamErrorKind::NoChannelsInDcu));
    }
    ChannelFile file;
    file.owning_dcu = builder.channels.front().owning_dcu();
    file.test_points = builder.channels.front().is_test_point();
    for (const IFOChannel& channel : builder.channels) {
        if (channel.owning_dcu() != file.owning_dcu) return general("Mixed DCUs found in an ini or par file", 0);
    }
    for (const IFOChannel& channel : builder.channels) {
        if (channel.is_test_point() != file.test_points) {
            return general("ini/par file contains both test points and regular channels", 0);
        }
    }
    file.channels = std::move(builder.channels);
    file.data_bytes = builder.next_offset;
    // The checksum is final only now, after every line, including a trailing comment, has been fed
    // into it.
    file.crc = lines.crc();
    return file;
}

std::string ChannelFileFailure::text() const {
    const std::string reason = error.kind == IfoStreamErrorKind::General ? error.text : error.display();
    std::string out = line > 0 ? fmt::format("line {}: {}", line, reason) : reason;
    if (!system_text.empty()) out += fmt::format(" ({})", system_text);
    return out;
}

std::expected<ChannelFile, ChannelFileFailure> load_channel_file(const std::filesystem::path& path) {
    // A path with an embedded NUL cannot be opened, so it is refused before the system is asked.
    if (path.native().find('\0') != std::string::npos) {
        return std::unexpected(ChannelFileFailure{IfoStreamError::general("Unable to open file")});
    }
    auto contents = read_whole_file(path);
    if (!contents) {
        return std::unexpected(
            ChannelFileFailure{IfoStreamError::general("Unable to open file"), 0, contents.error().message()});
    }
    std::optional<std::string> read_error;
    // A read error after some bytes is passed on as text; the parser reports it only after using
    // the bytes read.
    if (contents->read_error) read_error = contents->read_error->message();
    return parse_channel_text(contents->text, read_error);
}

}  // namespace ifo_stream::detail
