/*
 * Tests the frame writer end to end: each test builds frames with the sample_frames helpers,
 * writes them to a file in a TempDir with write_file or a FrameStreamWriter over a FileSink, then
 * reads the file back with read_back and compares names, fields and sample bytes. read_back's
 * result is queried by channel name, and optionally by frame index, through adc, proc and data.
 * The remaining tests cover refused input and the small helpers: vector-size checks in
 * make_vector, detector_prefix padding, compression requests and sink errors. Every test writes
 * only inside its own TempDir.
 */
#include "gwf/frame_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "gwf/md5.hpp"
#include "gwf/sink.hpp"
#include "frame_check.hpp"
#include "sample_frames.hpp"

namespace {

using namespace gwf::sample_frames;
using gwf::testing::read_back;
using gwf::testing::TempDir;

// Each element type is paired with the compression the writer is expected to choose for it.
// Integer types wider than one byte get zero suppression sized to their element width (2, 4 or 8
// bytes). 8-bit and floating-point types get gzip.
TEST(FrameWriter, EveryTypeReadsBackWithItsCompression) {
    struct Case {
        gwf::VectType type;
        std::uint16_t compress;
    };
    const Case cases[] = {
        {gwf::VectType::Int8, gwf::kCompressGzip},
        {gwf::VectType::UInt8, gwf::kCompressGzip},
        {gwf::VectType::Int16, gwf::kCompressZeroSuppress2},
        {gwf::VectType::UInt16, gwf::kCompressZeroSuppress2},
        {gwf::VectType::Int32, gwf::kCompressZeroSuppress4},
        {gwf::VectType::UInt32, gwf::kCompressZeroSuppress4},
        {gwf::VectType::Int64, gwf::kCompressZeroSuppress8},
        {gwf::VectType::UInt64, gwf::kCompressZeroSuppress8},
        {gwf::VectType::Float32, gwf::kCompressGzip},
        {gwf::VectType::Float64, gwf::kCompressGzip},
        {gwf::VectType::Complex64, gwf::kCompressGzip},
        {gwf::VectType::Complex128, gwf::kCompressGzip},
    };
    // All twelve channels go into one frame, so a single file exercises every encoder path.
    TempDir dir("gwf-types");
    gwf::FrameH frame = test_frame(1000000000);
    // number is the channel number and the fill_noise argument, so each channel gets different
    // samples and the k-th case has channel number k.
    std::uint32_t number = 0;
    for (const Case& c : cases) {
        // The vector is made with an empty name, while the channel name is supplied to adc.
        auto data = series("", c.type, 4096, 1024.0, "counts");
        fill_noise(data, number);
        // The name embeds the enum's integer value, so the twelve names are distinct and lookup by
        // name can find each one.
        frame.raw_data->adc.push_back(
            adc(fmt::format("X2:TYPE-{}", static_cast<int>(c.type)), number++, std::move(data)));
    }
    const auto path = dir / "types.gwf";
    write_file(path, {&frame});

    const auto result = read_back(path);
    ASSERT_TRUE(result.ok()) << result.problems;
    ASSERT_EQ(result.file->frames.size(), 1u);
    // Channels are looked up by name below, so this count check is what catches extra or dropped
    // channels.
    ASSERT_EQ(result.frame().adc.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const gwf::AdcData& written = frame.raw_data->adc[i];
        const gwf::StoredAdc* got = result.adc(written.name);
        ASSERT_NE(got, nullptr) << written.name;
        ASSERT_EQ(got->data.size(), 1u);
        EXPECT_EQ(got->data[0].type, static_cast<int>(cases[i].type));
        EXPECT_EQ(got->data[0].compress, cases[i].compress) << written.name;
        EXPECT_EQ(got->data[0].n_data, 4096u);
        // Byte equality with the written samples shows that each compression round-trips without
        // loss.
        EXPECT_TRUE(result.data(got->data[0]) == written.data.data) << written.name;
        // number started at 0 and was incremented once per case, so the i-th written channel
        // should carry channel number i.
        EXPECT_EQ(got->channel_number, i);
    }
}

// Sets every optional ADC and proc field to a value that differs from its default, then checks the
// file header, the frame, the detector and both channel kinds. Values this test never sets, such
// as run 42, the detector geometry, bias 0.25, slope 1.5 and units "counts", come from test_frame
// and adc.
TEST(FrameWriter, EveryWrittenFieldReadsBack) {
    TempDir dir("gwf-fields");
    gwf::FrameH frame = test_frame(1234567890);
    frame.data_quality = 5;
    frame.gtime_n = 500000000;
    auto data = series("X2:A", gwf::VectType::Float32, 64, 16.0, "m");
    fill_noise(data, 3);
    auto a = adc("X2:A", 7, std::move(data));
    a.comment = "a comment";
    a.channel_group = 2;
    a.f_shift = 12.5;
    a.phase = 0.5f;
    a.time_offset = 0.125;
    a.data_valid = 3;
    auto aux = series("dataValid", gwf::VectType::Int16, 16, 4.0);
    // A marker value placed in the second int16 element (bytes 2 and 3) of the auxiliary vector.
    // The same bytes are read back further down.
    std::int16_t flag = 0x0BAD;
    std::memcpy(aux.data.data() + 2, &flag, 2);
    // Clearing unit_x lets the test check that an empty unit survives, beside the main vector
    // whose unit_x reads back as "time".
    aux.dims[0].unit_x = "";
    a.aux = std::move(aux);
    frame.raw_data->adc.push_back(std::move(a));
    gwf::ProcData proc;
    proc.name = "X2:P";
    proc.comment = "processed";
    proc.type = 1;
    proc.t_range = 4.0;
    proc.f_range = 8.0;
    proc.bandwidth = 0.5;
    proc.data = series("X2:P", gwf::VectType::Float64, 32, 8.0, "strain");
    fill_noise(proc.data, 4);
    frame.proc_data.push_back(std::move(proc));

    const auto path = dir / "fields.gwf";
    write_file(path, {&frame});
    const auto r = read_back(path);
    ASSERT_TRUE(r.ok()) << r.problems;
    // File-level properties the writer is expected to produce: format version 8, little-endian,
    // checksum scheme 1, a table of contents, a good file CRC, and no structure lacking its CRC.
    EXPECT_EQ(r.file->header.version, 8);
    EXPECT_EQ(r.file->header.byte_order, gwf::ByteOrder::Little);
    EXPECT_EQ(r.file->header.checksum_scheme, 1);
    EXPECT_TRUE(r.file->has_table_of_contents);
    EXPECT_EQ(r.checksums.file_crc, gwf::FileCrcState::Ok);
    EXPECT_EQ(r.checksums.structure_crcs_absent, 0u);

    const gwf::StoredFrame& f = r.frame();
    EXPECT_EQ(f.name, "KOVA");
    EXPECT_EQ(f.run, 42);
    EXPECT_EQ(f.frame, 1u);
    EXPECT_EQ(f.data_quality, 5u);
    EXPECT_EQ(f.gtime_s, 1234567890u);
    EXPECT_EQ(f.gtime_n, 500000000u);
    EXPECT_EQ(f.uleap_s, 37);
    EXPECT_EQ(f.dt, 4.0);

    ASSERT_EQ(f.detect_proc.size(), 1u);
    const gwf::Detector& d = f.detect_proc[0];
    EXPECT_EQ(d.name, "TST_4K");
    EXPECT_EQ(d.prefix, (std::array<char, 2>{'X', '2'}));
    EXPECT_EQ(d.longitude, -1.5843089818954468);
    EXPECT_EQ(d.latitude, 0.5334230065345764);
    EXPECT_EQ(d.elevation, -6.574f);
    EXPECT_EQ(d.arm_y_altitude, -0.0006107f);
    EXPECT_EQ(d.local_time, -25200);

    const gwf::StoredAdc* a_read = r.adc("X2:A");
    ASSERT_NE(a_read, nullptr);
    EXPECT_EQ(a_read->comment, "a comment");
    EXPECT_EQ(a_read->channel_group, 2u);
    EXPECT_EQ(a_read->channel_number, 7u);
    EXPECT_EQ(a_read->n_bits, 32u);
    EXPECT_EQ(a_read->bias, 0.25f);
    EXPECT_EQ(a_read->slope, 1.5f);
    EXPECT_EQ(a_read->units, "counts");
    EXPECT_EQ(a_read->sample_rate, 16.0);
    EXPECT_EQ(a_read->time_offset, 0.125);
    EXPECT_EQ(a_read->f_shift, 12.5);
    EXPECT_EQ(a_read->phase, 0.5f);
    EXPECT_EQ(a_read->data_valid, 3);
    const gwf::StoredVect& vect = a_read->data.at(0);
    EXPECT_EQ(vect.name, "X2:A");
    ASSERT_EQ(vect.dims.size(), 1u);
    EXPECT_EQ(vect.dims[0].nx, 64u);
    // dx is the sample spacing, the reciprocal of the 16.0 sample rate passed to series.
    EXPECT_EQ(vect.dims[0].dx, 1.0 / 16);
    EXPECT_EQ(vect.dims[0].start_x, 0.0);
    EXPECT_EQ(vect.dims[0].unit_x, "time");
    EXPECT_EQ(vect.unit_y, "m");
    ASSERT_EQ(a_read->aux.size(), 1u);
    const gwf::StoredVect& aux_read = a_read->aux[0];
    EXPECT_EQ(aux_read.name, "dataValid");
    EXPECT_EQ(aux_read.type, 1);
    EXPECT_EQ(aux_read.dims[0].unit_x, "");
    const auto aux_data = r.data(aux_read);
    // This guards the memcpy below, which reads bytes 2 and 3.
    ASSERT_GE(aux_data.size(), 6u);
    std::int16_t second;
    std::memcpy(&second, aux_data.data() + 2, 2);
    EXPECT_EQ(second, 0x0BAD);

    const gwf::StoredProc* p_read = r.proc("X2:P");
    ASSERT_NE(p_read, nullptr);
    EXPECT_EQ(p_read->comment, "processed");
    EXPECT_EQ(p_read->type, 1);
    EXPECT_EQ(p_read->t_range, 4.0);
    EXPECT_EQ(p_read->f_range, 8.0);
    EXPECT_EQ(p_read->bandwidth, 0.5);
    EXPECT_TRUE(r.data(p_read->data.at(0)) == frame.proc_data[0].data.data);
}

// write_file returns the MD5 computed while writing. Hashing the finished file again must give the
// same digest, which shows that the digest covers exactly the bytes that reached disk. 100000
// int32 samples make the file large enough to span many writes.
TEST(FrameWriter, DigestOfTheTapEqualsTheFileOnDisk) {
    TempDir dir("gwf-md5");
    gwf::FrameH frame = test_frame(1000000016);
    add_noise_adc(frame, "X2:B", gwf::VectType::Int32, 100000, 16384.0, 9);
    const auto path = dir / "md5.gwf";
    const gwf::Md5Digest tapped = write_file(path, {&frame});
    gwf::Md5 reread;
    reread.update(file_bytes(path));
    EXPECT_EQ(tapped, reread.digest());
}

// Writes the same frame twice. The plain path goes to kept.gwf first, because the releasing path
// empties the sample vectors. The releasing path must produce identical bytes, shown by equal MD5
// digests, and must leave every data, aux and proc vector with zero capacity.
TEST(FrameWriter, ReleasingSamplesWritesTheSameBytesAndEmptiesEveryVector) {
    TempDir dir("gwf-release");
    gwf::FrameH frame = test_frame(1000000048);
    add_noise_adc(frame, "X2:F", gwf::VectType::Float32, 16384, 4096.0, 3);
    add_noise_adc(frame, "X2:I", gwf::VectType::Int16, 2048, 512.0, 4);
    auto status = series("dataValid", gwf::VectType::Int16, 16, 1.0);
    // The auxiliary vector goes on the last channel, X2:I, so the release check also covers aux
    // data.
    frame.raw_data->adc.back().aux = std::move(status);
    gwf::ProcData proc;
    proc.name = "X2:P";
    proc.data = series("X2:P", gwf::VectType::Float64, 1024, 256.0);
    fill_noise(proc.data, 5);
    frame.proc_data.push_back(std::move(proc));
    const gwf::Md5Digest kept = write_file(dir / "kept.gwf", {&frame});

    auto file = gwf::FileSink::create(dir / "released.gwf");
    ASSERT_TRUE(file.has_value());
    // md5 wraps the file sink and the writer writes into md5, so its digest covers the bytes the
    // writer emitted.
    gwf::Md5Sink md5(*file);
    auto writer = gwf::FrameStreamWriter::create(md5, kScheme6);
    ASSERT_TRUE(writer->write_frame_releasing_samples(frame).has_value());
    // The writer is closed before the file, so anything the writer emits on close reaches the file
    // before the file closes.
    ASSERT_TRUE(writer->close().has_value());
    ASSERT_TRUE(file->close().has_value());

    EXPECT_EQ(md5.digest(), kept);
    for (const gwf::AdcData& a : frame.raw_data->adc) {
        EXPECT_EQ(a.data.data.capacity(), 0u) << a.name;
        // Only the sample bytes are released. The element count is kept and still matches the
        // dimension.
        EXPECT_EQ(a.data.n_data, a.data.dims[0].nx) << a.name;  // the description stays
        if (a.aux) {
            EXPECT_EQ(a.aux->data.capacity(), 0u) << a.name;
        }
    }
    EXPECT_EQ(frame.proc_data[0].data.data.capacity(), 0u);
}

// Three frames are written in the GPS order 32, 0, 16 (last two digits), with channel names given
// in the order Z, M, A. The frame at ...016 has no X2:M. The reader must return the frames in
// write order, each with exactly its own channels and samples.
TEST(FrameWriter, SeveralFramesOutOfOrderAndChannelsMissingFromSome) {
    TempDir dir("gwf-multi");
    std::vector<gwf::FrameH> frames;
    for (std::uint32_t gps : {1000000032u, 1000000000u, 1000000016u}) {
        gwf::FrameH frame = test_frame(gps);
        // The frame number is the last two GPS digits (32, 0, 16), so it is not monotonic either.
        frame.frame = gps % 100;
        for (const char* name : {"X2:Z", "X2:M", "X2:A"}) {
            // name[3] is the character after "X2:", so only X2:M is skipped, and only in the
            // ...016 frame.
            if (gps == 1000000016u && name[3] == 'M') {
                continue;
            }
            // The GPS time also seeds the noise, so the same channel holds different samples in
            // each frame.
            add_noise_adc(frame, name, gwf::VectType::Int16, 256, 16.0, gps);
        }
        frames.push_back(std::move(frame));
    }
    const auto path = dir / "multi.gwf";
    write_file(path, {&frames[0], &frames[1], &frames[2]});
    // The reader checks the table of contents: sorted names, every channel
    // of every frame at its position, 0 where a frame lacks it.
    const auto result = read_back(path);
    ASSERT_TRUE(result.ok()) << result.problems;
    EXPECT_TRUE(result.file->has_table_of_contents);
    ASSERT_EQ(result.file->frames.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        // Index k follows the order of the pointers given to write_file, not GPS order.
        EXPECT_EQ(result.frame(k).gtime_s, frames[k].gtime_s);
        ASSERT_EQ(result.frame(k).adc.size(), frames[k].raw_data->adc.size());
        for (const gwf::AdcData& a : frames[k].raw_data->adc) {
            const gwf::StoredAdc* got = result.adc(a.name, k);
            ASSERT_NE(got, nullptr);
            EXPECT_TRUE(result.data(got->data.at(0)) == a.data.data);
        }
    }
}

// The degenerate shapes are a frame with nothing set but a name, and a file with no frames at all.
// Both must still produce files the reader accepts without problems.
TEST(FrameWriter, FramesWithoutContentAndFilesWithoutFrames) {
    TempDir dir("gwf-empty");
    gwf::FrameH bare;
    bare.name = "KOVA";
    write_file(dir / "bare.gwf", {&bare});
    write_file(dir / "none.gwf", {});
    for (const char* name : {"bare.gwf", "none.gwf"}) {
        const auto result = read_back(dir / name);
        EXPECT_TRUE(result.ok()) << name << result.problems;
    }
}

// The three vectors are 3 float64 samples, 64 int16 samples whose second element is the int16
// minimum, and an empty int32 vector. Each must be stored with kCompressRaw and read back byte for
// byte.
TEST(FrameWriter, VectorsThatDoNotShrinkStayRaw) {
    TempDir dir("gwf-raw");
    gwf::FrameH frame = test_frame(1000000000);
    add_noise_adc(frame, "X2:TINY", gwf::VectType::Float64, 3, 1.0, 1);
    auto jumps = series("X2:JUMP", gwf::VectType::Int16, 64, 64.0);
    const std::int16_t lowest = std::numeric_limits<std::int16_t>::min();
    std::memcpy(jumps.data.data() + 2, &lowest, 2);
    frame.raw_data->adc.push_back(adc("X2:JUMP", 1, std::move(jumps)));
    // A vector with zero elements, which also checks that empty sample data is written and read.
    frame.raw_data->adc.push_back(adc("X2:EMPTY", 2, series("X2:EMPTY", gwf::VectType::Int32, 0, 1)));
    const auto path = dir / "raw.gwf";
    write_file(path, {&frame});
    const auto result = read_back(path);
    ASSERT_TRUE(result.ok()) << result.problems;
    for (const gwf::AdcData& a : frame.raw_data->adc) {
        const gwf::StoredAdc* got = result.adc(a.name);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->data.at(0).compress, gwf::kCompressRaw) << a.name;
        EXPECT_TRUE(result.data(got->data.at(0)) == a.data.data) << a.name;
    }
}

// An explicit Raw request with level 0 is accepted. The same level is rejected for
// ZeroSuppressOtherwiseGzip in CompressionRequestsAreChecked.
TEST(FrameWriter, RawRequestWritesEveryVectorRaw) {
    TempDir dir("gwf-rawreq");
    gwf::FrameH frame = test_frame(1000000000);
    add_noise_adc(frame, "X2:R", gwf::VectType::Int32, 1024, 1024.0, 2);
    const auto path = dir / "raw.gwf";
    write_file(path, {&frame}, {gwf::CompressionScheme::Raw, 0});
    const auto result = read_back(path);
    ASSERT_TRUE(result.ok()) << result.problems;
    EXPECT_EQ(result.frame().adc.at(0).data.at(0).compress, gwf::kCompressRaw);
}

TEST(FrameWriter, RefusesWhatTheFormatCannotHold) {
    TempDir dir("gwf-errors");
    // Each call reopens bad.gwf with a fresh writer, so each case starts from an unused stream.
    const auto write_one = [&](const gwf::FrameH& frame) {
        auto file = gwf::FileSink::create(dir / "bad.gwf");
        auto writer = gwf::FrameStreamWriter::create(*file, kScheme6);
        return writer->write_frame(frame);
    };
    gwf::FrameH nul = test_frame(1);
    // The string is built with an explicit length of 5, so the NUL stays inside it. The expected
    // message quotes only the part before the NUL.
    nul.name = std::string("KO\0VA", 5);
    auto result = write_one(nul);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, gwf::ErrorKind::InvalidString);
    EXPECT_EQ(result.error().message(), "text cannot be stored in a frame file: 'KO' holds a NUL byte");

    gwf::FrameH long_name = test_frame(1);
    // 70000 bytes is above the 65534-byte limit given in the expected message.
    long_name.history[0].comment = std::string(70000, 'x');
    result = write_one(long_name);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "text cannot be stored in a frame file: a text of 70000 bytes is longer than 65534");

    gwf::FrameH mismatched = test_frame(1);
    auto data = series("X2:S", gwf::VectType::Int32, 8, 8.0);
    // 8 int32 samples need 32 bytes, but the buffer is cut to 30, so the byte count no longer
    // matches the element count.
    data.data.resize(30);
    mismatched.raw_data->adc.push_back(adc("X2:S", 0, std::move(data)));
    result = write_one(mismatched);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, gwf::ErrorKind::InvalidVector);
}

// After close, the stream rejects a write with StreamClosed, and a second close also fails.
TEST(FrameWriter, StreamRefusesWorkAfterCloseOrError) {
    TempDir dir("gwf-closed");
    auto file = gwf::FileSink::create(dir / "closed.gwf");
    auto writer = gwf::FrameStreamWriter::create(*file, kScheme6);
    ASSERT_TRUE(writer->close().has_value());
    const gwf::FrameH frame = test_frame(1);
    auto again = writer->write_frame(frame);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, gwf::ErrorKind::StreamClosed);
    EXPECT_FALSE(writer->close().has_value());
}

TEST(FrameWriter, CompressionRequestsAreChecked) {
    // Levels 0 and 13 lie outside the range the encoder accepts. The message names the rejected
    // level.
    for (int level : {0, 13}) {
        auto encoder = gwf::VectorEncoder::create({gwf::CompressionScheme::ZeroSuppressOtherwiseGzip, level});
        ASSERT_FALSE(encoder.has_value());
        EXPECT_EQ(encoder.error().message(),
                  fmt::format("unsupported compression request: zlib level {}", level));
    }
    // A scheme value outside the enum's named values is reported by its number.
    auto unknown = gwf::VectorEncoder::create({static_cast<gwf::CompressionScheme>(9), 1});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), "unsupported compression request: scheme 9");
}

// The error message carries both the path and the system's error text.
TEST(FileSink, ReportsThePathThatCannotBeOpened) {
    auto sink = gwf::FileSink::create("/nonexistent-dir/x.gwf");
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().message(),
              "cannot open frame file: '/nonexistent-dir/x.gwf': No such file or directory");
}

TEST(Structures, VectorSizesAreCheckedBeforeAllocating) {
    // 2^62 float64 elements at 8 bytes each need 2^65 bytes. The size is refused before anything
    // is allocated, and the error reports the overflow past 2^64.
    auto huge = gwf::make_vector("X2:HUGE", gwf::VectType::Float64,
                                 {{std::uint64_t{1} << 62, 1.0, 0.0, ""}}, "");
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().message(), "invalid frame vector: 'X2:HUGE' needs more than 2^64 bytes");
    // A vector with no dimensions is refused.
    auto no_dims = gwf::make_vector("X2:N", gwf::VectType::Int8, {}, "");
    ASSERT_FALSE(no_dims.has_value());
    // Dimensions of 10 and 3 give 30 elements. At 2 bytes per int16 that is 60 bytes, all zero.
    auto zeroed = gwf::make_vector("X2:Z", gwf::VectType::Int16, {{10, 1.0, 0.0, ""}, {3, 1.0, 0.0, ""}}, "");
    ASSERT_TRUE(zeroed.has_value());
    EXPECT_EQ(zeroed->n_data, 30u);
    EXPECT_EQ(zeroed->data, std::vector<std::byte>(60));
}

// Prefixes shorter than two characters are padded with NUL, an empty prefix gives two NULs, and
// three characters are refused rather than truncated.
TEST(Structures, DetectorPrefixIsPaddedButNeverCut) {
    EXPECT_EQ(gwf::detector_prefix("X2"), (std::array<char, 2>{'X', '2'}));
    EXPECT_EQ(gwf::detector_prefix("H"), (std::array<char, 2>{'H', '\0'}));
    EXPECT_EQ(gwf::detector_prefix(""), (std::array<char, 2>{}));
    auto long_prefix = gwf::detector_prefix("X2Y");
    ASSERT_FALSE(long_prefix.has_value());
    EXPECT_EQ(long_prefix.error().message(),
              "detector prefix must have at most 2 characters: 'X2Y'");
}

}  // namespace
