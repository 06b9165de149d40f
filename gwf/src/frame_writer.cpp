#include "gwf/frame_writer.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "class_layouts.hpp"
#include "gwf/crc.hpp"
#include "structure_builder.hpp"
#include "table_of_contents.hpp"

namespace gwf {

static_assert(std::endian::native == std::endian::little,
              "frame files are written in the host's byte order, which must be little-endian");

namespace {

constexpr std::uint8_t kFormatVersion = 8;
// The library minor version byte: 255 marks a library without releases.
constexpr std::uint8_t kLibraryMinorVersion = 255;
// The frame-library byte: 0 is "unknown", which the format defines for
// libraries other than the two it names.
constexpr std::uint8_t kLibraryUnknown = 0;
constexpr std::uint8_t kFileChecksumCrc = 1;
constexpr std::uint64_t kEndOfFileSize = 46;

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

Ref ref_if(bool present, ClassId id, std::uint32_t instance) {
    return present ? Ref{id, instance} : Ref::null();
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

FrameStreamWriter::FrameStreamWriter(Sink& sink, VectorEncoder encoder)
    : sink_(&sink),
      encoder_(std::move(encoder)),
      builder_(std::make_unique<StructureBuilder>()),
      toc_(std::make_unique<TableOfContents>()),
      header_(file_header()) {}

FrameStreamWriter::FrameStreamWriter(FrameStreamWriter&&) noexcept = default;
FrameStreamWriter& FrameStreamWriter::operator=(FrameStreamWriter&&) noexcept = default;
FrameStreamWriter::~FrameStreamWriter() = default;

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
    if (auto open = check_open(); !open) {
        return open;
    }
    auto written = write_header();
    if (written) {
        written = write_frame_structures(frame);
    }
    if (!written) {
        failed_ = true;
    }
    return written;
}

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
    if (described_.test(bit)) {
        return {};
    }
    described_.set(bit);
    const ClassLayout& layout = class_layout(id);
    StructureBuilder& b = *builder_;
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
    std::uint64_t elements = vect.dims.empty() ? vect.n_data : 1;
    for (const Dimension& dim : vect.dims) {
        elements *= dim.nx;
    }
    const std::size_t width = element_size(vect.type);
    if (width == 0 || elements != vect.n_data || vect.data.size() / width != vect.n_data ||
        vect.data.size() % width != 0) {
        return std::unexpected(Error{
            ErrorKind::InvalidVector,
            fmt::format("'{}': {} bytes do not hold the {} elements of its dimensions", vect.name,
                        vect.data.size(), elements)});
    }
    const EncodedVector encoded = encoder_.encode(vect);
    StructureBuilder& b = *builder_;
    b.begin(ClassId::FrVect, instance);
    b.put_string(vect.name);
    b.put<std::uint16_t>(encoded.compress);
    b.put<std::uint16_t>(static_cast<std::uint16_t>(vect.type));
    b.put<std::uint64_t>(vect.n_data);
    b.put<std::uint64_t>(encoded.bytes.size());
    b.put_payload(encoded.bytes);
    b.put<std::uint32_t>(static_cast<std::uint32_t>(vect.dims.size()));
    for (const Dimension& dim : vect.dims) {
        b.put<std::uint64_t>(dim.nx);
    }
    for (const Dimension& dim : vect.dims) {
        b.put<double>(dim.dx);
    }
    for (const Dimension& dim : vect.dims) {
        b.put<double>(dim.start_x);
    }
    for (const Dimension& dim : vect.dims) {
        b.put_string(dim.unit_x);
    }
    b.put_string(vect.unit_y);
    b.put_ref(Ref::null());  // next
    return b.finish();
}

std::expected<void, Error> FrameStreamWriter::write_frame_structures(const FrameH& frame) {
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
            record(offset_);
        }
        return emit(structure);
    };
    const auto no_record = [](std::uint64_t) {};
    const auto write_vector = [&](const Vect& vect,
                                  std::uint32_t instance) -> std::expected<void, Error> {
        if (auto dict = write_dictionary(ClassId::FrVect); !dict) {
            return dict;
        }
        return emit(build_vector(vect, instance));
    };

    const bool has_raw = frame.raw_data.has_value();
    auto status = write(
        ClassId::FrameH, 0,
        [&] {
            b.put_string(frame.name);
            b.put<std::int32_t>(frame.run);
            b.put<std::uint32_t>(frame.frame);
            b.put<std::uint32_t>(frame.data_quality);
            b.put<std::uint32_t>(frame.gtime_s);
            b.put<std::uint32_t>(frame.gtime_n);
            b.put<std::uint16_t>(frame.uleap_s);
            b.put<double>(frame.dt);
            b.put_ref(Ref::null());  // type
            b.put_ref(Ref::null());  // user
            b.put_ref(Ref::null());  // detectSim
            b.put_ref(ref_if(!frame.detect_proc.empty(), ClassId::FrDetector, 0));
            b.put_ref(ref_if(!frame.history.empty(), ClassId::FrHistory, 0));
            b.put_ref(ref_if(has_raw, ClassId::FrRawData, 0));
            b.put_ref(ref_if(!frame.proc_data.empty(), ClassId::FrProcData, 0));
            for (int unused = 0; unused < 6; ++unused) {
                // simData, event, simEvent, summaryData, auxData, auxTable
                b.put_ref(Ref::null());
            }
        },
        [&](std::uint64_t at) { toc_->add_frame(frame, at); });

    for (std::uint32_t i = 0; status && i < frame.detect_proc.size(); ++i) {
        const Detector& d = frame.detect_proc[i];
        const bool last = i + 1 == frame.detect_proc.size();
        status = write(
            ClassId::FrDetector, i,
            [&] {
                b.put_string(d.name);
                b.put_raw(std::as_bytes(std::span(d.prefix)));
                b.put<double>(d.longitude);
                b.put<double>(d.latitude);
                b.put<float>(d.elevation);
                b.put<float>(d.arm_x_azimuth);
                b.put<float>(d.arm_y_azimuth);
                b.put<float>(d.arm_x_altitude);
                b.put<float>(d.arm_y_altitude);
                b.put<float>(d.arm_x_midpoint);
                b.put<float>(d.arm_y_midpoint);
                b.put<std::int32_t>(d.local_time);
                b.put_ref(Ref::null());  // aux
                b.put_ref(Ref::null());  // table
                b.put_ref(ref_if(!last, ClassId::FrDetector, i + 1));
            },
            [&](std::uint64_t at) { toc_->add_detector(d.name, at); });
    }

    for (std::uint32_t i = 0; status && i < frame.history.size(); ++i) {
        const History& h = frame.history[i];
        const bool last = i + 1 == frame.history.size();
        status = write(
            ClassId::FrHistory, i,
            [&] {
                b.put_string(h.name);
                b.put<std::uint32_t>(h.time);
                b.put_string(h.comment);
                b.put_ref(ref_if(!last, ClassId::FrHistory, i + 1));
            },
            no_record);
    }

    std::uint32_t vect_instance = 0;
    if (status && has_raw) {
        const RawData& raw = *frame.raw_data;
        status = write(
            ClassId::FrRawData, 0,
            [&] {
                b.put_string(raw.name);
                b.put_ref(Ref::null());  // firstSer
                b.put_ref(ref_if(!raw.adc.empty(), ClassId::FrAdcData, 0));
                b.put_ref(Ref::null());  // firstTable
                b.put_ref(Ref::null());  // logMsg
                b.put_ref(Ref::null());  // more
            },
            no_record);
        for (std::uint32_t i = 0; status && i < raw.adc.size(); ++i) {
            const AdcData& adc = raw.adc[i];
            const bool last = i + 1 == raw.adc.size();
            const std::uint32_t data_instance = vect_instance;
            status = write(
                ClassId::FrAdcData, i,
                [&] {
                    b.put_string(adc.name);
                    b.put_string(adc.comment);
                    b.put<std::uint32_t>(adc.channel_group);
                    b.put<std::uint32_t>(adc.channel_number);
                    b.put<std::uint32_t>(adc.n_bits);
                    b.put<float>(adc.bias);
                    b.put<float>(adc.slope);
                    b.put_string(adc.units);
                    b.put<double>(adc.sample_rate);
                    b.put<double>(adc.time_offset);
                    b.put<double>(adc.f_shift);
                    b.put<float>(adc.phase);
                    b.put<std::uint16_t>(adc.data_valid);
                    b.put_ref(Ref{ClassId::FrVect, data_instance});
                    b.put_ref(ref_if(adc.aux.has_value(), ClassId::FrVect, data_instance + 1));
                    b.put_ref(ref_if(!last, ClassId::FrAdcData, i + 1));
                },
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
        const ProcData& proc = frame.proc_data[i];
        const bool last = i + 1 == frame.proc_data.size();
        const std::uint32_t data_instance = vect_instance;
        status = write(
            ClassId::FrProcData, i,
            [&] {
                b.put_string(proc.name);
                b.put_string(proc.comment);
                b.put<std::uint16_t>(proc.type);
                b.put<std::uint16_t>(proc.sub_type);
                b.put<double>(proc.time_offset);
                b.put<double>(proc.t_range);
                b.put<double>(proc.f_shift);
                b.put<float>(proc.phase);
                b.put<double>(proc.f_range);
                b.put<double>(proc.bandwidth);
                b.put<std::uint16_t>(0);  // nAuxParam
                b.put_ref(Ref{ClassId::FrVect, data_instance});
                b.put_ref(Ref::null());  // aux
                b.put_ref(Ref::null());  // table
                b.put_ref(Ref::null());  // history
                b.put_ref(ref_if(!last, ClassId::FrProcData, i + 1));
            },
            [&](std::uint64_t at) { toc_->add_proc(proc, at); });
        if (status) {
            status = write_vector(proc.data, vect_instance++);
        }
    }

    if (status) {
        status = write(
            ClassId::FrEndOfFrame, 0,
            [&] {
                b.put<std::int32_t>(frame.run);
                b.put<std::uint32_t>(frame.frame);
                b.put<std::uint32_t>(frame.gtime_s);
                b.put<std::uint32_t>(frame.gtime_n);
            },
            no_record);
    }
    if (status) {
        // Instances count within one frame; the dictionary records too.
        sh_instance_ = 0;
        se_instance_ = 0;
        ++frame_count_;
    }
    return status;
}

std::expected<void, Error> FrameStreamWriter::write_end_of_file() {
    StructureBuilder& b = *builder_;
    if (auto dict = write_dictionary(ClassId::FrTOC); !dict) {
        return dict;
    }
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
    put(crc::cksum(header_));
    put(crc::cksum(std::span(eof).first(at)));
    const auto before_file_checksum = std::span<const std::byte>(eof).first(at);
    const std::uint32_t file_crc =
        crc::finish(crc::update(file_crc_, before_file_checksum), offset_ + at);
    put(file_crc);
    return emit_bytes(eof);
}

}  // namespace gwf
