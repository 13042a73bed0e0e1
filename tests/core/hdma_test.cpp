// CGB HDMA: general and H-blank transfers, cancel, the end of video RAM,
// sources, and its absence outside CGB mode.
#include <gtest/gtest.h>

#include "core_fixture.h"

using namespace gbtest;

namespace {
// The LCD is off, so no H-blank comes by itself and the tests call lumo_hdma_hblank when they want
// one. The work RAM pattern starts at 1 rather than 0, so that a copied first byte differs from
// untouched video RAM.
ContextPtr hdma_machine(Model model = Model::cgb) {
    ContextPtr ctx = make_machine(model, RomBuilder(4).type(0x03).ram_size_code(0x02).build());
    lcd_off(ctx.get());
    for (int i = 0; i < 0x100; ++i) ctx->wram[i] = (uint8_t)(i + 1);
    return ctx;
}

void set_addresses(GBContext* c, uint16_t source, uint16_t dest) {
    gb_write8(c, 0xFF51, (uint8_t)(source >> 8));
    gb_write8(c, 0xFF52, (uint8_t)source);
    gb_write8(c, 0xFF53, (uint8_t)(dest >> 8));
    gb_write8(c, 0xFF54, (uint8_t)dest);
}
}  // namespace

TEST(Hdma, GeneralTransferCopiesAllBlocksWhileTheMachineRuns) {
    for (bool double_speed : {false, true}) {
        ContextPtr ctx = hdma_machine();
        GBContext* c = ctx.get();
        c->cgb_double_speed = double_speed ? 1 : 0;
        set_addresses(c, 0xC000, 0x8000);
        // The divider counter serves as the clock here. Casting the difference to 16 bits keeps it
        // right even if the counter wraps during the copy.
        const uint16_t div = c->div_counter;
        // The low seven bits hold the number of 16-byte blocks less one, so 0x01 copies 32 bytes.
        // The write returns only when the copy is done, after 32 cycles per block at normal speed
        // and 64 at double speed.
        gb_write8(c, 0xFF55, 0x01);
        EXPECT_EQ((uint16_t)(c->div_counter - div), double_speed ? 128 : 64);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(c->vram[i], (uint8_t)(i + 1)) << i;
        EXPECT_EQ(c->vram[32], 0x00);
        EXPECT_EQ(gb_read8(c, 0xFF55), 0xFF);
        EXPECT_EQ(c->hdma.active, 0);
        // The address registers show where the copy stopped.
        EXPECT_EQ(c->io[0x51], 0xC0);
        EXPECT_EQ(c->io[0x52], 0x20);
        // The destination has reached 0x8020, but its high register shows only the offset within
        // video RAM, hence 0x00 and not 0x80.
        EXPECT_EQ(c->io[0x53], 0x00);
        EXPECT_EQ(c->io[0x54], 0x20);
    }
}

TEST(Hdma, HblankTransferCopiesOneBlockPerHblank) {
    ContextPtr ctx = hdma_machine();
    GBContext* c = ctx.get();
    set_addresses(c, 0xC000, 0x8100);
    const uint32_t start = c->cycles;
    // Bit 7 selects the H-blank kind: the write only arms two blocks, with no copy and no time
    // spent. Reading back gives the blocks left less one with bit 7 clear, here 0x01.
    gb_write8(c, 0xFF55, 0x81);
    EXPECT_EQ(c->cycles, start);
    EXPECT_EQ(c->vram[0x100], 0x00);
    EXPECT_EQ(gb_read8(c, 0xFF55), 0x01);
    lumo_hdma_hblank(c);
    EXPECT_EQ(c->vram[0x100], 0x01);
    EXPECT_EQ(c->vram[0x10F], 0x10);
    EXPECT_EQ(c->vram[0x110], 0x00);
    EXPECT_EQ(gb_read8(c, 0xFF55), 0x00);
    EXPECT_EQ(c->hdma_stall_cycles, 32);
    lumo_hdma_hblank(c);  // the stall is owed but the block is done: next H-blank copies
    EXPECT_EQ(c->vram[0x110], 0x11);
    EXPECT_EQ(gb_read8(c, 0xFF55), 0xFF);
    EXPECT_EQ(c->hdma.hblank_mode, 0);
    // The time owed for the blocks is charged by now at the latest: two blocks of 32 cycles make
    // 64.
    gb_sync(c);
    EXPECT_EQ(c->cycles - start, 64u);
}

TEST(Hdma, WritingBit7ClearCancelsAnHblankTransfer) {
    ContextPtr ctx = hdma_machine();
    GBContext* c = ctx.get();
    set_addresses(c, 0xC000, 0x8000);
    gb_write8(c, 0xFF55, 0x83);
    lumo_hdma_hblank(c);
    EXPECT_EQ(gb_read8(c, 0xFF55), 0x02);
    // With an H-blank transfer under way, this write stops it instead of starting a general copy.
    // Three blocks are left, so the register reads 0x80 | (3 - 1) = 0x82, where bit 7 now means
    // inactive.
    gb_write8(c, 0xFF55, 0x00);
    EXPECT_EQ(gb_read8(c, 0xFF55), 0x82);
    EXPECT_EQ(c->hdma.blocks_remaining, 3);
    lumo_hdma_hblank(c);
    // A further block, from either kind of transfer, would have put 0x11 here.
    EXPECT_EQ(c->vram[0x10], 0x00);
}

TEST(Hdma, TransferEndsAtTheEndOfVideoRam) {
    for (uint8_t mode : {0x00, 0x80}) {
        ContextPtr ctx = hdma_machine();
        GBContext* c = ctx.get();
        // Only one block fits between 0x9FF0 and 0x9FFF. Four are asked for, and the transfer must
        // count as complete after the first, in H-blank mode after a single H-blank.
        set_addresses(c, 0xC000, 0x9FF0);
        gb_write8(c, 0xFF55, (uint8_t)(mode | 0x03));
        if (mode) lumo_hdma_hblank(c);
        EXPECT_EQ(c->vram[0x1FF0], 0x01);
        EXPECT_EQ(c->vram[0x1FFF], 0x10);
        EXPECT_EQ(gb_read8(c, 0xFF55), 0xFF) << (int)mode;
        EXPECT_EQ(c->hdma.blocks_remaining, 0);
        EXPECT_EQ(c->vram[0x0000], 0x00);  // nothing wrapped around
    }
}

TEST(Hdma, SourcesAndDestinationBank) {
    ContextPtr ctx = hdma_machine();
    GBContext* c = ctx.get();
    // Cartridge RAM disabled: the copy reads 0xFF.
    set_addresses(c, 0xA000, 0x8000);
    gb_write8(c, 0xFF55, 0x00);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(c->vram[i], 0xFF);
    // The low nibbles of the addresses are ignored; the copy goes to the
    // video RAM bank now selected.
    gb_write8(c, 0xFF4F, 0x01);
    // The source drops to 0xC000. The destination keeps only bits 4 to 12, so 0xE04F becomes
    // offset 0x0040, and with bank 1 selected that is flat index 0x2040.
    set_addresses(c, 0xC00F, 0xE04F);
    gb_write8(c, 0xFF55, 0x00);
    EXPECT_EQ(c->vram[0x2040], 0x01);
    EXPECT_EQ(c->vram[0x0040], 0x00);
}

// An H-blank met while halted or stopped copies nothing, yet the armed block is not used up: the
// first H-blank after both flags clear still copies it.
TEST(Hdma, NoBlockWhileHaltedOrStopped) {
    ContextPtr ctx = hdma_machine();
    GBContext* c = ctx.get();
    set_addresses(c, 0xC000, 0x8000);
    gb_write8(c, 0xFF55, 0x81);
    c->halted = 1;
    lumo_hdma_hblank(c);
    EXPECT_EQ(c->vram[0], 0x00);
    c->halted = 0;
    c->stop_mode_active = 1;
    lumo_hdma_hblank(c);
    EXPECT_EQ(c->vram[0], 0x00);
    c->stop_mode_active = 0;
    lumo_hdma_hblank(c);
    EXPECT_EQ(c->vram[0], 0x01);
}

TEST(Hdma, AbsentOutsideCgbMode) {
    for (Model model : {Model::dmg, Model::cgb_compat}) {
        ContextPtr ctx = hdma_machine(model);
        GBContext* c = ctx.get();
        c->io[0x51] = 0xC0;
        c->io[0x52] = 0x00;
        c->io[0x53] = 0x00;
        c->io[0x54] = 0x00;
        const uint32_t start = c->cycles;
        gb_write8(c, 0xFF55, 0x01);
        EXPECT_EQ(c->cycles, start);
        EXPECT_EQ(c->vram[0], 0x00);
        EXPECT_EQ(gb_read8(c, 0xFF55), 0xFF);
        // Sets up a pending H-blank block by hand, because the register write cannot arm one in
        // these modes. A copy would put 0x01 in the first byte of video RAM.
        c->hdma.hblank_mode = 1;
        c->hdma.blocks_remaining = 1;
        lumo_hdma_hblank(c);
        EXPECT_EQ(c->vram[0], 0x00) << model_name(model);
    }
}
