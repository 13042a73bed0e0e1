// Cartridge image loading: the copy, the controller type, cartridge RAM
// sizing, the multicart test, and bad images.
#include <gtest/gtest.h>

#include <string>

#include "core_fixture.h"

using namespace gbtest;

namespace {
// Loads without the start-up routine's reset and returns standard output.
std::string load_capturing_stdout(GBContext* ctx, const std::vector<uint8_t>& image) {
    ::testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT: a fatal assertion needs a function that returns void, and leaving
    // early would keep the capture open, of which gtest allows one at a time.
    EXPECT_TRUE(gb_context_load_rom(ctx, image.data(), image.size()));
    return ::testing::internal::GetCapturedStdout();
}
}  // namespace

// Types 0x05 and 0x06 get 512 bytes whatever the size code says. For the other types listed the
// code alone decides, so even plain type 0x01 gets RAM when its header asks for it. The sizes do
// not rise with the code: 0x04 gives 0x20000 and 0x05 only 0x10000. Codes 0x06 and 0xFF give none.
TEST(Loader, CartridgeRamSizeFromTheHeader) {
    struct Case {
        uint8_t type, code;
        uint64_t size;
    };
    const Case cases[] = {
        {0x06, 0x03, 512},     {0x05, 0x00, 512},    {0x13, 0x03, 0x8000}, {0x01, 0x02, 0x2000},
        {0x0F, 0x00, 0},       {0x1B, 0x05, 0x10000}, {0x1B, 0x04, 0x20000}, {0x03, 0x01, 0x800},
        {0x01, 0x06, 0},       {0x00, 0x00, 0},      {0x42, 0x02, 0x2000}, {0x19, 0xFF, 0},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = make_context(Model::dmg);
        const std::string out = load_capturing_stdout(ctx.get(), RomBuilder(2).type(c.type).ram_size_code(c.code).build());
        SCOPED_TRACE(::testing::Message() << "type 0x" << std::hex << (int)c.type << " code 0x" << (int)c.code);
        EXPECT_EQ(ctx->mbc_type, c.type);
        EXPECT_EQ(ctx->eram_size, c.size);
        // Without RAM the pointer must be null and nothing is printed; the allocation message
        // belongs to the other branch.
        if (c.size == 0) {
            EXPECT_EQ(ctx->eram, nullptr);
            EXPECT_EQ(out, "");
        } else {
            ASSERT_NE(ctx->eram, nullptr);
            // Reading the last byte checks that the whole size is allocated and cleared.
            EXPECT_EQ(ctx->eram[c.size - 1], 0);
            EXPECT_EQ(out, "[LUMO] Allocated " + std::to_string(c.size) + " bytes for External RAM\n");
        }
    }
}

TEST(Loader, KeepsItsOwnCopyOfTheImage) {
    ContextPtr ctx = make_context(Model::dmg);
    std::vector<uint8_t> image = RomBuilder(2).build();
    load_image(ctx.get(), image);
    // Changes the caller's buffer after loading; the machine must still read the old value.
    image[0x4000] = 0x99;
    EXPECT_NE(ctx->rom, image.data());
    EXPECT_EQ(ctx->rom_length, image.size());
    EXPECT_EQ(gb_read8(ctx.get(), 0x4000), 1);  // bank marker, not the changed byte
}

TEST(Loader, ImageTooShortForAHeaderKeepsThePreviousController) {
    ContextPtr ctx = make_context(Model::dmg);
    load_capturing_stdout(ctx.get(), RomBuilder(2).type(0x03).ram_size_code(0x02).build());
    uint8_t* const ram = ctx->eram;
    ctx->rtc.s = 30;
    ctx->rtc.active = 0;

    // The RAM size code is at 0x149, index 329, so a header needs 330 bytes. With 329 the
    // controller type is present but the size code is cut off, and neither is taken over.
    std::vector<uint8_t> short_image = RomBuilder(2).type(0x05).build_truncated(329);
    EXPECT_TRUE(gb_context_load_rom(ctx.get(), short_image.data(), short_image.size()));
    EXPECT_EQ(ctx->rom_length, 329u);
    EXPECT_EQ(ctx->mbc_type, 0x03);
    // The very same RAM block stays in place, not a new one of equal size.
    EXPECT_EQ(ctx->eram, ram);
    EXPECT_EQ(ctx->eram_size, 0x2000u);
    // The clock, unlike the controller and its RAM, is reset even when the header is too short:
    // seconds return to 0 and it runs again.
    EXPECT_EQ(ctx->rtc.s, 0);
    EXPECT_EQ(ctx->rtc.active, 1);

    std::vector<uint8_t> header_image = RomBuilder(2).type(0x05).build_truncated(330);
    load_capturing_stdout(ctx.get(), header_image);
    EXPECT_EQ(ctx->mbc_type, 0x05);
    EXPECT_EQ(ctx->eram_size, 512u);
}

// Loading the same kind of image again must not let the old RAM contents through, and an image
// without RAM must leave pointer and size both cleared.
TEST(Loader, SecondImageGetsFreshCartridgeRam) {
    ContextPtr ctx = make_context(Model::dmg);
    load_capturing_stdout(ctx.get(), RomBuilder(2).type(0x01).ram_size_code(0x02).build());
    ctx->eram[0] = 0x55;
    load_capturing_stdout(ctx.get(), RomBuilder(2).type(0x01).ram_size_code(0x02).build());
    EXPECT_EQ(ctx->eram[0], 0x00);
    load_capturing_stdout(ctx.get(), RomBuilder(2).type(0x01).ram_size_code(0x00).build());
    EXPECT_EQ(ctx->eram, nullptr);
    EXPECT_EQ(ctx->eram_size, 0u);
}

// ---------------------------------------------------------------------------
// Bad images: every read stays inside the copy.
// ---------------------------------------------------------------------------

TEST(Loader, EmptyImageReadsAsOpenBus) {
    ContextPtr ctx = make_context(Model::dmg);
    // A null pointer is accepted as long as the size is 0, and so is a valid pointer with size 0;
    // both leave an image of no bytes.
    EXPECT_TRUE(gb_context_load_rom(ctx.get(), nullptr, 0));
    EXPECT_EQ(ctx->rom_length, 0u);
    const uint8_t none = 0;
    EXPECT_TRUE(gb_context_load_rom(ctx.get(), &none, 0));
    gb_context_reset(ctx.get(), true);
    for (uint16_t addr : {0x0000, 0x0100, 0x3FFF, 0x4000, 0x7FFF}) {
        EXPECT_EQ(gb_read8(ctx.get(), addr), 0xFF) << std::hex << addr;
        // Bank 0 is the answer even with no banks at all, so no bank number is reduced modulo
        // zero; it is the offset lookup that reports failure.
        EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), addr), 0);
        uint64_t offset = 0;
        EXPECT_FALSE(gb_resolve_rom_offset(ctx.get(), addr, &offset));
    }
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0x0100), 0xFF);
}

// The bank number wraps over the whole banks in the file, not over the header's claim: 5 mod 3 =
// 2. A partial last bank does not count, so 20000 bytes make one bank. A file below 0x4000 bytes
// acts as bank 0 alone, and offsets past its end read 0xFF.
TEST(Loader, TruncatedImageWrapsOverTheBanksItHas) {
    struct Case {
        size_t size;
        uint8_t bank_written;
        uint16_t addr;
        int expected;  // -1: open bus
    };
    // The header claims 8 banks (MBC1); the file has fewer bytes.
    const Case cases[] = {
        {3 * 0x4000, 5, 0x4000, 2},       // bank 5 mod 3
        {3 * 0x4000, 3, 0x7FFF, 0},       // bank 3 mod 3 = bank 0's last byte
        {20000, 1, 0x4000, 0},            // one whole bank: everything maps bank 0
        {20000, 1, 0x7FFF, 0},            // offset 0x3FFF of bank 0: its marker
        {10000, 1, 0x2000, 0x00},         // less than a bank: bank 0, inside the file
        {10000, 1, 0x2710, -1},           // first byte past the end
        {10000, 1, 0x6000, 0x00},         // 4000-7FFF also maps bank 0
        {10000, 1, 0x7FFF, -1},
        {0x150, 1, 0x4000, 0x00},         // bank 0's marker
        {0x150, 1, 0x4200, -1},
    };
    for (const Case& c : cases) {
        RomBuilder rom(8);
        // Bytes expected to be read are set to 0x00, which cannot be confused with the 0xFF of
        // open bus.
        rom.type(0x01).set(0x2000, 0x00).set(0x2710, 0x77).set(0x1FFF, 0x00);
        ContextPtr ctx = make_context(Model::dmg);
        load_image(ctx.get(), rom.build_truncated(c.size));
        gb_write8(ctx.get(), 0x2000, c.bank_written);
        const uint8_t value = gb_read8(ctx.get(), c.addr);
        SCOPED_TRACE(::testing::Message() << "size " << c.size << " addr 0x" << std::hex << c.addr);
        // A negative expectation stands for open bus; the table uses -1 because 0xFF could also be
        // a real byte.
        if (c.expected < 0) {
            EXPECT_EQ(value, 0xFF);
        } else {
            EXPECT_EQ(value, c.expected);
        }
        // The resolved bank must lie below the number of whole banks, or be 0 when there is not
        // even one.
        EXPECT_LT(gb_resolve_rom_bank(ctx.get(), c.addr), c.size / 0x4000 == 0 ? 1 : c.size / 0x4000);
    }
}

// Banking works through 0x2000 as usual and the header's RAM is allocated, but no write opens it:
// the stored 0x12 is dropped, the bus reads 0xFF and the array keeps its zero.
TEST(Loader, UnknownControllerTypeRunsOnTheGenericController) {
    ContextPtr ctx = make_context(Model::dmg);
    std::vector<uint8_t> image = RomBuilder(8).type(0x42).ram_size_code(0x02).build();
    ::testing::internal::CaptureStdout();
    load_image(ctx.get(), image);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx->mbc_type, 0x42);
    gb_write8(ctx.get(), 0x2000, 0x05);
    EXPECT_EQ(gb_read8(ctx.get(), 0x4000), 5);
    // No RAM-enable register: cartridge RAM stays closed.
    gb_write8(ctx.get(), 0x0000, 0x0A);
    gb_write8(ctx.get(), 0xA000, 0x12);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);
    EXPECT_EQ(ctx->eram[0], 0x00);
}

#ifndef __SANITIZE_ADDRESS__
// Left out under AddressSanitizer, which by default aborts on such a huge request instead of
// letting the allocation return null. The image loaded before is gone after the failure, while the
// controller type stays, and reads give 0xFF.
TEST(Loader, CopyAllocationFailureLeavesNoImage) {
    ContextPtr ctx = make_context(Model::dmg);
    load_image(ctx.get(), RomBuilder(2).type(0x01).build());
    const uint8_t byte = 0;
    // A size no allocator grants; the bytes are never read.
    EXPECT_FALSE(gb_context_load_rom(ctx.get(), &byte, (uint64_t)1 << 62));
    EXPECT_EQ(ctx->rom, nullptr);
    EXPECT_EQ(ctx->rom_length, 0u);
    EXPECT_EQ(ctx->mbc_type, 0x01);
    EXPECT_EQ(gb_read8(ctx.get(), 0x0100), 0xFF);
}
#endif

// ---------------------------------------------------------------------------
// MBC1 multicart detection
// ---------------------------------------------------------------------------

TEST(Multicart, DetectedByTheRepeatedLogoInTheSecondQuarterMegabyte) {
    // Each row starts from an image that would be detected and changes one property, apart from
    // the rows that are expected to pass and the smaller image.
    struct Case {
        const char* name;
        size_t banks;
        uint8_t type;
        bool second_logo;
        // File offset of the byte to alter. The rows hit the first and the last of the 48 logo
        // bytes, so a comparison that skips either end is caught.
        int damaged_byte;  // -1 none
        // The logo fills 0x40104 to 0x40133. A size of 0x40134 just includes it and is detected,
        // so a full 1 MiB is not required; 0x40133 cuts off its last byte and must be refused
        // without reading past the end.
        size_t truncate_to;  // 0: whole image
        bool expected;
    };
    const Case cases[] = {
        {"1MiB MBC1 with logo", 64, 0x01, true, -1, 0, true},
        {"MBC1+RAM+battery", 64, 0x03, true, -1, 0, true},
        {"one logo byte changed", 64, 0x01, true, 0x40104 + 47, 0, false},
        {"first logo byte changed", 64, 0x01, true, 0x40104, 0, false},
        {"no second logo", 64, 0x01, false, -1, 0, false},
        {"256KiB image", 16, 0x01, false, -1, 0, false},
        {"MBC2 with logo", 64, 0x05, true, -1, 0, false},
        {"MBC5 with logo", 64, 0x19, true, -1, 0, false},
        {"ends right after the logo", 64, 0x01, true, -1, 0x40134, true},
        {"ends one byte short", 64, 0x01, true, -1, 0x40133, false},
    };
    for (const Case& c : cases) {
        RomBuilder rom(c.banks);
        rom.type(c.type);
        if (c.second_logo) rom.logo_at(0x40104);
        // Must come after logo_at, which would otherwise write over the damage. Flipping one bit
        // guarantees a different value whatever the byte was.
        if (c.damaged_byte >= 0) rom.set((size_t)c.damaged_byte, rom.bytes[(size_t)c.damaged_byte] ^ 0x01);
        std::vector<uint8_t> image = c.truncate_to ? rom.build_truncated(c.truncate_to) : rom.build();
        EXPECT_EQ(gb_detect_mbc1_multicart(image.data(), image.size()), c.expected) << c.name;
        // The detector was called directly above; loading the same image checks that the context's
        // flag follows it.
        ContextPtr ctx = make_context(Model::dmg);
        EXPECT_TRUE(gb_context_load_rom(ctx.get(), image.data(), image.size()));
        EXPECT_EQ(ctx->mbc1_multicart, c.expected ? 1 : 0) << c.name;
    }
    // The size given is large enough to pass a length check, so only a test of the pointer itself
    // can return false here.
    EXPECT_FALSE(gb_detect_mbc1_multicart(nullptr, 0x100000));
}
