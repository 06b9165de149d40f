/*
 * Exercises the shared cycle buffer. CycleWriter writes per-DCU records into one of 16 fixed-size
 * blocks and publishes a cycle counter; parse_cycle_block, read_cycle_block and load_cycle_counter
 * read them back through a BufferView. The tests build the buffer in ordinary memory and overwrite
 * single header words. Each out-of-range count, size or id must then come back as a CycleFault, or
 * as a partly read cycle with a refused DCU. A shared-memory test checks that the guarded copy
 * functions fail a read of a truncated mapping instead of ending the process.
 */
#include "ifo_stream/cycle_block.hpp"
#include "ifo_stream/buffer_layout.hpp"
#include "ifo_stream/cycle_writer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ifo_stream/guarded_copy.hpp"
#include "shm_name.hpp"

namespace ifo_stream {
namespace {

using namespace layout;

// Each block holds its header plus a 4096-byte data area.
constexpr std::uint32_t kBlock = kCycleBlockHeaderBytes + 4096;

// A buffer of 16 blocks in ordinary memory.
struct TestBuffer {
    // 64-bit elements keep the start 8-byte aligned, and the extra element covers a size that is
    // not a multiple of 8.
    std::vector<std::uint64_t> storage = std::vector<std::uint64_t>((kBufferHeaderBytes + 16 * kBlock) / 8 + 1);
    std::byte* start() { return reinterpret_cast<std::byte*>(storage.data()); }
    std::uint64_t size() const { return kBufferHeaderBytes + 16ull * kBlock; }
    BufferView view() { return BufferView::of_mapping(start(), size()); }
    // Dereferences attach's result, assuming the buffer is large enough for 16 blocks of kBlock.
    CycleWriter writer() { return *CycleWriter::attach(start(), size(), kBlock); }

    void put(std::size_t offset, std::uint32_t value) { std::memcpy(start() + offset, &value, 4); }
    // Byte offset of a cycle's block, counted from the start of the buffer.
    std::size_t block(std::uint32_t cycle) const { return kBufferHeaderBytes + std::size_t(cycle) * kBlock; }
    std::size_t dcu_word(std::uint32_t cycle, std::size_t dcu, std::size_t word) const {
        // Byte offset of 32-bit header word `word` in the dcu-th DCU header of that cycle's block.
        return block(cycle) + kDcuHeadersOffset + kDcuHeaderBytes * dcu + 4 * word;
    }
};

// Data is filled with fill and second data with fill + 1, so a test can tell where one area ends
// and the next begins.
DcuCycleRecord record(std::uint32_t dcu, std::size_t data, std::size_t second, std::uint8_t fill) {
    DcuCycleRecord r;
    r.header = {dcu, 0xC0FFEE, 2, 3, 1000000000, 5, 6};
    r.data.assign(data, std::byte(fill));
    r.second_data.assign(second, std::byte(fill + 1));
    r.test_points = {11, 12};
    return r;
}

TEST(CycleBlock, TwoDcusArePackedInHeaderOrder) {
    TestBuffer buffer;
    auto writer = buffer.writer();
    std::vector<DcuCycleRecord> dcus = {record(7, 100, 0, 0x10), record(9, 200, 8, 0x20)};
    ASSERT_TRUE(writer.write_block(5, dcus));
    writer.publish(5);
    // load_cycle_counter returns the value publish stored, 5, which selects the block read.
    auto cycle = parse_cycle_block(buffer.view(), *load_cycle_counter(buffer.view()));
    ASSERT_TRUE(cycle);
    EXPECT_EQ(cycle->cycle, 5u);
    ASSERT_EQ(cycle->records.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(cycle->records[i].header, dcus[i].header);
        EXPECT_EQ(cycle->records[i].data, dcus[i].data);
        EXPECT_EQ(cycle->records[i].second_data, dcus[i].second_data);
        EXPECT_EQ(cycle->records[i].test_points, dcus[i].test_points);
    }
    // Data area bytes 0-99, 100-299, 300-307.
    const std::byte* area = buffer.start() + buffer.block(5) + kCycleBlockHeaderBytes;
    // DCU 7's 100 bytes, DCU 9's 200 data bytes and DCU 9's 8 second-data bytes follow one another
    // with no gap.
    EXPECT_EQ(area[99], std::byte(0x10));
    EXPECT_EQ(area[100], std::byte(0x20));
    EXPECT_EQ(area[299], std::byte(0x20));
    EXPECT_EQ(area[300], std::byte(0x21));
    EXPECT_EQ(area[307], std::byte(0x21));
}

TEST(CycleBlock, EmptyCycleAndHeadersBeyondTheCount) {
    TestBuffer buffer;
    auto writer = buffer.writer();
    // The DCU count is 0, so the parser never reads the DCU headers.
    ASSERT_TRUE(writer.write_block(0, std::vector<DcuCycleRecord>{}));
    // Garbage in headers that are not in use is never looked at.
    for (std::size_t word = 0; word < 10; ++word) buffer.put(buffer.dcu_word(0, 0, word), 0xFFFFFFFF);
    auto cycle = parse_cycle_block(buffer.view(), 0);
    ASSERT_TRUE(cycle);
    EXPECT_TRUE(cycle->records.empty());
}

TEST(CycleBlock, HostileContentsMakeTheCycleUnreadable) {
    struct Row {
        const char* what;
        std::function<void(TestBuffer&)> corrupt;
        std::uint32_t counter;
        CycleFault fault;
    };
    // Every block is valid before corruption, so each fault comes from the one changed word.
    // Counter 16 is past the last block, 15, and one size is below the header size. A block size 8
    // bytes larger puts block 15's end past the buffer. The rest set more than 256 DCUs or test
    // points, a declared size over the 4096-byte area, or DCU id 256.
    const std::vector<Row> rows = {
        {"counter 16", [](TestBuffer&) {}, 16, CycleFault::CounterOutOfRange},
        {"counter max", [](TestBuffer&) {}, 0xFFFFFFFF, CycleFault::CounterOutOfRange},
        {"block size 272391", [](TestBuffer& b) { b.put(kBlockSizeOffset, kCycleBlockHeaderBytes - 1); }, 0,
         CycleFault::BlockSizeTooSmall},
        {"block past the region", [](TestBuffer& b) { b.put(kBlockSizeOffset, kBlock + 8); }, 15,
         CycleFault::BlockOutsideBuffer},
        // 1 * 2^31 + 2^31 is 0 in 32 bits.
        {"end overflowing 32 bits", [](TestBuffer& b) { b.put(kBlockSizeOffset, 0x80000000); }, 1,
         CycleFault::BlockOutsideBuffer},
        {"block size max", [](TestBuffer& b) { b.put(kBlockSizeOffset, 0xFFFFFFFF); }, 1,
         CycleFault::BlockOutsideBuffer},
        {"257 DCUs", [](TestBuffer& b) { b.put(b.block(1) + kDcuCountOffset, 257); }, 1, CycleFault::TooManyDcus},
        {"declared size", [](TestBuffer& b) { b.put(b.block(1) + kDeclaredSizeOffset, 4097); }, 1,
         CycleFault::DeclaredSizeTooLarge},
        {"DCU id 256", [](TestBuffer& b) { b.put(b.dcu_word(1, 1, kDcuIdWord), 256); }, 1,
         CycleFault::DcuIdOutOfRange},
        {"257 test points", [](TestBuffer& b) { b.put(b.dcu_word(1, 0, kTestPointCountWord), 257); }, 1,
         CycleFault::TooManyTestPoints},
    };
    for (const Row& row : rows) {
        TestBuffer buffer;
        auto writer = buffer.writer();
        std::vector<DcuCycleRecord> dcus = {record(7, 100, 0, 1), record(9, 200, 0, 2)};
        for (std::uint32_t c = 0; c < 16; ++c) ASSERT_TRUE(writer.write_block(c, dcus));
        row.corrupt(buffer);
        auto cycle = parse_cycle_block(buffer.view(), row.counter);
        ASSERT_FALSE(cycle) << row.what;
        EXPECT_EQ(cycle.error().fault, row.fault) << row.what << ": " << cycle_fault_text(cycle.error().fault);
        // The error records which counter was being read.
        EXPECT_EQ(cycle.error().counter, row.counter);
    }
}

TEST(CycleBlock, DataPastTheBlockRefusesThatDcuAndTheOnesAfterIt) {
    struct Row {
        const char* what;
        std::size_t dcu;
        std::size_t word;
        std::uint32_t value;
        std::size_t kept;
        std::string reason;
    };
    // DCUs 7, 9 and 11 with 100, 200 and 300 bytes in a data area of 4096.
    const std::vector<Row> rows = {
        {"data past the block", 1, kDataLengthWord, 4097 - 100, 1,
         "its data of 3997 bytes runs past the end of the cycle block (3996 bytes left)"},
        {"data length max", 0, kDataLengthWord, 0xFFFFFFFF, 0,
         "its data of 4294967295 bytes runs past the end of the cycle block (4096 bytes left)"},
        {"second data past the block", 1, kSecondDataLengthWord, 4096 - 300 + 1, 1,
         "its test-point data of 3797 bytes runs past the end of the cycle block (3796 bytes left)"},
    };
    for (const Row& row : rows) {
        TestBuffer buffer;
        auto writer = buffer.writer();
        std::vector<DcuCycleRecord> dcus = {record(7, 100, 0, 1), record(9, 200, 0, 2), record(11, 300, 0, 3)};
        ASSERT_TRUE(writer.write_block(1, dcus));
        buffer.put(buffer.dcu_word(1, row.dcu, row.word), row.value);
        auto cycle = parse_cycle_block(buffer.view(), 1);
        ASSERT_TRUE(cycle) << row.what;
        // DCUs before the bad one are kept, while it and those after it are dropped; refused names
        // the bad DCU's id and how many followed it.
        ASSERT_EQ(cycle->records.size(), row.kept) << row.what;
        if (row.kept > 0) {
            EXPECT_EQ(cycle->records[0].data, dcus[0].data);
        }
        ASSERT_TRUE(cycle->refused);
        EXPECT_EQ(cycle->refused->dcu_id, dcus[row.dcu].dcu_id());
        EXPECT_EQ(cycle->refused->dcus_after, 2 - row.dcu);
        EXPECT_EQ(cycle->refused->reason, row.reason);
    }
}

TEST(CycleBlock, ExactFitIsReadable) {
    TestBuffer buffer;
    auto writer = buffer.writer();
    // DCU id 255 with 4000 + 96 bytes fills the 4096-byte area exactly, and 256 test points is the
    // largest count accepted.
    std::vector<DcuCycleRecord> dcus = {record(255, 4000, 96, 1)};
    ASSERT_TRUE(writer.write_block(15, dcus));
    buffer.put(buffer.dcu_word(15, 0, kTestPointCountWord), 256);
    auto cycle = parse_cycle_block(buffer.view(), 15);
    ASSERT_TRUE(cycle);
    EXPECT_EQ(cycle->records[0].test_points.size(), 256u);
}

TEST(CycleBlock, ReadWaitsForTheCounterAndStopsOnRequest) {
    TestBuffer buffer;
    auto writer = buffer.writer();
    ASSERT_TRUE(writer.write_block(3, std::vector<DcuCycleRecord>{record(4, 8, 0, 1)}));
    writer.publish(2);
    std::atomic<bool> running{true};
    std::thread front_end([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        writer.publish(3);
    });
    auto keep_waiting = [&] { return running.load(); };
    // The reader starts from counter 2 and waits until the front-end thread publishes 3, then
    // returns that block.
    auto read = read_cycle_block(buffer.view(), 2, keep_waiting);
    front_end.join();
    // A successful read holds an optional block, so both layers must be set.
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->cycle, 3u);

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        running = false;
    });
    // Nothing publishes past 3, so the read waits until keep_waiting turns false and then returns
    // no block.
    EXPECT_FALSE(read_cycle_block(buffer.view(), 3, keep_waiting));
    stopper.join();
}

TEST(GuardedCopy, AShrunkObjectFailsTheReadInsteadOfEndingTheProcess) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's own handling of SIGBUS does not let a handler jump out of a copy";
#endif
    testing::ShmName shm;
    // Shrinking the object behind a shared mapping makes later access to the lost pages raise
    // SIGBUS, which ordinary memory cannot reproduce.
    int fd = shm_open(shm.object().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::size_t size = 4 * 65536;
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    const auto* bytes = static_cast<const std::byte*>(mapping);
    std::vector<std::byte> copy(size);
    EXPECT_TRUE(guarded_copy(copy.data(), bytes, size));
    std::vector<std::byte> assigned;
    EXPECT_TRUE(guarded_assign(assigned, bytes, size));
    EXPECT_EQ(assigned, copy);

    // After truncation to zero, no page of the mapping is backed.
    ASSERT_EQ(ftruncate(fd, 0), 0);
    // Repeating shows that a failed read leaves the process able to fault and recover again.
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(guarded_copy(copy.data(), bytes + 65536, 16));
        EXPECT_FALSE(guarded_assign(assigned, bytes + 65536, 16));
        // A failed assign leaves the vector empty rather than partly filled.
        EXPECT_TRUE(assigned.empty());
        std::uint32_t counter = 0;
        EXPECT_FALSE(guarded_load_acquire(reinterpret_cast<const std::uint32_t*>(mapping), counter));
        EXPECT_FALSE(load_cycle_counter(BufferView::of_mapping(mapping, size)));
        EXPECT_FALSE(parse_cycle_block(BufferView::of_mapping(mapping, size), 0));
    }
    munmap(mapping, size);
    close(fd);
}

TEST(CycleWriter, RefusesWhatDoesNotFit) {
    TestBuffer buffer;
    auto writer = buffer.writer();
    // Cycle 16 is past the 16 blocks, 4097 bytes exceed the 4096-byte data area, and 1000 bytes is
    // too small to attach to.
    EXPECT_FALSE(writer.write_block(16, {}));
    EXPECT_FALSE(writer.write_block(0, std::vector<DcuCycleRecord>{record(1, 4097, 0, 0)}));
    EXPECT_FALSE(CycleWriter::attach(buffer.start(), 1000));
    // Attaching without a block size reports kBlock, the size the first attach used in this
    // buffer.
    EXPECT_EQ(CycleWriter::attach(buffer.start(), buffer.size())->block_size(), kBlock);
}

}  // namespace
}  // namespace ifo_stream
