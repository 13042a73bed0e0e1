// The start-up routine, with a linked image of this test's own: 256 KiB,
// cartridge type 06 (MBC2 with battery) and a few marked bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "generated/generated.h"

#define GB_Z16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
#define GB_Z64 GB_Z16, GB_Z16, GB_Z16, GB_Z16
#define GB_Z256 GB_Z64, GB_Z64, GB_Z64, GB_Z64

// 0000: JP 0150 marker bytes; 0147: the cartridge type; the rest zero.
extern const uint8_t rom_data[0x40000] = {0xC3, 0x50, 0x01, GB_Z256, GB_Z64, 0, 0, 0, 0, 0x06};
extern const uint64_t rom_size = sizeof rom_data;

namespace {

static_assert(0x147 == 3 + 256 + 64 + 4, "the type byte sits at 0147");

GBContext* new_context() {
    GBConfig config{};
    return gb_context_create(&config);
}

TEST(CartridgeInit, LoadsTheLinkedImageSetsTheControllerAndResets) {
    GBContext* ctx = new_context();
    Mossvale__USA__init(ctx);
    EXPECT_EQ(ctx->mbc_type, 0x06);
    EXPECT_EQ(ctx->rom_length, 0x40000u);
    EXPECT_EQ(ctx->pc, 0x0100);
    ASSERT_NE(ctx->rom, nullptr);
    EXPECT_NE(ctx->rom, rom_data);  // a copy
    EXPECT_EQ(std::memcmp(ctx->rom, rom_data, sizeof rom_data), 0);
    EXPECT_EQ(gb_read8(ctx, 0x0000), 0xC3);
    gb_context_destroy(ctx);
}

TEST(CartridgeInit, ASecondCallReplacesTheCopyAndResetsAgain) {
    GBContext* ctx = new_context();
    Mossvale__USA__init(ctx);
    const uint16_t sp = ctx->sp;
    const uint8_t a = ctx->a;

    ctx->pc = 0x1234;
    ctx->sp = 0xC000;
    ctx->a = (uint8_t)(a + 1);
    ctx->rom[0] = 0x00;  // the copy, not the linked image
    ctx->mbc_type = 0x01;

    Mossvale__USA__init(ctx);
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->sp, sp);
    EXPECT_EQ(ctx->a, a);
    EXPECT_EQ(ctx->mbc_type, 0x06);
    EXPECT_EQ(ctx->rom[0], 0xC3);
    gb_context_destroy(ctx);
}

}  // namespace
