// Line and mode timing, LY and LYC, the STAT interrupt line, LCD switching,
// register behaviour and the independence of the result from how the clock
// splits its catch-ups.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "ppu_fixture.h"

// These tests drive a picture unit through a small machine wrapper and compare registers,
// interrupt flags and internal state at exact dot positions. Most build a fresh machine, set
// registers, switch the LCD on at a known point, advance to a line and dot, clear the interrupt
// flags and look for what the next stretch raises. The later ones replay one seeded list of
// register writes while cutting the elapsed dots into different chunks, and require byte-identical
// state at the end. Global counters of shortcut use, the RGB switch and the trace name are shared
// by the whole program, so tests zero or restore them around a run.
extern int g_background_spans;  // span_counter.cpp
extern int g_line_renders;      // span_counter.cpp

namespace {

// A hardware configuration to repeat a test on. Colour mode needs model 1 with compatibility 0;
// model 1 with compatibility 1 is colour hardware running in the monochrome mode, which is why the
// two values are kept apart.
struct ModelCase {
    const char* name;
    uint32_t model;
    uint8_t compatibility;
};
const ModelCase kModels[] = {{"dmg", 0, 0}, {"cgb-compat", 1, 1}, {"cgb", 1, 0}};

TEST(PpuReset, RegistersAndTheirIoCopiesTakeThePostBootValues) {
    for (const ModelCase& m : kModels) {
        SCOPED_TRACE(m.name);
        PpuMachine gb(m.model, m.compatibility);
        const bool cgb_hw = m.model == 1, cgb_mode = cgb_hw && !m.compatibility;
        const uint8_t* io = gb.ctx->io;
        EXPECT_EQ(io[0x40], 0x91);
        // STAT reads as its unused bit 7 set plus the mode in the low two bits, so mode 1
        // (V-blank) gives 0x80 | 0x01 = 0x81. The coincidence bit 2 is clear.
        EXPECT_EQ(io[0x41], 0x81);
        EXPECT_EQ(io[0x44], 145);
        EXPECT_EQ(io[0x46], cgb_hw ? 0x00 : 0xFF);
        EXPECT_EQ(io[0x47], 0xFC);
        EXPECT_EQ(io[0x48], 0xFF);
        EXPECT_EQ(io[0x49], 0xFF);
        EXPECT_EQ(io[0x68], 0xC0);
        EXPECT_EQ(io[0x6A], 0xC0);
        // Bit 0 is the stored priority mode and the other bits read as 1. A stored 0 in colour
        // mode therefore gives 0xFE and a stored 1 gives 0xFF, matching the opri check below.
        EXPECT_EQ(io[0x6C], cgb_mode ? 0xFE : 0xFF);
        EXPECT_EQ(gb.read(0xFF41), 0x81);
        EXPECT_EQ(gb.read(0xFF44), 145);
        EXPECT_EQ(gb.ppu->mode, 1u);
        EXPECT_EQ(gb.ppu->mode_cycles, 4u);
        EXPECT_EQ(gb.ppu->opri, cgb_mode ? 0 : 1);
        // The latch must agree with the registers straight after reset: entry 0 is LCDC, and
        // entries 3 to 5 carry the palette values 0xFC, 0xFF and 0xFF checked above.
        const uint8_t latch[8] = {0x91, 0, 0, 0xFC, 0xFF, 0xFF, 0, 0};
        EXPECT_EQ(std::memcmp(gb.ppu->draw_latch, latch, 8), 0);
    }
}

// Reset zeroes only the object count and leaves the arrays behind it as they were. Entries at or
// beyond the count are therefore stale data, and code must not read them as selected objects.
TEST(PpuReset, KeepsTheSelectedObjectArrays) {
    PpuMachine gb;
    gb.ppu->sprite_x[3] = 0x42;
    gb.ppu->sprite_oam_index[9] = 17;
    ppu_reset(gb.ppu, gb.ctx);
    EXPECT_EQ(gb.ppu->sprite_x[3], 0x42);
    EXPECT_EQ(gb.ppu->sprite_oam_index[9], 17);
    EXPECT_EQ(gb.ppu->sprites, 0);
}

TEST(PpuFrame, FirstVBlankAfterResetComesAfter69764DotsThenEvery70224) {
    PpuMachine gb;
    gb.tick(69763);
    EXPECT_EQ(gb.if_reg() & GB_INT_VBLANK, 0);
    EXPECT_EQ(gb.ctx->frame_done, 0);
    gb.tick(1);
    EXPECT_EQ(gb.if_reg() & GB_INT_VBLANK, GB_INT_VBLANK);
    EXPECT_EQ(gb.ctx->frame_done, 1);
    EXPECT_EQ(gb.ppu->frame_ready, 1);
    EXPECT_EQ(gb.read(0xFF44), 144);

    gb.if_reg() = 0;
    gb.ctx->frame_done = 0;
    // The frame has to be collected here. While frame_ready stays set, the next V-blank does not
    // set frame_done again, and the last check would fail.
    ppu_clear_frame_ready(gb.ppu);
    gb.tick(70223);
    EXPECT_EQ(gb.if_reg() & GB_INT_VBLANK, 0);
    gb.tick(1);
    EXPECT_EQ(gb.if_reg() & GB_INT_VBLANK, GB_INT_VBLANK);
    EXPECT_EQ(gb.ctx->frame_done, 1);
}

TEST(PpuFrame, FirstVBlankAfterLcdSwitchOnFollowsTheShortStartupLine) {
    for (const ModelCase& m : kModels) {
        SCOPED_TRACE(m.name);
        PpuMachine gb(m.model, m.compatibility);
        gb.restart_lcd();
        gb.if_reg() = 0;
        gb.tick(452 + 143 * 456 - 1);
        EXPECT_EQ(gb.if_reg() & GB_INT_VBLANK, 0);
        gb.tick(1);
        EXPECT_EQ(gb.if_reg() & GB_INT_VBLANK, GB_INT_VBLANK);
        EXPECT_EQ(gb.ppu->line_counter, 144);
        EXPECT_EQ(gb.ctx->frame_done, 1);
    }
}

// Compares the whole struct one frame apart, with an object and a window active so that their
// per-line state has to repeat too. A new field that counts on from frame to frame would break
// this test.
TEST(PpuFrame, RunningLcdRepeatsEvery70224Dots) {
    PpuMachine gb;
    gb.put_object(0, 40, 30);
    gb.write(0xFF40, 0xB3);
    gb.write(0xFF4B, 50);
    gb.write(0xFF4A, 60);
    gb.tick(70224 + 1234);
    GBPpu first;
    std::memcpy(&first, gb.ppu, sizeof(GBPpu));
    gb.tick(70224);
    // Copying the flag across takes it out of the comparison, which is about timing state and not
    // about whether someone collected the frame.
    gb.ppu->frame_ready = first.frame_ready;
    EXPECT_EQ(std::memcmp(&first, gb.ppu, sizeof(GBPpu)), 0);
}

struct TimelinePoint {
    uint32_t at;  // dots since the LCD switch-on
    uint8_t ly;
    uint8_t stat_mode;
};

TEST(PpuLcdSwitch, StartupLineShowsMode0For79DotsThenMode3AndLasts452Dots) {
    const TimelinePoint points[] = {
        {0, 0, 0},     {78, 0, 0},    {79, 0, 3},    {250, 0, 3},   {251, 0, 3},  {252, 0, 0},
        {451, 0, 0},   {452, 1, 0},   {455, 1, 0},   {456, 1, 2},   {531, 1, 2},  {532, 1, 2},
        {534, 1, 2},   {535, 1, 3},   {703, 1, 3},   {704, 1, 3},   {705, 1, 0},  {906, 1, 0},
        {907, 2, 0},   {908, 2, 0},   {912, 2, 2},
    };
    PpuMachine gb;
    gb.restart_lcd();
    for (const TimelinePoint& p : points) {
        gb.run_to(0, 0, p.at);
        SCOPED_TRACE(p.at);
        EXPECT_EQ(gb.read(0xFF44), p.ly);
        EXPECT_EQ(gb.stat_mode(), p.stat_mode);
    }
    EXPECT_EQ(gb.ppu->lcd_startup_phase, 0);
}

TEST(PpuLcdSwitch, SwitchOffResetsTheLineAndKeepsTheStatLineLevel) {
    PpuMachine gb;
    // Selects the H-blank source only. After switch-off the mode is 0 as well, and the test pins
    // that the stored interrupt level stays 1 across the write instead of being cleared.
    gb.write(0xFF41, 0x08);
    gb.restart_lcd();
    gb.run_to(5, 300);  // H-blank: the H-blank source holds the line high
    ASSERT_EQ(gb.ppu->stat_irq_state, 1);
    gb.ppu->frame_ready = 1;
    // 0x11 is 0x91 with bit 7 clear, so only the LCD enable changes. The write itself must reset
    // LY, the mode and the frame flag; no tick runs before the checks.
    gb.write(0xFF40, 0x11);
    EXPECT_EQ(gb.read(0xFF44), 0);
    EXPECT_EQ(gb.ctx->io[0x44], 0);
    EXPECT_EQ(gb.stat_mode(), 0);
    EXPECT_EQ(gb.ppu->mode, 0u);
    EXPECT_EQ(gb.ppu->frame_ready, 0);
    EXPECT_EQ(gb.ppu->stat_irq_state, 1);
    EXPECT_EQ(gb.ctx->io[0x40], 0x11);

    // While off, nothing moves.
    GBPpu before;
    std::memcpy(&before, gb.ppu, sizeof(GBPpu));
    gb.tick(100000);
    EXPECT_EQ(std::memcmp(&before, gb.ppu, sizeof(GBPpu)), 0);
}

TEST(PpuLcdSwitch, SwitchOnEvaluatesTheLineWithTheHBlankSourceActive) {
    PpuMachine gb;
    gb.write(0xFF40, 0x11);
    // Switch-off keeps the interrupt level, so it is forced low here. A request needs a rise from
    // 0 to 1, and a level left at 1 would hide the one that switch-on should cause.
    gb.ppu->stat_irq_state = 0;
    gb.write(0xFF41, 0x08);
    gb.if_reg() = 0;
    gb.write(0xFF40, 0x91);
    EXPECT_EQ(gb.if_reg() & GB_INT_STAT, GB_INT_STAT);

    // LYC 0 shows the coincidence at once and raises the line with bit 6.
    PpuMachine lyc;
    lyc.write(0xFF40, 0x11);
    lyc.ppu->stat_irq_state = 0;
    // The line counter is 0 after switch-off, so LYC 0 matches in the instant the LCD comes on,
    // without waiting for the deferred compare of a normal line.
    lyc.write(0xFF45, 0);
    lyc.write(0xFF41, 0x40);
    lyc.if_reg() = 0;
    lyc.write(0xFF40, 0x91);
    EXPECT_EQ(lyc.read(0xFF41) & 0x04, 0x04);
    EXPECT_EQ(lyc.if_reg() & GB_INT_STAT, GB_INT_STAT);
}

TEST(PpuLy, Line153ReadsLy0FromDot4AndLyc0CoincidenceLastsUntilDot455OfLine0) {
    PpuMachine gb;
    gb.write(0xFF45, 0);
    gb.restart_lcd();
    struct Point {
        uint32_t frame, line, dot;
        uint8_t ly;
        bool coincidence;
    };
    const Point points[] = {
        {0, 152, 455, 152, false}, {0, 153, 0, 153, false}, {0, 153, 3, 153, false}, {0, 153, 4, 0, true},
        {0, 153, 455, 0, true},    {1, 0, 0, 0, true},      {1, 0, 300, 0, true},    {1, 0, 454, 0, true},
        {1, 0, 455, 1, false},     {1, 1, 10, 1, false},
    };
    for (const Point& p : points) {
        gb.run_to(p.frame, p.line, p.dot);
        SCOPED_TRACE(testing::Message() << p.frame << ":" << p.line << ":" << p.dot);
        EXPECT_EQ(gb.read(0xFF44), p.ly);
        EXPECT_EQ((gb.read(0xFF41) & 0x04) != 0, p.coincidence);
        EXPECT_EQ(gb.ppu->line_counter, p.line);
    }
}

TEST(PpuLyc, CoincidenceShowsFromDot4AndInterruptsAtDot80) {
    for (uint8_t n : {1, 2, 50, 143}) {
        SCOPED_TRACE(int(n));
        PpuMachine gb;
        gb.write(0xFF45, n);
        gb.write(0xFF41, 0x40);
        gb.restart_lcd();
        gb.run_to(n - 1, 400);
        gb.if_reg() = 0;
        gb.run_to(n, 0);
        EXPECT_EQ(gb.read(0xFF44), n);
        EXPECT_EQ(gb.read(0xFF41) & 0x04, 0);  // the rise is deferred
        gb.run_to(n, 3);
        EXPECT_EQ(gb.read(0xFF41) & 0x04, 0);
        gb.run_to(n, 4);
        EXPECT_EQ(gb.read(0xFF41) & 0x04, 0x04);
        gb.run_to(n, 79);
        EXPECT_EQ(gb.if_reg() & GB_INT_STAT, 0);
        gb.run_to(n, 80);
        EXPECT_EQ(gb.if_reg() & GB_INT_STAT, GB_INT_STAT);
    }
}

TEST(PpuLyc, StatOrLycWriteEvaluatesTheLineAtOnce) {
    PpuMachine gb;
    gb.write(0xFF45, 20);
    gb.restart_lcd();
    gb.run_to(20, 10);
    gb.if_reg() = 0;
    // At dot 10 the coincidence already shows but the regular request is not due until dot 80. The
    // write that enables bit 6 must raise it immediately instead.
    gb.write(0xFF41, 0x40);
    EXPECT_EQ(gb.if_reg() & GB_INT_STAT, GB_INT_STAT);

    gb.run_to(21, 100);
    gb.if_reg() = 0;
    gb.write(0xFF45, 21);
    EXPECT_EQ(gb.if_reg() & GB_INT_STAT, GB_INT_STAT);
    EXPECT_EQ(gb.read(0xFF41) & 0x04, 0x04);
}

TEST(PpuStatInterrupt, OamSourceTiming) {
    struct Case {
        const char* name;
        uint32_t model;
        uint32_t frame, line, dot;  // first dot at which IF bit 1 must be set
    };
    const Case cases[] = {
        {"line 10 at dot 455 of line 9", 0, 0, 9, 455},
        {"line 1 after switch-on at dot 3", 0, 0, 1, 3},
        {"line 0 at its dot 0", 0, 1, 0, 0},
        {"dmg at the vblank entry", 0, 0, 144, 0},
        {"cgb four dots before line 144", 1, 0, 143, 452},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine gb(c.model, 0);
        gb.write(0xFF41, 0x20);
        gb.restart_lcd();
        const uint64_t at = PpuMachine::position(c.frame, c.line, c.dot);
        // The flags are cleared 40 dots ahead of the expected position. That is after the previous
        // line's request, and 39 quiet dots followed by 1 then land exactly on the target.
        const uint64_t quiet_from = at - 40;
        while (gb.since_lcd_on < quiet_from) {
            const uint32_t step = (uint32_t)std::min<uint64_t>(quiet_from - gb.since_lcd_on, 5000);
            gb.tick(step);
            // A direct tick does not move the machine's own position count, so the loop has to add
            // the step itself or it would never end. The last two ticks skip this because nothing
            // reads the position afterwards.
            gb.since_lcd_on += step;
        }
        gb.if_reg() = 0;
        gb.tick(39);
        EXPECT_EQ(gb.if_reg() & GB_INT_STAT, 0);
        gb.tick(1);
        EXPECT_EQ(gb.if_reg() & GB_INT_STAT, GB_INT_STAT);
    }
}

TEST(PpuStatInterrupt, CgbRaisesNoSecondRequestAtTheVBlankEntry) {
    PpuMachine gb(1, 0);
    gb.write(0xFF41, 0x20);
    gb.restart_lcd();
    gb.run_to(143, 453);
    gb.if_reg() = 0;
    gb.run_to(144, 10);
    EXPECT_EQ(gb.if_reg() & GB_INT_STAT, 0);
    EXPECT_EQ(gb.if_reg() & GB_INT_VBLANK, GB_INT_VBLANK);
}

// All STAT sources feed one line, and a request is made only when that line goes from low to high.
// Each blocked case is paired with the same situation without the blocking source, which proves
// that the missing request is due to the overlap and not to wrong timing.
TEST(PpuStatInterrupt, AnActiveSourceBlocksTheNextRise) {
    struct Case {
        const char* name;
        uint8_t stat;
        uint8_t lyc;
        uint32_t clear_line, clear_dot, check_line, check_dot;
        bool requested;
    };
    const Case cases[] = {
        // H-blank holds the line up, so the OAM source of the next line adds nothing.
        {"oam after hblank", 0x28, 0xFF, 10, 300, 11, 10, false},
        {"oam alone", 0x20, 0xFF, 10, 300, 11, 10, true},
        // LY=LYC holds the line up through the H-blank of that line.
        {"hblank after lyc", 0x48, 10, 10, 100, 10, 400, false},
        {"hblank alone", 0x08, 10, 10, 100, 10, 400, true},
        // VBlank holds the line from line 144 on; line 150's coincidence adds nothing.
        {"lyc in vblank", 0x50, 150, 146, 0, 151, 0, false},
        {"lyc in vblank alone", 0x40, 150, 146, 0, 151, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine gb;
        gb.write(0xFF45, c.lyc);
        gb.write(0xFF41, c.stat);
        gb.restart_lcd();
        gb.run_to(c.clear_line, c.clear_dot);
        gb.if_reg() = 0;
        gb.run_to(c.check_line, c.check_dot);
        EXPECT_EQ((gb.if_reg() & GB_INT_STAT) != 0, c.requested);
    }
}

TEST(PpuStatInterrupt, WritesWithTheLcdOffNeverRequest) {
    PpuMachine gb;
    gb.write(0xFF40, 0x11);
    gb.ppu->stat_irq_state = 0;
    gb.if_reg() = 0;
    // Enables all four sources, bits 3 to 6. With the LCD off neither the write nor a matching LYC
    // may touch the level or the flags, though both registers still store their values. The STAT
    // read is 0x78 plus the fixed bit 7, or 0xF8, with the stored low bits.
    gb.write(0xFF41, 0x78);
    gb.write(0xFF45, 0);
    EXPECT_EQ(gb.if_reg(), 0);
    EXPECT_EQ(gb.ppu->stat_irq_state, 0);
    EXPECT_EQ(gb.read(0xFF41), 0xF8 | (gb.ppu->stat & 0x07));
    EXPECT_EQ(gb.read(0xFF45), 0);
}

TEST(PpuStatInterrupt, StatWriteRequestsOnlyWhenTheLineRises) {
    PpuMachine gb;
    gb.restart_lcd();
    gb.run_to(30, 350);  // H-blank
    gb.if_reg() = 0;
    gb.write(0xFF41, 0x08);
    EXPECT_EQ(gb.if_reg() & GB_INT_STAT, GB_INT_STAT);
    gb.if_reg() = 0;
    // Adding the V-blank source while H-blank already holds the line high leaves the level at 1,
    // so there is no edge and no request.
    gb.write(0xFF41, 0x18);
    EXPECT_EQ(gb.if_reg() & GB_INT_STAT, 0);
}

TEST(PpuRegisters, ReadsAndWrites) {
    PpuMachine gb;
    gb.restart_lcd();
    gb.run_to(40, 20);
    const uint8_t ly = gb.read(0xFF44);
    // LY is read-only: the write must change neither the register read nor its copy in the io
    // array.
    gb.write(0xFF44, 0x55);
    EXPECT_EQ(gb.read(0xFF44), ly);
    EXPECT_EQ(gb.ctx->io[0x44], ly);

    gb.write(0xFF41, 0xFF);
    EXPECT_EQ(gb.read(0xFF41) & 0xF8, 0xF8);
    EXPECT_EQ(gb.ppu->stat & 0x80, 0);  // a STAT write clears the stored bit 7
    EXPECT_EQ(gb.ctx->io[0x41], gb.read(0xFF41));

    const uint16_t plain[] = {0xFF42, 0xFF43, 0xFF45, 0xFF46, 0xFF47, 0xFF48, 0xFF49, 0xFF4A, 0xFF4B};
    for (uint16_t addr : plain) {
        gb.write(addr, 0x5A);
        EXPECT_EQ(gb.read(addr), 0x5A) << std::hex << addr;
        EXPECT_EQ(gb.ctx->io[addr - 0xFF00], 0x5A) << std::hex << addr;
    }
    // Only the index in bits 0 to 5 and the auto-increment flag in bit 7 are stored, so 0xFF
    // becomes 0xBF. Bit 6 is unused and reads as 1, which brings the read back to 0xFF.
    gb.write(0xFF68, 0xFF);
    EXPECT_EQ(gb.ppu->bgpi, 0xBF);
    EXPECT_EQ(gb.read(0xFF68), 0xFF);
    EXPECT_EQ(gb.read(0xFF70), 0xFF);
    EXPECT_EQ(gb.read(0xFF4C), 0xFF);
}

// Writes to palette data are blocked by the internal mode, reads by the mode that STAT shows. The
// two differ for the first dots of mode 3, so at dot 80 a write is dropped while a read still
// returns data.
TEST(PpuRegisters, PaletteDataLocksDifferForReadsAndWrites) {
    PpuMachine gb(1, 0);
    gb.restart_lcd();
    gb.run_to(5, 80);  // mode 3 has begun; STAT still shows mode 2
    ASSERT_EQ(gb.ppu->mode, 3u);
    ASSERT_EQ(gb.ppu->visible_mode, 2);
    gb.write(0xFF68, 0x80);
    gb.write(0xFF69, 0x12);  // dropped, index still advances
    EXPECT_EQ(gb.ppu->bg_palette_ram[0], 0xFF);
    // The index was 0 with auto-increment set. The dropped write still moves it to 1, so the
    // register reads 0x80 | 0x01 plus the unused bit 6, which is 0xC1.
    EXPECT_EQ(gb.read(0xFF68), 0xC1);
    EXPECT_EQ(gb.ctx->io[0x68], 0xC1);
    EXPECT_EQ(gb.read(0xFF69), gb.ppu->bg_palette_ram[1]);  // readable until STAT shows 3

    gb.run_to(5, 100);
    EXPECT_EQ(gb.read(0xFF69), 0xFF);
    EXPECT_EQ(gb.read(0xFF68), 0xC1);  // a blocked read advances nothing

    gb.run_to(5, 300);  // H-blank
    gb.write(0xFF69, 0x34);
    EXPECT_EQ(gb.ppu->bg_palette_ram[1], 0x34);
    EXPECT_EQ(gb.read(0xFF68), 0xC2);
    gb.write(0xFF6A, 0x3F);  // no auto-increment: the index stays
    gb.write(0xFF6B, 0x56);
    gb.write(0xFF6B, 0x57);
    EXPECT_EQ(gb.ppu->obj_palette_ram[0x3F], 0x57);
    EXPECT_EQ(gb.read(0xFF6A), 0x7F);
    EXPECT_EQ(gb.read(0xFF6B), 0x57);
    // Index 63 with auto-increment: the write goes to entry 63 and the index returns to 0 with bit
    // 7 kept. The read is then 0x80 | 0x40 = 0xC0.
    gb.write(0xFF6A, 0xBF);  // auto-increment wraps inside 0-63
    gb.write(0xFF6B, 0x01);
    EXPECT_EQ(gb.read(0xFF6A), 0xC0);
}

// A finished frame replaces the RGB picture and sets frame_done only if the previous one was
// collected through ppu_clear_frame_ready. Clearing frame_done alone is not enough, so the second
// frame requests V-blank but leaves the first picture in place.
TEST(PpuFrame, UncollectedFrameStillRequestsVBlankButKeepsTheOldPicture) {
    PpuMachine gb;
    EXPECT_EQ(frame_hash(gb.ppu->rgb_framebuffer), 0xE7520000u);  // reset fill
    gb.tick(69764);
    ASSERT_EQ(gb.ctx->frame_done, 1);
    EXPECT_EQ(frame_hash(gb.ppu->rgb_framebuffer), 0x6596E000u);  // shade 0 everywhere

    gb.ctx->frame_done = 0;
    gb.if_reg() = 0;
    gb.write(0xFF47, 0xFF);  // the next frame is all shade 3
    gb.tick(70224);
    EXPECT_EQ(gb.if_reg() & GB_INT_VBLANK, GB_INT_VBLANK);
    EXPECT_EQ(gb.ctx->frame_done, 0);
    EXPECT_EQ(frame_hash(gb.ppu->rgb_framebuffer), 0x6596E000u);

    ppu_clear_frame_ready(gb.ppu);
    gb.tick(70224);
    EXPECT_EQ(gb.ctx->frame_done, 1);
    EXPECT_EQ(frame_hash(gb.ppu->rgb_framebuffer), 0x65FA0000u);
}

TEST(PpuFrame, RgbConversionCanBeSwitchedOff) {
    PpuMachine gb;
    // This switch is global to the process. It is set back right after the tick and before any
    // check, so a failing check cannot leave conversion off for the tests that follow.
    lumo_rgb_framebuffer_enabled = 0;
    gb.tick(69764);
    lumo_rgb_framebuffer_enabled = 1;
    EXPECT_EQ(gb.ctx->frame_done, 1);
    EXPECT_EQ(gb.ppu->frame_ready, 1);
    EXPECT_EQ(frame_hash(gb.ppu->rgb_framebuffer), 0xE7520000u);
}

TEST(PpuTick, ZeroDotsOrLcdOffChangeNothing) {
    PpuMachine gb;
    gb.tick(1000);
    GBPpu before;
    std::memcpy(&before, gb.ppu, sizeof(GBPpu));
    gb.tick(0);
    EXPECT_EQ(std::memcmp(&before, gb.ppu, sizeof(GBPpu)), 0);
    gb.write(0xFF40, 0x11);
    std::memcpy(&before, gb.ppu, sizeof(GBPpu));
    const uint8_t if_before = gb.if_reg();
    gb.tick(70224 * 2);
    EXPECT_EQ(std::memcmp(&before, gb.ppu, sizeof(GBPpu)), 0);
    EXPECT_EQ(gb.if_reg(), if_before);
}

// A mode outside 0 to 3 must not hang or stay: after two frames of dots the unit has to be back on
// a valid mode.
TEST(PpuTick, DamagedModeRunsOnAsHBlank) {
    PpuMachine gb;
    gb.ppu->mode = 7;
    gb.tick(70224 * 2);
    EXPECT_LE(gb.ppu->mode, 3u);
}

TEST(PpuTick, HBlankHookRunsAtEveryEndOfPixelTransfer) {
    PpuMachine gb;
    gb.restart_lcd();
    g_hblank_hook_calls = 0;
    gb.run_to(1, 0, 0);
    // One call for each of the 144 visible lines, the short first line included, and none during
    // V-blank.
    EXPECT_EQ(g_hblank_hook_calls, 144);
}

// ---- Mode-3 length ---------------------------------------------------------

struct Mode3Case {
    const char* name;
    uint32_t model;
    uint8_t compatibility;
    uint8_t lcdc;
    uint8_t scx;
    uint8_t wx;
    std::vector<uint8_t> object_xs;
    uint16_t expected;
};

TEST(PpuMode3, LengthFollowsScrollWindowAndObjects) {
    // The base is 172 dots. Fine scroll adds SCX % 8, so SCX 3 gives 175 and SCX 8 adds nothing. A
    // window that starts adds 6, except that WX 0 with SCX 3 gives 180 and not 181. An object
    // costs 6, and the first one in a background tile up to 5 more depending on its offset: X 8
    // costs 11, X 12 costs 7, X 13 costs 6. Two at X 8 therefore cost 11 + 6 = 17, giving 189.
    const Mode3Case cases[] = {
        {"plain", 0, 0, 0x91, 0, 0, {}, 172},
        {"scx 3", 0, 0, 0x91, 3, 0, {}, 175},
        {"scx 7", 0, 0, 0x91, 7, 0, {}, 179},
        {"scx 8", 0, 0, 0x91, 8, 0, {}, 172},
        {"window wx 7", 0, 0, 0xB1, 0, 7, {}, 178},
        {"window wx 0", 0, 0, 0xB1, 0, 0, {}, 178},
        {"window wx 0 scx 3", 0, 0, 0xB1, 3, 0, {}, 180},
        {"window wx 100", 0, 0, 0xB1, 0, 100, {}, 178},
        {"window wx 166", 0, 0, 0xB1, 0, 166, {}, 178},
        {"window wx 167 never starts", 0, 0, 0xB1, 0, 167, {}, 172},
        {"window needs bg on the dmg", 0, 0, 0xB0, 0, 7, {}, 172},
        {"window without bg in cgb mode", 1, 0, 0xB0, 0, 7, {}, 178},
        {"object x 8", 0, 0, 0x93, 0, 0, {8}, 183},
        {"object x 13", 0, 0, 0x93, 0, 0, {13}, 178},
        {"object x 12", 0, 0, 0x93, 0, 0, {12}, 179},
        {"two objects x 8", 0, 0, 0x93, 0, 0, {8, 8}, 189},
        {"object x 0", 0, 0, 0x93, 0, 0, {0}, 183},
        {"object x 168 is not fetched", 0, 0, 0x93, 0, 0, {168}, 172},
        {"object x 167", 0, 0, 0x93, 0, 0, {167}, 178},
        {"objects in two tiles", 0, 0, 0x93, 0, 0, {8, 16}, 194},
        {"object with scx 3", 0, 0, 0x93, 3, 0, {8}, 183},
        {"objects off on the dmg", 0, 0, 0x91, 0, 0, {8}, 172},
        {"objects off in compatibility mode", 1, 1, 0x91, 0, 0, {8}, 172},
        {"objects off in cgb mode still fetch", 1, 0, 0x91, 0, 0, {8}, 183},
        {"ten of eleven objects", 0, 0, 0x93, 0, 0, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}, 172 + 11 + 9 * 6},
        {"object under the window", 0, 0, 0xB3, 0, 7, {16}, 172 + 6 + 11},
    };
    const uint32_t line = 20;
    for (const Mode3Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine gb(c.model, c.compatibility);
        for (size_t i = 0; i < c.object_xs.size(); i++) gb.put_object((int)i, line + 16, c.object_xs[i]);
        gb.write(0xFF43, c.scx);
        gb.write(0xFF4B, c.wx);
        gb.write(0xFF4A, 0);
        gb.restart_lcd(c.lcdc);
        // Dot 455 is the last of the line, so both lengths are settled and the next line has not
        // yet replaced them.
        gb.run_to(line, 455);
        EXPECT_EQ(gb.ppu->mode3_dots, c.expected);
        // Mode 3 and H-blank share what the 80-dot scan leaves of a line, 456 - 80 = 376. A longer
        // mode 3 shortens H-blank by the same amount and the line length never changes.
        EXPECT_EQ(gb.ppu->hblank_dots, 376 - c.expected);
        // The count is capped at ten. In the eleven-object case the last entry is not selected and
        // adds nothing to the length, which is why that sum is 11 + 9 * 6.
        EXPECT_EQ(gb.ppu->sprites, std::min<size_t>(c.object_xs.size(), 10));
    }
}

TEST(PpuMode3, HBlankShowsAtOnceWithObjectsAndOneDotLateWithout) {
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects);
        PpuMachine gb;
        // The scan looks at Y alone, so X 200 is still selected. It lies beyond the right edge and
        // is never fetched, which keeps mode 3 at 172 dots and makes the two runs differ only in
        // the object count.
        if (objects) gb.put_object(0, 30 + 16, 200);  // selected, never fetched
        gb.restart_lcd();
        gb.run_to(30, 80 + 172);
        EXPECT_EQ(gb.ppu->mode, 0u);
        EXPECT_EQ(gb.stat_mode(), objects ? 0 : 3);
        gb.run_to(30, 80 + 173);
        EXPECT_EQ(gb.stat_mode(), 0);
    }
}

TEST(PpuMode3, WindowLineCountsOnlyLinesThatDrewTheWindow) {
    PpuMachine gb;
    gb.write(0xFF4A, 20);
    gb.write(0xFF4B, 7);
    gb.restart_lcd(0xB1);
    gb.run_to(19, 455);
    EXPECT_EQ(gb.ppu->window_line, 0);
    EXPECT_EQ(gb.ppu->window_triggered, 0);
    gb.run_to(60, 455);
    EXPECT_EQ(gb.ppu->window_line, 41);
    gb.write(0xFF4B, 200);  // hidden for a while: the counter pauses
    gb.run_to(70, 455);
    EXPECT_EQ(gb.ppu->window_line, 41);
    gb.write(0xFF4B, 7);
    gb.run_to(143, 455);
    EXPECT_EQ(gb.ppu->window_line, 41 + 73);
    EXPECT_EQ(gb.ppu->window_triggered, 1);
    gb.run_to(1, 0, 10);  // the frame wrap clears the window state
    EXPECT_EQ(gb.ppu->window_line, 0);
    EXPECT_EQ(gb.ppu->window_triggered, 0);
    EXPECT_EQ(gb.ppu->window_wy_matched, 0);
}

TEST(PpuMode3, OamScanTakesTheFirstTenObjectsOnTheLineAndIgnoresObjectEnable) {
    PpuMachine gb;
    const uint32_t line = 50;
    // Entries 0-2 miss the line; 8x8 objects cover rows y-16 .. y-9.
    gb.put_object(0, line + 16 + 1, 10);
    gb.put_object(1, line + 8, 10);
    gb.put_object(2, 0, 10);
    // Twelve entries with Y between line + 9 and line + 16, each covering the line. Only entries 3
    // to 12 fit into the ten places, so the last two prove the cut-off, and X = 20 + i shows which
    // entry landed where.
    for (int i = 3; i < 15; i++) gb.put_object(i, (uint8_t)(line + 9 + (i % 8)), (uint8_t)(20 + i));
    // 0x91 has the object enable bit clear. The scan must fill the list all the same; that bit
    // matters only later, when objects are fetched or drawn.
    gb.restart_lcd(0x91);
    gb.run_to(line, 100);
    ASSERT_EQ(gb.ppu->sprites, 10);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(gb.ppu->sprite_oam_index[i], 3 + i);
        EXPECT_EQ(gb.ppu->sprite_x[i], 23 + i);
    }
    EXPECT_EQ(gb.ppu->sprite_height, 8);

    PpuMachine tall;
    tall.put_object(0, line + 8, 10);  // rows line-8 .. line+7 with 8x16
    tall.restart_lcd(0x95);
    tall.run_to(line, 100);
    EXPECT_EQ(tall.ppu->sprites, 1);
    EXPECT_EQ(tall.ppu->sprite_height, 16);
    EXPECT_EQ(tall.ppu->draw_latch[0], 0x95);
}

// The scan against its rule (an entry is on the line when y - 16 <= line <
// y - 16 + height; the first ten in OAM order count) on every visible line,
// with both heights and OAM filled so that the hits fall in every group of
// entries, past ten on a line, and at the edges of the screen.
TEST(PpuMode3, OamScanFollowsTheRuleOnEveryLine) {
    std::mt19937 rng(11);
    const std::function<uint8_t(int)> fills[] = {
        [](int i) { return (uint8_t)(i * 4 + 2); },           // spread from above the top to the bottom
        [](int) { return (uint8_t)60; },                     // all forty on the same lines
        [](int i) { return (uint8_t)(i < 30 ? 200 : 40); },  // only the last entries anywhere
        [](int i) { return (uint8_t)(i % 2 ? 0 : 159); },    // just off the top, last line only
        [&](int) { return (uint8_t)(rng() % 180); },
        [&](int) { return (uint8_t)(rng() % 180); },
        [&](int) { return (uint8_t)rng(); },
    };
    for (const uint8_t lcdc : {0x91, 0x95}) {
        const unsigned height = (lcdc & 0x04) ? 16 : 8;
        for (size_t f = 0; f < std::size(fills); f++) {
            SCOPED_TRACE("height " + std::to_string(height) + ", fill " + std::to_string(f));
            PpuMachine gb;
            for (int i = 0; i < 40; i++) gb.put_object(i, fills[f](i), (uint8_t)(i + 1));
            gb.restart_lcd(lcdc);
            for (unsigned line = 0; line < GB_SCREEN_HEIGHT; line++) {
                gb.run_to(line, 100);
                std::vector<int> expected;
                for (int i = 0; i < 40 && expected.size() < 10; i++) {
                    // Y is read back from OAM because the random fills would return a new value if
                    // called again.
                    const unsigned y = gb.ctx->oam[i * 4];
                    if (line + 16 >= y && line + 16 < y + height) expected.push_back(i);
                }
                ASSERT_EQ(gb.ppu->sprites, expected.size()) << "line " << line;
                for (size_t k = 0; k < expected.size(); k++) {
                    EXPECT_EQ(gb.ppu->sprite_oam_index[k], expected[k]) << "line " << line;
                    EXPECT_EQ(gb.ppu->sprite_y[k], gb.ctx->oam[expected[k] * 4]) << "line " << line;
                    EXPECT_EQ(gb.ppu->sprite_x[k], expected[k] + 1) << "line " << line;
                }
            }
        }
    }
}

// ---- Split invariance ------------------------------------------------------

struct Scenario {
    uint32_t model;
    uint8_t compatibility;
    uint32_t seed;
};

// Fills memory with random tiles, maps and objects, and returns a list of
// register writes (dot position, address, value) spread over the frames.
struct TimedWrite {
    uint64_t at;
    uint16_t addr;
    uint8_t value;
};

// The result depends only on the seed and total, so calling it on several machines gives them the
// same memory and the same writes. Callers that already hold the list call it just for its effect
// on the machine. Adding or reordering a random draw changes everything drawn after it.
std::vector<TimedWrite> prepare(PpuMachine& gb, uint32_t seed, uint64_t total) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < GB_VRAM_SIZE; i++) gb.ctx->vram[i] = (uint8_t)rng();
    for (size_t i = 0; i < GB_OAM_SIZE; i++) gb.ctx->oam[i] = (uint8_t)rng();
    // Keep a good share of objects on screen.
    for (int i = 0; i < 40; i++) {
        gb.ctx->oam[i * 4] = (uint8_t)(16 + rng() % 150);
        gb.ctx->oam[i * 4 + 1] = (uint8_t)(rng() % 176);
    }
    for (int i = 0; i < 64; i++) {
        gb.ppu->bg_palette_ram[i] = (uint8_t)rng();
        gb.ppu->obj_palette_ram[i] = (uint8_t)rng();
    }
    gb.write(0xFF41, 0x78);
    gb.write(0xFF45, 77);
    gb.write(0xFF4A, 30);
    gb.write(0xFF4B, 40);
    gb.write(0xFF40, 0xF7);

    std::vector<TimedWrite> writes;
    const uint16_t regs[] = {0xFF40, 0xFF41, 0xFF42, 0xFF43, 0xFF45, 0xFF47, 0xFF48, 0xFF49, 0xFF4A, 0xFF4B, 0xFF69};
    for (int i = 0; i < 60; i++) {
        TimedWrite w;
        w.at = rng() % total;
        // The list includes palette data at 0xFF69, whose write depends on the mode at that very
        // dot, so a catch-up that ends at the wrong dot can change palette memory.
        w.addr = regs[rng() % (sizeof(regs) / sizeof(regs[0]))];
        w.value = (uint8_t)rng();
        if (w.addr == 0xFF40) w.value |= 0x80;  // keep the LCD running here
        if (w.addr == 0xFF4B) w.value = (uint8_t)(rng() % 170);
        writes.push_back(w);
    }
    // One switch-off and switch-on pair in the middle.
    writes.push_back({total / 2, 0xFF40, 0x73});
    writes.push_back({total / 2 + 5000, 0xFF40, 0xF3});
    // The sort must be stable: two writes on the same dot keep their list order, and swapping them
    // could leave a different final register value.
    std::stable_sort(writes.begin(), writes.end(), [](const TimedWrite& a, const TimedWrite& b) { return a.at < b.at; });
    return writes;
}

// Runs `total` dots, applying the writes at their positions; between writes
// the dots are handed over in chunks drawn from `chunks` (none: all at once),
// or of at most `fixed_chunk` dots when that is not 0.
void run(PpuMachine& gb, const std::vector<TimedWrite>& writes, uint64_t total, std::mt19937* chunks,
         uint32_t fixed_chunk = 0) {
    uint64_t now = 0;
    size_t next = 0;
    while (now < total || next < writes.size()) {
        // The next write's position bounds the catch-up, so the unit is always brought exactly to
        // that dot before the register changes. After the last write the target is the end of the
        // run.
        const uint64_t stop = next < writes.size() ? writes[next].at : total;
        while (now < stop) {
            uint64_t step = stop - now;
            if (chunks) {
                const uint32_t kind = (*chunks)() % 4;
                // Picks a scale first and a length inside it, so very short and very long chunks
                // both occur: 1 dot, 1 to 7, 1 to 200 or 1 to 9000. The minimum of 1 guarantees
                // progress, and the outer min stops the chunk from passing the next write.
                const uint64_t limit = kind == 0 ? 1 : kind == 1 ? 7 : kind == 2 ? 200 : 9000;
                step = std::min<uint64_t>(step, 1 + (*chunks)() % limit);
            }
            if (fixed_chunk) step = std::min<uint64_t>(step, fixed_chunk);
            gb.tick((uint32_t)step);
            now += step;
        }
        if (next < writes.size()) {
            gb.write(writes[next].addr, writes[next].value);
            next++;
        }
    }
}

// Joins the raw bytes of the picture-unit struct and the io registers for a single comparison. It
// works across machines only while the struct holds plain values; a pointer that differs from
// machine to machine would make equal states compare unequal.
std::vector<uint8_t> snapshot(const PpuMachine& gb) {
    std::vector<uint8_t> bytes(sizeof(GBPpu) + GB_IO_SIZE);
    std::memcpy(bytes.data(), gb.ppu, sizeof(GBPpu));
    std::memcpy(bytes.data() + sizeof(GBPpu), gb.ctx->io, GB_IO_SIZE);
    return bytes;
}

TEST(PpuSplit, ResultDoesNotDependOnHowTheIntervalIsSplit) {
    const Scenario scenarios[] = {{0, 0, 1}, {0, 0, 2}, {1, 1, 3}, {1, 0, 4}, {1, 0, 5}};
    // Four frames plus 3333 dots, so the run ends in the middle of a frame and the comparison
    // includes partly advanced line state.
    const uint64_t total = 70224ull * 4 + 3333;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(testing::Message() << "model " << s.model << " compat " << int(s.compatibility) << " seed "
                                        << s.seed);
        PpuMachine whole(s.model, s.compatibility);
        const std::vector<TimedWrite> writes = prepare(whole, s.seed, total);
        run(whole, writes, total, nullptr);
        const std::vector<uint8_t> expected = snapshot(whole);

        for (uint32_t schedule = 0; schedule < 3; schedule++) {
            PpuMachine split(s.model, s.compatibility);
            prepare(split, s.seed, total);
            std::mt19937 chunks(1000 + schedule);
            run(split, writes, total, &chunks);
            EXPECT_TRUE(snapshot(split) == expected) << "schedule " << schedule;
        }

        // Dot by dot, which also rules out the background span shortcut's
        // multi-dot runs.
        PpuMachine single(s.model, s.compatibility);
        prepare(single, s.seed, total);
        std::mt19937 ones(7);
        uint64_t now = 0;
        size_t next = 0;
        while (now < total || next < writes.size()) {
            // Applies every write due at this dot before ticking on, the same order as in run().
            // Several writes can share a dot, hence a loop and not a single test.
            while (next < writes.size() && writes[next].at == now) {
                single.write(writes[next].addr, writes[next].value);
                next++;
            }
            if (now < total) {
                single.tick(1);
                now++;
            }
        }
        EXPECT_TRUE(snapshot(single) == expected) << "dot by dot";
        // Guards against an empty success: equal snapshots mean little if the reference run never
        // finished a frame.
        EXPECT_GT(whole.ctx->frame_done, 0);
    }
}

// Picture-unit trace lines are written only while a trace name is set; the
// fixture's machines have no context creation to read it from.
struct TraceNameSet {
    char* kept = lumo_ppu_trace_filename;
    char name[16] = "ppu-trace";
    TraceNameSet() { lumo_ppu_trace_filename = name; }
    ~TraceNameSet() { lumo_ppu_trace_filename = kept; }
};

// Opens a trace stream on the machine and returns it for reading back.
std::FILE* open_trace(PpuMachine& gb) {
    gb.ctx->ppu_trace_file = std::tmpfile();
    return gb.ctx->ppu_trace_file;
}

std::string trace_text(std::FILE* file) {
    // C requires a flush or a reposition between writing and reading the same stream. Reading
    // leaves the position at the end, so this is meant to be called after the run has finished.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

TEST(PpuSplit, OpenTraceDisablesTheShortcutsWithoutChangingTheResult) {
    TraceNameSet trace_name;
    for (const ModelCase& m : kModels) {
        SCOPED_TRACE(m.name);
        const uint64_t total = 70224ull * 2 + 100;
        // Catch-ups of whole intervals draw the lines through the line
        // renderer; catch-ups of 5 dots go through the dot machine, whose
        // background runs take the span shortcut.
        for (const uint32_t chunk : {0u, 5u}) {
            SCOPED_TRACE(testing::Message() << "chunk " << chunk);
            PpuMachine fast(m.model, m.compatibility);
            const std::vector<TimedWrite> writes = prepare(fast, 42, total);
            // With Y 0 an object ends above the first line even at 16 rows, so no line has any.
            // The traced machine clears OAM in the same way, otherwise the two snapshots could not
            // match.
            std::memset(fast.ctx->oam, 0, GB_OAM_SIZE);  // lines without objects take the span shortcut
            // The counters are global and carry over from earlier runs, so they are zeroed
            // directly before each run whose use of the shortcuts is measured.
            g_background_spans = 0;
            g_line_renders = 0;
            run(fast, writes, total, nullptr, chunk);
            if (chunk == 0) {
                EXPECT_GT(g_line_renders, 250) << "the closed trace leaves the line shortcut on";
            } else {
                EXPECT_GT(g_background_spans, 1000) << "the closed trace leaves the span shortcut on";
            }

            PpuMachine traced(m.model, m.compatibility);
            prepare(traced, 42, total);
            std::memset(traced.ctx->oam, 0, GB_OAM_SIZE);
            std::FILE* file = open_trace(traced);
            ASSERT_NE(file, nullptr);
            g_background_spans = 0;
            g_line_renders = 0;
            run(traced, writes, total, nullptr, chunk);
            // With a trace stream open, both counters must stay at zero: every line goes through
            // the slower path that can write trace lines. The snapshot check after it shows that
            // both paths end in the same state.
            EXPECT_EQ(g_background_spans, 0);
            EXPECT_EQ(g_line_renders, 0);
            EXPECT_TRUE(snapshot(traced) == snapshot(fast));
            EXPECT_NE(trace_text(file).find("[PPU-LINE] "), std::string::npos);
        }
    }
}

// Extends the split check to the trace itself. State is compared with an untraced run, and the
// text of the randomly chunked runs with that of the run handed over whole, so trace lines must
// depend on dot positions and not on where a catch-up happens to end.
TEST(PpuSplit, WithTheTraceOpenTheResultAndTheLinesDoNotDependOnTheSplit) {
    TraceNameSet trace_name;
    const Scenario scenarios[] = {{0, 0, 11}, {1, 1, 12}, {1, 0, 13}};
    const uint64_t total = 70224ull * 2 + 777;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(testing::Message() << "model " << s.model << " compat " << int(s.compatibility) << " seed "
                                        << s.seed);
        PpuMachine untraced(s.model, s.compatibility);
        const std::vector<TimedWrite> writes = prepare(untraced, s.seed, total);
        run(untraced, writes, total, nullptr);
        const std::vector<uint8_t> expected = snapshot(untraced);

        std::string lines;
        for (uint32_t schedule = 0; schedule < 3; schedule++) {
            PpuMachine traced(s.model, s.compatibility);
            prepare(traced, s.seed, total);
            std::FILE* file = open_trace(traced);
            ASSERT_NE(file, nullptr);
            std::mt19937 chunks(2000 + schedule);
            // Schedule 0 hands each interval over whole.
            run(traced, writes, total, schedule == 0 ? nullptr : &chunks);
            EXPECT_TRUE(snapshot(traced) == expected) << "schedule " << schedule;
            const std::string text = trace_text(file);
            if (schedule == 0) {
                lines = text;
                // Makes sure that the reference text really holds both kinds of line; two empty
                // traces would otherwise compare equal and prove nothing.
                EXPECT_NE(lines.find("[STAT-CHECK] "), std::string::npos);
                EXPECT_NE(lines.find("[PPU-WRITE] "), std::string::npos);
            } else {
                EXPECT_TRUE(text == lines) << "schedule " << schedule;
            }
        }
    }
}

}  // namespace
