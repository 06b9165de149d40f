// The reader on files put together by hand: big-endian files, class ids
// other than our writer's, and structures no writer should produce.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string_view>

#include <fmt/format.h>

#include "gwf/frame_reader.hpp"
#include "gwf/vector_decoder.hpp"
#include "handmade_file.hpp"

namespace {

using gwf::ByteOrder;
using gwf::handmade::Field;
using gwf::handmade::HandmadeFile;

// Class ids as a run-time numbering assigns them, unlike our writer's.
constexpr std::uint8_t kFrameH = 4;
// HandmadeFile itself uses ids 1, 2 and 6 for FrSH, FrSE and the end-of-file record, so none of
// these constants takes them.
constexpr std::uint8_t kFrAdcData = 5;
constexpr std::uint8_t kFrVect = 7;
constexpr std::uint8_t kFrDetector = 8;
constexpr std::uint8_t kFrEndOfFrame = 9;
constexpr std::uint8_t kFrRawData = 11;

// Each value other than None changes exactly one thing in the file that one_channel_file builds,
// mostly inside adc.
enum class Fault {
    None,
    DanglingPointer,
    PointerToOtherClass,
    LoopingList,
    MissingField,
    FrameNeverEnds,
    InstanceTwice,
    WrongFieldType,
};

// Only detectProc and rawData carry a nonzero class id, and each points at instance 0 of a
// structure that one_channel_file writes. Every other pointer is class 0, instance 0.
std::vector<Field> frame_h(const HandmadeFile& f) {
    return {
        f.text("name", "HAND"), f.number("run", "INT_4S", std::int32_t{-3}),
        f.number("frame", "INT_4U", std::uint32_t{7}), f.number("dataQuality", "INT_4U", std::uint32_t{9}),
        f.number("GTimeS", "INT_4U", std::uint32_t{1300000000}),
        f.number("GTimeN", "INT_4U", std::uint32_t{5}), f.number("ULeapS", "INT_2U", std::uint16_t{37}),
        f.number("dt", "REAL_8", 1.0), f.pointer("type", "FrVect", 0, 0), f.pointer("user", "FrVect", 0, 0),
        f.pointer("detectSim", "FrDetector", 0, 0), f.pointer("detectProc", "FrDetector", kFrDetector, 0),
        f.pointer("history", "FrHistory", 0, 0), f.pointer("rawData", "FrRawData", kFrRawData, 0),
        f.pointer("procData", "FrProcData", 0, 0), f.pointer("simData", "FrSimData", 0, 0),
        f.pointer("event", "FrEvent", 0, 0), f.pointer("simEvent", "FrSimEvent", 0, 0),
        f.pointer("summaryData", "FrSummary", 0, 0), f.pointer("auxData", "FrVect", 0, 0),
        f.pointer("auxTable", "FrTable", 0, 0),
    };
}

std::vector<Field> detector(const HandmadeFile& f) {
    return {
        f.text("name", "HANDMADE"), f.raw("prefix", "CHAR[2]", {std::byte{'Y'}, std::byte{'1'}}),
        f.number("longitude", "REAL_8", -1.25), f.number("latitude", "REAL_8", 0.5),
        f.number("elevation", "REAL_4", 10.5f), f.number("armXazimuth", "REAL_4", 1.0f),
        f.number("armYazimuth", "REAL_4", 2.0f), f.number("armXaltitude", "REAL_4", 0.0f),
        f.number("armYaltitude", "REAL_4", 0.0f), f.number("armXmidpoint", "REAL_4", 2000.0f),
        f.number("armYmidpoint", "REAL_4", 2000.0f), f.number("localTime", "INT_4S", std::int32_t{3600}),
        f.pointer("aux", "FrVect", 0, 0), f.pointer("table", "FrTable", 0, 0),
        f.pointer("next", "FrDetector", 0, 0),
    };
}

// DanglingPointer points data at FrVect instance 5, of which the file has only instance 0.
// PointerToOtherClass gives aux FrRawData's id. LoopingList points next at FrAdcData instance 0,
// which is this structure itself.
std::vector<Field> adc(const HandmadeFile& f, Fault fault) {
    std::vector<Field> fields = {
        f.text("name", "Y1:HAND"), f.text("comment", "made by hand"),
        f.number("channelGroup", "INT_4U", std::uint32_t{1}), f.number("channelNumber", "INT_4U", std::uint32_t{2}),
        f.number("nBits", "INT_4U", std::uint32_t{32}), f.number("bias", "REAL_4", 0.5f),
        f.number("slope", "REAL_4", 2.0f), f.text("units", "V"),
        f.number("sampleRate", "REAL_8", 8.0), f.number("timeOffset", "REAL_8", 0.0),
        f.number("fShift", "REAL_8", 0.0), f.number("phase", "REAL_4", 0.0f),
        f.number("dataValid", "INT_2U", std::uint16_t{0}),
        f.pointer("data", "FrVect", kFrVect, fault == Fault::DanglingPointer ? 5 : 0),
        f.pointer("aux", "FrVect", fault == Fault::PointerToOtherClass ? kFrRawData : 0, 0),
        f.pointer("next", "FrAdcData", fault == Fault::LoopingList ? kFrAdcData : 0, 0),
    };
    if (fault == Fault::MissingField) {
        // Index 8 is sampleRate. The dictionary is built from this same list, so the field
        // disappears from both the dictionary and the body, and the two stay consistent.
        fields.erase(fields.begin() + 8);  // sampleRate
    }
    if (fault == Fault::WrongFieldType) {
        // The field is replaced as a 4-byte REAL_4, so the dictionary and the body still agree.
        // Only the declared type differs from what the reader requires.
        fields[8] = f.number("sampleRate", "REAL_4", 8.0f);
    }
    return fields;
}

std::vector<Field> vect(const HandmadeFile& f, std::uint16_t compress, std::uint16_t type,
                        std::uint64_t n_data, const std::vector<std::byte>& data) {
    // nDim is 1, so each [nDim] field holds a single value. unitX uses raw so that its type text
    // can be STRING[nDim] while its bytes are one encoded string.
    return {
        f.text("name", "Y1:HAND"), f.number("compress", "INT_2U", compress),
        f.number("type", "INT_2U", type), f.number("nData", "INT_8U", n_data),
        f.number("nBytes", "INT_8U", std::uint64_t{data.size()}), f.raw("data", "CHAR[nBytes]", data),
        f.number("nDim", "INT_4U", std::uint32_t{1}), f.number("nx", "INT_8U[nDim]", n_data),
        f.number("dx", "REAL_8[nDim]", 0.125), f.number("startX", "REAL_8[nDim]", 0.0),
        f.raw("unitX", "STRING[nDim]", f.text("", "s").bytes), f.text("unitY", "V"), f.pointer("next", "FrVect", 0, 0),
    };
}

// One frame with a detector and one ADC channel whose vector holds `values`
// (int32) in the file's byte order.
std::vector<std::byte> one_channel_file(ByteOrder order, const std::vector<std::int32_t>& values,
                                        Fault fault = Fault::None) {
    // Structures are written in the order of the calls below, each class's dictionary just before
    // its first structure. The FrameH therefore comes first, followed by its 23 dictionary
    // records.
    HandmadeFile f(order);
    std::vector<std::byte> data;
    for (std::int32_t v : values) {
        // The samples are encoded in the file's order, so a big-endian file holds big-endian
        // vector bytes that the decoder has to convert.
        f.put(data, v);
    }
    const std::uint16_t raw = 0;
    f.structure("FrameH", kFrameH, 0, frame_h(f));
    f.structure("FrDetector", kFrDetector, 0, detector(f));
    f.structure("FrRawData", kFrRawData, 0,
                {f.text("name", "raw"), f.pointer("firstSer", "FrSerData", 0, 0),
                 f.pointer("firstAdc", "FrAdcData", kFrAdcData, 0), f.pointer("firstTable", "FrTable", 0, 0),
                 f.pointer("logMsg", "FrMsg", 0, 0), f.pointer("more", "FrVect", 0, 0)});
    f.structure("FrAdcData", kFrAdcData, 0, adc(f, fault));
    f.structure("FrVect", kFrVect, 0, vect(f, raw, 4, values.size(), data));
    // A second FrVect with the same instance 0 in the same frame.
    if (fault == Fault::InstanceTwice) {
        f.structure("FrVect", kFrVect, 0, vect(f, raw, 4, values.size(), data));
    }
    if (fault == Fault::FrameNeverEnds) {
        // A second FrameH starts before any FrEndOfFrame has closed the first.
        f.structure("FrameH", kFrameH, 0, frame_h(f));
    }
    f.structure("FrEndOfFrame", kFrEndOfFrame, 0,
                {f.number("run", "INT_4S", std::int32_t{-3}), f.number("frame", "INT_4U", std::uint32_t{7}),
                 f.number("GTimeS", "INT_4U", std::uint32_t{0}), f.number("GTimeN", "INT_4U", std::uint32_t{0})});
    // finish(1) records one frame in the end-of-file record.
    return f.finish(1);
}

TEST(HandmadeFile, BothByteOrdersReadTheSame) {
    // Values such as 70000 and -2147483647 have nonzero bytes in several positions, so a decode
    // that skipped the byte swap would not match.
    const std::vector<std::int32_t> values = {1, -2, 70000, -2147483647, 0, 5, 6, 7};
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        SCOPED_TRACE(order == ByteOrder::Big ? "big-endian" : "little-endian");
        gwf::FrameFileReader reader;
        auto file = reader.read_bytes(one_channel_file(order, values));
        ASSERT_TRUE(file.has_value()) << file.error().message();
        EXPECT_EQ(file->header.byte_order, order);
        EXPECT_EQ(reader.checksums().file_crc, gwf::FileCrcState::Ok);
        // finish writes seekTOC 0 and the file has no table of contents.
        EXPECT_FALSE(file->has_table_of_contents);
        ASSERT_EQ(file->frames.size(), 1u);
        const gwf::StoredFrame& frame = file->frames[0];
        EXPECT_EQ(frame.name, "HAND");
        EXPECT_EQ(frame.run, -3);
        EXPECT_EQ(frame.frame, 7u);
        EXPECT_EQ(frame.data_quality, 9u);
        EXPECT_EQ(frame.gtime_s, 1300000000u);
        EXPECT_EQ(frame.gtime_n, 5u);
        EXPECT_EQ(frame.uleap_s, 37);
        ASSERT_EQ(frame.detect_proc.size(), 1u);
        EXPECT_EQ(frame.detect_proc[0].name, "HANDMADE");
        EXPECT_EQ(frame.detect_proc[0].prefix, (std::array<char, 2>{'Y', '1'}));
        EXPECT_EQ(frame.detect_proc[0].longitude, -1.25);
        EXPECT_EQ(frame.detect_proc[0].elevation, 10.5f);
        EXPECT_EQ(frame.detect_proc[0].local_time, 3600);
        ASSERT_EQ(frame.adc.size(), 1u);
        const gwf::StoredAdc& a = frame.adc[0];
        EXPECT_EQ(a.comment, "made by hand");
        EXPECT_EQ(a.channel_group, 1u);
        EXPECT_EQ(a.channel_number, 2u);
        EXPECT_EQ(a.bias, 0.5f);
        EXPECT_EQ(a.sample_rate, 8.0);
        ASSERT_EQ(a.data.size(), 1u);
        EXPECT_EQ(a.data[0].dims[0].dx, 0.125);
        auto decoded = gwf::decode_vector(*file, a.data[0]);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        std::vector<std::int32_t> got(values.size());
        // The decoded elements are compared as native int32 values, which shows that decode_vector
        // returns host order for both file orders.
        std::memcpy(got.data(), decoded->elements.data(), decoded->elements.size());
        EXPECT_EQ(got, values);
    }
}

// The messages are matched as substrings because they contain offsets. DanglingPointer and
// LoopingList appear twice so that the structure-and-offset prefix and the detail are checked
// separately. Every case runs in both byte orders.
TEST(HandmadeFile, StructureFaultsAreNamed) {
    struct Case {
        Fault fault;
        std::string message;
    };
    const Case cases[] = {
        {Fault::DanglingPointer, "FrAdcData at offset "},
        {Fault::DanglingPointer, ": data points to instance 5 of class id 7, which the frame lacks"},
        {Fault::PointerToOtherClass, ": aux points to a FrRawData, not a FrVect"},
        {Fault::LoopingList, "FrRawData at offset "},
        {Fault::LoopingList, ": the list firstAdc loops"},
        {Fault::MissingField, ": the dictionary of FrAdcData lacks the field sampleRate"},
        {Fault::WrongFieldType,
         ": the dictionary of FrAdcData gives sampleRate the type \"REAL_4\" instead of \"REAL_8\""},
        {Fault::FrameNeverEnds, ": a frame starts before the previous one ended"},
        {Fault::InstanceTwice, ": instance 0 of FrVect appears twice in the frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
            // Two samples are enough, since each case breaks the structures, not the data.
            auto file = gwf::FrameFileReader().read_bytes(one_channel_file(order, {1, 2}, c.fault));
            ASSERT_FALSE(file.has_value());
            EXPECT_EQ(file.error().kind, gwf::ErrorKind::CorruptFrameFile);
            EXPECT_NE(file.error().message().find(c.message), std::string::npos) << file.error().message();
        }
    }
}

// The file holds a FrameH and an end-of-file record but no FrEndOfFrame. The FrameH's class id is
// then overwritten, so no dictionary covers it.
TEST(HandmadeFile, StructureWithoutDictionaryIsRefused) {
    HandmadeFile f(ByteOrder::Little);
    f.structure("FrameH", kFrameH, 0, frame_h(f));
    auto bytes = f.finish(0);
    // Relabel the FrameH (the first structure after its 23 dictionary records)
    // with a class id nothing describes.
    std::size_t offset = 40;
    // The 23 records are 1 FrSH, 21 FrSE for the FrameH fields and 1 FrSE for chkSum. Each record
    // starts with its 8-byte length, so adding the lengths steps from record to record, starting
    // after the 40-byte header.
    for (int i = 0; i < 23; ++i) {
        std::uint64_t length;
        std::memcpy(&length, bytes.data() + offset, 8);
        offset += length;
    }
    // Byte 9 of a record is its class id, after the 8-byte length and one more byte.
    bytes[offset + 9] = std::byte{42};
    // The edited byte no longer matches the stored checksums, so checking is turned off and the
    // missing dictionary is what gets reported.
    auto file = gwf::FrameFileReader(gwf::ReadOptions{.verify_checksums = false}).read_bytes(bytes);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().message(),
              fmt::format("corrupt frame file: structure at offset {} has class id 42, which no dictionary "
                          "record (FrSH) before it describes", offset));
}

}  // namespace

namespace {

TEST(HandmadeFile, DictionaryFaultsAreNamed) {
    // One valid file is shared by all cases. Each case edits a single byte of its own copy.
    const std::vector<std::byte> good = one_channel_file(ByteOrder::Little, {1, 2});
    // find returns the offset of the first match of the text, compared byte by byte.
    const auto find = [&](std::string_view text) {
        const auto at = std::search(good.begin(), good.end(), text.begin(), text.end(),
                                    [](std::byte b, char c) { return b == static_cast<std::byte>(c); });
        return static_cast<std::size_t>(at - good.begin());
    };
    // 13 bytes: the 2-byte length 11 and "FrDetector" with its NUL. With the length in front, the
    // match lands on the FrSH name rather than on pointer type texts that mention FrDetector.
    const std::string frsh_name("\x0b\x00" "FrDetector\x00", 13);
    struct Case {
        const char* what;
        std::size_t at;
        std::byte value;
        std::string message;
    };
    const Case cases[] = {
        // The first FrSH relabelled as an FrSE.
        {"element before header", 49, std::byte{2}, "FrSE at offset 40: string at offset 63"},
        // FrDetector's FrSH (its name a STRING of 11 bytes) gives it FrameH's class id.
        {"class id twice", find(frsh_name) + 13, std::byte{kFrameH},
         ": class id 4 is described a second time"},
        {"class id of FrSE", find(frsh_name) + 13, std::byte{2}, ": it gives FrDetector the class id 2"},
        // The type text of FrVect's nx field names no earlier field.
        {"unknown extent", find("INT_8U[nDim]") + 7, std::byte{'x'},
         "field nx is sized by \"xDim\", which is no earlier integer field"},
        {"unknown type", find("REAL_8[nDim]"), std::byte{'X'}, "has the unknown type \"XEAL_8[nDim]\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        bytes[c.at] = c.value;
        // As in StructureWithoutDictionaryIsRefused, checksums are off because the edited byte
        // breaks them.
        auto file = gwf::FrameFileReader(gwf::ReadOptions{.verify_checksums = false}).read_bytes(bytes);
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(file.error().kind, gwf::ErrorKind::CorruptFrameFile);
        EXPECT_NE(file.error().message().find(c.message), std::string::npos) << file.error().message();
    }
}

}  // namespace
