#pragma once

// Reads IGWD frame files, format version 8, of either byte order: every
// structure is walked through the file's own dictionary, its CRC checked,
// and the frames are handed back with their vectors still stored (compressed)
// so that a caller decodes only the vectors it needs (gwf/vector_decoder.hpp).
// A damaged file gives an error naming the offset and the structure.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gwf/error.hpp"
#include "gwf/structures.hpp"

namespace gwf {

enum class ByteOrder : std::uint8_t { Little, Big };

// FrVect as stored: its data is a range of the file's bytes.
struct StoredVect {
    std::uint64_t offset = 0;  // of the structure
    std::string name;
    std::uint16_t compress = 0;
    std::uint16_t type = 0;  // VectType numbering; 8 is a vector of STRINGs
    std::uint64_t n_data = 0;
    std::uint64_t n_bytes = 0;
    std::uint64_t data_offset = 0;  // of the stored bytes in the file
    std::vector<Dimension> dims;
    std::string unit_y;
};

struct StoredAdc : AdcFields {
    std::uint64_t offset = 0;
    std::vector<StoredVect> data;  // the vector list `data` points to
    std::vector<StoredVect> aux;
};

struct StoredProc : ProcFields {
    std::uint64_t offset = 0;
    std::vector<StoredVect> data;
    std::vector<StoredVect> aux;
};

struct StoredFrame : FrameFields {
    std::uint64_t offset = 0;  // of its FrameH
    std::vector<Detector> detect_proc;
    std::vector<History> history;
    std::optional<std::string> raw_data_name;  // FrRawData's name, when there is one
    std::vector<StoredAdc> adc;                // in list order
    std::vector<StoredProc> proc;
};

struct FileHeader {
    std::uint8_t version = 0;
    std::uint8_t library_minor = 0;
    std::uint8_t library = 0;
    std::uint8_t checksum_scheme = 0;  // 1: header and file CRCs are valid
    ByteOrder byte_order = ByteOrder::Little;
};

enum class FileCrcState : std::uint8_t { Ok, Absent, Bad };

struct ChecksumReport {
    FileCrcState file_crc = FileCrcState::Absent;
    std::uint64_t structure_crcs_checked = 0;  // the header CRC included
    std::uint64_t structure_crcs_bad = 0;
    std::uint64_t structure_crcs_absent = 0;  // structures whose checksum type is 0
};

// A whole file in memory with what was read from it.
struct FrameFile {
    std::vector<std::byte> bytes;
    FileHeader header;
    std::vector<StoredFrame> frames;
    bool has_table_of_contents = false;

    // The stored (possibly compressed) bytes of a vector.
    std::span<const std::byte> stored_data(const StoredVect& vect) const {
        return std::span(bytes).subspan(vect.data_offset, vect.n_bytes);
    }
};

// Calls `visit(channel_name, vect)` for every vector of every channel, frame
// by frame: ADC channels before processed ones, a channel's data before its
// aux. Stops at the first call that returns false; true when none did.
template <typename Visit>
bool for_each_vector(const FrameFile& file, Visit&& visit) {
    const auto each = [&](const auto& channels) {
        for (const auto& channel : channels) {
            for (const std::vector<StoredVect>* list : {&channel.data, &channel.aux}) {
                for (const StoredVect& vect : *list) {
                    if (!visit(channel.name, vect)) {
                        return false;
                    }
                }
            }
        }
        return true;
    };
    for (const StoredFrame& frame : file.frames) {
        if (!each(frame.adc) || !each(frame.proc)) {
            return false;
        }
    }
    return true;
}

struct ReadOptions {
    // Verify every structure CRC, the header CRC and the file CRC. A
    // mismatch fails the read once the whole file has been walked, so the
    // report counts every bad checksum.
    bool verify_checksums = true;
};

class FrameFileReader {
public:
    explicit FrameFileReader(ReadOptions options = {}) : options_(options) {}

    std::expected<FrameFile, Error> read_file(const std::filesystem::path& path);
    std::expected<FrameFile, Error> read_bytes(std::vector<std::byte> bytes);

    // Checksums seen by the last read, also when it failed.
    const ChecksumReport& checksums() const { return checksums_; }

private:
    ReadOptions options_;
    ChecksumReport checksums_;
};

}  // namespace gwf
