// The cartridge bank controllers: register maps, ROM bank resolution with the
// wrap over the image's bank count, cartridge RAM and the MBC3 clock.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "core_fixture.h"

using namespace gbtest;

namespace {

// Feeds register writes to cartridges of different types and checks which ROM and RAM banks and
// clock registers the bus then shows. Bank selection is table-driven: a case names an image shape
// and a list of writes, the image is built once per shape and shared, and the resolver's answers
// are compared with marker bytes read back from the ROM. The later tests write to the same control
// ranges to cover RAM enabling, RAM banking and the MBC3 clock. There the order of writes matters,
// since RAM and clock registers stay closed until 0x0A has been written to the enable range.
struct Write {
    uint16_t addr;
    uint8_t value;
};

struct BankCase {
    const char* name;
    uint8_t type;
    size_t banks;
    bool multicart;
    // Applied in order from the power-on state; an empty list checks the power-on mapping itself.
    std::vector<Write> writes;
    int low_bank;   // bank expected at 0000-3FFF
    int high_bank;  // bank expected at 4000-7FFF
};

// Images are shared between cases of the same shape.
const std::vector<uint8_t>& image_for(uint8_t type, size_t banks, bool multicart) {
    static std::map<std::tuple<uint8_t, size_t, bool>, std::vector<uint8_t>> images;
    auto key = std::make_tuple(type, banks, multicart);
    auto it = images.find(key);
    if (it == images.end()) {
        RomBuilder rom(banks);
        rom.type(type);
        // 0x40104 is 0x10 * 0x4000 + 0x104, the logo position in the header of bank 16. A second
        // logo there is what makes the cartridge count as a multicart.
        if (multicart) rom.logo_at(0x40104);
        it = images.emplace(key, rom.build()).first;
    }
    return it->second;
}

// The bank that the markers show at an address (0000 / 4000 and 3FFE / 7FFE).
int bank_seen_at(GBContext* ctx, uint16_t base) {
    return gb_read8(ctx, base) | (gb_read8(ctx, (uint16_t)(base + 0x3FFE)) << 8);
}

}  // namespace

namespace {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// BankCase. Failures then print the case name instead of the raw bytes of the struct.
void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }
}  // namespace

class BankResolution : public ::testing::TestWithParam<BankCase> {};

TEST_P(BankResolution, RegistersSelectTheMappedBanks) {
    const BankCase& c = GetParam();
    ContextPtr ctx = make_machine(Model::dmg, image_for(c.type, c.banks, c.multicart));
    // Stops early if the image was not recognised as intended, since the bank arithmetic below
    // depends on it.
    ASSERT_EQ(ctx->mbc1_multicart, c.multicart ? 1 : 0);
    for (const Write& w : c.writes) gb_write8(ctx.get(), w.addr, w.value);
    // Both ends of each 16 KiB window are resolved, and 8000, which is outside ROM, must give 0.
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x0000), c.low_bank);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x3FFF), c.low_bank);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x4000), c.high_bank);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x7FFF), c.high_bank);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x8000), 0);
    // Reading the markers through the bus checks that real reads agree with the resolver.
    EXPECT_EQ(bank_seen_at(ctx.get(), 0x0000), c.low_bank);
    EXPECT_EQ(bank_seen_at(ctx.get(), 0x4000), c.high_bank);
    uint64_t offset = 0;
    ASSERT_TRUE(gb_resolve_rom_offset(ctx.get(), 0x4123, &offset));
    // For bank 5, address 4123 gives 5 * 0x4000 + 0x123 = 0x14123.
    EXPECT_EQ(offset, (uint64_t)c.high_bank * 0x4000 + 0x123);
    EXPECT_FALSE(gb_resolve_rom_offset(ctx.get(), 0x8000, &offset));
    // Controllers that remap keep rom_bank naming the bank at 4000-7FFF.
    const bool remapping = c.type >= 0x01 && c.type <= 0x1E && c.type != 0x08 && c.type != 0x09;
    // Types such as 0x00, 0x08 and 0x42 are left out of this check, and so are cases without
    // writes.
    if (remapping && !c.writes.empty()) {
        EXPECT_EQ(ctx->rom_bank, c.high_bank);
    }
}

// MBC1 joins two upper bits to five low ones, with low 0 read as 1: upper 1 and low 0 give 0x21.
// The result wraps over the image, so 0x23 in 16 banks is bank 3. A multicart shifts the upper
// bits by four and keeps four low bits, but tests for zero on five. Low 0x10 therefore escapes the
// bump to 1 and ends up as bank 0. MBC5 has no such bump, and its ninth bit gives 0x105, which
// wraps to 5 in 256 banks.
INSTANTIATE_TEST_SUITE_P(
    Controllers, BankResolution,
    ::testing::Values(
        // MBC1, 128 banks (2 MiB)
        BankCase{"Mbc1PowerOn", 0x01, 128, false, {}, 0, 1},
        BankCase{"Mbc1ZeroSelectsOne", 0x01, 128, false, {{0x2000, 0x00}}, 0, 1},
        BankCase{"Mbc1Low5", 0x01, 128, false, {{0x3FFF, 0x1F}}, 0, 0x1F},
        BankCase{"Mbc1LowKeepsFiveBits", 0x01, 128, false, {{0x2000, 0xE5}}, 0, 5},
        BankCase{"Mbc1Upper1Low0", 0x01, 128, false, {{0x4000, 0x01}, {0x2000, 0x00}}, 0, 0x21},
        BankCase{"Mbc1Upper2", 0x01, 128, false, {{0x4000, 0x02}, {0x2000, 0x00}}, 0, 0x41},
        BankCase{"Mbc1Upper3", 0x01, 128, false, {{0x5FFF, 0x03}, {0x2000, 0x20}}, 0, 0x61},
        BankCase{"Mbc1Mode1MovesBank0", 0x01, 128, false, {{0x4000, 0x01}, {0x6000, 0x01}}, 0x20, 0x21},
        BankCase{"Mbc1BackToMode0", 0x01, 128, false, {{0x4000, 0x01}, {0x6000, 0x01}, {0x7FFF, 0x00}}, 0, 0x21},
        BankCase{"Mbc1WrapsOnSmallImage", 0x01, 16, false, {{0x4000, 0x01}, {0x2000, 0x03}}, 0, 3},
        BankCase{"Mbc1Mode1SmallImage", 0x01, 16, false, {{0x4000, 0x01}, {0x6000, 0x01}}, 0, 1},
        // MBC1 multicart, 64 banks (1 MiB)
        BankCase{"MulticartUpper1Low1", 0x01, 64, true, {{0x4000, 0x01}, {0x2000, 0x01}}, 0, 0x11},
        BankCase{"MulticartLow10GivesBank0", 0x01, 64, true, {{0x2000, 0x10}}, 0, 0x00},
        BankCase{"MulticartLow0GivesBank1", 0x01, 64, true, {{0x2000, 0x00}}, 0, 0x01},
        BankCase{"MulticartMode1", 0x01, 64, true, {{0x4000, 0x03}, {0x6000, 0x01}, {0x2000, 0x02}}, 0x30, 0x32},
        // MBC2, 16 banks: address bit 8 selects the register.
        BankCase{"Mbc2BankRegister", 0x06, 16, false, {{0x0100, 0x0A}}, 0, 0x0A},
        BankCase{"Mbc2RamEnableLeavesBank", 0x06, 16, false, {{0x0000, 0x0A}}, 0, 1},
        BankCase{"Mbc2BankAnywhereBit8", 0x05, 16, false, {{0x3FFF, 0x03}}, 0, 3},
        BankCase{"Mbc2FourBits", 0x06, 16, false, {{0x2100, 0xF7}}, 0, 7},
        BankCase{"Mbc2ZeroSelectsOne", 0x06, 16, false, {{0x0100, 0x10}}, 0, 1},
        BankCase{"Mbc2UpperHalfIgnored", 0x06, 16, false, {{0x4100, 0x05}, {0x6100, 0x05}}, 0, 1},
        BankCase{"Mbc2WrapsOnSmallImage", 0x06, 4, false, {{0x0100, 0x06}}, 0, 2},
        // MBC3, 128 banks
        BankCase{"Mbc3SevenBits", 0x13, 128, false, {{0x2000, 0x7F}}, 0, 0x7F},
        BankCase{"Mbc3DropsBit7", 0x11, 128, false, {{0x2000, 0xC2}}, 0, 0x42},
        BankCase{"Mbc3ZeroSelectsOne", 0x0F, 128, false, {{0x2000, 0x00}}, 0, 1},
        BankCase{"Mbc3Wraps", 0x10, 16, false, {{0x2000, 0x25}}, 0, 5},
        // MBC5: 9 bits, bank 0 allowed.
        BankCase{"Mbc5Wraps", 0x19, 16, false, {{0x2000, 0x13}}, 0, 3},
        BankCase{"Mbc5Bank0", 0x1B, 16, false, {{0x2000, 0x00}}, 0, 0},
        BankCase{"Mbc5EightBits", 0x1E, 256, false, {{0x2FFF, 0xFF}}, 0, 0xFF},
        BankCase{"Mbc5NinthBit", 0x19, 512, false, {{0x3000, 0x01}, {0x2000, 0x05}}, 0, 0x105},
        BankCase{"Mbc5NinthBitWraps", 0x19, 256, false, {{0x3000, 0x03}, {0x2000, 0x05}}, 0, 5},
        BankCase{"Mbc5UpperHalfIgnored", 0x19, 16, false, {{0x6000, 0x05}, {0x2000, 0x02}}, 0, 2},
        // ROM only: bank 1, or 0 in a one-bank image, whatever is written.
        BankCase{"RomOnly", 0x00, 2, false, {{0x2000, 0x05}}, 0, 1},
        BankCase{"RomOnlyOneBank", 0x00, 1, false, {}, 0, 0},
        BankCase{"RomRam", 0x08, 4, false, {{0x2000, 0x03}}, 0, 1},
        // Generic controller: a 5-bit register, 0 and 1 both select bank 1.
        BankCase{"Generic", 0x42, 16, false, {{0x2000, 0x05}}, 0, 5},
        BankCase{"GenericZero", 0x20, 16, false, {{0x2000, 0x00}}, 0, 1},
        BankCase{"GenericFiveBits", 0xFC, 16, false, {{0x3000, 0x27}}, 0, 7},
        BankCase{"GenericWraps", 0x42, 4, false, {{0x2000, 0x06}}, 0, 2}),
    [](const ::testing::TestParamInfo<BankCase>& info) { return std::string(info.param.name); });

TEST(Mbc1, ModeSelectsTheRamBank) {
    ContextPtr ctx = make_machine(Model::dmg, RomBuilder(4).type(0x03).ram_size_code(0x03).build());
    GBContext* c = ctx.get();
    gb_write8(c, 0x0000, 0x0A);
    // The value 2 is remembered although mode 0 ignores it for RAM. Switching to mode 1 below
    // applies it without another write.
    gb_write8(c, 0x4000, 0x02);
    EXPECT_EQ(c->ram_bank, 0);  // mode 0: bank 0
    gb_write8(c, 0x6000, 0x01);
    EXPECT_EQ(c->ram_bank, 2);
    gb_write8(c, 0xA005, 0x5C);
    // Banks are 8 KiB, so bank 2 starts at 2 * 0x2000 in the array.
    EXPECT_EQ(c->eram[2 * 0x2000 + 5], 0x5C);
    gb_write8(c, 0x4000, 0x03);  // in mode 1 the RAM bank follows
    EXPECT_EQ(c->ram_bank, 3);
    gb_write8(c, 0x6000, 0x00);
    EXPECT_EQ(c->ram_bank, 0);
    // Offset 5 of bank 0 was never written; seeing 0x5C here would mean that bank 2 was still
    // mapped.
    EXPECT_EQ(gb_read8(c, 0xA005), 0x00);
}

TEST(CartridgeRam, ClosedUntilEnabledAndBoundedByItsSize) {
    ContextPtr ctx = make_machine(Model::dmg, RomBuilder(2).type(0x03).ram_size_code(0x01).build());  // 2 KiB
    GBContext* c = ctx.get();
    // Written before the enable, so this byte must be lost and not merely hidden.
    gb_write8(c, 0xA000, 0x12);
    EXPECT_EQ(gb_read8(c, 0xA000), 0xFF);
    EXPECT_EQ(c->eram[0], 0x00);
    // Only a low nibble of A enables it.
    for (uint8_t v : {0x0B, 0x1A, 0x3A}) {
        // Any address up to 1FFF works, and the upper nibble is ignored: 0x0B closes the RAM, 0x1A
        // opens it. The last value, 0x3A, leaves it open for the writes that follow.
        gb_write8(c, 0x1FFF, v);
        EXPECT_EQ(c->ram_enabled, (v & 0x0F) == 0x0A ? 1 : 0) << (int)v;
    }
    gb_write8(c, 0xA000, 0x12);
    gb_write8(c, 0xA7FF, 0x34);
    // A800 - A000 = 2048, the first offset past the RAM. It neither wraps round to offset 0 nor
    // stores anything, as the intact 0x12 at A000 shows.
    gb_write8(c, 0xA800, 0x56);  // beyond 2 KiB: dropped
    EXPECT_EQ(gb_read8(c, 0xA000), 0x12);
    EXPECT_EQ(gb_read8(c, 0xA7FF), 0x34);
    EXPECT_EQ(gb_read8(c, 0xA800), 0xFF);
    EXPECT_EQ(gb_read8(c, 0xBFFF), 0xFF);
    gb_write8(c, 0x0000, 0x00);
    EXPECT_EQ(gb_read8(c, 0xA000), 0xFF);
}

TEST(CartridgeRam, RomOnlyAndGenericCartridgesNeverOpenIt) {
    for (uint8_t type : {0x08, 0x09, 0x42}) {
        ContextPtr ctx = make_machine(Model::dmg, RomBuilder(2).type(type).ram_size_code(0x02).build());
        // The header does ask for RAM and the buffer exists, so the 0xFF below comes from the
        // closed gate and not from missing memory.
        ASSERT_NE(ctx->eram, nullptr);
        gb_write8(ctx.get(), 0x0000, 0x0A);
        gb_write8(ctx.get(), 0xA000, 0x12);
        EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF) << (int)type;
        EXPECT_EQ(ctx->eram[0], 0x00);
    }
}

TEST(CartridgeRam, Mbc5SixteenRamBanks) {
    ContextPtr ctx = make_machine(Model::dmg, RomBuilder(2).type(0x1B).ram_size_code(0x04).build());  // 128 KiB
    GBContext* c = ctx.get();
    gb_write8(c, 0x0000, 0x0A);
    gb_write8(c, 0x4000, 0x1F);  // 4 bits: bank 15
    EXPECT_EQ(c->ram_bank, 0x0F);
    gb_write8(c, 0xBFFF, 0x77);
    // Bank 15 at its last offset is 15 * 0x2000 + 0x1FFF = 0x1FFFF, the final byte of the 128 KiB.
    EXPECT_EQ(c->eram[0x1FFFF], 0x77);
}

TEST(Mbc2, BuiltInRamHoldsHalfBytesMirroredOverTheWholeRange) {
    ContextPtr ctx = make_machine(Model::dmg, RomBuilder(16).type(0x06).build());
    GBContext* c = ctx.get();
    // The size comes from the controller type, as no RAM size code is set on the image.
    ASSERT_EQ(c->eram_size, 512u);
    gb_write8(c, 0xA000, 0x5A);
    EXPECT_EQ(gb_read8(c, 0xA000), 0xFF);  // disabled
    gb_write8(c, 0x0000, 0x0A);
    // Address 0000 has bit 8 clear, so the 0x0A went to the RAM enable. Treated as a bank number
    // it would have selected bank 10.
    EXPECT_EQ(c->rom_bank, 1);
    gb_write8(c, 0xA000, 0x5A);
    // Just the low nibble is stored, and reads fill the upper one with ones: 0x5A is kept as 0x0A
    // and read as 0xFA.
    EXPECT_EQ(c->eram[0], 0x0A);
    EXPECT_EQ(gb_read8(c, 0xA000), 0xFA);
    EXPECT_EQ(gb_read8(c, 0xA200), 0xFA);
    // Nine address bits reach the RAM: BE00 is offset 0x1E00, and 0x1E00 & 0x1FF = 0, the same
    // cell as A000.
    EXPECT_EQ(gb_read8(c, 0xBE00), 0xFA);
    gb_write8(c, 0xBFFF, 0x03);
    EXPECT_EQ(c->eram[0x1FF], 0x03);
    EXPECT_EQ(gb_read8(c, 0xA1FF), 0xF3);
    // A write with bit 8 set goes to the bank register, not the RAM enable.
    gb_write8(c, 0x0100, 0x00);
    EXPECT_EQ(c->ram_enabled, 1);
    gb_write8(c, 0x0000, 0x00);
    EXPECT_EQ(gb_read8(c, 0xA000), 0xFF);
}

// ---------------------------------------------------------------------------
// MBC3 clock
// ---------------------------------------------------------------------------

namespace {
ContextPtr make_mbc3(uint8_t type = 0x10) {
    ContextPtr ctx = make_machine(Model::dmg, RomBuilder(4).type(type).ram_size_code(0x03).build());
    // Without this enable both the RAM banks and the clock registers would read 0xFF and ignore
    // writes.
    gb_write8(ctx.get(), 0x0000, 0x0A);
    return ctx;
}
}  // namespace

TEST(Mbc3Clock, LatchNeedsZeroThenOneWithNothingBetween) {
    struct Case {
        std::vector<uint8_t> writes;
        bool latched;
    };
    // The one must come straight after a single zero: a second zero or any other value in between
    // cancels the latch. An earlier 0x05 does no harm, and a further 0x01 after a successful latch
    // leaves the copy in place.
    const Case cases[] = {
        {{0x00, 0x01}, true},       {{0x00, 0x00, 0x01}, false}, {{0x01}, false},
        {{0x00, 0x02, 0x01}, false}, {{0x05, 0x00, 0x01}, true},  {{0x00, 0x01, 0x01}, true},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = make_mbc3();
        // The values are all nonzero, so a latched copy that is still 0 proves that no latch took
        // place.
        ctx->rtc.s = 42;
        ctx->rtc.m = 7;
        ctx->rtc.h = 3;
        ctx->rtc.dl = 0x99;
        ctx->rtc.dh = 0x41;
        for (uint8_t v : c.writes) gb_write8(ctx.get(), 0x6000, v);
        EXPECT_EQ(ctx->rtc.latched_s, c.latched ? 42 : 0);
        EXPECT_EQ(ctx->rtc.latched_dh, c.latched ? 0x41 : 0);
        if (c.latched) {
            const uint8_t expected[5] = {42, 7, 3, 0x99, 0x41};
            for (uint8_t reg = 0x08; reg <= 0x0C; ++reg) {
                // Selecting 0x08 to 0x0C maps one clock register over the cartridge RAM window, in
                // the order seconds, minutes, hours, day low, day high.
                gb_write8(ctx.get(), 0x4000, reg);
                EXPECT_EQ(gb_read8(ctx.get(), 0xA000), expected[reg - 0x08]) << "register " << (int)reg;
            }
        }
    }
}

TEST(Mbc3Clock, RegisterWritesReachTheLiveRegisters) {
    struct Case {
        uint8_t reg, value;
        uint8_t GBRealTimeClock::*field;
        uint8_t stored;
    };
    // Out-of-range values are reduced by the unit's length and not by a bit mask: 75 seconds
    // become 75 - 60 = 15, and 25 hours become 1. The two day registers take their byte as
    // written.
    const Case cases[] = {
        {0x08, 75, &GBRealTimeClock::s, 15}, {0x08, 59, &GBRealTimeClock::s, 59},
        {0x09, 61, &GBRealTimeClock::m, 1},  {0x0A, 25, &GBRealTimeClock::h, 1},
        {0x0A, 23, &GBRealTimeClock::h, 23}, {0x0B, 0xAB, &GBRealTimeClock::dl, 0xAB},
        {0x0C, 0xC1, &GBRealTimeClock::dh, 0xC1},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = make_mbc3();
        ctx->rtc.last_time = 1234;
        gb_write8(ctx.get(), 0x4000, c.reg);
        gb_write8(ctx.get(), 0xA000, c.value);
        EXPECT_EQ(ctx->rtc.*c.field, c.stored) << "register " << (int)c.reg << " value " << (int)c.value;
        // The part of a second already counted survives a register write.
        EXPECT_EQ(ctx->rtc.last_time, 1234u);
        // Reads show the latched copy, not the live register.
        EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0x00);
    }
}

TEST(Mbc3Clock, HaltBitStopsAndRestartsTheClock) {
    ContextPtr ctx = make_mbc3();
    gb_write8(ctx.get(), 0x4000, 0x0C);
    // Bit 6 of the day-high register is the halt bit. Setting it clears active, and the later
    // 0x01, with bit 6 clear, starts the clock again.
    gb_write8(ctx.get(), 0xA000, 0x40);
    EXPECT_EQ(ctx->rtc.active, 0);
    gb_write8(ctx.get(), 0xA000, 0x01);
    EXPECT_EQ(ctx->rtc.active, 1);
}

TEST(Mbc3Clock, SelectionOutsideRamBanksAndClockRegistersIsIgnored) {
    ContextPtr ctx = make_mbc3();
    GBContext* c = ctx.get();
    // A valid RAM bank is chosen first, so an ignored value shows up as the bank staying at 2.
    gb_write8(c, 0x4000, 0x02);
    for (uint8_t v : {0x04, 0x07, 0x0D, 0x80, 0xFF}) {
        gb_write8(c, 0x5FFF, v);
        EXPECT_EQ(c->ram_bank, 2) << (int)v;
        EXPECT_EQ(c->rtc_mode, 0) << (int)v;
    }
    gb_write8(c, 0xA000, 0x66);
    EXPECT_EQ(c->eram[2 * 0x2000], 0x66);
    // The same check is repeated with a clock register selected: invalid values must neither leave
    // clock mode nor change the register.
    gb_write8(c, 0x4000, 0x0A);
    for (uint8_t v : {0x05, 0x0D}) {
        gb_write8(c, 0x4000, v);
        EXPECT_EQ(c->rtc_mode, 1);
        EXPECT_EQ(c->rtc_reg, 0x0A);
    }
    // The RAM enable also closes the clock registers.
    gb_write8(c, 0x0000, 0x00);
    EXPECT_EQ(gb_read8(c, 0xA000), 0xFF);
}

TEST(Mbc3Clock, CountsSecondsWhileTheMachineRuns) {
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t s, m, h, dl, dh;
        uint8_t active;
        // The fields that start with e hold the values expected after one full second has elapsed.
        uint8_t es, em, eh, edl, edh;
    };
    // Carries run through all units. Day 0x1FF, held as dl 0xFF with bit 0 of dh, rolls over to 0
    // and sets the overflow bit, 0x80. In the row with dh 0x40 the clock still counts, because
    // active decides and not the halt bit in the register, and that bit is preserved as 0x41. Type
    // 0x13 has no timer and stays put even when active.
    const Case cases[] = {
        {"second", 0x10, 5, 0, 0, 0, 0, 1, 6, 0, 0, 0, 0},
        {"minute", 0x0F, 59, 9, 0, 0, 0, 1, 0, 10, 0, 0, 0},
        {"day", 0x10, 59, 59, 23, 0x10, 0x00, 1, 0, 0, 0, 0x11, 0x00},
        {"day bit 8", 0x10, 59, 59, 23, 0xFF, 0x40, 1, 0, 0, 0, 0x00, 0x41},
        {"day overflow", 0x10, 59, 59, 23, 0xFF, 0x01, 1, 0, 0, 0, 0x00, 0x80},
        {"stopped", 0x10, 5, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0},
        {"no timer", 0x13, 5, 0, 0, 0, 0, 1, 5, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = make_mbc3(c.type);
        lcd_off(ctx.get());
        GBRealTimeClock& rtc = ctx->rtc;
        rtc.s = c.s, rtc.m = c.m, rtc.h = c.h, rtc.dl = c.dl, rtc.dh = c.dh;
        rtc.active = c.active;
        // The fraction of the current second starts 8 cycles short. The first tick of 4 must
        // change nothing, and the second completes the second exactly.
        rtc.last_time = GB_CYCLES_PER_SECOND - 8;
        gb_tick(ctx.get(), 4);
        EXPECT_EQ(rtc.s, c.s) << c.name;  // not yet a second
        gb_tick(ctx.get(), 4);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rtc.s, c.es);
        EXPECT_EQ(rtc.m, c.em);
        EXPECT_EQ(rtc.h, c.eh);
        EXPECT_EQ(rtc.dl, c.edl);
        EXPECT_EQ(rtc.dh, c.edh);
    }
}

TEST(Mbc3Clock, LongTickCountsEverySecond) {
    ContextPtr ctx = make_mbc3(0x10);
    lcd_off(ctx.get());
    // One call spans several seconds, so the clock has to count them in a loop or by division. The
    // 100 cycles left over must carry into the next second.
    gb_tick(ctx.get(), 3 * GB_CYCLES_PER_SECOND + 100);
    EXPECT_EQ(ctx->rtc.s, 3);
    EXPECT_EQ(ctx->rtc.last_time, 100u);
}
