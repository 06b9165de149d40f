/*
 * Reads one frame file into a FileDump and decodes its vectors only as far as the settings need.
 * With check set, every vector is decoded to prove it expands; otherwise only listed channels are
 * decoded, and only when samples are wanted. For a numeric sample limit, the first samples are
 * kept in the dump by vector offset. With kAllSamples nothing is kept, and vector_samples decodes
 * again when a printer asks, which needs the dump's file to be present. Read and decode failures
 * end up as a message in the dump's error.
 */
#include "file_dump.hpp"

#include <algorithm>

#include "gwf/vector_decoder.hpp"

namespace frame_dump {

// An empty channel list lists every channel; otherwise the name must equal one entry exactly.
bool is_listed(const std::string& channel, const DumpSettings& settings) {
    return settings.channels.empty() ||
           std::find(settings.channels.begin(), settings.channels.end(), channel) !=
               settings.channels.end();
}

FileDump dump_file(const std::string& path, const DumpSettings& settings) {
    FileDump dump;
    dump.path = path;
    gwf::FrameFileReader reader(gwf::ReadOptions{.verify_checksums = settings.check});
    auto file = reader.read_file(path);
    // Taken before the error test, so the dump carries whatever checksum report the reader holds
    // even when the read failed.
    dump.checksums = reader.checksums();
    if (!file) {
        dump.error = file.error().message();
        return dump;
    }
    dump.file = std::move(*file);
    // keep is false for 0 and for kAllSamples: with 0 nothing is shown, and with kAllSamples
    // samples are decoded again at print time instead of held in memory.
    const bool keep = settings.samples != kAllSamples && settings.samples > 0;
    gwf::for_each_vector(*dump.file, [&](const std::string& channel, const gwf::StoredVect& vect) {
        const bool listed = is_listed(channel, settings);
        // Without check, a vector is decoded only when it is listed and samples are wanted; for
        // example, --samples 0 without --check decodes nothing.
        if (!settings.check && !(listed && settings.samples > 0)) {
            return true;
        }
        auto decoded = gwf::decode_vector(*dump.file, vect);
        if (!decoded) {
            dump.error = decoded.error().message();
            // Returning false ends the walk, so only the first vector that fails to decode is
            // reported.
            return false;
        }
        if (listed && keep) {
            dump.samples[vect.offset] = first_samples(*decoded, vect.type, settings.samples);
        }
        return true;
    });
    return dump;
}

std::vector<Sample> vector_samples(const FileDump& dump, const gwf::StoredVect& vect,
                                   const DumpSettings& settings) {
    // A limit of 0 returns at once, without decoding anything.
    if (settings.samples == 0) {
        return {};
    }
    // A numeric limit returns only what dump_file kept; a vector it skipped (not listed) yields an
    // empty list.
    if (settings.samples != kAllSamples) {
        const auto found = dump.samples.find(vect.offset);
        return found == dump.samples.end() ? std::vector<Sample>{} : found->second;
    }
    // kAllSamples decodes here, so the dump's file must be present; a decode failure gives no
    // samples rather than an error.
    auto decoded = gwf::decode_vector(*dump.file, vect);
    return decoded ? first_samples(*decoded, vect.type, kAllSamples) : std::vector<Sample>{};
}

}  // namespace frame_dump
