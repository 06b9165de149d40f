// vorlex-frame-dump run as a user runs it, on files of our own writer.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "gwf/frame_reader.hpp"
#include "gwfcheck_runner.hpp"
#include "sample_frames.hpp"

namespace {

using namespace gwf::sample_frames;
using gwf::testing::TempDir;
using nlohmann::json;

// One run of the tool: its exit status, the JSON report the runner gives for stdout, the raw
// stdout, and stderr read back from a file.
struct DumpRun {
    int exit_status;
    json report;
    std::string output;
    std::string errors;
};

// Runs the built binary through the shell with stderr redirected into dir; arguments are pasted in
// unquoted, so paths must go through quoted first.
DumpRun dump(const std::string& arguments, const TempDir& dir) {
    const auto errors_path = dir / "stderr.txt";
    const auto result = gwf::testing::run_command(
        fmt::format("{}/vorlex-frame-dump {} 2>{}", VORLEX_BIN_DIR, arguments,
                    gwf::testing::shell_quoted(errors_path.string())));
    std::ifstream in(errors_path);
    std::string errors((std::istreambuf_iterator<char>(in)), {});
    return {result.exit_status, result.report, result.output, errors};
}

std::string quoted(const std::filesystem::path& path) { return gwf::testing::shell_quoted(path.string()); }

// Builds one frame with int16, float32 and complex128 adc channels and one float64 proc channel,
// then gives the float channel fixed special values, a comment, a time offset and an int16
// dataValid aux vector, so the tests can expect exact output.
gwf::FrameH contract_frame() {
    gwf::FrameH frame = test_frame(1234567890);
    frame.gtime_n = 500000000;
    frame.data_quality = 5;
    add_noise_adc(frame, "X2:I", gwf::VectType::Int16, 64, 16.0, 1);
    add_noise_adc(frame, "X2:F", gwf::VectType::Float32, 32, 8.0, 2);
    add_noise_adc(frame, "X2:C", gwf::VectType::Complex128, 8, 2.0, 3);
    gwf::AdcData& f = frame.raw_data->adc[1];
    f.comment = "floats";
    f.time_offset = 0.125;
    const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 0.1f};
    // The float channel has 32 samples; its first four become NaN, +inf, -inf and 0.1f.
    std::memcpy(f.data.data.data(), special, sizeof special);
    auto aux = series("dataValid", gwf::VectType::Int16, 4, 0.5);
    const std::int16_t bad = 0x0BAD;
    // Byte offset 2 of an int16 vector is element 1, which is why the expected aux samples are [0,
    // 0xBAD, 0, 0].
    std::memcpy(aux.data.data() + 2, &bad, 2);
    f.aux = std::move(aux);
    gwf::ProcData proc;
    proc.name = "X2:P";
    proc.comment = "processed";
    proc.type = 1;
    proc.t_range = 4.0;
    proc.data = series("X2:P", gwf::VectType::Float64, 16, 4.0, "strain");
    fill_noise(proc.data, 4);
    frame.proc_data.push_back(std::move(proc));
    return frame;
}

// Reads element i of a vector as written, giving the value the dump must print back.
template <typename T>
T element(const gwf::Vect& v, std::size_t i) {
    T value;
    std::memcpy(&value, v.data.data() + i * sizeof(T), sizeof(T));
    return value;
}

// With --check --json --samples 4, every field of the JSON layout is compared with what was
// written; the file must report a good file checksum, more than 10 structure checksums and none
// bad.
TEST(FrameDump, JsonFollowsTheContract) {
    TempDir dir("frame-dump-json");
    const gwf::FrameH frame = contract_frame();
    write_file(dir / "a.gwf", {&frame});
    const DumpRun run = dump("--check --json --samples 4 " + quoted(dir / "a.gwf"), dir);
    ASSERT_EQ(run.exit_status, 0) << run.output << run.errors;
    ASSERT_FALSE(run.report.is_null()) << run.output;
    ASSERT_EQ(run.report["files"].size(), 1u);
    const json& file = run.report["files"][0];
    EXPECT_EQ(file["path"], (dir / "a.gwf").string());
    EXPECT_EQ(file["ok"], true);
    EXPECT_TRUE(file["error"].is_null());
    EXPECT_EQ(file["checks"]["file_crc"], "ok");
    EXPECT_GT(file["checks"]["structure_crcs_checked"].get<int>(), 10);
    EXPECT_EQ(file["checks"]["structure_crcs_bad"], 0);

    ASSERT_EQ(file["frames"].size(), 1u);
    const json& f = file["frames"][0];
    EXPECT_EQ(f["name"], "KOVA");
    EXPECT_EQ(f["run"], 42);
    EXPECT_EQ(f["frame"], 1);
    EXPECT_EQ(f["data_quality"], 5);
    EXPECT_EQ(f["gps_s"], 1234567890);
    EXPECT_EQ(f["gps_n"], 500000000);
    EXPECT_EQ(f["uleaps"], 37);
    // dt is integral here, so this checks the writer's ".0" suffix keeps it a JSON float.
    EXPECT_EQ(f["dt"], 4.0);
    EXPECT_TRUE(f["dt"].is_number_float());
    const json& d = f["detectors"][0];
    const gwf::Detector& det = frame.detect_proc[0];
    EXPECT_EQ(d["name"], "TST_4K");
    EXPECT_EQ(d["prefix"], "X2");
    EXPECT_EQ(d["longitude"], det.longitude);
    EXPECT_EQ(d["latitude"], det.latitude);
    EXPECT_EQ(d["elevation"], static_cast<double>(det.elevation));
    EXPECT_EQ(d["arm_x_azimuth"], static_cast<double>(det.arm_x_azimuth));
    EXPECT_EQ(d["arm_y_azimuth"], static_cast<double>(det.arm_y_azimuth));
    EXPECT_EQ(d["arm_x_altitude"], static_cast<double>(det.arm_x_altitude));
    EXPECT_EQ(d["arm_y_altitude"], static_cast<double>(det.arm_y_altitude));
    EXPECT_EQ(d["arm_x_midpoint"], static_cast<double>(det.arm_x_midpoint));
    EXPECT_EQ(d["arm_y_midpoint"], static_cast<double>(det.arm_y_midpoint));
    EXPECT_EQ(d["local_time"], -25200);
    EXPECT_EQ(f["history"], json::parse(R"([{"name": "", "time": 0, "comment": "framebuilder, framecpp-2.8.1"}])"));

    ASSERT_EQ(f["adc"].size(), 3u);
    const json& i = f["adc"][0];
    EXPECT_EQ(i["name"], "X2:I");
    EXPECT_EQ(i["channel_number"], 0);
    EXPECT_EQ(i["channel_group"], 0);
    EXPECT_EQ(i["nbits"], 16);
    EXPECT_EQ(i["bias"], 0.25);
    EXPECT_EQ(i["slope"], 1.5);
    EXPECT_EQ(i["units"], "counts");
    EXPECT_EQ(i["sample_rate"], 16.0);
    EXPECT_EQ(i["fshift"], 0.0);
    EXPECT_EQ(i["phase"], 0.0);
    EXPECT_EQ(i["data_valid"], 0);
    EXPECT_EQ(i["aux"], json::array());
    const json& iv = i["data"][0];
    EXPECT_EQ(iv["name"], "X2:I");
    EXPECT_EQ(iv["compress"], gwf::kCompressZeroSuppress2);
    EXPECT_EQ(iv["type"], "int16");
    EXPECT_EQ(iv["ndata"], 64);
    EXPECT_GT(iv["nbytes"].get<int>(), 0);
    EXPECT_EQ(iv["dims"], json::parse(R"([{"nx": 64, "dx": 0.0625, "startx": 0, "unitx": "time"}])"));
    EXPECT_EQ(iv["unity"], "");
    const gwf::Vect& iw = frame.raw_data->adc[0].data;
    EXPECT_EQ(iv["samples"], json::array({element<std::int16_t>(iw, 0), element<std::int16_t>(iw, 1),
                                          element<std::int16_t>(iw, 2), element<std::int16_t>(iw, 3)}));

    const json& fl = f["adc"][1];
    EXPECT_EQ(fl["comment"], "floats");
    EXPECT_EQ(fl["time_offset"], 0.125);
    EXPECT_EQ(fl["data"][0]["type"], "float32");
    // JSON widens float samples to double, so 0.1f reads back as 0.10000000149011612, while NaN
    // and the infinities arrive as strings.
    EXPECT_EQ(fl["data"][0]["samples"], json::parse(R"(["nan", "inf", "-inf", 0.10000000149011612])"));
    EXPECT_EQ(fl["aux"][0]["name"], "dataValid");
    EXPECT_EQ(fl["aux"][0]["samples"], json::array({0, 0xBAD, 0, 0}));

    const json& c = f["adc"][2]["data"][0];
    EXPECT_EQ(c["type"], "complex128");
    const gwf::Vect& cw = frame.raw_data->adc[2].data;
    // The second complex128 sample is made of raw doubles 2 and 3.
    EXPECT_EQ(c["samples"][1], json::array({element<double>(cw, 2), element<double>(cw, 3)}));

    ASSERT_EQ(f["proc"].size(), 1u);
    const json& p = f["proc"][0];
    EXPECT_EQ(p["name"], "X2:P");
    EXPECT_EQ(p["comment"], "processed");
    EXPECT_EQ(p["type"], 1);
    EXPECT_EQ(p["subtype"], 0);
    EXPECT_EQ(p["time_offset"], 0.0);
    EXPECT_EQ(p["t_range"], 4.0);
    EXPECT_EQ(p["fshift"], 0.0);
    EXPECT_EQ(p["phase"], 0.0);
    EXPECT_EQ(p["f_range"], 0.0);
    EXPECT_EQ(p["bw"], 0.0);
    EXPECT_EQ(p["data"][0]["unity"], "strain");
    EXPECT_EQ(p["data"][0]["samples"][3], element<double>(frame.proc_data[0].data, 3));
}

// Without options the default of 5 samples applies and no checks key appears; --samples all with
// two --channel options keeps only those channels and all 64 samples; --samples 0 gives empty
// arrays; text mode shows float samples in their short form.
TEST(FrameDump, SamplesAndChannelsSelectWhatIsListed) {
    TempDir dir("frame-dump-select");
    const gwf::FrameH frame = contract_frame();
    write_file(dir / "a.gwf", {&frame});
    const auto path = quoted(dir / "a.gwf");

    DumpRun run = dump("--json " + path, dir);
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    const json& plain = run.report["files"][0];
    EXPECT_FALSE(plain.contains("checks"));
    EXPECT_EQ(plain["frames"][0]["adc"][0]["data"][0]["samples"].size(), 5u);  // the default

    run = dump("--json --samples all --channel X2:I --channel X2:P " + path, dir);
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    const json& f = run.report["files"][0]["frames"][0];
    ASSERT_EQ(f["adc"].size(), 1u);
    EXPECT_EQ(f["adc"][0]["name"], "X2:I");
    ASSERT_EQ(f["adc"][0]["data"][0]["samples"].size(), 64u);
    EXPECT_EQ(f["adc"][0]["data"][0]["samples"][63],
              element<std::int16_t>(frame.raw_data->adc[0].data, 63));
    ASSERT_EQ(f["proc"].size(), 1u);

    run = dump("--json --samples 0 " + path, dir);
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.report["files"][0]["frames"][0]["adc"][0]["data"][0]["samples"], json::array());

    run = dump("--check " + path, dir);
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_NE(run.output.find("adc X2:I: rate 16 Hz"), std::string::npos) << run.output;
    // The space after 0.1 shows a fifth sample follows, as the default limit is 5.
    EXPECT_NE(run.output.find("data X2:F: float32, compress 256, nData 32, nBytes 128, samples nan inf -inf 0.1 "),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("check: file checksum ok"), std::string::npos) << run.output;
}

// Broken files are derived from a good one; for each, JSON, stderr and text must carry the same
// message, and the exit status must be 1.
TEST(FrameDump, DamagedFilesFailWithAClearMessage) {
    TempDir dir("frame-dump-damaged");
    const gwf::FrameH frame = contract_frame();
    write_file(dir / "good.gwf", {&frame});
    std::ifstream in(dir / "good.gwf", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Reading the good file back gives the offsets of the first adc vector and of its data inside
    // the bytes.
    auto file = gwf::FrameFileReader().read_file(dir / "good.gwf");
    ASSERT_TRUE(file.has_value());
    const gwf::StoredVect& vect = file->frames[0].adc[0].data[0];

    const auto write = [&](const char* name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    };
    std::string flipped = bytes;
    // Flipping one bit in the second data byte of that vector must give a checksum mismatch naming
    // the vector's offset.
    flipped[vect.data_offset + 1] ^= 0x04;
    struct Case {
        std::filesystem::path path;
        std::string message;
    };
    // Cases cover a checksum mismatch, a file cut in half, an empty file and a path that does not
    // exist.
    const Case cases[] = {
        {write("flipped.gwf", flipped),
         fmt::format("frame file checksum mismatch: FrVect at offset {} (instance 0)", vect.offset)},
        {write("truncated.gwf", bytes.substr(0, bytes.size() / 2)), "truncated frame file: structure at offset"},
        {write("empty.gwf", ""), "not an IGWD frame file: the file is empty"},
        {dir / "missing.gwf", "cannot read frame file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const DumpRun run = dump("--check --json " + quoted(c.path), dir);
        EXPECT_EQ(run.exit_status, 1);
        const json& report = run.report["files"][0];
        EXPECT_EQ(report["ok"], false);
        EXPECT_NE(report["error"].get<std::string>().find(c.message), std::string::npos) << report["error"];
        // With a single failing file, stderr carries "Error: path: message".
        EXPECT_NE(run.errors.find("Error: " + c.path.string() + ": " + c.message), std::string::npos) << run.errors;
        const DumpRun text = dump("--check " + quoted(c.path), dir);
        EXPECT_EQ(text.exit_status, 1);
        EXPECT_NE(text.output.find("ERROR: " + c.message), std::string::npos) << text.output;
    }
    // The flipped file gives a bad file checksum and exactly one bad structure checksum.
    const DumpRun checks = dump("--check --json " + quoted(dir / "flipped.gwf"), dir);
    EXPECT_EQ(checks.report["files"][0]["checks"]["file_crc"], "bad");
    EXPECT_EQ(checks.report["files"][0]["checks"]["structure_crcs_bad"], 1);

    // One bad file among several still leaves every file reported and sets exit status 1.
    const DumpRun several = dump(fmt::format("--check --json {} {}", quoted(dir / "good.gwf"), quoted(dir / "empty.gwf")), dir);
    EXPECT_EQ(several.exit_status, 1);
    ASSERT_EQ(several.report["files"].size(), 2u);
    EXPECT_EQ(several.report["files"][0]["ok"], true);
    EXPECT_EQ(several.report["files"][1]["ok"], false);
}

TEST(FrameDump, UsageErrorsExitWithTwo) {
    TempDir dir("frame-dump-usage");
    // An empty argument list lacks the required FILE, "many" and "-1" fail sample_count, and
    // --bogus is unknown; each must exit with 2 and write to stderr.
    for (const char* arguments : {"", "--samples many x.gwf", "--samples -1 x.gwf", "--bogus x.gwf"}) {
        SCOPED_TRACE(arguments);
        const DumpRun run = dump(arguments, dir);
        EXPECT_EQ(run.exit_status, 2) << run.output << run.errors;
        EXPECT_FALSE(run.errors.empty());
    }
}

}  // namespace
