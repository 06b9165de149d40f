#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "gwf/compression.hpp"
#include "gwf/error.hpp"
#include "gwf/sink.hpp"
#include "gwf/structures.hpp"

namespace gwf {

class StructureBuilder;
class TableOfContents;
struct Structure;
enum class ClassId : std::uint8_t;

// Writes a frame file, format version 8, little-endian, to a sink: the file
// header, then each frame with a dictionary before the first structure of
// every class, then on `close` a table of contents and the end-of-file
// record. Every structure carries a CRC, and the file carries the header
// and whole-file CRCs. After an error the stream accepts nothing more.
class FrameStreamWriter {
public:
    static std::expected<FrameStreamWriter, Error> create(Sink& sink, Compression compression);

    FrameStreamWriter(FrameStreamWriter&&) noexcept;
    FrameStreamWriter& operator=(FrameStreamWriter&&) noexcept;
    ~FrameStreamWriter();

    std::expected<void, Error> write_frame(const FrameH& frame);
    // As write_frame, but frees each vector's samples as soon as they are in
    // the sink, so a large frame's memory shrinks while it is written. The
    // frame keeps its structures with empty vectors (after an error too, for
    // the vectors written before it).
    std::expected<void, Error> write_frame_releasing_samples(FrameH& frame);
    // Writes the table of contents and the end-of-file record; the sink
    // itself stays open.
    std::expected<void, Error> close();

    std::uint64_t bytes_written() const { return offset_; }

private:
    FrameStreamWriter(Sink& sink, VectorEncoder encoder);

    std::expected<void, Error> write_header();
    std::expected<void, Error> write_dictionary(ClassId id);
    std::expected<void, Error> emit(const std::expected<Structure, Error>& built);
    std::expected<void, Error> emit_bytes(std::span<const std::byte> bytes);
    std::expected<Structure, Error> build_vector(const Vect& vect, std::uint32_t instance);
    template <typename Frame>
    std::expected<void, Error> write_frame_checked(Frame& frame);
    template <typename Frame>
    std::expected<void, Error> write_frame_structures(Frame& frame);
    std::expected<void, Error> write_end_of_file();
    std::expected<void, Error> check_open() const;

    Sink* sink_;
    VectorEncoder encoder_;
    std::unique_ptr<StructureBuilder> builder_;
    std::unique_ptr<TableOfContents> toc_;
    std::array<std::byte, 40> header_{};
    std::uint64_t offset_ = 0;
    std::uint32_t file_crc_ = 0;
    std::bitset<32> described_;  // classes whose dictionary is in the file
    std::uint32_t sh_instance_ = 0;
    std::uint32_t se_instance_ = 0;
    std::uint32_t frame_count_ = 0;
    bool header_written_ = false;
    bool closed_ = false;
    bool failed_ = false;
};

}  // namespace gwf
