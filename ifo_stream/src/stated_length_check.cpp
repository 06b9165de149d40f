/*
 * Checks every DCU record of a cycle against the loaded channel list, reporting data cut short at
 * most once per interval per DCU and a padding length only when it changes.
 */
#include "stated_length_check.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "print_line.hpp"

namespace ifo_stream::detail {
namespace {

constexpr auto kCutShortReportInterval = std::chrono::seconds(10);

}  // namespace

// Each DCU id gets its own limiter, so a cut-short report about one DCU never holds back another.
StatedLengthCheck::StatedLengthCheck() {
    cut_short_.reserve(kDcuCount);
    for (std::size_t d = 0; d < kDcuCount; ++d) cut_short_.emplace_back(kCutShortReportInterval);
}

void StatedLengthCheck::look_at(const CycleBlock& cycle, const ChannelList& channel_list) {
    for (const DcuCycleRecord& record : cycle.records) {
        const std::uint32_t dcu = record.dcu_id();
        const std::uint32_t crc = channel_list.dcu_crcs[dcu];
        // A zero checksum, or a record under another configuration, is skipped, because the needed
        // length is known only for the loaded one.
        if (crc == 0 || record.config_crc() != crc) continue;
        // Looked up only for a line: every DCU passes here every cycle.
        const auto model = [&] { return channel_list.model_names[dcu].value_or("no channel file"); };
        // The stated length is the size of the record's data as read, and the needed length is
        // what the channel list says its channels take.
        const Lengths lengths{record.data.size(), channel_list.dcu_data_bytes[dcu]};
        if (lengths.stated < lengths.needed) {
            // due() gives the number of cycles since the last report only when a report is due, so
            // repeated cuts are counted and not printed.
            if (auto count = cut_short_[dcu].due()) {
                print_line(stdout, fmt::format("data of DCU {} ({}) cut short in cycle {}: its header states {} bytes "
                                               "of data, its channels take {}; the channels that do not fit in {} "
                                               "bytes read as missing ({} cycles since the last report)",
                                               dcu, model(), cycle.cycle, lengths.stated,
                                               lengths.needed, lengths.stated, *count));
            }
        } else if (lengths.stated > lengths.needed && padding_said_[dcu] != lengths) {
            // Remembering the pair makes an unchanged padding silent. A later exact match neither
            // prints anything nor clears the pair.
            padding_said_[dcu] = lengths;
            print_line(stdout, fmt::format("DCU {} ({}) states {} bytes of data, its channels take {}: the {} bytes "
                                           "after them are left unread",
                                           dcu, model(), lengths.stated, lengths.needed,
                                           lengths.stated - lengths.needed));
        }
    }
}

}  // namespace ifo_stream::detail
