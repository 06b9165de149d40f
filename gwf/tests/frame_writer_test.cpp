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
#include "gwfcheck_runner.hpp"
#include "sample_frames.hpp"

namespace {

using namespace gwf::sample_frames;
using gwf::testing::check_frame_file;
using gwf::testing::sha256_hex;
using gwf::testing::TempDir;
using nlohmann::json;

std::vector<std::byte> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::byte> out(chars.size());
    std::memcpy(out.data(), chars.data(), chars.size());
    return out;
}

const json* find_channel(const json& frame, const std::string& name) {
    for (const json& channel : frame["channels"]) {
        if (channel["name"] == name) {
            return &channel;
        }
    }
    return nullptr;
}

TEST(FrameWriter, EveryTypeRoundTripsThroughTheCheckerWithItsCompression) {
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
    TempDir dir("gwf-types");
    gwf::FrameH frame = test_frame(1000000000);
    std::uint32_t number = 0;
    for (const Case& c : cases) {
        auto data = series("", c.type, 4096, 1024.0, "counts");
        fill_noise(data, number);
        frame.raw_data->adc.push_back(
            adc(fmt::format("X2:TYPE-{}", static_cast<int>(c.type)), number++, std::move(data)));
    }
    const auto path = dir / "types.gwf";
    write_file(path, {&frame});

    const auto result = check_frame_file(path);
    ASSERT_EQ(result.exit_status, 0) << result.output;
    const json& report = result.report;
    EXPECT_TRUE(report["ok"]);
    ASSERT_EQ(report["frames"].size(), 1u);
    const json& channels = report["frames"][0]["channels"];
    ASSERT_EQ(channels.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const gwf::AdcData& written = frame.raw_data->adc[i];
        const json* got = find_channel(report["frames"][0], written.name);
        ASSERT_NE(got, nullptr) << written.name;
        EXPECT_EQ((*got)["kind"], "adc");
        EXPECT_EQ((*got)["type"], static_cast<int>(cases[i].type));
        EXPECT_EQ((*got)["compress"], cases[i].compress) << written.name;
        EXPECT_EQ((*got)["nData"], 4096);
        EXPECT_EQ((*got)["sha256"], sha256_hex(written.data.data)) << written.name;
        EXPECT_EQ((*got)["fields"]["channelNumber"], i);
    }
}

TEST(FrameWriter, CheckerShowsEveryFieldThatWasWritten) {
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
    std::int16_t flag = 0x0BAD;
    std::memcpy(aux.data.data() + 2, &flag, 2);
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
    const auto result = gwf::testing::inspect_frame_file(path, 3);
    ASSERT_EQ(result.exit_status, 0) << result.output;
    const json& r = result.report;

    EXPECT_EQ(r["header"]["version"], 8);
    EXPECT_EQ(r["header"]["byte_order"], "little");
    EXPECT_EQ(r["header"]["checksum_scheme"], 1);
    EXPECT_EQ(r["checksums"]["header_ok"], true);
    EXPECT_EQ(r["checksums"]["file_ok"], true);
    EXPECT_EQ(r["checksums"]["structures_without"], 0);
    EXPECT_EQ(r["classes"]["3"], "FrameH");
    EXPECT_EQ(r["classes"]["4"], "FrAdcData");
    EXPECT_EQ(r["classes"]["20"], "FrVect");

    const json& f = r["frames"][0];
    EXPECT_EQ(f["frameh"]["name"], "KOVA");
    EXPECT_EQ(f["frameh"]["run"], 42);
    EXPECT_EQ(f["frameh"]["frame"], 1);
    EXPECT_EQ(f["frameh"]["dataQuality"], 5);
    EXPECT_EQ(f["frameh"]["GTimeS"], 1234567890);
    EXPECT_EQ(f["frameh"]["GTimeN"], 500000000);
    EXPECT_EQ(f["frameh"]["ULeapS"], 37);
    EXPECT_EQ(f["frameh"]["dt"], 4.0);
    EXPECT_EQ(f["end_of_frame"]["GTimeS"], 1234567890);
    EXPECT_EQ(f["end_of_frame"]["run"], 42);

    const json& d = f["detectors"][0];
    EXPECT_EQ(d["name"], "TST_4K");
    EXPECT_EQ(d["prefix"], "X2");
    EXPECT_EQ(d["longitude"], -1.5843089818954468);
    EXPECT_EQ(d["latitude"], 0.5334230065345764);
    EXPECT_FLOAT_EQ(d["elevation"].get<float>(), -6.574f);
    EXPECT_FLOAT_EQ(d["armYaltitude"].get<float>(), -0.0006107f);
    EXPECT_EQ(d["localTime"], -25200);

    const json* a_json = find_channel(f, "X2:A");
    ASSERT_NE(a_json, nullptr);
    const json& fields = (*a_json)["fields"];
    EXPECT_EQ(fields["comment"], "a comment");
    EXPECT_EQ(fields["channelGroup"], 2);
    EXPECT_EQ(fields["channelNumber"], 7);
    EXPECT_EQ(fields["nBits"], 32);
    EXPECT_EQ(fields["bias"], 0.25);
    EXPECT_EQ(fields["slope"], 1.5);
    EXPECT_EQ(fields["units"], "counts");
    EXPECT_EQ(fields["sampleRate"], 16.0);
    EXPECT_EQ(fields["timeOffset"], 0.125);
    EXPECT_EQ(fields["fShift"], 12.5);
    EXPECT_EQ(fields["phase"], 0.5);
    EXPECT_EQ(fields["dataValid"], 3);
    const json& vect = (*a_json)["vector"];
    EXPECT_EQ(vect["name"], "X2:A");
    EXPECT_EQ(vect["nx"], json::array({64}));
    EXPECT_EQ(vect["dx"], json::array({1.0 / 16}));
    EXPECT_EQ(vect["startX"], json::array({0.0}));
    EXPECT_EQ(vect["unitX"], json::array({"time"}));
    EXPECT_EQ(vect["unitY"], "m");
    const json& aux_json = (*a_json)["aux"];
    EXPECT_EQ(aux_json["name"], "dataValid");
    EXPECT_EQ(aux_json["type"], 1);
    EXPECT_EQ(aux_json["first"], json::array({0, 0xBAD, 0}));
    EXPECT_EQ(aux_json["unitX"], json::array({""}));

    const json* p_json = find_channel(f, "X2:P");
    ASSERT_NE(p_json, nullptr);
    EXPECT_EQ((*p_json)["kind"], "proc");
    EXPECT_EQ((*p_json)["fields"]["comment"], "processed");
    EXPECT_EQ((*p_json)["fields"]["type"], 1);
    EXPECT_EQ((*p_json)["fields"]["tRange"], 4.0);
    EXPECT_EQ((*p_json)["fields"]["fRange"], 8.0);
    EXPECT_EQ((*p_json)["fields"]["BW"], 0.5);
    EXPECT_EQ((*p_json)["fields"]["nAuxParam"], 0);
    EXPECT_EQ((*p_json)["sha256"], sha256_hex(frame.proc_data[0].data.data));

    EXPECT_EQ(r["toc"]["nFrame"], 1);
    EXPECT_EQ(r["toc"]["adc"], json::array({"X2:A"}));
    EXPECT_EQ(r["toc"]["proc"], json::array({"X2:P"}));
    EXPECT_EQ(r["toc"]["detectors"], json::array({"TST_4K"}));
    EXPECT_EQ(r["end_of_file"]["nFrames"], 1);
    EXPECT_EQ(r["end_of_file"]["nBytes"], r["size"]);
}

TEST(FrameWriter, DigestOfTheTapEqualsTheFileOnDisk) {
    TempDir dir("gwf-md5");
    gwf::FrameH frame = test_frame(1000000016);
    add_noise_adc(frame, "X2:B", gwf::VectType::Int32, 100000, 16384.0, 9);
    const auto path = dir / "md5.gwf";
    const gwf::Md5Digest tapped = write_file(path, {&frame});
    gwf::Md5 reread;
    reread.update(read_file(path));
    EXPECT_EQ(tapped, reread.digest());
}

TEST(FrameWriter, ReleasingSamplesWritesTheSameBytesAndEmptiesEveryVector) {
    TempDir dir("gwf-release");
    gwf::FrameH frame = test_frame(1000000048);
    add_noise_adc(frame, "X2:F", gwf::VectType::Float32, 16384, 4096.0, 3);
    add_noise_adc(frame, "X2:I", gwf::VectType::Int16, 2048, 512.0, 4);
    auto status = series("dataValid", gwf::VectType::Int16, 16, 1.0);
    frame.raw_data->adc.back().aux = std::move(status);
    gwf::ProcData proc;
    proc.name = "X2:P";
    proc.data = series("X2:P", gwf::VectType::Float64, 1024, 256.0);
    fill_noise(proc.data, 5);
    frame.proc_data.push_back(std::move(proc));
    const gwf::Md5Digest kept = write_file(dir / "kept.gwf", {&frame});

    auto file = gwf::FileSink::create(dir / "released.gwf");
    ASSERT_TRUE(file.has_value());
    gwf::Md5Sink md5(*file);
    auto writer = gwf::FrameStreamWriter::create(md5, kScheme6);
    ASSERT_TRUE(writer->write_frame_releasing_samples(frame).has_value());
    ASSERT_TRUE(writer->close().has_value());
    ASSERT_TRUE(file->close().has_value());

    EXPECT_EQ(md5.digest(), kept);
    for (const gwf::AdcData& a : frame.raw_data->adc) {
        EXPECT_EQ(a.data.data.capacity(), 0u) << a.name;
        EXPECT_EQ(a.data.n_data, a.data.dims[0].nx) << a.name;  // the description stays
        if (a.aux) {
            EXPECT_EQ(a.aux->data.capacity(), 0u) << a.name;
        }
    }
    EXPECT_EQ(frame.proc_data[0].data.data.capacity(), 0u);
}

TEST(FrameWriter, SeveralFramesOutOfOrderAndChannelsMissingFromSome) {
    TempDir dir("gwf-multi");
    std::vector<gwf::FrameH> frames;
    for (std::uint32_t gps : {1000000032u, 1000000000u, 1000000016u}) {
        gwf::FrameH frame = test_frame(gps);
        frame.frame = gps % 100;
        for (const char* name : {"X2:Z", "X2:M", "X2:A"}) {
            if (gps == 1000000016u && name[3] == 'M') {
                continue;
            }
            add_noise_adc(frame, name, gwf::VectType::Int16, 256, 16.0, gps);
        }
        frames.push_back(std::move(frame));
    }
    const auto path = dir / "multi.gwf";
    write_file(path, {&frames[0], &frames[1], &frames[2]});
    const auto result = check_frame_file(path);
    ASSERT_EQ(result.exit_status, 0) << result.output;
    EXPECT_EQ(result.report["toc"]["nFrame"], 3);
    EXPECT_EQ(result.report["toc"]["adc"], json::array({"X2:A", "X2:M", "X2:Z"}));
    EXPECT_EQ(result.report["end_of_file"]["nFrames"], 3);
    for (std::size_t k = 0; k < 3; ++k) {
        const json& frame = result.report["frames"][k];
        EXPECT_EQ(frame["frameh"]["GTimeS"], frames[k].gtime_s);
        for (const gwf::AdcData& a : frames[k].raw_data->adc) {
            const json* got = find_channel(frame, a.name);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ((*got)["sha256"], sha256_hex(a.data.data));
        }
    }
}

TEST(FrameWriter, FramesWithoutContentAndFilesWithoutFrames) {
    TempDir dir("gwf-empty");
    gwf::FrameH bare;
    bare.name = "KOVA";
    write_file(dir / "bare.gwf", {&bare});
    write_file(dir / "none.gwf", {});
    for (const char* name : {"bare.gwf", "none.gwf"}) {
        const auto result = check_frame_file(dir / name);
        EXPECT_EQ(result.exit_status, 0) << name << result.output;
    }
}

TEST(FrameWriter, VectorsThatDoNotShrinkStayRaw) {
    TempDir dir("gwf-raw");
    gwf::FrameH frame = test_frame(1000000000);
    add_noise_adc(frame, "X2:TINY", gwf::VectType::Float64, 3, 1.0, 1);
    auto jumps = series("X2:JUMP", gwf::VectType::Int16, 64, 64.0);
    const std::int16_t lowest = std::numeric_limits<std::int16_t>::min();
    std::memcpy(jumps.data.data() + 2, &lowest, 2);
    frame.raw_data->adc.push_back(adc("X2:JUMP", 1, std::move(jumps)));
    frame.raw_data->adc.push_back(adc("X2:EMPTY", 2, series("X2:EMPTY", gwf::VectType::Int32, 0, 1)));
    const auto path = dir / "raw.gwf";
    write_file(path, {&frame});
    const auto result = check_frame_file(path);
    ASSERT_EQ(result.exit_status, 0) << result.output;
    for (const gwf::AdcData& a : frame.raw_data->adc) {
        const json* got = find_channel(result.report["frames"][0], a.name);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ((*got)["compress"], gwf::kCompressRaw) << a.name;
        EXPECT_EQ((*got)["sha256"], sha256_hex(a.data.data)) << a.name;
    }
}

TEST(FrameWriter, RawRequestWritesEveryVectorRaw) {
    TempDir dir("gwf-rawreq");
    gwf::FrameH frame = test_frame(1000000000);
    add_noise_adc(frame, "X2:R", gwf::VectType::Int32, 1024, 1024.0, 2);
    const auto path = dir / "raw.gwf";
    write_file(path, {&frame}, {gwf::CompressionScheme::Raw, 0});
    const auto result = check_frame_file(path);
    ASSERT_EQ(result.exit_status, 0) << result.output;
    EXPECT_EQ(result.report["frames"][0]["channels"][0]["compress"], gwf::kCompressRaw);
}

TEST(FrameWriter, RefusesWhatTheFormatCannotHold) {
    TempDir dir("gwf-errors");
    const auto write_one = [&](const gwf::FrameH& frame) {
        auto file = gwf::FileSink::create(dir / "bad.gwf");
        auto writer = gwf::FrameStreamWriter::create(*file, kScheme6);
        return writer->write_frame(frame);
    };
    gwf::FrameH nul = test_frame(1);
    nul.name = std::string("KO\0VA", 5);
    auto result = write_one(nul);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, gwf::ErrorKind::InvalidString);
    EXPECT_EQ(result.error().message(), "text cannot be stored in a frame file: 'KO' holds a NUL byte");

    gwf::FrameH long_name = test_frame(1);
    long_name.history[0].comment = std::string(70000, 'x');
    result = write_one(long_name);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "text cannot be stored in a frame file: a text of 70000 bytes is longer than 65534");

    gwf::FrameH mismatched = test_frame(1);
    auto data = series("X2:S", gwf::VectType::Int32, 8, 8.0);
    data.data.resize(30);
    mismatched.raw_data->adc.push_back(adc("X2:S", 0, std::move(data)));
    result = write_one(mismatched);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, gwf::ErrorKind::InvalidVector);
}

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
    for (int level : {0, 13}) {
        auto encoder = gwf::VectorEncoder::create({gwf::CompressionScheme::ZeroSuppressOtherwiseGzip, level});
        ASSERT_FALSE(encoder.has_value());
        EXPECT_EQ(encoder.error().message(),
                  fmt::format("unsupported compression request: zlib level {}", level));
    }
    auto unknown = gwf::VectorEncoder::create({static_cast<gwf::CompressionScheme>(9), 1});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), "unsupported compression request: scheme 9");
}

TEST(FileSink, ReportsThePathThatCannotBeOpened) {
    auto sink = gwf::FileSink::create("/nonexistent-dir/x.gwf");
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().message(),
              "cannot open frame file: '/nonexistent-dir/x.gwf': No such file or directory");
}

TEST(Structures, VectorSizesAreCheckedBeforeAllocating) {
    auto huge = gwf::make_vector("X2:HUGE", gwf::VectType::Float64,
                                 {{std::uint64_t{1} << 62, 1.0, 0.0, ""}}, "");
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().message(), "invalid frame vector: 'X2:HUGE' needs more than 2^64 bytes");
    auto no_dims = gwf::make_vector("X2:N", gwf::VectType::Int8, {}, "");
    ASSERT_FALSE(no_dims.has_value());
    auto zeroed = gwf::make_vector("X2:Z", gwf::VectType::Int16, {{10, 1.0, 0.0, ""}, {3, 1.0, 0.0, ""}}, "");
    ASSERT_TRUE(zeroed.has_value());
    EXPECT_EQ(zeroed->n_data, 30u);
    EXPECT_EQ(zeroed->data, std::vector<std::byte>(60));
}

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
