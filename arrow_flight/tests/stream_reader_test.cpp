// Our IPC reader against streams written by the Arrow project's JavaScript
// library (through the fake streaming service), intact and damaged.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <arrow_flight/message_generated.h>

#include "arrow_flight/stream_reader.hpp"
#include "fake_service.hpp"

namespace arrow_flight {
namespace {

using testing::FlightDataMessage;

// One channel the data ticket asks for. rate is its samples per second, which is also the list
// length of each one-second row and the expected "rate" field metadata.
struct ChannelSpec {
    std::string name;
    DataType element;
    int rate;
};

// Ten channels, one per sample type. Their position here is the channel index c the pattern
// functions use, and data_ticket lists them in this order, so reordering changes every expected
// value.
const std::vector<ChannelSpec> kChannels = {
    {"X1:T-INT8_16", {.id = TypeId::Int, .bit_width = 8, .is_signed = true}, 16},
    {"X1:T-INT16_32", {.id = TypeId::Int, .bit_width = 16, .is_signed = true}, 32},
    {"X1:T-INT32_64", {.id = TypeId::Int, .bit_width = 32, .is_signed = true}, 64},
    {"X1:T-INT64_16", {.id = TypeId::Int, .bit_width = 64, .is_signed = true}, 16},
    {"X1:T-FLOAT32_128", {.id = TypeId::FloatingPoint, .precision = FloatPrecision::Single}, 128},
    {"X1:T-FLOAT64_16", {.id = TypeId::FloatingPoint, .precision = FloatPrecision::Double}, 16},
    {"X1:T-UINT8_16", {.id = TypeId::Int, .bit_width = 8, .is_signed = false}, 16},
    {"X1:T-UINT16_32", {.id = TypeId::Int, .bit_width = 16, .is_signed = false}, 32},
    {"X1:T-UINT32_16", {.id = TypeId::Int, .bit_width = 32, .is_signed = false}, 16},
    {"X1:T-UINT64_16", {.id = TypeId::Int, .bit_width = 64, .is_signed = false}, 16},
};

// The ticket's start of 1400000000 seconds in nanoseconds; the row for second r is expected at
// kStartNs + r * 1000000000.
constexpr std::int64_t kStartNs = 1'400'000'000'000'000'000;

// Builds a data ticket naming every channel of kChannels. For example, data_ticket(2) asks for two
// blocks from second 1400000000 with prefix false, and prefix true is used to get headers that
// carry the stream prefix.
std::string data_ticket(int blocks, bool prefix = false) {
    std::string names;
    for (const auto& channel : kChannels) names += (names.empty() ? "\"" : ",\"") + channel.name + "\"";
    return R"({"kind":"data","start":1400000000,"blocks":)" + std::to_string(blocks) + R"(,"prefix":)" +
           (prefix ? "true" : "false") + R"(,"channels":[)" + names + "]}";
}

// The fake service's documented pattern, as a double.
bool pattern_null(int channel, std::int64_t k) { return (k + channel) % 17 == 16; }
// base runs through 0 to 99 with an offset of 31 per channel. Floats get base / 4, signed integers
// base - 50 and unsigned base. For example, channel 1, k 5 gives base 36, so 9.0, -14 or 36.
// pattern_null above marks one sample in 17, e.g. channel 0 at k 16.
double pattern_value(const DataType& type, int channel, std::int64_t k) {
    const double base = static_cast<double>((channel * 31 + k) % 100);
    if (type.id == TypeId::FloatingPoint) return base / 4;
    return type.is_signed ? base - 50 : base;
}

// Reads element i at the width and signedness its type states and widens it to double, so every
// sample type compares with pattern_value; the pattern's values from -50 to 99 are exact in a
// double.
double element_as_double(const ArrayView& array, std::int64_t i) {
    const DataType& type = array.type();
    if (type.id == TypeId::FloatingPoint) {
        return type.precision == FloatPrecision::Single ? array.value<float>(i) : array.value<double>(i);
    }
    switch (type.bit_width) {
    case 8: return type.is_signed ? double(array.value<std::int8_t>(i)) : double(array.value<std::uint8_t>(i));
    case 16: return type.is_signed ? double(array.value<std::int16_t>(i)) : double(array.value<std::uint16_t>(i));
    case 32: return type.is_signed ? double(array.value<std::int32_t>(i)) : double(array.value<std::uint32_t>(i));
    default: return type.is_signed ? double(array.value<std::int64_t>(i)) : double(array.value<std::uint64_t>(i));
    }
}

// Asks the service once per suite for a two-block data reply and a description reply, because each
// fake_service_reply starts a child process. Tests copy these before changing them.
class StreamReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data_ = new std::vector<FlightDataMessage>(testing::fake_service_reply(data_ticket(2)));
        description_ = new std::vector<FlightDataMessage>(testing::fake_service_reply(
            R"({"kind":"describe","channels":["X1:A-FLOAT64_16","X1:B-INT8_32","X1:C-UINT64_2048"]})"));
    }
    // The raw pointers make the shared replies exist only between suite setup and teardown.
    static void TearDownTestSuite() {
        delete data_;
        delete description_;
    }

    static std::vector<FlightDataMessage>* data_;
    static std::vector<FlightDataMessage>* description_;
};

std::vector<FlightDataMessage>* StreamReaderTest::data_ = nullptr;
std::vector<FlightDataMessage>* StreamReaderTest::description_ = nullptr;

// Reads every message; the batches, or the first error.
std::expected<std::vector<RecordBatch>, IpcError> read_all(const std::vector<FlightDataMessage>& messages) {
    // One reader for the whole sequence, since the schema message must come before the batches it
    // describes. A success without a batch, as for the schema, adds nothing.
    IpcStreamReader reader;
    std::vector<RecordBatch> batches;
    for (const auto& message : messages) {
        auto read = reader.read(message.header, message.body);
        // Stops at the first error, so later messages are not read.
        if (!read) return std::unexpected(read.error());
        if (*read) batches.push_back(std::move(**read));
    }
    return batches;
}

// Checks a batch of one row. The time column must be for first_second, and every channel must be a
// list of rate samples whose nulls and values follow the pattern. Sample k counts from the start
// of the stream, so in second 1 a rate 16 channel starts at k = 16.
void expect_pattern(const RecordBatch& batch, std::int64_t first_second) {
    ASSERT_EQ(batch.num_rows(), 1);
    const ArrayView time = batch.column(*batch.column_index("time"));
    ASSERT_TRUE(time.type().is_int(64, true));
    EXPECT_EQ(time.value<std::int64_t>(0), kStartNs + first_second * 1'000'000'000);
    for (int c = 0; c < static_cast<int>(kChannels.size()); ++c) {
        const ChannelSpec& spec = kChannels[c];
        SCOPED_TRACE(spec.name);
        const ArrayView column = batch.column(*batch.column_index(spec.name));
        ASSERT_EQ(column.type().id, TypeId::List);
        ASSERT_NE(column.field().metadata_value("rate"), nullptr);
        EXPECT_EQ(*column.field().metadata_value("rate"), std::to_string(spec.rate));
        // The child indices of row 0; for a rate 32 channel that is 32 entries.
        const auto [begin, end] = column.list_range(0);
        ASSERT_EQ(end - begin, spec.rate);
        const ArrayView samples = column.list_child();
        EXPECT_EQ(samples.type().id, spec.element.id);
        EXPECT_EQ(samples.type().bit_width, spec.element.bit_width);
        EXPECT_EQ(samples.type().is_signed, spec.element.is_signed);
        for (std::int64_t i = begin; i < end; ++i) {
            // i - begin is the sample's place within this second, added to the samples of earlier
            // seconds.
            const std::int64_t k = first_second * spec.rate + (i - begin);
            // Validity is checked for every sample, and values only where valid, since the pattern
            // gives no value for a null slot.
            ASSERT_EQ(samples.is_valid(i), !pattern_null(c, k)) << "sample " << k;
            if (samples.is_valid(i)) {
                EXPECT_EQ(element_as_double(samples, i), pattern_value(spec.element, c, k));
            }
        }
    }
}

// Two blocks must give two batches, one per second, in order.
TEST_F(StreamReaderTest, ReadsAllTenSampleTypesWithNullsAsTheArrowLibraryWroteThem) {
    auto batches = read_all(*data_);
    ASSERT_TRUE(batches) << batches.error().text();
    ASSERT_EQ(batches->size(), 2u);
    expect_pattern((*batches)[0], 0);
    expect_pattern((*batches)[1], 1);
}

// A fresh reply, not the fixture's, because the prefix flag changes every header.
TEST_F(StreamReaderTest, AcceptsHeadersWithTheStreamPrefix) {
    auto batches = read_all(testing::fake_service_reply(data_ticket(1, true)));
    ASSERT_TRUE(batches) << batches.error().text();
    ASSERT_EQ(batches->size(), 1u);
    expect_pattern((*batches)[0], 0);
}

// One row per requested channel, in request order. The third row's publisher is expected null and
// its sample_rate 2048.
TEST_F(StreamReaderTest, ReadsDescriptionColumnsWithNulls) {
    auto batches = read_all(*description_);
    ASSERT_TRUE(batches) << batches.error().text();
    ASSERT_EQ(batches->size(), 1u);
    const RecordBatch& batch = batches->front();
    ASSERT_EQ(batch.num_rows(), 3);
    const ArrayView channel = batch.column(*batch.column_index("channel"));
    const ArrayView publisher = batch.column(*batch.column_index("publisher"));
    const ArrayView rate = batch.column(*batch.column_index("sample_rate"));
    ASSERT_EQ(channel.type().id, TypeId::Utf8);
    EXPECT_EQ(channel.string(0), "X1:A-FLOAT64_16");
    EXPECT_EQ(channel.string(2), "X1:C-UINT64_2048");
    EXPECT_TRUE(publisher.is_valid(0));
    EXPECT_EQ(publisher.string(1), "fake");
    EXPECT_FALSE(publisher.is_valid(2));
    ASSERT_TRUE(rate.type().is_int(32, true));
    EXPECT_EQ(rate.value<std::int32_t>(2), 2048);
    EXPECT_TRUE(batch.column(*batch.column_index("stride")).type().is_int(64, false));
}

// An empty message, with no header and no body, inserted after the schema must be passed over
// without an error and without adding a batch.
TEST_F(StreamReaderTest, SkipsMessagesWithoutHeader) {
    std::vector<FlightDataMessage> messages = *data_;
    messages.insert(messages.begin() + 1, FlightDataMessage{});
    auto batches = read_all(messages);
    ASSERT_TRUE(batches) << batches.error().text();
    EXPECT_EQ(batches->size(), 2u);
}

// Mutable views of the first record batch's header, for damaging it in place.
fb::RecordBatch& first_batch_header(std::string& header) {
    // Casts the header union to a RecordBatch without checking its type, so it must get a record
    // batch message's header, index 1 in these tests. Mutations write straight into the string's
    // bytes.
    return *static_cast<fb::RecordBatch*>(fb::GetMutableMessage(header.data())->mutable_header());
}

struct DamageCase {
    std::string name;
    std::function<void(std::vector<FlightDataMessage>&)> damage;
    std::string detail;  // expected part of the error text
};

// Derives from StreamReaderTest so each case can copy the shared data reply.
class DamagedStreamTest : public StreamReaderTest, public ::testing::WithParamInterface<DamageCase> {};

// Each case damages its own copy. The error must start with "IPC decode error: " and contain the
// case's detail.
TEST_P(DamagedStreamTest, GivesAnIpcDecodeError) {
    std::vector<FlightDataMessage> messages = *data_;
    GetParam().damage(messages);
    auto batches = read_all(messages);
    ASSERT_FALSE(batches);
    // rfind from position 0 is a prefix test: it gives 0 only when the text starts with the
    // string.
    EXPECT_EQ(batches.error().text().rfind("IPC decode error: ", 0), 0u);
    EXPECT_NE(batches.error().text().find(GetParam().detail), std::string::npos) << batches.error().text();
}

// Rewrites the offset and length of one buffer of the first batch. By the buffer layout listed
// above the cases, index 5 is the values of the first list's child.
void set_buffer(std::vector<FlightDataMessage>& m, std::size_t index, std::int64_t offset, std::int64_t length) {
    auto* buffer = first_batch_header(m[1].header).mutable_buffers()->GetMutableObject(index);
    buffer->mutate_offset(offset);
    buffer->mutate_length(length);
}

void set_i32_in_body(std::vector<FlightDataMessage>& m, std::size_t buffer_index, std::size_t element,
                     std::int32_t value) {
    const auto* buffer = first_batch_header(m[1].header).buffers()->Get(buffer_index);
    // The element is located through the buffer's offset in the header, 4 bytes per element. With
    // buffer 3, the first list's offsets, element 1 is the end of row 0's list.
    std::memcpy(m[1].body.data() + buffer->offset() + element * 4, &value, 4);
}

// flatc makes no mutator for a union's tag.
void set_type_code(fb::Field* field, std::uint8_t code) {
    // The tag is written in place through the generic table setter, while the type table the field
    // points to is left as it was.
    reinterpret_cast<flatbuffers::Table*>(field)->SetField<std::uint8_t>(fb::Field::VT_TYPE_TYPE, code, 0);
}

// Buffers of the first batch: 0, 1 the time column; 2, 3 the first list's
// validity and offsets; 4, 5 its child's validity and values.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStreamTest,
    ::testing::Values(
        DamageCase{"GarbageHeader", [](auto& m) { m[1].header = "not a flatbuffer at all, not at all"; },
                   "flatbuffer verification"},
        DamageCase{"TruncatedHeader", [](auto& m) { m[1].header.resize(m[1].header.size() / 2); },
                   "flatbuffer verification"},
        DamageCase{"PrefixLongerThanHeader",
                   [](auto& m) { m[1].header = std::string("\xff\xff\xff\xff\x00\x10\x00\x00", 8) + m[1].header; },
                   "message prefix announces"},
        DamageCase{"BatchBeforeSchema", [](auto& m) { m.erase(m.begin()); }, "record batch before the schema"},
        DamageCase{"SecondSchema", [](auto& m) { m.insert(m.begin() + 1, m[0]); }, "a second schema"},
        DamageCase{"BodyCutShort", [](auto& m) { m[1].body.resize(m[1].body.size() - 8); }, "announces a body"},
        DamageCase{"BufferPastTheBody", [](auto& m) { set_buffer(m, 5, 0, 1 << 30); }, "outside the body"},
        DamageCase{"BufferAtNegativeOffset", [](auto& m) { set_buffer(m, 5, -8, 8); }, "outside the body"},
        DamageCase{"ValuesTooShort", [](auto& m) { set_buffer(m, 5, 0, 8); }, "values of \"item\""},
        DamageCase{"OffsetPastTheChild", [](auto& m) { set_i32_in_body(m, 3, 1, 1 << 30); }, "offset 1 of"},
        DamageCase{"DecreasingOffsets", [](auto& m) {
                                            // Offsets 5 then 4 make row 0's list end before it
                                            // starts.
                                            set_i32_in_body(m, 3, 0, 5);
                                            set_i32_in_body(m, 3, 1, 4);
                                        },
                   "decreasing"},
        DamageCase{"NegativeFirstOffset", [](auto& m) { set_i32_in_body(m, 3, 0, -1); }, "offset 0 of"},
        DamageCase{"RowCountMismatch", [](auto& m) { first_batch_header(m[1].header).mutate_length(2); },
                   "rows, its batch 2"},
        DamageCase{"NegativeRowCount", [](auto& m) { first_batch_header(m[1].header).mutate_length(-1); },
                   "batch has -1 rows"},
        DamageCase{"NullsWithoutBitmap",
                   [](auto& m) {
                       // Empties the time column's validity buffer while its node claims one null.
                       set_buffer(m, 0, 0, 0);
                       first_batch_header(m[1].header).mutable_nodes()->GetMutableObject(0)->mutate_null_count(1);
                   },
                   "nulls but no validity bitmap"},
        DamageCase{"NullCountAboveLength",
                   [](auto& m) {
                       // Node 0 is the time column of one row, so 5 nulls exceed its length.
                       first_batch_header(m[1].header).mutable_nodes()->GetMutableObject(0)->mutate_null_count(5);
                   },
                   "null count 5"},
        DamageCase{"BitmapTooShort",
                   [](auto& m) {
                       // The child of the first list has 16 rows: 2 bitmap bytes.
                       auto* buffer = first_batch_header(m[1].header).mutable_buffers()->GetMutableObject(4);
                       buffer->mutate_length(1);
                   },
                   "validity bitmap of \"item\""},
        DamageCase{"UnknownTypeCode",
                   [](auto& m) {
                       auto* schema = static_cast<fb::Schema*>(fb::GetMutableMessage(m[0].header.data())->mutable_header());
                       // Field 0 is time, so field 1 is the first channel column; 42 is given as a
                       // code outside the type union.
                       set_type_code(schema->mutable_fields()->GetMutableObject(1), 42);
                   },
                   "unknown type code 42"},
        DamageCase{"TooFewFieldsInTheSchema",
                   [](auto& m) {
                       // A Null column takes no buffers: the batch then has buffers left over.
                       auto* schema = static_cast<fb::Schema*>(fb::GetMutableMessage(m[0].header.data())->mutable_header());
                       // Field 10 is the last of the ten channel columns after time.
                       auto* field = schema->mutable_fields()->GetMutableObject(10);
                       set_type_code(field, static_cast<std::uint8_t>(fb::Type::Null));
                   },
                   "its schema needs"}),
    [](const auto& info) { return info.param.name; });

// Messages built here for what the JavaScript library never writes.
std::string schema_message(fb::Endianness endianness) {
    // A one-field schema, a signed 64-bit "time" column, with the endianness chosen by the caller
    // so the big-endian refusal can be tested.
    flatbuffers::FlatBufferBuilder builder;
    auto int_type = fb::CreateInt(builder, 64, true);
    auto field = fb::CreateField(builder, builder.CreateString("time"), false, fb::Type::Int, int_type.Union());
    auto fields = builder.CreateVector(std::vector{field});
    auto schema = fb::CreateSchema(builder, endianness, fields);
    builder.Finish(fb::CreateMessage(builder, fb::MetadataVersion::V5, fb::MessageHeader::Schema, schema.Union(), 0));
    return {reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize()};
}

// One row with one node and two buffers: an empty validity bitmap and 8 value bytes at offset 0,
// matching schema_message. body_length is announced apart from the body actually passed, and
// compressed adds a BodyCompression table with codec and method 0.
std::string batch_message(bool compressed, std::int64_t body_length) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<fb::FieldNode> nodes{fb::FieldNode(1, 0)};
    std::vector<fb::Buffer> buffers{fb::Buffer(0, 0), fb::Buffer(0, 8)};
    auto node_vector = builder.CreateVectorOfStructs(nodes);
    auto buffer_vector = builder.CreateVectorOfStructs(buffers);
    auto compression = compressed ? fb::CreateBodyCompression(builder, 0, 0) : 0;
    auto batch = fb::CreateRecordBatch(builder, 1, node_vector, buffer_vector, compression);
    builder.Finish(
        fb::CreateMessage(builder, fb::MetadataVersion::V5, fb::MessageHeader::RecordBatch, batch.Union(), body_length));
    return {reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize()};
}

TEST(BuiltStreamTest, ReadsAHandBuiltBatch) {
    IpcStreamReader reader;
    // A schema message is read with an empty body.
    ASSERT_TRUE(reader.read(schema_message(fb::Endianness::Little), {}));
    std::string body(8, '\0');
    // The body's first byte 7 with the rest zero is the little-endian int64 value 7.
    body[0] = 7;
    auto batch = reader.read(batch_message(false, 8), body);
    // Needs both success and a batch; the error text is printed only when the read failed.
    ASSERT_TRUE(batch && *batch) << (batch ? "" : batch.error().text());
    EXPECT_EQ((*batch)->column(0).value<std::int64_t>(0), 7);
}

TEST(BuiltStreamTest, RefusesBigEndianSchemas) {
    IpcStreamReader reader;
    auto read = reader.read(schema_message(fb::Endianness::Big), {});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "IPC decode error: big-endian data is not supported");
}

TEST(BuiltStreamTest, RefusesCompressedBodies) {
    IpcStreamReader reader;
    ASSERT_TRUE(reader.read(schema_message(fb::Endianness::Little), {}));
    auto read = reader.read(batch_message(true, 8), std::string(8, '\0'));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "IPC decode error: compressed bodies are not supported");
}

TEST(BuiltStreamTest, RefusesABodyShorterThanAnnounced) {
    IpcStreamReader reader;
    ASSERT_TRUE(reader.read(schema_message(fb::Endianness::Little), {}));
    // Announces 16 body bytes but passes 8.
    auto read = reader.read(batch_message(false, 16), std::string(8, '\0'));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().detail.find("announces a body of 16 bytes, 8 present"), std::string::npos);
}

}  // namespace
}  // namespace arrow_flight
