/*
 * Writes a sequence of frames as one frame file to a Sink. Structures pass through emit_bytes or
 * emit, which advance offset_ and a running file CRC together with the write, so every byte
 * written is counted once. The file header is written lazily, by the first write_frame or by
 * close. A class's dictionary (FrSH plus one FrSE per field) is written only the first time that
 * class appears in the file. The table of contents gathers frame, detector, ADC and proc offsets
 * while frames are written. close writes it, then an FrEndOfFile holding the file's checksums.
 * After any failure the stream refuses every further call.
 */
#include "gwf/frame_writer.hpp"

#include <bit>
#include <cstring>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "class_layouts.hpp"
#include "field_layouts.hpp"
#include "gwf/crc.hpp"
#include "structure_builder.hpp"
#include "table_of_contents.hpp"

namespace gwf {

static_assert(std::endian::native == std::endian::little,
              "frame files are written in the host's byte order, which must be little-endian");

namespace {

// Written right after the five magic bytes in the file header.
constexpr std::uint8_t kFormatVersion = 8;
// The library minor version byte: 255 marks a library without releases.
constexpr std::uint8_t kLibraryMinorVersion = 255;
// The frame-library byte: 0 is "unknown", which the format defines for
// libraries other than the two it names.
constexpr std::uint8_t kLibraryUnknown = 0;
constexpr std::uint8_t kFileChecksumCrc = 1;
// A 14-byte common header (8-byte length, two single bytes, 4-byte instance) plus FrEndOfFile
// fields of 4, 8, 8, 4, 4 and 4 bytes: 14 + 32 = 46.
constexpr std::uint64_t kEndOfFileSize = 46;

// The header is 40 bytes: 5 magic characters, 2 version bytes, 5 size bytes, sample values of 2,
// 4, 8, 4 and 8 bytes (26 in total), then 2 final bytes.
std::array<std::byte, 40> file_header() {
    std::array<std::byte, 40> h{};
    std::size_t at = 0;
    const auto put = [&](auto value) {
        std::memcpy(h.data() + at, &value, sizeof value);
        at += sizeof value;
    };
    for (char c : {'I', 'G', 'W', 'D', '\0'}) {
        put(c);
    }
    put(kFormatVersion);
    put(kLibraryMinorVersion);
    // Each size is the width of the sample value written at the same position below.
    for (std::uint8_t size : {2, 4, 8, 4, 8}) {
        put(size);
    }
    put(std::uint16_t{0x1234});
    put(std::uint32_t{0x12345678});
    put(std::uint64_t{0x0123456789ABCDEF});
    put(std::bit_cast<float>(std::uint32_t{0x40490FDB}));
    put(std::bit_cast<double>(std::uint64_t{0x400921FB54442D18}));
    put(kLibraryUnknown);
    put(kFileChecksumCrc);
    return h;
}

}  // namespace

std::expected<FrameStreamWriter, Error> FrameStreamWriter::create(Sink& sink,
                                                                  Compression compression) {
    auto encoder = VectorEncoder::create(compression);
    if (!encoder) {
        return std::unexpected(encoder.error());
    }
    return FrameStreamWriter(sink, std::move(*encoder));
}

// The sink is stored by address, so it has to outlive the writer.
FrameStreamWriter::FrameStreamWriter(Sink& sink, VectorEncoder encoder)
    : sink_(&sink),
      encoder_(std::move(encoder)),
      builder_(std::make_unique<StructureBuilder>()),
      toc_(std::make_unique<TableOfContents>()),
      header_(file_header()) {}

// The moves and destructor are defaulted here, where StructureBuilder and TableOfContents are
// complete, as destroying their unique_ptr members requires.
FrameStreamWriter::FrameStreamWriter(FrameStreamWriter&&) noexcept = default;
FrameStreamWriter& FrameStreamWriter::operator=(FrameStreamWriter&&) noexcept = default;
FrameStreamWriter::~FrameStreamWriter() = default;

// A closed stream is reported before a failed one; after either, every call returns StreamClosed.
std::expected<void, Error> FrameStreamWriter::check_open() const {
    if (closed_) {
        return std::unexpected(Error{ErrorKind::StreamClosed, ""});
    }
    if (failed_) {
        return std::unexpected(Error{ErrorKind::StreamClosed, "after an earlier error"});
    }
    return {};
}

std::expected<void, Error> FrameStreamWriter::write_frame(const FrameH& frame) {
    return write_frame_checked(frame);
}

std::expected<void, Error> FrameStreamWriter::write_frame_releasing_samples(FrameH& frame) {
    return write_frame_checked(frame);
}

// `Frame` is const FrameH to keep the samples, FrameH to free them.
template <typename Frame>
std::expected<void, Error> FrameStreamWriter::write_frame_checked(Frame& frame) {
    if (auto open = check_open(); !open) {
        return open;
    }
    // The header is written on the first call only; if its write fails, no structures are
    // attempted.
    auto written = write_header();
    if (written) {
        written = write_frame_structures(frame);
    }
    // Any failure poisons the stream, since the file may end partway through a structure.
    if (!written) {
        failed_ = true;
    }
    return written;
}

// Closing with no frames written still writes the header, the table of contents and the
// end-of-file record. closed_ is set only on success.
std::expected<void, Error> FrameStreamWriter::close() {
    if (auto open = check_open(); !open) {
        return open;
    }
    auto written = write_header();
    if (written) {
        written = write_end_of_file();
    }
    if (!written) {
        failed_ = true;
    } else {
        closed_ = true;
    }
    return written;
}

std::expected<void, Error> FrameStreamWriter::write_header() {
    if (header_written_) {
        return {};
    }
    header_written_ = true;
    return emit_bytes(header_);
}

// Unlike emit, this runs the file CRC over the bytes themselves.
std::expected<void, Error> FrameStreamWriter::emit_bytes(std::span<const std::byte> bytes) {
    file_crc_ = crc::update(file_crc_, bytes);
    offset_ += bytes.size();
    return sink_->write(bytes);
}

std::expected<void, Error> FrameStreamWriter::emit(const std::expected<Structure, Error>& built) {
    if (!built) {
        return std::unexpected(built.error());
    }
    const Structure& s = *built;
    // The structure's own register already covers its bytes; shifting the
    // file register past them and adding it saves a second pass.
    file_crc_ = crc::shift(file_crc_, s.length) ^ s.crc_register;
    // offset_ moves on before the write, so a failed write leaves it past bytes that never reached
    // the sink; the stream is failed in that case anyway.
    offset_ += s.length;
    for (auto part : {s.head, s.payload, s.tail}) {
        if (!part.empty()) {
            if (auto written = sink_->write(part); !written) {
                return written;
            }
        }
    }
    return {};
}

std::expected<void, Error> FrameStreamWriter::write_dictionary(ClassId id) {
    const auto bit = static_cast<std::size_t>(id);
    // described_ is never cleared, so each class is described once per file, before its first
    // structure.
    if (described_.test(bit)) {
        return {};
    }
    described_.set(bit);
    const ClassLayout& layout = class_layout(id);
    StructureBuilder& b = *builder_;
    // The FrSH record holds the class name, its numeric id and an empty comment. Each FrSE record
    // holds a field name, its type text and an empty comment.
    b.begin(ClassId::FrSH, sh_instance_++);
    b.put_string(layout.name);
    b.put<std::uint16_t>(static_cast<std::uint16_t>(id));
    b.put_string("");
    auto sh = emit(b.finish());
    if (!sh) {
        return sh;
    }
    toc_->add_dictionary(id, layout.name);
    for (const FieldLayout& field : layout.fields) {
        b.begin(ClassId::FrSE, se_instance_++);
        b.put_string(field.name);
        b.put_string(field.type);
        b.put_string("");
        auto se = emit(b.finish());
        if (!se) {
            return se;
        }
    }
    return {};
}

std::expected<Structure, Error> FrameStreamWriter::build_vector(const Vect& vect,
                                                                std::uint32_t instance) {
    // Example: dimensions with nx 4 and 3 give 12 elements, so n_data must be 12. With 8-byte
    // elements the data must be exactly 96 bytes; 97 bytes fails the remainder test.
    std::uint64_t elements = vect.dims.empty() ? vect.n_data : 1;
    for (const Dimension& dim : vect.dims) {
        elements *= dim.nx;
    }
    const std::size_t width = element_size(vect.type);
    // Dividing and taking the remainder checks that data.size() equals n_data times width without
    // computing that product. A width of 0 is rejected before either division.
    if (width == 0 || elements != vect.n_data || vect.data.size() / width != vect.n_data ||
        vect.data.size() % width != 0) {
        return std::unexpected(Error{
            ErrorKind::InvalidVector,
            fmt::format("'{}': {} bytes do not hold the {} elements of its dimensions", vect.name,
                        vect.data.size(), elements)});
    }
    const EncodedVector encoded = encoder_.encode(vect);
    builder_->begin(ClassId::FrVect, instance);
    lay_out_vector(*builder_, vect, encoded);
    return builder_->finish();
}

template <typename Frame>
std::expected<void, Error> FrameStreamWriter::write_frame_structures(Frame& frame) {
    StructureBuilder& b = *builder_;
    // Writes the dictionary of `id` if needed, then the structure that
    // `fill` lays out, and tells `record` where the structure starts.
    const auto write = [&](ClassId id, std::uint32_t instance, auto fill,
                           auto record) -> std::expected<void, Error> {
        if (auto dict = write_dictionary(id); !dict) {
            return dict;
        }
        b.begin(id, instance);
        fill();
        auto structure = b.finish();
        if (structure) {
            // record runs before emit moves offset_, so it receives the offset where the structure
            // starts. It does not run if building the structure failed.
            record(offset_);
        }
        return emit(structure);
    };
    const auto no_record = [](std::uint64_t) {};
    const auto write_vector = [&](auto& vect, std::uint32_t instance) -> std::expected<void, Error> {
        if (auto dict = write_dictionary(ClassId::FrVect); !dict) {
            return dict;
        }
        // A failed build_vector comes through emit as its error, so nothing is written for that
        // vector.
        auto written = emit(build_vector(vect, instance));
        if constexpr (!std::is_const_v<Frame>) {
            // The sink has taken the bytes; nothing refers to them any more.
            std::vector<std::byte>().swap(vect.data);
        }
        return written;
    };
    // Lists are linked in order: each element points at the next one.
    const auto next = [](ClassId id, std::uint32_t i, std::size_t size) {
        // For a list of 3: element 0 points to 1, element 1 points to 2, and element 2 gets the
        // null pointer.
        return ref_if(i + 1 < size, id, i + 1);
    };

    auto status = write(
        ClassId::FrameH, 0, [&] { lay_out_frame_header(b, frame); },
        [&](std::uint64_t at) { toc_->add_frame(frame, at); });

    // Each loop checks status, so writing stops at the first failure.
    for (std::uint32_t i = 0; status && i < frame.detect_proc.size(); ++i) {
        const Detector& d = frame.detect_proc[i];
        status = write(
            ClassId::FrDetector, i,
            [&] { lay_out_detector(b, d, next(ClassId::FrDetector, i, frame.detect_proc.size())); },
            [&](std::uint64_t at) { toc_->add_detector(d.name, at); });
    }

    for (std::uint32_t i = 0; status && i < frame.history.size(); ++i) {
        const History& h = frame.history[i];
        status = write(
            ClassId::FrHistory, i,
            [&] { lay_out_history(b, h, next(ClassId::FrHistory, i, frame.history.size())); },
            no_record);
    }

    // Vectors are numbered in the order they are written, after their owner.
    std::uint32_t vect_instance = 0;
    if (status && frame.raw_data) {
        auto& raw = *frame.raw_data;
        status = write(ClassId::FrRawData, 0, [&] { lay_out_raw_data(b, raw); }, no_record);
        for (std::uint32_t i = 0; status && i < raw.adc.size(); ++i) {
            auto& adc = raw.adc[i];
            const Ref data{ClassId::FrVect, vect_instance};
            // The references are chosen before the ADC is written and have to match the instances
            // write_vector uses below. Example: ADC 0 with aux takes vectors 0 and 1; ADC 1
            // without aux takes vector 2.
            const Ref aux = ref_if(adc.aux.has_value(), ClassId::FrVect, vect_instance + 1);
            status = write(
                ClassId::FrAdcData, i,
                [&] { lay_out_adc(b, adc, data, aux, next(ClassId::FrAdcData, i, raw.adc.size())); },
                [&](std::uint64_t at) { toc_->add_adc(adc, at); });
            if (status) {
                status = write_vector(adc.data, vect_instance++);
            }
            if (status && adc.aux) {
                status = write_vector(*adc.aux, vect_instance++);
            }
        }
    }

    for (std::uint32_t i = 0; status && i < frame.proc_data.size(); ++i) {
        auto& proc = frame.proc_data[i];
        // Proc vectors are numbered on from where the ADC vectors stopped.
        const Ref data{ClassId::FrVect, vect_instance};
        status = write(
            ClassId::FrProcData, i,
            [&] { lay_out_proc(b, proc, data, next(ClassId::FrProcData, i, frame.proc_data.size())); },
            [&](std::uint64_t at) { toc_->add_proc(proc, at); });
        if (status) {
            status = write_vector(proc.data, vect_instance++);
        }
    }

    if (status) {
        status = write(ClassId::FrEndOfFrame, 0, [&] { lay_out_end_of_frame(b, frame); }, no_record);
    }
    if (status) {
        // Instances count within one frame; the dictionary records too.
        sh_instance_ = 0;
        se_instance_ = 0;
        // Only frames that were written completely are counted into FrEndOfFile's nFrames.
        ++frame_count_;
    }
    return status;
}

std::expected<void, Error> FrameStreamWriter::write_end_of_file() {
    StructureBuilder& b = *builder_;
    if (auto dict = write_dictionary(ClassId::FrTOC); !dict) {
        return dict;
    }
    // Taken after the FrTOC dictionary is written, so it is the offset of the FrTOC structure
    // itself.
    const std::uint64_t toc_position = offset_;
    b.begin(ClassId::FrTOC, 0);
    toc_->build(b);
    auto toc = emit(b.finish());
    if (!toc) {
        return toc;
    }
    if (auto dict = write_dictionary(ClassId::FrEndOfFile); !dict) {
        return dict;
    }

    // FrEndOfFile is laid out by hand: its chkSum covers only the fields
    // before it, and chkSumFile follows it.
    const std::uint64_t file_size = offset_ + kEndOfFileSize;
    std::array<std::byte, kEndOfFileSize> eof{};
    std::size_t at = 0;
    const auto put = [&](auto value) {
        std::memcpy(eof.data() + at, &value, sizeof value);
        at += sizeof value;
    };
    put(kEndOfFileSize);
    put(std::uint8_t{1});
    put(static_cast<std::uint8_t>(ClassId::FrEndOfFile));
    put(std::uint32_t{0});
    put(frame_count_);
    put(file_size);
    put(file_size - toc_position);
    // chkSumFrHeader covers only the 40-byte file header.
    put(crc::cksum(header_));
    // At this point 38 bytes have been written; this checksum covers them, as the record's own
    // chkSum.
    put(crc::cksum(std::span(eof).first(at)));
    const auto before_file_checksum = std::span<const std::byte>(eof).first(at);
    // The file checksum extends the running register over the first 42 bytes of this record,
    // everything except chkSumFile. finish then feeds in the total length, offset_ + 42, and
    // inverts the result.
    const std::uint32_t file_crc =
        crc::finish(crc::update(file_crc_, before_file_checksum), offset_ + at);
    put(file_crc);
    return emit_bytes(eof);
}

}  // namespace gwf
