/*
 * Turns a loaded channel list into the published summary. Each channel is serialised into a byte
 * record. The whole-form records of all channels feed one running POSIX cksum, and either the
 * whole or the cut-to-eight records feed one MD5, depending on the requested version. Channels
 * that are not test points are copied into the summary in list order, and the list's config CRC is
 * carried over.
 */
#include "simple_frames/channel_list_summary.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "simple_frames/cksum.hpp"
#include "simple_frames/library.hpp"
#include "simple_frames/md5_hasher.hpp"

namespace simple_frames {

namespace {

enum class DigestForm { Whole, CutToEight };

// Holds one channel's record as bytes. Each word is written low byte first by shifting, so the
// bytes are the same on any host.
class DigestWords {
public:
    void word(std::uint32_t value) {
        std::byte bytes[4];
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
        }
        bytes_.insert(bytes_.end(), bytes, bytes + 4);
    }
    void word(std::int32_t value) { word(static_cast<std::uint32_t>(value)); }
    // A float enters as its raw IEEE bit pattern, copied with memcpy, so 1.0f adds the word
    // 0x3F800000.
    void word(float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        word(bits);
    }
    // Whole text is appended bare, with no length or terminator. The cut form always adds exactly
    // eight bytes: "X1" gives two bytes and six zeros, and a twelve-byte name keeps only its first
    // eight.
    void text(std::string_view value, DigestForm form) {
        const auto* p = reinterpret_cast<const std::byte*>(value.data());
        if (form == DigestForm::Whole) {
            bytes_.insert(bytes_.end(), p, p + value.size());
            return;
        }
        const std::size_t kept = std::min<std::size_t>(value.size(), 8);
        bytes_.insert(bytes_.end(), p, p + kept);
        bytes_.insert(bytes_.end(), 8 - kept, std::byte{0});
    }

    std::span<const std::byte> bytes() const { return bytes_; }
    void clear() { bytes_.clear(); }

private:
    std::vector<std::byte> bytes_;
};

// The fourteen digest words of one channel.
void add_channel(DigestWords& out, const ifo_stream::IFOChannel& channel, std::uint32_t index,
                 DigestForm form) {
    const bool test_point = channel.is_test_point();
    // A test point contributes 0 to both acquire words, whatever its own acquire value.
    const std::int32_t acquire = test_point ? 0 : channel.acquire;
    out.word(channel.ch_num);
    out.word(index);
    out.text(channel.name, form);
    out.word(channel.data_rate);
    out.word(acquire);
    out.word(acquire);
    out.word(std::uint32_t{0});
    out.word(static_cast<std::uint32_t>(ifo_stream::data_type_width(channel.data_type)));
    out.word(std::uint32_t{channel.dcu_id});
    out.word(ifo_stream::data_type_code(channel.data_type));
    out.word(channel.signal_gain);
    out.word(channel.signal_slope);
    out.word(channel.signal_offset);
    // The cut form keeps a test point's own units, a quirk that old digests
    // depend on.
    out.text(test_point && form == DigestForm::Whole ? std::string_view("none")
                                                     : std::string_view(channel.units),
             form);
}

}  // namespace

ChannelListSummary summarize_channel_list(const ifo_stream::ChannelList& list,
                                          RunNumberHashVersion version) {
    initialize_frame_library();
    MD5Hasher md5 = new_md5_hasher();
    CksumState crc;
    DigestWords whole;
    DigestWords cut;
    ChannelListSummary summary;
    std::uint32_t index = 0;
    for (const ifo_stream::IFOChannel& channel : list.channels) {
        // Both buffers are reused for each channel and must be cleared first, because cksum and
        // MD5 keep their own running state and must be fed only this channel's bytes.
        whole.clear();
        add_channel(whole, channel, index, DigestForm::Whole);
        cksum_update(crc, whole.bytes());
        // The cksum always covers the whole form. Only the MD5 depends on the version, and any
        // value other than V1 takes the cut form.
        if (version == RunNumberHashVersion::V1) {
            md5.update(whole.bytes());
        } else {
            cut.clear();
            add_channel(cut, channel, index, DigestForm::CutToEight);
            md5.update(cut.bytes());
        }
        // Appended in list order, so `channels` is in ascending `index`.
        if (!channel.is_test_point()) {
            summary.channels.push_back(RawChannel{channel.name, channel.data_type, index,
                                                  channel.data_rate, channel.signal_gain,
                                                  channel.signal_slope, channel.signal_offset,
                                                  channel.units});
        }
        // The index also advances for test points, so a list of channel, test point, channel gives
        // summary indices 0 and 2.
        ++index;
    }
    summary.channel_list_crc = cksum_finish(crc);
    const auto digest = md5.value();
    summary.md5.assign(digest.begin(), digest.end());
    // Converted to the summary's signed field. The cksum and digest are finished only after every
    // channel has been added.
    summary.config_crc = static_cast<std::int32_t>(list.config_crc);
    return summary;
}

}  // namespace simple_frames
