// A well-behaved cartridge never writes video RAM or OAM while the picture
// unit holds them: every write of Mossvale's frame packet must fit the VBlank
// period. The bus reports each refused write to lumo_log_vram_write or
// lumo_log_oam_write ("mode-blocked"); this test links wrappers that count
// them while the scripted game runs from the title with its swaying lake
// through every area (the background streamed as the camera moves, the
// status bar, the water's pixels) to the ending, and while the journal opens
// and closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "cartridge_bench.h"

namespace {
int g_refused_vram = 0, g_refused_oam = 0, g_vram_writes = 0;
}

// The wrapped functions (C++ names, so the wrappers carry the mangled ones).
extern "C" {
void __real__Z19lumo_log_vram_writeP9GBContextthbPKc(GBContext*, uint16_t, uint8_t, bool, const char*);
void __real__Z18lumo_log_oam_writeP9GBContextthbPKc(GBContext*, uint16_t, uint8_t, bool, const char*);

void __wrap__Z19lumo_log_vram_writeP9GBContextthbPKc(GBContext* ctx, uint16_t addr, uint8_t value, bool accepted,
                                                      const char* reason) {
    ++g_vram_writes;
    if (!accepted) {
        ++g_refused_vram;
        std::fprintf(stderr, "refused: video RAM %04X = %02X, pc %04X, bank %d, line %d\n", addr, value, ctx->pc,
                     ctx->rom_bank, ctx->io[0x44]);
    }
    __real__Z19lumo_log_vram_writeP9GBContextthbPKc(ctx, addr, value, accepted, reason);
}
void __wrap__Z18lumo_log_oam_writeP9GBContextthbPKc(GBContext* ctx, uint16_t addr, uint8_t value, bool accepted,
                                                     const char* reason) {
    if (!accepted) {
        ++g_refused_oam;
        std::fprintf(stderr, "refused: OAM %04X = %02X, pc %04X, bank %d, line %d\n", addr, value, ctx->pc,
                     ctx->rom_bank, ctx->io[0x44]);
    }
    __real__Z18lumo_log_oam_writeP9GBContextthbPKc(ctx, addr, value, accepted, reason);
}
}

namespace {

TEST(VideoTiming, TheGameWritesVideoRamAndOamOnlyWhenTheyAreFree) {
    CartridgeSymbols symbols;
    ASSERT_TRUE(symbols.load(mossvale_map_path()));
    std::ifstream in(MOSSVALE_PLAYTHROUGH);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    {
        CartridgeBench bench(symbols);
        bench.play(script, 6800);
        EXPECT_EQ(bench.read8("_game_won"), 1);
    }
    {
        CartridgeBench bench(symbols);
        bench.play(script, 600);
        bench.press(kStart, 2);  // the journal, opened and closed
        bench.run_frames(40);
        bench.press(kStart, 2);
        bench.run_frames(20);
    }
    EXPECT_GT(g_vram_writes, 50000) << "the game ran and drew";
    EXPECT_EQ(g_refused_vram, 0);
    EXPECT_EQ(g_refused_oam, 0);
}

}  // namespace
