#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gwf/frame_reader.hpp"
#include "parsed_structure.hpp"
#include "toc_check.hpp"

namespace gwf::reader {

// Walks a whole file structure by structure: the header, the dictionary
// records, the frames, the table of contents and the end-of-file record.
class FileWalker {
public:
    FileWalker(FrameFile& file, ReadOptions options, ChecksumReport& checksums)
        : file_(file), bytes_(file.bytes), options_(options), checksums_(checksums) {}

    std::expected<void, Error> walk();

private:
    struct CommonHeader {
        std::uint64_t offset;
        std::uint64_t length;
        std::uint8_t check_type;
        std::uint8_t class_id;
        std::uint32_t instance;
    };

    std::expected<void, Error> read_file_header();
    std::expected<CommonHeader, Error> read_common_header(std::uint64_t offset);
    std::expected<const ClassDictionary*, Error> dictionary_for(const CommonHeader& header);
    void check_structure_crc(const CommonHeader& header, std::string_view class_name);
    std::expected<void, Error> read_structure(const CommonHeader& header);
    std::expected<void, Error> read_frsh(const CommonHeader& header);
    std::expected<void, Error> read_frse(const CommonHeader& header);
    std::expected<void, Error> take(const CommonHeader& header, ParsedStructure structure);
    std::expected<void, Error> finish_file(const ParsedStructure& end_of_file);
    void record_mismatch(std::string detail);
    ByteCursor cursor(std::uint64_t offset, std::uint64_t size) const;

    FrameFile& file_;
    std::span<const std::byte> bytes_;
    ReadOptions options_;
    ChecksumReport& checksums_;

    std::deque<ClassDictionary> dictionaries_;  // stable addresses
    std::array<ClassDictionary*, 256> by_id_{};
    ClassDictionary* open_dictionary_ = nullptr;  // the last FrSH, while FrSE records follow
    std::vector<ParsedStructure> frame_;           // the frame being read, FrameH first
    std::optional<ParsedStructure> toc_;
    std::vector<StructureStart> starts_;
    bool finished_ = false;
    bool file_crc_on_ = false;
    std::uint32_t file_crc_ = 0;  // register over the file so far
    std::optional<std::string> first_mismatch_;
    std::optional<std::string> file_crc_mismatch_;
};

}  // namespace gwf::reader
