// OAM DMA: start delay, one byte every 4 cycles, restarts, sources; and the
// DMA engines' view of memory.
#include <gtest/gtest.h>

#include "core_fixture.h"

using namespace gbtest;

namespace {
// The LCD goes off once the image is loaded and reset, so the ticks counted in these tests move
// the DMA while the picture unit stays still.
ContextPtr dma_machine(Model model, const std::vector<uint8_t>& image = RomBuilder(4).build()) {
    ContextPtr ctx = make_machine(model, image);
    lcd_off(ctx.get());
    return ctx;
}

// Fills the 160 bytes one transfer reads, straight into work RAM and past the bus. The index is
// flat: 0xC100 becomes 0x100 and 0xDE00 becomes 0x1E00, so a base from 0xD000 up is seen on the
// bus only while work RAM bank 1 is mapped. XOR with the salt makes each byte in the page differ,
// which exposes a shifted copy as well as a wrong page.
void fill_page(GBContext* ctx, uint16_t base, uint8_t salt) {
    for (int i = 0; i < 0xA0; ++i) ctx->wram[base - 0xC000 + i] = (uint8_t)(i ^ salt);
}
}  // namespace

TEST(OamDma, FirstByteAfter12CyclesLastAfter648) {
    ContextPtr ctx = dma_machine(Model::dmg);
    GBContext* c = ctx.get();
    fill_page(c, 0xC100, 0x5A);
    gb_write8(c, 0xFF46, 0xC1);
    for (int cycle = 1; cycle <= 648; ++cycle) {
        gb_tick(c, 1);
        // Eight cycles of delay, then one byte per four cycles: cycle 12 gives (12 - 8) / 4 = 1
        // and cycle 648 gives 640 / 4 = 160. The separate case below 12 keeps the early, negative
        // differences out of the division.
        const int copied = cycle < 12 ? 0 : (cycle - 8) / 4;
        ASSERT_EQ(c->dma.progress, copied) << "cycle " << cycle;
        if (cycle == 12) {
            EXPECT_EQ(c->oam[0], 0x5A);
        }
    }
    EXPECT_EQ(c->dma.active, 0);
    EXPECT_EQ(c->dma.start_pending, 0);
    for (int i = 0; i < 0xA0; ++i) ASSERT_EQ(c->oam[i], (uint8_t)(i ^ 0x5A)) << i;
}

TEST(OamDma, LargeTicksCopyTheSameBytes) {
    ContextPtr ctx = dma_machine(Model::dmg);
    GBContext* c = ctx.get();
    fill_page(c, 0xC100, 0x33);
    gb_write8(c, 0xFF46, 0xC1);
    // Seven cycles stop one short of the end of the delay, so the next tick has to finish the
    // delay and copy bytes within a single call.
    gb_tick(c, 7);
    EXPECT_EQ(c->dma.start_pending, 1);
    gb_tick(c, 106);  // 113 cycles: 26 bytes
    EXPECT_EQ(c->dma.progress, 26);
    // Far more than the 535 cycles still needed; the surplus must not copy beyond the 160th byte.
    gb_tick(c, 1000);
    EXPECT_EQ(c->dma.active, 0);
    for (int i = 0; i < 0xA0; ++i) ASSERT_EQ(c->oam[i], (uint8_t)(i ^ 0x33));
}

TEST(OamDma, RestartLetsTheOldTransferRunThroughTheDelay) {
    ContextPtr ctx = dma_machine(Model::dmg);
    GBContext* c = ctx.get();
    fill_page(c, 0xC100, 0x11);
    fill_page(c, 0xC200, 0x22);
    gb_write8(c, 0xFF46, 0xC1);
    gb_tick(c, 100);  // 23 bytes from C1
    ASSERT_EQ(c->dma.progress, 23);
    gb_write8(c, 0xFF46, 0xC2);
    // A restart has the same 8-cycle delay as a first start. Bytes 23 and 24 still come from the
    // old page, then progress falls back to 0 and the new source takes over, so byte 25 stays
    // untouched.
    gb_tick(c, 8);  // the old transfer copies two more bytes
    EXPECT_EQ(c->dma.progress, 0);
    EXPECT_EQ(c->dma.active_source_high, 0xC2);
    EXPECT_EQ(c->oam[23], 23 ^ 0x11);
    EXPECT_EQ(c->oam[24], 24 ^ 0x11);
    EXPECT_EQ(c->oam[25], 0x00);
    gb_tick(c, 4);
    EXPECT_EQ(c->oam[0], 0x22);
    // The remaining 159 bytes need 636 cycles; the new transfer overwrites everything the old one
    // left.
    gb_tick(c, 640);
    for (int i = 0; i < 0xA0; ++i) ASSERT_EQ(c->oam[i], (uint8_t)(i ^ 0x22));
}

TEST(OamDma, EchoPagesFoldOnDmgAndReadFFOnCgb) {
    for (Model model : {Model::dmg, Model::cgb, Model::cgb_compat}) {
        ContextPtr ctx = dma_machine(model);
        GBContext* c = ctx.get();
        // Page 0xFE folds down by 0x2000 to 0xDE, so the DMG case must find this pattern.
        fill_page(c, 0xDE00, 0x44);
        gb_write8(c, 0xFF46, 0xFE);
        gb_tick(c, 648);
        const bool cgb = model != Model::dmg;
        for (int i = 0; i < 0xA0; ++i) {
            ASSERT_EQ(c->oam[i], cgb ? 0xFF : (uint8_t)(i ^ 0x44)) << model_name(model) << " " << i;
        }
    }
}

TEST(OamDma, SourcesFollowTheBanksNowMapped) {
    RomBuilder rom(4);
    rom.code(2, 0x4000, {0xA1, 0xA2});
    ContextPtr ctx = dma_machine(Model::cgb, rom.type(0x19).build());
    GBContext* c = ctx.get();
    gb_write8(c, 0x2000, 0x02);
    gb_write8(c, 0xFF46, 0x40);
    // (16 - 8) / 4 = 2 bytes, just enough to see both bytes placed in ROM bank 2.
    gb_tick(c, 16);
    EXPECT_EQ(c->oam[0], 0xA1);
    EXPECT_EQ(c->oam[1], 0xA2);

    // Video RAM is one flat array, so index 0x2000 is the first byte of bank 1, which the bus
    // shows at 0x8000 after the 0xFF4F write.
    c->vram[0x2000] = 0xB1;
    gb_write8(c, 0xFF4F, 0x01);
    // Lets the first transfer finish (716 cycles in total against 648), so that the next write to
    // 0xFF46 is a fresh start and byte 0 is due after 12 cycles.
    gb_tick(c, 700);
    gb_write8(c, 0xFF46, 0x80);
    gb_tick(c, 12);
    EXPECT_EQ(c->oam[0], 0xB1);
}

TEST(DmaSource, ReadsMemoryWithoutLocksOrConflicts) {
    ContextPtr ctx = dma_machine(Model::cgb, RomBuilder(4).type(0x06).build());  // MBC2
    GBContext* c = ctx.get();
    c->wram[0x0010] = 0x01;
    // Flat index of bank 5, offset 0x10: it appears at 0xD010 and its echo 0xF010 once 0xFF70
    // selects bank 5.
    c->wram[0x5010] = 0x02;
    c->vram[0x0010] = 0x03;
    c->eram[0x0010] = 0xF4;  // raw byte, no half-byte masking
    gb_write8(c, 0xFF70, 0x05);
    set_ppu_mode(c, 3, 3, 3);  // locks play no part
    c->dma.active = 1;         // nor do conflicts
    EXPECT_EQ(gb_direct_read_dma_source(c, 0x0000), 0x00);
    EXPECT_EQ(gb_direct_read_dma_source(c, 0x4000), 0x01);
    EXPECT_EQ(gb_direct_read_dma_source(c, 0x8010), 0x03);
    EXPECT_EQ(gb_direct_read_dma_source(c, 0xA010), 0xFF);  // RAM disabled
    c->ram_enabled = 1;
    EXPECT_EQ(gb_direct_read_dma_source(c, 0xA010), 0xF4);
    EXPECT_EQ(gb_direct_read_dma_source(c, 0xA210), 0xFF);  // past the 512 bytes: no mirror here
    EXPECT_EQ(gb_direct_read_dma_source(c, 0xC010), 0x01);
    EXPECT_EQ(gb_direct_read_dma_source(c, 0xD010), 0x02);
    EXPECT_EQ(gb_direct_read_dma_source(c, 0xE010), 0x01);
    EXPECT_EQ(gb_direct_read_dma_source(c, 0xF010), 0x02);
    EXPECT_EQ(gb_direct_read_dma_source(c, 0xFE00), 0xFF);
    EXPECT_EQ(gb_direct_read_dma_source(c, 0xFF80), 0xFF);
    c->dma.active = 0;
}
