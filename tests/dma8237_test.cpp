// The two DMA controllers, driven through their ports as a program drives them, with transfers
// requested as a device requests them.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "machine/machine.h"

using namespace machine;

namespace {

using PortWrites = std::vector<std::pair<std::uint16_t, std::uint8_t>>;

// Writes strictly in list order, which matters because address and count ports take two bytes
// through one flip-flop: swapping two entries for the same port swaps the halves of the register.
void write_ports(Machine& m, const PortWrites& writes) {
    for (const auto& [port, value] : writes) m.out8(port, value);
}

// Reads memory directly, past the DMA controller, so a check changes no register. The index is a
// full linear address and may go well beyond 64 KiB from the base of segment 0.
std::uint8_t ram(Machine& m, std::uint32_t linear) {
    return m.memory.segment_base(0)[linear];
}

// Channel 1 armed for `count` + 1 bytes from page:address in `mode`.
void arm_channel1(Machine& m, std::uint8_t mode, std::uint8_t page, std::uint16_t address,
                  std::uint16_t count) {
    // The channel stays masked (05h: bit 2 set, channel 1) until everything is in, so no request
    // can meet a half-written address. Clearing the flip-flop makes the first byte to 02h the low
    // one, and address and count take two bytes each, which leaves it ready for the next pair. The
    // low two bits of mode pick the channel, so they must be 01 here. The last write, 01h, clears
    // the mask.
    write_ports(m, {{0x0A, 0x05},
                    {0x0C, 0x00},
                    {0x0B, mode},
                    {0x02, static_cast<std::uint8_t>(address)},
                    {0x02, static_cast<std::uint8_t>(address >> 8)},
                    {0x03, static_cast<std::uint8_t>(count)},
                    {0x03, static_cast<std::uint8_t>(count >> 8)},
                    {0x83, page},
                    {0x0A, 0x01}});
}

}  // namespace

struct ProgrammedChannel {
    // For the reader only: the tests are named by index, because a gtest name can't hold the
    // spaces and punctuation used here.
    const char* what;
    // 0 to 3 move bytes; 5 to 7 sit on the second controller and move words.
    int channel;
    PortWrites writes;  // what a program writes to set the channel up, in its order
    // As the registers hold them: in words for channels 5 to 7, and with count one less than the
    // number of units, so 1024 bytes give 03FFh and 512 words give 01FFh.
    std::uint16_t address, count;
    // The mode includes the channel number within its controller in the low two bits, so channel 5
    // has 45h, just as channel 1 does.
    std::uint8_t page, mode;
    // For a byte channel this is page * 10000h + address. For a word channel the address is
    // doubled and page bit 0 dropped: page 05h with address 1000h gives 40000h + 2000h = 42000h.
    std::uint32_t first_unit_at;  // physical address of the first transfer
};

class DmaProgramming : public ::testing::TestWithParam<ProgrammedChannel> {};

TEST_P(DmaProgramming, LeavesTheChannelArmedAtTheBuffer) {
    const ProgrammedChannel& c = GetParam();
    Machine m;
    write_ports(m, c.writes);

    // The registers are compared before the request below, since a transfer moves the current
    // address and count on.
    EXPECT_EQ(m.dma.current_address(c.channel), c.address);
    EXPECT_EQ(m.dma.current_count(c.channel), c.count);
    EXPECT_EQ(m.dma.page(c.channel), c.page);
    EXPECT_EQ(m.dma.mode(c.channel), c.mode);
    EXPECT_FALSE(m.dma.masked(c.channel));

    // The two bytes differ so that their order shows: the low byte 5Ah goes to the lower address,
    // and on a word channel A5h follows it. A byte channel stores just the low one.
    const auto cycle = m.dma.request(c.channel, 0xA55A);
    EXPECT_TRUE(cycle.acknowledged);
    EXPECT_EQ(ram(m, c.first_unit_at), 0x5A);
    if (c.channel >= 4) {
        EXPECT_EQ(ram(m, c.first_unit_at + 1), 0xA5) << "a word channel moves two bytes";
    }
}

// 1234h:5678h is linear 179B8h: byte address 79B8h, word address BCDCh, page 01h either way.
INSTANTIATE_TEST_SUITE_P(
    Buffers, DmaProgramming,
    ::testing::Values(ProgrammedChannel{"1234h:5678h, 1024 bytes on channel 1, mode 44h",
                                        1,
                                        {{0x0A, 0x05},
                                         {0x0C, 0x00},
                                         {0x0B, 0x45},
                                         {0x02, 0xB8},
                                         {0x02, 0x79},
                                         {0x03, 0xFF},
                                         {0x03, 0x03},
                                         {0x83, 0x01},
                                         {0x0A, 0x01}},
                                        0x79B8,
                                        0x03FF,
                                        0x01,
                                        0x45,
                                        0x179B8},
                      ProgrammedChannel{"the same buffer on word channel 5: 512 words",
                                        5,
                                        {{0xD4, 0x05},
                                         {0xD8, 0x00},
                                         {0xD6, 0x45},
                                         {0xC4, 0xDC},
                                         {0xC4, 0xBC},
                                         {0xC6, 0xFF},
                                         {0xC6, 0x01},
                                         {0x8B, 0x01},
                                         {0xD4, 0x01}},
                                        0xBCDC,
                                        0x01FF,
                                        0x01,
                                        0x45,
                                        0x179B8},
                      ProgrammedChannel{"size 0 on channel 3: a count of FFFFh",
                                        3,
                                        {{0x0A, 0x07},
                                         {0x0C, 0x00},
                                         {0x0B, 0x47},
                                         {0x06, 0x00},
                                         {0x06, 0x00},
                                         {0x07, 0xFF},
                                         {0x07, 0xFF},
                                         {0x82, 0x05},
                                         {0x0A, 0x03}},
                                        0x0000,
                                        0xFFFF,
                                        0x05,
                                        0x47,
                                        0x50000},
                      ProgrammedChannel{"channel 0 with its page at 87h",
                                        0,
                                        {{0x0A, 0x04},
                                         {0x0C, 0x00},
                                         {0x0B, 0x44},
                                         {0x00, 0x34},
                                         {0x00, 0x12},
                                         {0x01, 0x0F},
                                         {0x01, 0x00},
                                         {0x87, 0x08},
                                         {0x0A, 0x00}},
                                        0x1234,
                                        0x000F,
                                        0x08,
                                        0x44,
                                        0x81234},
                      ProgrammedChannel{"channel 7: page bit 0 is not an address bit",
                                        7,
                                        {{0xD4, 0x07},
                                         {0xD8, 0x00},
                                         {0xD6, 0x47},
                                         {0xCC, 0x00},
                                         {0xCC, 0x80},
                                         {0xCE, 0x01},
                                         {0xCE, 0x00},
                                         {0x8A, 0x03},
                                         {0xD4, 0x03}},
                                        0x8000,
                                        0x0001,
                                        0x03,
                                        0x47,
                                        0x30000},
                      ProgrammedChannel{"channel 6 at page 05h: the word lands in page 04h",
                                        6,
                                        {{0xD4, 0x06},
                                         {0xD8, 0x00},
                                         {0xD6, 0x46},
                                         {0xC8, 0x00},
                                         {0xC8, 0x10},
                                         {0xCA, 0x00},
                                         {0xCA, 0x00},
                                         {0x89, 0x05},
                                         {0xD4, 0x02}},
                                        0x1000,
                                        0x0000,
                                        0x05,
                                        0x46,
                                        0x42000}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Dma, SingleMaskOfChannel5IsPortD4h) {
    Machine m;
    // The low two bits pick one of the second controller's four channels and bit 2 is the new mask
    // state, so 01h opens channel 5 and 05h closes it.
    m.out8(0xD4, 0x01);  // StartDma(5)
    EXPECT_FALSE(m.dma.masked(5));
    // Nothing has opened channel 1, so it still has the mask that a new Machine starts with.
    EXPECT_TRUE(m.dma.masked(1)) << "the first controller's channel 1 is not touched";
    m.out8(0xD4, 0x05);  // StopDma(5)
    EXPECT_TRUE(m.dma.masked(5));
    EXPECT_FALSE(m.dma.request(5).acknowledged);
}

TEST(Dma, FlipFlopOrdersTheBytesAndClearingItStartsWithTheLowByte) {
    Machine m;
    m.out8(0x0C, 0x00);
    m.out8(0x04, 0x34);
    m.out8(0x04, 0x12);
    EXPECT_EQ(m.dma.current_address(2), 0x1234);
    // Only the low half is replaced, so 1234h becomes 12CDh.
    m.out8(0x04,
           0xCD);  // a third write is a low byte again, and leaves the flip-flop at the high one
    EXPECT_EQ(m.dma.current_address(2), 0x12CD);
    // Without this clear, 78h would land in the high byte and 56h in the low one, giving 7856h.
    m.out8(0x0C, 0x00);
    m.out8(0x04, 0x78);
    m.out8(0x04, 0x56);
    EXPECT_EQ(m.dma.current_address(2), 0x5678);
    // Reading goes through the same flip-flop.
    m.out8(0x0C, 0x00);
    // The two reads must stay in this order: each one turns the flip-flop, so the same port gives
    // first the low byte, then the high one.
    EXPECT_EQ(m.in8(0x04), 0x78);
    EXPECT_EQ(m.in8(0x04), 0x56);
}

TEST(Dma, TerminalCountAfterCountPlusOneUnitsMasksTheChannel) {
    Machine m;
    // Page 02h and address 1000h put the block at 21000h to 21003h.
    arm_channel1(m, 0x45, 0x02, 0x1000, 3);  // 4 bytes, write to memory

    for (int i = 0; i < 4; ++i) {
        const auto cycle = m.dma.request(1, static_cast<std::uint16_t>(0x10 + i));
        EXPECT_TRUE(cycle.acknowledged);
        // Terminal count comes with the transfer made while the count is 0, not with the one that
        // brings it to 0: the count goes 3, 2, 1, 0 and then passes below zero.
        EXPECT_EQ(cycle.terminal_count, i == 3) << "transfer " << i;
    }
    EXPECT_TRUE(m.dma.masked(1));
    // EEh would show up at 21004h if this fifth request were carried out. The check there relies
    // on a new Machine having zero in that byte.
    EXPECT_FALSE(m.dma.request(1, 0xEE).acknowledged);
    EXPECT_EQ(ram(m, 0x21003), 0x13);
    EXPECT_EQ(ram(m, 0x21004), 0x00) << "nothing past the block";

    // The low four bits hold one terminal count flag per channel, bit 1 for channel 1; the high
    // four are masked off because they show pending requests. Reading clears the flags, so an
    // extra read before this one would break the check.
    EXPECT_EQ(m.in8(0x08) & 0x0F, 0x02) << "status shows channel 1's terminal count";
    EXPECT_EQ(m.in8(0x08) & 0x0F, 0x00) << "and the read cleared it";
}

TEST(Dma, AutoInitialiseReloadsAndStaysArmed) {
    Machine m;
    arm_channel1(m, 0x55, 0x02, 0x1000, 1);  // 2 bytes, auto-initialise
    // The block of two is filled over and over: values 0, 2 and 4 go to 21000h, 1 and 3 to 21001h.
    // After the fifth request the block is half done, which leaves the address at 1001h.
    for (int i = 0; i < 5; ++i) m.dma.request(1, static_cast<std::uint16_t>(i));
    EXPECT_FALSE(m.dma.masked(1));
    EXPECT_EQ(ram(m, 0x21000), 4);
    EXPECT_EQ(ram(m, 0x21001), 3);
    EXPECT_EQ(m.dma.current_address(1), 0x1001);
}

TEST(Dma, AddressWrapsInsideItsPage) {
    Machine m;
    // Two bytes fit before the end of the page. The 16-bit address then goes from FFFFh to 0000h
    // while the page register stays at 02h, so the other two land at 20000h and 20001h.
    arm_channel1(m, 0x45, 0x02, 0xFFFE, 3);
    for (int i = 1; i <= 4; ++i) m.dma.request(1, static_cast<std::uint16_t>(i));
    EXPECT_EQ(ram(m, 0x2FFFE), 1);
    EXPECT_EQ(ram(m, 0x2FFFF), 2);
    EXPECT_EQ(ram(m, 0x20000), 3) << "back to the page's start";
    EXPECT_EQ(ram(m, 0x20001), 4);
    EXPECT_EQ(ram(m, 0x30000), 0) << "not into the next page";

    // A word channel wraps inside its 128 KiB page.
    write_ports(m, {{0xD8, 0},
                    {0xD6, 0x45},
                    {0xC4, 0xFF},
                    {0xC4, 0xFF},
                    {0xC6, 1},
                    {0xC6, 0},
                    {0x8B, 0x04},
                    {0xD4, 0x01}});
    // Word address FFFFh doubles to 1FFFEh, so with page 04h the first word fills 5FFFEh and
    // 5FFFFh, the top of the 128 KiB page. The address then wraps to 0 and the second word starts
    // at 40000h.
    m.dma.request(5, 0x0201);
    m.dma.request(5, 0x0403);
    EXPECT_EQ(ram(m, 0x5FFFE), 1);
    EXPECT_EQ(ram(m, 0x5FFFF), 2);
    EXPECT_EQ(ram(m, 0x40000), 3);
    EXPECT_EQ(ram(m, 0x40001), 4);
}

TEST(Dma, ReadVerifyAndDecrementTransfers) {
    Machine m;
    // Memory is filled in directly, since these transfers go from memory to the device. The second
    // byte lies below the first because the address counts down from 0010h to 000Fh.
    m.memory.segment_base(0)[0x30010] = 0x77;
    m.memory.segment_base(0)[0x3000F] = 0x66;
    arm_channel1(m, 0x69, 0x03, 0x0010, 1);  // read from memory, decrementing
    // In this direction the result's data field carries the byte that was read.
    EXPECT_EQ(m.dma.request(1).data, 0x77);
    EXPECT_EQ(m.dma.request(1).data, 0x66);

    // Arming again also lifts the mask that the terminal count of the last block left behind. With
    // a count of 0, the single request below is already the last one.
    arm_channel1(m, 0x41, 0x03, 0x0010, 0);  // verify: counts, touches nothing
    const auto cycle = m.dma.request(1, 0x99);
    EXPECT_TRUE(cycle.acknowledged);
    EXPECT_TRUE(cycle.terminal_count);
    EXPECT_EQ(ram(m, 0x30010), 0x77);
}

TEST(Dma, MasterClearMasksAllFourAndClearMaskOpensThem) {
    Machine m;
    // The masks are opened first, so that finding them closed after the write to 0Dh shows the
    // master clear at work and not the state at start-up.
    m.out8(0x0E, 0x00);
    for (int ch = 0; ch < 4; ++ch) EXPECT_FALSE(m.dma.masked(ch));
    m.out8(0x0D, 0x00);
    for (int ch = 0; ch < 4; ++ch) EXPECT_TRUE(m.dma.masked(ch));
    // This register sets four masks at once, one bit each: 0Ah is 1010b, so bits 1 and 3 close
    // channels 5 and 7, while the zero bits open 4 and 6.
    m.out8(0xDE, 0x0A);  // all-mask register of the second controller: channels 5 and 7
    EXPECT_FALSE(m.dma.masked(4));
    EXPECT_TRUE(m.dma.masked(5));
    EXPECT_FALSE(m.dma.masked(6));
    EXPECT_TRUE(m.dma.masked(7));
}

struct RunCase {
    const char* what;
    std::uint8_t mode, page;
    std::uint16_t address, count;
    // Closes the channel again after it is armed, so that the registers are set up but no request
    // may be taken.
    bool masked_before;
};

class DmaRun : public ::testing::TestWithParam<RunCase> {};

// A run of bytes moves exactly as one request per byte: the same memory, registers, status and
// mask, and as many acknowledged as the channel took before it masked itself.
TEST_P(DmaRun, MovesAsOneRequestPerByte) {
    const RunCase& c = GetParam();
    Machine by_run, by_byte;
    std::vector<std::uint8_t> bytes(40);
    // The values 40h to 67h all differ from each other and from the EEh fill, so a byte that is
    // lost, misplaced or written twice shows in the memory comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x40 + i);
    for (Machine* m : {&by_run, &by_byte}) {
        m->memory.fill(0, Memory::kSize, 0xEE);
        arm_channel1(*m, c.mode, c.page, c.address, c.count);
        // This has to follow arm_channel1, whose last write opens the channel.
        if (c.masked_before) m->out8(0x0A, 0x05);
    }
    std::size_t acknowledged = 0;
    // Holds the number of the last request taken, counted from 1. With a count of 9, requests 1 to
    // 10 are taken and the other 30 refused, giving 10; a masked channel leaves it at 0.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (by_byte.dma.request(1, bytes[i]).acknowledged) acknowledged = i + 1;

    EXPECT_EQ(by_run.dma.request_bytes(1, bytes), acknowledged);
    EXPECT_EQ(by_run.dma.current_address(1), by_byte.dma.current_address(1));
    EXPECT_EQ(by_run.dma.current_count(1), by_byte.dma.current_count(1));
    EXPECT_EQ(by_run.dma.masked(1), by_byte.dma.masked(1));
    // Read once on each machine, as the read clears the terminal count flags.
    EXPECT_EQ(by_run.in8(0x08), by_byte.in8(0x08)) << "terminal count status";
    // Comparing the whole memory also catches a run that writes outside its block.
    EXPECT_TRUE(std::equal(by_run.memory.segment_base(0),
                           by_run.memory.segment_base(0) + Memory::kSize,
                           by_byte.memory.segment_base(0)));
}

// Each case gets the same 40 bytes. A count of 9 stops after 10, while 999 takes all 40. From
// FFF0h, 16 bytes reach the page's end and 24 go to its start. A count of 6 reloads every 7 bytes,
// so 40 bytes make five blocks and 5 bytes of a sixth. Counting down from 0005h, 6 bytes reach
// 0000h and the other 25 of the 31 continue from FFFFh.
INSTANTIATE_TEST_SUITE_P(
    Runs, DmaRun,
    ::testing::Values(
        RunCase{"more bytes than the count: masks at terminal count", 0x45, 0x02, 0x1000, 9, false},
        RunCase{"fewer bytes than the count", 0x45, 0x02, 0x1000, 999, false},
        RunCase{"across the page's end", 0x45, 0x02, 0xFFF0, 999, false},
        RunCase{"auto-initialised: reloads and goes on", 0x55, 0x02, 0x1000, 6, false},
        RunCase{"decrementing across the page's start", 0x65, 0x02, 0x0005, 30, false},
        RunCase{"decrementing, auto-initialised", 0x75, 0x03, 0x0100, 4, false},
        RunCase{"the page beyond memory", 0x45, 0x11, 0x0000, 999, false},
        RunCase{"the last page in memory, to its end", 0x45, 0x10, 0xFFF8, 999, false},
        RunCase{"read from memory", 0x49, 0x02, 0x1000, 9, false},
        RunCase{"verify", 0x41, 0x02, 0x1000, 9, false},
        RunCase{"masked: nothing moves", 0x45, 0x02, 0x1000, 9, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });
