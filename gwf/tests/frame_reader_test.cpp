/*
 * Round-trips frames through the writer and FrameFileReader and checks that every field and sample
 * comes back. It then feeds the reader damaged byte streams and checks the error kind and message
 * it gives. The helpers build frames from the sample_frames generators and write them into a
 * TempDir. They compare the reader's stored structures with the writer's input field group by
 * field group, decoding each vector to compare its bytes.
 */
#include "gwf/frame_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "gwf/vector_decoder.hpp"
#include "gwfcheck_runner.hpp"
#include "sample_frames.hpp"

namespace {

using namespace gwf::sample_frames;
using gwf::testing::TempDir;

// Records a test failure when decoding fails, then returns an empty vector so that the caller's
// comparison fails too instead of crashing.
std::vector<std::byte> decoded(const gwf::FrameFile& file, const gwf::StoredVect& vect) {
    auto out = gwf::decode_vector(file, vect);
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? out->elements : std::vector<std::byte>{};
}

void expect_same_vector(const gwf::FrameFile& file, const gwf::Vect& written,
                        const gwf::StoredVect& read) {
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.type, static_cast<std::uint16_t>(written.type));
    EXPECT_EQ(read.n_data, written.n_data);
    EXPECT_EQ(read.unit_y, written.unit_y);
    EXPECT_TRUE(read.dims == written.dims) << written.name;
    // Compared after decoding, so the check holds whatever compression the writer chose.
    EXPECT_TRUE(decoded(file, read) == written.data) << written.name;
}

// Every field the writer was given, and every vector's samples.
void expect_same_frame(const gwf::FrameFile& file, const gwf::FrameH& w, const gwf::StoredFrame& r) {
    // The cast to the field base compares the plain fields only; channels and vectors are checked
    // one by one below.
    EXPECT_TRUE(static_cast<const gwf::FrameFields&>(r) == w);
    EXPECT_TRUE(r.detect_proc == w.detect_proc);
    EXPECT_TRUE(r.history == w.history);
    // A frame written without raw data must come back without a raw-data name and with no ADC
    // channels.
    EXPECT_EQ(r.raw_data_name.has_value(), w.raw_data.has_value());
    const std::size_t n_adc = w.raw_data ? w.raw_data->adc.size() : 0;
    ASSERT_EQ(r.adc.size(), n_adc);
    for (std::size_t i = 0; i < n_adc; ++i) {
        const gwf::AdcData& a = w.raw_data->adc[i];
        EXPECT_TRUE(static_cast<const gwf::AdcFields&>(r.adc[i]) == a) << a.name;
        // Each written ADC carries exactly one data vector and at most one aux vector, so the
        // stored lists must have those lengths.
        ASSERT_EQ(r.adc[i].data.size(), 1u);
        expect_same_vector(file, a.data, r.adc[i].data[0]);
        ASSERT_EQ(r.adc[i].aux.size(), a.aux ? 1u : 0u);
        if (a.aux) {
            expect_same_vector(file, *a.aux, r.adc[i].aux[0]);
        }
    }
    ASSERT_EQ(r.proc.size(), w.proc_data.size());
    for (std::size_t i = 0; i < w.proc_data.size(); ++i) {
        const gwf::ProcData& p = w.proc_data[i];
        EXPECT_TRUE(static_cast<const gwf::ProcFields&>(r.proc[i]) == p) << p.name;
        ASSERT_EQ(r.proc[i].data.size(), 1u);
        expect_same_vector(file, p.data, r.proc[i].data[0]);
    }
}

// All twelve element types, so every type passes through both the raw path and the encoder.
constexpr gwf::VectType kEveryType[] = {
    gwf::VectType::Int8,    gwf::VectType::UInt8,   gwf::VectType::Int16,
    gwf::VectType::UInt16,  gwf::VectType::Int32,   gwf::VectType::UInt32,
    gwf::VectType::Int64,   gwf::VectType::UInt64,  gwf::VectType::Float32,
    gwf::VectType::Float64, gwf::VectType::Complex64, gwf::VectType::Complex128,
};

gwf::FrameH frame_of_every_type(std::uint32_t gps) {
    gwf::FrameH frame = test_frame(gps);
    // Each channel gets the next seed and a name built from the type's numeric value, so the
    // channels differ and a failure names its type.
    unsigned seed = gps;
    for (gwf::VectType type : kEveryType) {
        add_noise_adc(frame, fmt::format("X2:TYPE-{}", static_cast<int>(type)), type, 4096, 1024.0,
                      ++seed);
    }
    return frame;
}

TEST(FrameReader, EveryTypeRoundTripsRawAndCompressed) {
    TempDir dir("gwf-read-types");
    const gwf::FrameH frame = frame_of_every_type(1000000000);
    struct Case {
        const char* name;
        gwf::Compression compression;
        bool compressed;
    };
    // The compressed case also checks that every ADC vector really was compressed, and the raw
    // case that none was.
    for (const Case& c : {Case{"raw.gwf", {gwf::CompressionScheme::Raw, 0}, false},
                          Case{"compressed.gwf", kScheme6, true}}) {
        SCOPED_TRACE(c.name);
        // Both cases write the same frame; only the compression differs.
        write_file(dir / c.name, {&frame}, c.compression);
        gwf::FrameFileReader reader;
        auto file = reader.read_file(dir / c.name);
        ASSERT_TRUE(file.has_value()) << file.error().message();
        // The writer's output is little-endian, uses checksum scheme 1 and carries a table of
        // contents.
        EXPECT_EQ(file->header.byte_order, gwf::ByteOrder::Little);
        EXPECT_EQ(file->header.checksum_scheme, 1);
        EXPECT_TRUE(file->has_table_of_contents);
        ASSERT_EQ(file->frames.size(), 1u);
        expect_same_frame(*file, frame, file->frames[0]);
        for (const gwf::StoredAdc& a : file->frames[0].adc) {
            EXPECT_EQ(a.data[0].compress != gwf::kCompressRaw, c.compressed) << a.name;
        }
        EXPECT_EQ(reader.checksums().file_crc, gwf::FileCrcState::Ok);
        EXPECT_EQ(reader.checksums().structure_crcs_bad, 0u);
        // With 12 types this asks for more than 24 verified structure CRCs, that is, more than two
        // per channel.
        EXPECT_GT(reader.checksums().structure_crcs_checked, 2 * std::size(kEveryType));
    }
}

TEST(FrameReader, SeveralFramesWithAuxAndProcessedChannels) {
    TempDir dir("gwf-read-frames");
    std::vector<gwf::FrameH> frames;
    for (std::uint32_t k = 0; k < 3; ++k) {
        // GPS seconds step by 4 and the nanosecond part by a quarter second per frame, so every
        // frame has distinct times.
        gwf::FrameH frame = test_frame(1000000000 + 4 * k);
        frame.frame = k;
        frame.gtime_n = 250000000 * k;
        frame.data_quality = k;
        add_noise_adc(frame, "X2:A", gwf::VectType::Int16, 64, 16.0, k);
        // The middle frame lacks X2:B, so the channel lists differ from frame to frame.
        if (k != 1) {
            add_noise_adc(frame, "X2:B", gwf::VectType::Float32, 256, 64.0, k);
        }
        // Only the first ADC gets the extra fields and the aux vector, so each frame mixes
        // channels with and without aux.
        gwf::AdcData& a = frame.raw_data->adc.front();
        a.comment = "comment";
        a.channel_group = 3;
        a.time_offset = 0.125;
        a.f_shift = 2.5;
        a.phase = 0.75f;
        a.data_valid = 1;
        auto aux = series("dataValid", gwf::VectType::Int16, 16, 4.0);
        fill_noise(aux, 7);
        a.aux = std::move(aux);
        gwf::ProcData proc;
        proc.name = "X2:P";
        proc.comment = "processed";
        proc.type = 1;
        proc.sub_type = 2;
        proc.time_offset = 0.5;
        proc.t_range = 4.0;
        proc.f_shift = 1.0;
        proc.phase = 0.25f;
        proc.f_range = 8.0;
        proc.bandwidth = 0.5;
        proc.data = series("X2:P", gwf::VectType::Float64, 32, 8.0, "strain");
        fill_noise(proc.data, k);
        frame.proc_data.push_back(std::move(proc));
        frames.push_back(std::move(frame));
    }
    write_file(dir / "frames.gwf", {&frames[0], &frames[1], &frames[2]});
    auto file = gwf::FrameFileReader().read_file(dir / "frames.gwf");
    ASSERT_TRUE(file.has_value()) << file.error().message();
    ASSERT_EQ(file->frames.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        expect_same_frame(*file, frames[k], file->frames[k]);
    }
}

TEST(FrameReader, FramesWithoutContentAndFilesWithoutFrames) {
    TempDir dir("gwf-read-empty");
    gwf::FrameH bare;
    // A frame with only its name set.
    bare.name = "KOVA";
    write_file(dir / "bare.gwf", {&bare});
    // An empty list gives a file with no frames, which must read back as one.
    write_file(dir / "none.gwf", {});
    auto one = gwf::FrameFileReader().read_file(dir / "bare.gwf");
    ASSERT_TRUE(one.has_value()) << one.error().message();
    ASSERT_EQ(one->frames.size(), 1u);
    expect_same_frame(*one, bare, one->frames[0]);
    auto none = gwf::FrameFileReader().read_file(dir / "none.gwf");
    ASSERT_TRUE(none.has_value()) << none.error().message();
    EXPECT_TRUE(none->frames.empty());
}

// A small compressed file with a status vector and a processed channel.
std::vector<std::byte> small_file(const TempDir& dir) {
    gwf::FrameH frame = test_frame(1000000000);
    add_noise_adc(frame, "X2:A", gwf::VectType::Int32, 64, 16.0, 1);
    add_noise_adc(frame, "X2:B", gwf::VectType::Float32, 32, 8.0, 2);
    // The status vector gives the Float32 channel an aux vector in this file.
    frame.raw_data->adc[1].aux = series("dataValid", gwf::VectType::Int16, 4, 1.0);
    gwf::ProcData proc;
    proc.name = "X2:P";
    proc.data = series("X2:P", gwf::VectType::Float64, 16, 4.0);
    frame.proc_data.push_back(std::move(proc));
    write_file(dir / "small.gwf", {&frame});
    return file_bytes(dir / "small.gwf");
}

TEST(FrameReader, DamagedFilesNameTheStructureAndOffset) {
    TempDir dir("gwf-read-damaged");
    const std::vector<std::byte> good = small_file(dir);
    // A clean read comes first, to find the offsets of the first vector for the cases below.
    auto file = gwf::FrameFileReader().read_bytes(good);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    const gwf::StoredVect& vect = file->frames[0].adc[0].data[0];

    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
        gwf::ErrorKind kind;
        std::string message;
    };
    auto flipped = [&](std::size_t at) {
        auto b = good;
        b[at] ^= std::byte{0x10};
        return b;
    };
    auto first = [&](std::size_t n) { return std::vector<std::byte>(good.begin(), good.begin() + n); };
    auto appended = good;
    appended.push_back(std::byte{0});
    auto version7 = good;
    // Byte 5 of the header holds the format version; 7 must be refused as unsupported.
    version7[5] = std::byte{7};
    // Each case gives the expected error kind and a piece of the message. The end record is the
    // file's last 46 bytes, so it starts at good.size() - 46, and cutting one byte leaves 45 of
    // its declared 46.
    const Case cases[] = {
        {"empty", {}, gwf::ErrorKind::NotAFrameFile, "not an IGWD frame file: the file is empty"},
        {"short header", first(20), gwf::ErrorKind::TruncatedFrameFile,
         "truncated frame file: the file header (FrHeader) needs 40 bytes, the file has 20"},
        {"other file", std::vector<std::byte>(100, std::byte{'x'}), gwf::ErrorKind::NotAFrameFile,
         "FrHeader at offset 0"},
        {"version 7", version7, gwf::ErrorKind::UnsupportedFrameFile, "format version 7"},
        {"header only", first(40), gwf::ErrorKind::TruncatedFrameFile,
         "the file ends at offset 40 without its end-of-file record (FrEndOfFile)"},
        {"cut in a vector", first(vect.data_offset + 2), gwf::ErrorKind::TruncatedFrameFile,
         fmt::format("structure at offset {} (class id 20) declares", vect.offset)},
        {"cut before the end", first(good.size() - 1), gwf::ErrorKind::TruncatedFrameFile,
         "(class id 6) declares 46 bytes, the file has 45 left"},
        {"byte after the end", appended, gwf::ErrorKind::CorruptFrameFile,
         fmt::format("FrEndOfFile at offset {}: the file goes on for 1 more bytes", good.size() - 46)},
        {"vector byte flipped", flipped(vect.data_offset + 3), gwf::ErrorKind::ChecksumMismatch,
         fmt::format("frame file checksum mismatch: FrVect at offset {} (instance 0): stored checksum",
                     vect.offset)},
        {"header byte flipped", flipped(38), gwf::ErrorKind::ChecksumMismatch,
         "FrHeader at offset 0: stored checksum"},
        {"file checksum flipped", flipped(good.size() - 1), gwf::ErrorKind::ChecksumMismatch,
         fmt::format("FrEndOfFile at offset {}: stored file checksum (chkSumFile)", good.size() - 46)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = gwf::FrameFileReader().read_bytes(c.bytes);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind) << result.error().message();
        // A substring match, so messages may carry more detail than the cases list.
        EXPECT_NE(result.error().message().find(c.message), std::string::npos)
            << result.error().message();
    }
}

TEST(FrameReader, EveryFlippedByteAndEveryCutIsRefused) {
    TempDir dir("gwf-read-every");
    const std::vector<std::byte> good = small_file(dir);
    // Every single-bit change and every cut length from 0 up to one byte short must be refused;
    // one reader serves all attempts.
    for (std::size_t at = 0; at < good.size(); ++at) {
        auto bytes = good;
        bytes[at] ^= std::byte{0x01};
        gwf::FrameFileReader reader;
        EXPECT_FALSE(reader.read_bytes(std::move(bytes)).has_value()) << "flipped at " << at;
        auto cut = std::vector<std::byte>(good.begin(), good.begin() + at);
        EXPECT_FALSE(reader.read_bytes(std::move(cut)).has_value()) << "cut at " << at;
    }
}

TEST(FrameReader, ChecksumsCanBeLeftUnchecked) {
    TempDir dir("gwf-read-nocheck");
    auto bytes = small_file(dir);
    auto file = gwf::FrameFileReader().read_bytes(bytes);
    ASSERT_TRUE(file.has_value());
    // Damages a sample byte of the second channel, which the CRC would otherwise catch.
    bytes[file->frames[0].adc[1].data[0].data_offset] ^= std::byte{0x01};
    // With verification off the damaged file reads, no structure CRC is counted and the file CRC
    // reports Absent rather than a failure.
    gwf::FrameFileReader reader(gwf::ReadOptions{.verify_checksums = false});
    EXPECT_TRUE(reader.read_bytes(bytes).has_value());
    EXPECT_EQ(reader.checksums().structure_crcs_checked, 0u);
    EXPECT_EQ(reader.checksums().file_crc, gwf::FileCrcState::Absent);
}

TEST(FrameReader, MissingFileIsAReadError) {
    auto result = gwf::FrameFileReader().read_file("/nonexistent/frame.gwf");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, gwf::ErrorKind::FileRead);
    // The message names the path, the failing step and the system's error text.
    EXPECT_EQ(result.error().message(),
              "cannot read frame file: /nonexistent/frame.gwf: open: No such file or directory");
}

}  // namespace
