// The memory bus: the map, the I/O page under its model gates, the picture
// unit's locks and the OAM-DMA bus conflicts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core_fixture.h"

using namespace gbtest;

// Drives the memory bus of a fresh emulated machine through its 8-bit and 16-bit entry points and
// compares the results with the arrays and fields of the context. The cases seed state either
// through bus writes or by setting context fields directly, then look at the raw arrays, because a
// bus read can itself be masked or blocked. They move from the plain address map to the I/O
// registers, then to the picture unit's locks and the OAM-DMA conflicts. The last test runs the
// inline accessors against the bus functions on two identically prepared machines.
TEST(MemoryMap, WorkRamEchoAndHighRam) {
    ContextPtr ctx = make_context(Model::dmg);
    GBContext* c = ctx.get();
    gb_write8(c, 0xC123, 0x11);
    EXPECT_EQ(gb_read8(c, 0xE123), 0x11);
    // Echo addresses sit 0x2000 above their target, so FDFF means DDFF. Bank 1 starts at offset
    // 0x1000 of the array and DDFF lies 0xDFF into it, which gives index 0x1DFF.
    gb_write8(c, 0xFDFF, 0x22);  // echo of DDFF, work RAM bank 1
    EXPECT_EQ(c->wram[0x1DFF], 0x22);
    EXPECT_EQ(gb_read8(c, 0xDDFF), 0x22);
    gb_write8(c, 0xFE00, 0x33);  // OAM, not echo
    EXPECT_EQ(c->oam[0], 0x33);
    // If the echo ran one byte too far, FE00 would land on DE00, index 0x1E00, so this zero pins
    // the upper end of the echo area.
    EXPECT_EQ(c->wram[0x1E00], 0x00);
    gb_write8(c, 0xFF80, 0x44);
    gb_write8(c, 0xFFFE, 0x55);
    EXPECT_EQ(c->hram[0], 0x44);
    EXPECT_EQ(c->hram[0x7E], 0x55);
    gb_write8(c, 0xFFFF, 0xFF);
    EXPECT_EQ(c->io[GB_IO_IE], 0xFF);  // all 8 bits
    EXPECT_EQ(gb_read8(c, 0xFFFF), 0xFF);
}

TEST(MemoryMap, UnusableAreaReadsFFAndDropsWritesInEveryMode) {
    ContextPtr ctx = make_context(Model::dmg);
    for (uint8_t mode : {0, 1, 2, 3}) {
        // All three mode copies get the same value here; the lock tests below set them apart.
        set_ppu_mode(ctx.get(), mode, mode, mode);
        for (uint16_t addr : {0xFEA0, 0xFEC5, 0xFEFF}) {
            gb_write8(ctx.get(), addr, 0x12);
            EXPECT_EQ(gb_read8(ctx.get(), addr), 0xFF) << "mode " << (int)mode;
        }
    }
    // FEA0 is the first address past the 160 bytes of OAM. A dropped write must not spill into OAM
    // through a wrapped index, nor into the high RAM that follows the I/O page.
    for (size_t i = 0; i < GB_OAM_SIZE; ++i) EXPECT_EQ(ctx->oam[i], 0);
    EXPECT_EQ(ctx->hram[0], 0);
}

TEST(MemoryMap, SixteenBitAccessesAreLowByteFirstAndWrap) {
    // The byte at 0000 is planted so that a 16-bit read which wraps past FFFF has a known high
    // half.
    ContextPtr ctx = make_machine(Model::dmg, RomBuilder(2).code(0x0000, {0xAB}).build());
    GBContext* c = ctx.get();
    gb_write16(c, 0xC000, 0x1234);
    EXPECT_EQ(c->wram[0], 0x34);
    EXPECT_EQ(c->wram[1], 0x12);
    EXPECT_EQ(gb_read16(c, 0xC000), 0x1234);
    c->io[GB_IO_IE] = 0x1F;
    EXPECT_EQ(gb_read16(c, 0xFFFF), 0xAB1F);  // IE, then 0000
    // The low byte 0x02 goes to FFFF first in address order, and the high byte 0x01 wraps to 0000,
    // so IE must hold the low half.
    gb_write16(c, 0xFFFF, 0x0102);
    EXPECT_EQ(c->io[GB_IO_IE], 0x02);
}

TEST(MemoryMap, CgbBanksForWorkAndVideoRam) {
    ContextPtr ctx = make_context(Model::cgb);
    GBContext* c = ctx.get();
    // With the display on, the picture unit's mode could block the video RAM accesses further
    // down.
    lcd_off(c);
    gb_write8(c, 0xFF70, 0x03);
    gb_write8(c, 0xD010, 0x77);
    // Banks are 0x1000 bytes apart in the array, so bank 3 plus offset 0x010 is index 0x3010.
    EXPECT_EQ(c->wram[0x3010], 0x77);
    EXPECT_EQ(gb_read8(c, 0xF010), 0x77);  // echo follows the bank
    // The five unused upper bits read as ones: 0xF8 | 3 = 0xFB.
    EXPECT_EQ(gb_read8(c, 0xFF70), 0xFB);
    gb_write8(c, 0xFF70, 0x00);
    // Bank 0 cannot be mapped at D000, so a zero selects bank 1. The register then reads back the
    // bank in use, 0xF8 | 1 = 0xF9, and not the zero that was written.
    EXPECT_EQ(c->wram_bank, 1);
    EXPECT_EQ(gb_read8(c, 0xFF70), 0xF9);
    gb_write8(c, 0xFF70, 0x0F);
    // Just the low three bits count: 0x0F & 7 = 7.
    EXPECT_EQ(c->wram_bank, 7);

    gb_write8(c, 0xFF4F, 0x01);
    gb_write8(c, 0x8000, 0x5A);
    // Video RAM bank 1 begins at index 0x2000, one 8 KiB bank into the array.
    EXPECT_EQ(c->vram[0x2000], 0x5A);
    EXPECT_EQ(gb_read8(c, 0xFF4F), 0xFF);
    // Bit 0 alone selects the bank, so 0xFE means bank 0. The following read returns 0 because the
    // earlier 0x5A went to bank 1.
    gb_write8(c, 0xFF4F, 0xFE);
    EXPECT_EQ(gb_read8(c, 0xFF4F), 0xFE);
    EXPECT_EQ(gb_read8(c, 0x8000), 0x00);
}

TEST(MemoryMap, DmgIgnoresTheBankRegisters) {
    ContextPtr ctx = make_context(Model::dmg);
    GBContext* c = ctx.get();
    lcd_off(c);
    gb_write8(c, 0xFF70, 0x03);
    gb_write8(c, 0xFF4F, 0x01);
    // Both selections keep their starting values, since the registers are closed on this model and
    // read as 0xFF.
    EXPECT_EQ(c->wram_bank, 1);
    EXPECT_EQ(c->vram_bank, 0);
    EXPECT_EQ(gb_read8(c, 0xFF70), 0xFF);
    EXPECT_EQ(gb_read8(c, 0xFF4F), 0xFF);
}

// ---------------------------------------------------------------------------
// I/O page
// ---------------------------------------------------------------------------

TEST(IoPage, JoypadRegisterCombinesTheSelectedGroups) {
    SwitchGuard guard;
    struct Case {
        uint8_t p1, dpad, buttons, expected;
    };
    // Lines are active low, for selection as well as for keys: bit 4 clear picks the d-pad, bit 5
    // clear the buttons. The result is 0xC0, the two select bits, and the low nibble of the chosen
    // group. For 0x20 with d-pad 0xFE that is 0xC0 | 0x20 | 0x0E = 0xEE. With both groups selected
    // the nibbles are ANDed, 0xE & 0xD = 0xC, so a key pressed in either group shows as 0.
    const Case cases[] = {
        {0x30, 0x00, 0x00, 0xFF},  // nothing selected
        {0x20, 0xFE, 0x00, 0xEE},  // d-pad: right pressed
        {0x10, 0x00, 0xF7, 0xD7},  // buttons: start pressed
        {0x00, 0xFE, 0xFD, 0xCC},  // both groups
        {0xFF, 0x00, 0x00, 0xFF},
        {0x20, 0xFF, 0xFF, 0xEF},
    };
    ContextPtr ctx = make_context(Model::dmg);
    for (const Case& c : cases) {
        g_joypad_dpad = c.dpad;
        g_joypad_buttons = c.buttons;
        gb_write8(ctx.get(), 0xFF00, c.p1);
        EXPECT_EQ(ctx->io[GB_IO_P1], c.p1);  // all 8 bits stored
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), c.expected) << std::hex << (int)c.p1;
    }
    // A context carrying its own joypad bytes reads those instead.
    uint8_t own[2] = {0xFB, 0xFF};
    // The global d-pad is released first, so a read that still used it would give 0xEF. The
    // context's own first byte, 0xFB, gives 0xC0 | 0x20 | 0x0B = 0xEB.
    g_joypad_dpad = 0xFF;
    ctx->joypad_state = own;
    gb_write8(ctx.get(), 0xFF00, 0x20);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), 0xEB);
    // The array lives on this stack frame and is destroyed before the context, which was declared
    // earlier, so the pointer must not outlast it.
    ctx->joypad_state = nullptr;
}

TEST(IoPage, InterruptFlagsAndSerialControlBits) {
    ContextPtr dmg = make_context(Model::dmg);
    gb_write8(dmg.get(), 0xFF0F, 0xFF);
    // Five interrupt bits are kept in storage, and the other three are added as ones on reading:
    // 0x04 reads as 0xE4.
    EXPECT_EQ(dmg->io[GB_IO_IF], 0x1F);
    EXPECT_EQ(gb_read8(dmg.get(), 0xFF0F), 0xFF);
    gb_write8(dmg.get(), 0xFF0F, 0x04);
    EXPECT_EQ(gb_read8(dmg.get(), 0xFF0F), 0xE4);

    struct Case {
        Model model;
        // Despite its name, stored is compared with what a bus read returns, unused bits included.
        uint8_t value, stored;
    };
    // The unused bits that read as ones differ by hardware. DMG fills in 0x7E, so 0x00 reads 0x7E.
    // CGB hardware fills in 0x7C because bit 1 is real there, so 0x01 reads 0x7D. Compatibility
    // mode follows the hardware and also uses 0x7C.
    const Case cases[] = {
        {Model::dmg, 0x81, 0xFF}, {Model::dmg, 0x00, 0x7E}, {Model::cgb, 0x01, 0x7D},
        {Model::cgb, 0x83, 0xFF}, {Model::cgb_compat, 0x00, 0x7C},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = make_context(c.model);
        gb_write8(ctx.get(), 0xFF02, c.value);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF02), c.stored) << model_name(c.model) << " " << (int)c.value;
    }
}

// The CGB registers behind their gates: CGB mode, or CGB hardware whatever
// the compatibility mode. A closed gate reads 0xFF and ignores writes.
TEST(IoPage, CgbRegistersBehindTheirGates) {
    struct Case {
        uint16_t addr;
        uint8_t value;
        int dmg, cgb, compat;  // value read back after the write
    };
    // FF72, FF73 and FF75 depend on the hardware and so answer in compatibility mode too, while
    // the other rows are closed there. Several registers keep only part of the byte: FF52 and FF54
    // drop the low nibble (0x34 becomes 0x30), FF53 drops the top three bits (0xE5 becomes 0x05),
    // and FF75 keeps bits 4 to 6, with the rest reading as ones, so 0x00 reads 0x8F.
    const Case cases[] = {
        {0xFF4D, 0x01, 0xFF, 0x7F, 0xFF}, {0xFF4D, 0xFE, 0xFF, 0x7E, 0xFF},
        {0xFF4F, 0x01, 0xFF, 0xFF, 0xFF}, {0xFF4F, 0x00, 0xFF, 0xFE, 0xFF},
        {0xFF51, 0x12, 0xFF, 0x12, 0xFF}, {0xFF52, 0x34, 0xFF, 0x30, 0xFF},
        {0xFF53, 0xE5, 0xFF, 0x05, 0xFF}, {0xFF54, 0x3C, 0xFF, 0x30, 0xFF},
        {0xFF56, 0x01, 0xFF, 0x3E, 0xFF}, {0xFF6C, 0x01, 0xFF, 0xFF, 0xFF},
        {0xFF6C, 0x00, 0xFF, 0xFE, 0xFF}, {0xFF70, 0x00, 0xFF, 0xF9, 0xFF},
        {0xFF70, 0x05, 0xFF, 0xFD, 0xFF}, {0xFF72, 0x5A, 0xFF, 0x5A, 0x5A},
        {0xFF73, 0xA5, 0xFF, 0xA5, 0xA5}, {0xFF74, 0x5A, 0xFF, 0x5A, 0xFF},
        {0xFF75, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF75, 0x00, 0xFF, 0x8F, 0x8F},
    };
    for (const Case& c : cases) {
        for (Model model : {Model::dmg, Model::cgb, Model::cgb_compat}) {
            // A new machine for each model and row keeps one row's write from leaking into the
            // next, which matters because several rows hit the same address.
            ContextPtr ctx = make_context(model);
            const uint8_t before = ctx->io[c.addr - 0xFF00];
            gb_write8(ctx.get(), c.addr, c.value);
            const int expected = model == Model::dmg ? c.dmg : model == Model::cgb ? c.cgb : c.compat;
            EXPECT_EQ(gb_read8(ctx.get(), c.addr), expected)
                << model_name(model) << " " << std::hex << c.addr << " <- " << (int)c.value;
            // A closed gate hides whatever lies beneath it, so a read of 0xFF does not prove that
            // the write was dropped. On DMG the raw I/O byte is therefore compared with its value
            // from before the write.
            if (expected == 0xFF && model == Model::dmg) {
                EXPECT_EQ(ctx->io[c.addr - 0xFF00], before) << "write ignored at " << std::hex << c.addr;
            }
        }
    }
}

TEST(IoPage, KeyOneShowsTheCurrentSpeed) {
    ContextPtr ctx = make_context(Model::cgb);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4D), 0x7E);
    ctx->cgb_double_speed = 1;
    // Bit 7 is composed on reading from the speed flag, and bit 0 is the armed switch: 0x7E | 0x80
    // = 0xFE, and 0xFF once the switch is armed.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4D), 0xFE);
    gb_write8(ctx.get(), 0xFF4D, 0x01);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4D), 0xFF);
    // Storage holds the switch bit alone; neither the speed bit nor the filler bits may be kept in
    // it.
    EXPECT_EQ(ctx->io[GB_IO_KEY1], 0x01);
}

TEST(IoPage, HdmaAddressRegistersFeedTheTransferAddresses) {
    ContextPtr ctx = make_context(Model::cgb);
    GBContext* c = ctx.get();
    gb_write8(c, 0xFF51, 0xC1);
    gb_write8(c, 0xFF52, 0x2F);
    gb_write8(c, 0xFF53, 0xFF);
    gb_write8(c, 0xFF54, 0x7A);
    // The low nibble of each low byte is dropped, since transfers move 16-byte blocks: 0xC1 and
    // 0x2F give C120.
    EXPECT_EQ(c->hdma.source, 0xC120);
    // The destination is forced into video RAM. The high byte 0xFF keeps five bits, 0x1F, and
    // gains 0x80 to become 0x9F; the low byte 0x7A becomes 0x70.
    EXPECT_EQ(c->hdma.dest, 0x9F70);
    // Rewriting just the high halves must leave the low halves from the earlier writes in place,
    // 0x20 for the source and 0x70 for the destination.
    gb_write8(c, 0xFF51, 0x40);
    gb_write8(c, 0xFF53, 0x01);
    EXPECT_EQ(c->hdma.source, 0x4020);
    EXPECT_EQ(c->hdma.dest, 0x8170);
}

TEST(IoPage, SoundPcmRegistersOnCgbHardwareOnly) {
    // Without audio these registers still exist on CGB hardware and read as silence, 0x00, whereas
    // on DMG they are unmapped and read 0xFF.
    ContextPtr silent = make_context(Model::cgb, /*audio=*/false);
    EXPECT_EQ(gb_read8(silent.get(), 0xFF76), 0x00);
    EXPECT_EQ(gb_read8(silent.get(), 0xFF77), 0x00);
    ContextPtr compat = make_context(Model::cgb_compat, /*audio=*/false);
    EXPECT_EQ(gb_read8(compat.get(), 0xFF76), 0x00);
    ContextPtr dmg = make_context(Model::dmg, /*audio=*/false);
    EXPECT_EQ(gb_read8(dmg.get(), 0xFF76), 0xFF);
    EXPECT_EQ(gb_read8(dmg.get(), 0xFF77), 0xFF);
    // The registers are read-only, so the byte beneath must stay untouched.
    gb_write8(silent.get(), 0xFF76, 0x12);
    EXPECT_EQ(silent->io[0x76], 0x00);
}

TEST(IoPage, PlainRegistersStoreTheirByte) {
    ContextPtr ctx = make_context(Model::dmg);
    // These addresses have no mask and no side effect that changes the value read back on this
    // model.
    for (uint16_t addr : {0xFF01, 0xFF03, 0xFF50, 0xFF7F}) {
        gb_write8(ctx.get(), addr, 0xA5);
        EXPECT_EQ(gb_read8(ctx.get(), addr), 0xA5) << std::hex << addr;
    }
}

TEST(IoPage, OamDmaWriteArmsTheStart) {
    ContextPtr ctx = make_context(Model::dmg);
    GBContext* c = ctx.get();
    gb_write8(c, 0xFF46, 0xC1);
    EXPECT_EQ(c->io[GB_IO_DMA], 0xC1);
    EXPECT_EQ(c->ppu->dma, 0xC1);
    EXPECT_EQ(c->dma.source_high, 0xC1);
    // With no transfer running, the write sets both the requested page and the active page.
    EXPECT_EQ(c->dma.active_source_high, 0xC1);
    EXPECT_EQ(c->dma.start_pending, 1);
    EXPECT_EQ(c->dma.start_delay, 8);
    // 160 bytes at 4 cycles each make 640. The 8 cycles of start delay are counted separately.
    EXPECT_EQ(c->dma.cycles_remaining, 640);
    EXPECT_EQ(c->dma.active, 0);
    // During a transfer a new write leaves the running one alone.
    c->dma.start_pending = 0;
    // The fields are set by hand to look like a transfer 20 bytes in, so any restart would be
    // visible in progress or in the remaining cycles.
    c->dma.active = 1;
    c->dma.progress = 20;
    c->dma.cycles_remaining = 500;
    gb_write8(c, 0xFF46, 0xC2);
    EXPECT_EQ(c->dma.source_high, 0xC2);
    // The running copy goes on reading from page C1, while the new page C2 waits in source_high
    // with the start armed again.
    EXPECT_EQ(c->dma.active_source_high, 0xC1);
    EXPECT_EQ(c->dma.progress, 20);
    EXPECT_EQ(c->dma.cycles_remaining, 500);
    EXPECT_EQ(c->dma.start_pending, 1);
}

// ---------------------------------------------------------------------------
// Picture-unit locks
// ---------------------------------------------------------------------------

TEST(PictureLocks, VideoRamAndOamFollowTheModes) {
    struct Case {
        uint32_t mode;
        uint8_t visible, stat;
        bool vram_read, vram_write, oam_read, oam_write;
    };
    // The mixed rows show which copy drives which lock. Video RAM reads are blocked when mode or
    // visible is 3, video RAM writes when stat is 3. OAM reads are blocked when mode or visible is
    // 2 or 3. OAM writes are blocked with visible at 3, or with mode and visible both at 2, which
    // is why the row 0, 2, 2 refuses the read yet lets the write through.
    const Case cases[] = {
        {0, 0, 0, true, true, true, true},    {1, 1, 1, true, true, true, true},
        {2, 2, 2, true, true, false, false},  {3, 3, 3, false, false, false, false},
        {3, 2, 2, false, true, false, true},  {2, 0, 0, true, true, false, true},
        {0, 3, 0, false, true, false, false}, {0, 0, 3, true, false, true, true},
        {0, 2, 2, true, true, false, true},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = make_context(Model::dmg);
        GBContext* g = ctx.get();
        // The seeds go straight into the arrays, so the locks set up next cannot interfere with
        // them.
        g->vram[0x10] = 0x42;
        g->oam[0x10] = 0x24;
        set_ppu_mode(g, c.mode, c.visible, c.stat);
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " visible " << (int)c.visible << " stat "
                                          << (int)c.stat);
        EXPECT_EQ(gb_read8(g, 0x8010), c.vram_read ? 0x42 : 0xFF);
        EXPECT_EQ(gb_read8(g, 0xFE10), c.oam_read ? 0x24 : 0xFF);
        // This query must agree with what the real write to FE10 does a few lines further on.
        EXPECT_EQ(gb_ppu_blocks_cpu_oam_write(g), !c.oam_write);
        gb_write8(g, 0x8010, 0x99);
        gb_write8(g, 0xFE10, 0x99);
        // The arrays are inspected directly, because in rows such as 3, 2, 2 the write succeeds
        // while a bus read would still return 0xFF.
        EXPECT_EQ(g->vram[0x10], c.vram_write ? 0x99 : 0x42);
        EXPECT_EQ(g->oam[0x10], c.oam_write ? 0x99 : 0x24);
    }
}

TEST(PictureLocks, WithoutAPictureUnitTheStatCopyDecides) {
    struct Case {
        uint8_t stat;
        bool vram_read, vram_write, oam;
    };
    // With a single mode copy there is no skew between reads and writes: video RAM closes in mode
    // 3, OAM in modes 2 and 3.
    const Case cases[] = {{0, true, true, true}, {1, true, true, true}, {2, true, true, false}, {3, false, false, false}};
    for (const Case& c : cases) {
        ContextPtr ctx = make_context(Model::dmg);
        GBContext* g = ctx.get();
        std::free(g->ppu);  // as when its allocation failed
        // The pointer must be cleared after the free, since a null pointer is what tells the bus
        // to use the fallback.
        g->ppu = nullptr;
        // The mode sits in the low two bits of STAT; the top bit does not take part in the
        // decision.
        g->io[GB_IO_STAT] = (uint8_t)(0x80 | c.stat);
        g->vram[0] = 0x42;
        g->oam[0] = 0x24;
        EXPECT_EQ(gb_read8(g, 0x8000), c.vram_read ? 0x42 : 0xFF) << (int)c.stat;
        EXPECT_EQ(gb_read8(g, 0xFE00), c.oam ? 0x24 : 0xFF) << (int)c.stat;
        EXPECT_EQ(gb_ppu_blocks_cpu_oam_write(g), !c.oam);
        gb_write8(g, 0x8000, 0x99);
        EXPECT_EQ(g->vram[0], c.vram_write ? 0x99 : 0x42);
        // Picture registers fall back to their I/O copies.
        gb_write8(g, 0xFF42, 0x12);
        EXPECT_EQ(gb_read8(g, 0xFF42), 0x12);
        EXPECT_EQ(gb_get_framebuffer(g), nullptr);
        // Time must still advance without a picture unit, and the sync point must catch up with
        // the cycle counter.
        gb_tick(g, 8);
        EXPECT_EQ(g->last_sync_cycles, g->cycles);
    }
}

// ---------------------------------------------------------------------------
// OAM-DMA bus conflicts
// ---------------------------------------------------------------------------

namespace {
// Most regions are probed at both ends. The order is tied to the pattern strings in the next test:
// the character at an index belongs to the address at that index, so adding an address means
// extending each string.
const uint16_t k_probe_addresses[] = {0x0000, 0x4000, 0x7FFF, 0x8000, 0x9FFF, 0xA000, 0xBFFF, 0xC000, 0xDFFF,
                                      0xE000, 0xFDFF, 0xFE00, 0xFEA0, 0xFF00, 0xFF44, 0xFF46, 0xFF80, 0xFFFE,
                                      0xFFFF};
}  // namespace

// The source page decides which bus is taken. On DMG, pages 80 to 9F occupy the video bus and
// other pages the external bus, with OAM, most I/O and IE blocked in both cases. On CGB,
// cartridge, video RAM and work RAM count as separate buses, and page FE behaves like work RAM.
TEST(DmaConflicts, BlockedAddressesByModelAndSourcePage) {
    struct Case {
        Model model;
        uint8_t page;
        // One character per probe address: 'x' blocked, '.' free.
        const char* blocked;
    };
    //                     0000 4000 7FFF 8000 9FFF A000 BFFF C000 DFFF E000 FDFF FE00 FEA0 FF00 FF44 FF46 FF80 FFFE FFFF
    const Case cases[] = {
        {Model::dmg, 0x40, "xxx..xxxxxxxxxx...x"},
        {Model::dmg, 0x00, "xxx..xxxxxxxxxx...x"},
        {Model::dmg, 0xA0, "xxx..xxxxxxxxxx...x"},
        {Model::dmg, 0xC0, "xxx..xxxxxxxxxx...x"},
        {Model::dmg, 0xFE, "xxx..xxxxxxxxxx...x"},
        {Model::dmg, 0x80, "...xx......xxxx...x"},
        {Model::dmg, 0x9F, "...xx......xxxx...x"},
        {Model::cgb, 0x40, "xxx..xx............"},
        {Model::cgb, 0xA0, "xxx..xx............"},
        {Model::cgb, 0x80, "...xx.............."},
        {Model::cgb, 0xC0, ".......xxxx........"},
        {Model::cgb, 0xFE, ".......xxxx........"},
        {Model::cgb_compat, 0x40, "xxx..xx............"},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = make_context(c.model);
        ctx->dma.active = 1;
        ctx->dma.active_source_high = c.page;
        // Flipping the top bit gives a different page, for example 0x40 becomes 0xC0, so using the
        // wrong field would change the CGB pattern.
        ctx->dma.source_high = 0x80 ^ c.page;  // the pending page plays no part while a transfer runs
        for (size_t i = 0; i < sizeof(k_probe_addresses) / sizeof(k_probe_addresses[0]); ++i) {
            EXPECT_EQ(gb_oam_dma_blocks_cpu_addr(ctx.get(), k_probe_addresses[i]), c.blocked[i] == 'x')
                << model_name(c.model) << " page " << std::hex << (int)c.page << " addr " << k_probe_addresses[i];
        }
    }
}

TEST(DmaConflicts, LiveFromTheLastFourCyclesOfTheStartDelay) {
    ContextPtr ctx = make_context(Model::dmg);
    GBContext* c = ctx.get();
    c->dma.start_pending = 1;
    c->dma.source_high = 0xC0;
    // The stale active page lies on the video bus and the pending one on the external bus. C000
    // blocked with 8000 free therefore shows that source_high was used.
    c->dma.active_source_high = 0x80;
    for (uint8_t delay = 8; delay > 0; --delay) {
        c->dma.start_delay = delay;
        EXPECT_EQ(gb_oam_dma_blocks_cpu_addr(c, 0xC000), delay < 5) << (int)delay;
        EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(c, 0x8000));  // the pending page decides
    }
    // With nothing pending and nothing active, the leftover page numbers must not block anything.
    c->dma.start_pending = 0;
    c->dma.start_delay = 0;
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(c, 0xC000));
}

TEST(DmaConflicts, DmgReadsSeeTheByteTheTransferFetchedLast) {
    RomBuilder rom(4);
    rom.code(1, 0x4000, {0x10, 0x11, 0x12, 0x13, 0x14});
    ContextPtr ctx = make_machine(Model::dmg, rom.build());
    GBContext* c = ctx.get();
    lcd_off(c);
    c->vram[0] = 0x77;
    c->hram[0] = 0x66;
    gb_write8(c, 0xFF46, 0x40);
    // The start delay takes 8 cycles and each byte 4, so after 20 cycles the last byte fetched
    // came from 4002, which holds 0x12.
    gb_tick(c, 8 + 3 * 4);  // three bytes copied
    ASSERT_EQ(c->dma.progress, 3);
    EXPECT_EQ(gb_read8(c, 0xC000), 0x12);
    EXPECT_EQ(gb_read8(c, 0xE000), 0x12);
    EXPECT_EQ(gb_read8(c, 0x0000), 0x12);
    EXPECT_EQ(gb_read8(c, 0x8000), 0x77);  // video bus free
    // I/O and OAM give a plain 0xFF here, not the byte on the bus, while high RAM stays usable for
    // the code that waits out the transfer.
    EXPECT_EQ(gb_read8(c, 0xFF44), 0xFF);
    EXPECT_EQ(gb_read8(c, 0xFE00), 0xFF);
    EXPECT_EQ(gb_read8(c, 0xFF80), 0x66);
    gb_write8(c, 0xFF81, 0x55);
    EXPECT_EQ(c->hram[1], 0x55);
    gb_write8(c, 0xFFFF, 0x1F);
    // IE at FFFF is blocked for writes on DMG although its neighbour FFFE is not.
    EXPECT_EQ(c->io[GB_IO_IE], 0x00);
    gb_write8(c, 0xC000, 0x99);
    EXPECT_EQ(c->wram[0], 0x00);
    gb_write8(c, 0xFF46, 0xC0);  // FF46 stays reachable
    EXPECT_EQ(c->dma.source_high, 0xC0);
}

TEST(DmaConflicts, DmgReadsBeforeTheFirstByteSeeFF) {
    ContextPtr ctx = make_machine(Model::dmg, RomBuilder(4).build());
    lcd_off(ctx.get());
    gb_write8(ctx.get(), 0xFF46, 0x40);
    // 8 - 5 leaves a delay of 3, so the block is live while progress is still 0. There is no last
    // byte to show, hence 0xFF.
    gb_tick(ctx.get(), 5);  // start delay below 5: blocked, nothing fetched yet
    EXPECT_EQ(gb_read8(ctx.get(), 0xC000), 0xFF);
}

TEST(DmaConflicts, CgbBlocksOnlyTheSourceBus) {
    RomBuilder rom(4);
    rom.code(1, 0x4000, {0x10, 0x11, 0x12});
    ContextPtr ctx = make_machine(Model::cgb, rom.build());
    GBContext* c = ctx.get();
    lcd_off(c);
    c->wram[0] = 0x31;
    gb_write8(c, 0xFF46, 0x40);
    gb_tick(c, 8 + 3 * 4);
    EXPECT_EQ(gb_read8(c, 0xC000), 0x31);
    // Unlike DMG, a blocked read on CGB returns 0xFF and not the byte in transit. A000 shares the
    // cartridge bus with the source and is blocked too.
    EXPECT_EQ(gb_read8(c, 0x4000), 0xFF);
    EXPECT_EQ(gb_read8(c, 0xA000), 0xFF);
    gb_write8(c, 0xFFFF, 0x1F);
    EXPECT_EQ(c->io[GB_IO_IE], 0x1F);
}

// The code runners' inline accesses against the bus entry points: the same
// byte read, the same place written, in every state where the inline path
// could take a short cut it must not (OAM DMA pending or running, another
// work-RAM bank, echo, IE, the I/O page, ROM).
TEST(InlineAccess, ReadsAndWritesLikeTheBus) {
    const uint16_t addresses[] = {0x0150, 0x4000, 0x8000, 0xA000, 0xC000, 0xCFFF, 0xD000, 0xDFFF, 0xE000,
                                  0xF123, 0xFDFF, 0xFE00, 0xFEA0, 0xFF05, 0xFF0F, 0xFF44, 0xFF7F, 0xFF80,
                                  0xFFFE, 0xFFFF};
    struct State {
        const char* name;
        Model model;
        uint8_t wram_bank;
        uint8_t dma_active, dma_start_pending, dma_start_delay, dma_page;
    };
    // The two starting states lie on either side of the point where a pending transfer begins to
    // block: a delay of 7 does not block yet, a delay of 3 does.
    const State states[] = {
        {"DMG, no DMA", Model::dmg, 1, 0, 0, 0, 0x00},
        {"CGB, work RAM bank 5", Model::cgb, 5, 0, 0, 0, 0x00},
        {"DMG, DMA from ROM running", Model::dmg, 1, 1, 0, 0, 0x40},
        {"DMG, DMA from work RAM running", Model::dmg, 1, 1, 0, 0, 0xC0},
        {"DMG, DMA starting, not yet live", Model::dmg, 1, 0, 1, 7, 0xC0},
        {"DMG, DMA starting, live", Model::dmg, 1, 0, 1, 3, 0xC0},
        {"CGB, DMA from work RAM running", Model::cgb, 3, 1, 0, 0, 0xC0},
    };
    auto prepare = [](const State& s) {
        ContextPtr ctx = make_machine(s.model, RomBuilder(4).type(0x01).code(0x0150, {0x5A}).build());
        GBContext* c = ctx.get();
        // Since 0x1000 * 7 has a zero low byte, i * 7 alone would repeat identically in each 4 KiB
        // bank. Adding the bank number makes a read from the wrong bank differ.
        for (size_t i = 0; i < GB_WRAM_SIZE; ++i) c->wram[i] = (uint8_t)(i * 7 + (i >> 12));
        for (size_t i = 0; i < GB_HRAM_SIZE; ++i) c->hram[i] = (uint8_t)(0xA0 + i);
        c->io[GB_IO_IE] = 0x1B;
        c->wram_bank = s.wram_bank;
        c->dma.active = s.dma_active;
        c->dma.start_pending = s.dma_start_pending;
        c->dma.start_delay = s.dma_start_delay;
        c->dma.source_high = s.dma_page;
        c->dma.active_source_high = s.dma_page;
        // A nonzero progress gives DMG conflict reads a last fetched byte to return.
        c->dma.progress = s.dma_active ? 3 : 0;
        return ctx;
    };
    for (const State& s : states) {
        // Two machines built alike are needed because the writes change state. All reads are
        // compared before the first write.
        ContextPtr bus = prepare(s);
        ContextPtr inline_ctx = prepare(s);
        for (uint16_t addr : addresses) {
            EXPECT_EQ(gb_read8_inline(inline_ctx.get(), addr), gb_read8(bus.get(), addr))
                << s.name << ": read " << std::hex << addr;
        }
        for (uint16_t addr : {0xC010, 0xD010, 0xE020, 0xFF90, 0xFFFE, 0xFFFF, 0xFF01}) {
            gb_write8(bus.get(), addr, 0x3C);
            gb_write8_inline(inline_ctx.get(), addr, 0x3C);
        }
        // Whole arrays are compared, so a write that landed in the wrong place is caught as well
        // as one that was lost or wrongly let through.
        EXPECT_TRUE(std::equal(bus->wram, bus->wram + GB_WRAM_SIZE, inline_ctx->wram)) << s.name;
        EXPECT_TRUE(std::equal(bus->hram, bus->hram + GB_HRAM_SIZE, inline_ctx->hram)) << s.name;
        EXPECT_TRUE(std::equal(bus->io, bus->io + GB_IO_SIZE, inline_ctx->io)) << s.name;
    }
}

