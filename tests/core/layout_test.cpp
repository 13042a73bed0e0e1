// Layouts that are file formats: the configuration and the picture-unit
// record are stored byte for byte in savestates.
#include <gtest/gtest.h>

#include <cstring>

#include "apu/apu.h"
#include "core/gb.h"
#include "ppu/ppu.h"

// Distinct byte values reveal both offset and byte order: the clock value starts at offset 24 with
// its lowest byte, 0x08, and ends at 31 with its highest, 0x01.
TEST(Layout, ConfigurationFieldsSitAtTheirFileOffsets) {
    GBConfig config;
    std::memset(&config, 0, sizeof(config));
    config.model = 1;
    config.reserved_word = 100;
    config.rtc_unix_time = 0x0102030405060708ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&config);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[12], 100);
    EXPECT_EQ(bytes[24], 0x08);
    EXPECT_EQ(bytes[31], 0x01);
    EXPECT_EQ(sizeof(GBConfig), 256u);
}

// Checks the overlay both ways, bytes to pair and pair to bytes; B, D and H are the high halves.
TEST(Layout, RegisterPairsAreLittleEndianViewsOfTheByteRegisters) {
    GBContext ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.b = 0x12;
    ctx.c = 0x34;
    ctx.h = 0xAB;
    ctx.l = 0xCD;
    EXPECT_EQ(ctx.bc, 0x1234);
    EXPECT_EQ(ctx.hl, 0xABCD);
    ctx.de = 0xBEEF;
    EXPECT_EQ(ctx.d, 0xBE);
    EXPECT_EQ(ctx.e, 0xEF);
}

// A size check catches added or removed fields, but not two fields of equal size that change
// places.
TEST(Layout, UnitRecordsHaveTheirStoredSizes) {
    EXPECT_EQ(sizeof(GBPpu), 161520u);
    EXPECT_EQ(sizeof(GBApu), 192u);
}
