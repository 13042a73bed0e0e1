// DMG OAM corruption: which row an access during the OAM scan hits, and how
// the write-type and read-type accesses change that row and its neighbours.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ppu_fixture.h"

namespace {

using Oam = std::array<uint8_t, GB_OAM_SIZE>;

// Puts the picture unit at a scan position; the LCD is on unless told.
void place(PpuMachine& gb, uint32_t mode, uint32_t mode_cycles, uint8_t startup_phase = 0, uint8_t ly = 5) {
    // Bit 7 of 0x91 is the LCD switch, so a case that wants the LCD off must change lcdc after
    // this call, not before it. The fields are set directly and no dots are run, so the unit
    // stands exactly at the given position.
    gb.ppu->lcdc = 0x91;
    gb.ppu->mode = mode;
    gb.ppu->visible_mode = (uint8_t)mode;
    gb.ppu->mode_cycles = mode_cycles;
    gb.ppu->lcd_startup_phase = startup_phase;
    gb.ppu->ly = ly;
}

// 0x80 + i wraps past 0xFF at entry 0x80, but with 160 bytes each value still occurs once, so a
// row copied to or from the wrong place shows up in the comparison.
void fill_background(PpuMachine& gb) {
    for (size_t i = 0; i < GB_OAM_SIZE; i++) gb.ctx->oam[i] = (uint8_t)(0x80 + i);
}

// Returns a copy, so a snapshot taken before a trigger keeps the old bytes while the trigger
// changes the OAM in place.
Oam oam_of(const PpuMachine& gb) {
    Oam o;
    std::memcpy(o.data(), gb.ctx->oam, GB_OAM_SIZE);
    return o;
}

// Stores the low byte first: 0x0FF0 at 0x2C puts 0xF0 at 0x2C and 0x0F at 0x2D. Expected values
// written byte by byte have to follow the same order.
void set_word(uint8_t* oam, size_t at, uint16_t v) {
    oam[at] = (uint8_t)v;
    oam[at + 1] = (uint8_t)(v >> 8);
}

TEST(OamBugRow, FollowsTheScanPosition) {
    struct Case {
        const char* name;
        uint32_t model;
        uint8_t compatibility;
        uint32_t mode;
        uint8_t startup_phase;
        uint32_t mode_cycles;
        uint8_t ly;
        bool lcd_on;
        int row;  // -1: none
    };
    // In an ordinary scan the row is (dot / 4 + 1) * 8: dot 40 gives 11 * 8 = 0x58, and dot 75
    // gives 19 * 8 = 0x98. Dot 76 would give 0xA0, the end of OAM, hence no row. The start-up line
    // reports mode 0 and runs later: its first row begins at dot 6 and the last still holds at dot
    // 79.
    const Case cases[] = {
        {"scan dot 0", 0, 0, 2, 0, 0, 5, true, 0x08},
        {"scan dot 3", 0, 0, 2, 0, 3, 5, true, 0x08},
        {"scan dot 4", 0, 0, 2, 0, 4, 5, true, 0x10},
        {"scan dot 40", 0, 0, 2, 0, 40, 5, true, 0x58},
        {"scan dot 72", 0, 0, 2, 0, 72, 5, true, 0x98},
        {"scan dot 75", 0, 0, 2, 0, 75, 5, true, 0x98},
        {"scan dot 76", 0, 0, 2, 0, 76, 5, true, -1},
        {"scan dot 79", 0, 0, 2, 0, 79, 5, true, -1},
        {"start-up line dot 5", 0, 0, 0, 1, 5, 0, true, -1},
        {"start-up line dot 6", 0, 0, 0, 1, 6, 0, true, 0x08},
        {"start-up line dot 79", 0, 0, 0, 1, 79, 0, true, 0x98},
        {"h-blank", 0, 0, 0, 0, 10, 5, true, -1},
        {"vblank", 0, 0, 1, 0, 10, 150, true, -1},
        {"transfer", 0, 0, 3, 0, 10, 5, true, -1},
        {"line 144", 0, 0, 2, 0, 10, 144, true, -1},
        {"lcd off", 0, 0, 2, 0, 10, 5, false, -1},
        {"cgb", 1, 0, 2, 0, 10, 5, true, -1},
        {"cgb compatibility mode", 1, 1, 2, 0, 10, 5, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine gb(c.model, c.compatibility);
        place(gb, c.mode, c.mode_cycles, c.startup_phase, c.ly);
        // 0x11 is the 0x91 set by place with only bit 7 cleared, so the LCD switch is the one
        // difference from a case that finds a row.
        if (!c.lcd_on) gb.ppu->lcdc = 0x11;
        size_t row = 0;
        const bool found = lumo_dmg_accessed_oam_row(gb.ctx, &row);
        EXPECT_EQ(found, c.row >= 0);
        // A case without a row holds -1, which would turn into a huge size_t, so the row is
        // compared only when one was reported.
        if (found) {
            EXPECT_EQ(row, (size_t)c.row);
        }
    }

    PpuMachine no_unit;
    place(no_unit, 2, 10);
    // Clearing the context's pointer loses no memory, since the fixture frees the unit through its
    // own ppu member.
    no_unit.ctx->ppu = nullptr;
    size_t row = 0;
    EXPECT_FALSE(lumo_dmg_accessed_oam_row(no_unit.ctx, &row));
    no_unit.ctx->ppu = no_unit.ppu;
}

TEST(OamBugWrite, MixesTheFirstWordAndCopiesTheRestOfThePreviousRow) {
    PpuMachine gb;
    fill_background(gb);
    const size_t r = 0x30;
    set_word(gb.ctx->oam, r, 0xCCCC);      // a
    set_word(gb.ctx->oam, r - 8, 0xF0F0);  // b
    set_word(gb.ctx->oam, r - 4, 0x0FF0);  // c
    // Taken after the three words are placed, so that bytes the corruption leaves alone are
    // expected with their prepared values.
    Oam expected = oam_of(gb);
    // a ^ c = 0xC33C and b ^ c = 0xFF00; their AND is 0xC300, and XOR with c gives 0xCCF0, stored
    // low byte first.
    expected[r] = 0xF0;  // ((a ^ c) & (b ^ c)) ^ c = 0xCCF0
    expected[r + 1] = 0xCC;
    for (size_t i = 2; i < 8; i++) expected[r + i] = expected[r - 8 + i];
    // Inverts the row formula: (0x30 - 8) / 2 = 20, and dot 20 gives (20 / 4 + 1) * 8 = 0x30.
    place(gb, 2, (r - 8) / 2);
    lumo_trigger_oam_bug_write(gb.ctx, 0xFE44);
    EXPECT_EQ(oam_of(gb), expected);
}

// One read-type case. The corruption first changes the word at row - 8, then spreads that whole
// row to the rows in copies; the fields hold the outcome, not the steps of the calculation.
struct ReadCase {
    const char* name;
    size_t row;
    uint16_t f, g;  // second words of rows 0x30 and 0x38 (row 0x40 only)
    uint16_t v;     // expected new first word of row - 8
    std::vector<size_t> copies;  // rows that then receive row - 8, in order
    bool row0_from_0x80;
};

// The expected words can be checked by hand. Row 0x08: b | (a & c) = 0x8F0F | 0x0033 = 0x8F3F. Row
// 0x10: (b & (a | c | d)) | (a & c & d) = 0x070F | 0x0011 = 0x071F.
TEST(OamBugRead, PatternPerRowClass) {
    // Words: a = 0x00FF, b = 0x8F0F, c = 0x3333, d = 0x5555, e = 0x7777.
    const ReadCase cases[] = {
        {"row 0x08", 0x08, 0, 0, 0x8F3F, {0x08}, false},
        {"row 0x18", 0x18, 0, 0, 0x8F3F, {0x18}, false},
        {"row 0x98", 0x98, 0, 0, 0x8F3F, {0x98}, false},
        {"row 0x10", 0x10, 0, 0, 0x071F, {0x00, 0x10}, false},
        {"row 0x50", 0x50, 0, 0, 0x071F, {0x40, 0x50}, false},
        {"row 0x90", 0x90, 0, 0, 0x071F, {0x80, 0x90}, false},
        {"row 0x20", 0x20, 0, 0, 0x071F, {0x10, 0x00, 0x20}, false},
        {"row 0x40 with f and not g", 0x40, 0x8000, 0x0000, 0x971F, {0x30, 0x20, 0x40}, false},
        {"row 0x40 with f and g", 0x40, 0x8000, 0x8000, 0x171F, {0x30, 0x20, 0x40}, false},
        {"row 0x60", 0x60, 0, 0, 0x171F, {0x50, 0x40, 0x60}, false},
        {"row 0x80", 0x80, 0, 0, 0x8F1F, {0x70, 0x60, 0x80}, true},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine gb;
        fill_background(gb);
        uint8_t* oam = gb.ctx->oam;
        const size_t r = c.row;
        // These words sit at offset 2 of their rows, clear of the words placed below, so neither
        // overwrites the other.
        if (r == 0x40) {
            set_word(oam, 0x32, c.f);
            set_word(oam, 0x3A, c.g);
        }
        set_word(oam, r, 0x00FF);
        set_word(oam, r - 8, 0x8F0F);
        set_word(oam, r - 4, 0x3333);
        // The two guards keep the unsigned offset from wrapping below zero on the first rows.
        if (r >= 16) set_word(oam, r - 16, 0x5555);
        if (r >= 32) set_word(oam, r - 32, 0x7777);

        Oam expected = oam_of(gb);
        expected[r - 8] = (uint8_t)c.v;
        expected[r - 7] = (uint8_t)(c.v >> 8);
        // Row - 8 is never among the targets, so the source stays unchanged throughout the loop.
        for (size_t to : c.copies) std::memcpy(&expected[to], &expected[r - 8], 8);
        // Must follow the loop: row 0x80 has by then received row 0x78, and row 0 takes that new
        // content.
        if (c.row0_from_0x80) std::memcpy(&expected[0], &expected[0x80], 8);

        place(gb, 2, (uint32_t)(r - 8) / 2);
        lumo_trigger_oam_bug_read(gb.ctx, 0xFE00);
        EXPECT_EQ(oam_of(gb), expected);
        if (c.row0_from_0x80) {
            EXPECT_EQ(std::memcmp(oam, oam + 0x80, 8), 0);
        }
    }
}

// The scan position alone picks the row, so with the dot fixed at 20 each address in the page must
// leave the same OAM. The first address of each kind supplies the reference for the other three.
TEST(OamBugTriggers, OnlyTheFePageCorruptsAndFea0ToFeffActLikeOam) {
    const uint16_t addrs[] = {0xFE00, 0xFE9F, 0xFEA0, 0xFEFF};
    Oam reference{};
    for (int kind = 0; kind < 2; kind++) {
        for (uint16_t addr : addrs) {
            PpuMachine gb;
            // 37 is odd, so the 160 values are all different and a moved byte can't go unnoticed.
            for (size_t i = 0; i < GB_OAM_SIZE; i++) gb.ctx->oam[i] = (uint8_t)(i * 37 + 11);
            place(gb, 2, 20);
            if (kind == 0) lumo_trigger_oam_bug_write(gb.ctx, addr);
            else lumo_trigger_oam_bug_read(gb.ctx, addr);
            if (addr == 0xFE00) reference = oam_of(gb);
            EXPECT_EQ(oam_of(gb), reference) << std::hex << addr;
        }
    }

    const uint16_t outside[] = {0xFD00, 0xFDFF, 0xFF00, 0xC000};
    for (uint16_t addr : outside) {
        PpuMachine gb;
        for (size_t i = 0; i < GB_OAM_SIZE; i++) gb.ctx->oam[i] = (uint8_t)(i * 37 + 11);
        const Oam before = oam_of(gb);
        place(gb, 2, 20);
        lumo_trigger_oam_bug_write(gb.ctx, addr);
        lumo_trigger_oam_bug_read(gb.ctx, addr);
        EXPECT_EQ(oam_of(gb), before) << std::hex << addr;
    }
}

TEST(OamBugTriggers, NoEffectOutsideTheScan) {
    struct Case {
        const char* name;
        uint32_t model;
        uint8_t compatibility;
        uint32_t mode;
        uint32_t mode_cycles;
        uint8_t ly;
        bool lcd_on;
    };
    const Case cases[] = {
        {"cgb", 1, 0, 2, 20, 5, true},      {"cgb compatibility", 1, 1, 2, 20, 5, true},
        {"lcd off", 0, 0, 2, 20, 5, false}, {"vblank lines", 0, 0, 2, 20, 150, true},
        {"h-blank", 0, 0, 0, 20, 5, true},  {"vblank", 0, 0, 1, 20, 150, true},
        {"transfer", 0, 0, 3, 20, 5, true}, {"last dots of the scan", 0, 0, 2, 77, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine gb(c.model, c.compatibility);
        for (size_t i = 0; i < GB_OAM_SIZE; i++) gb.ctx->oam[i] = (uint8_t)(i * 37 + 11);
        const Oam before = oam_of(gb);
        place(gb, c.mode, c.mode_cycles, 0, c.ly);
        if (!c.lcd_on) gb.ppu->lcdc = 0x11;
        lumo_trigger_oam_bug_write(gb.ctx, 0xFE10);
        lumo_trigger_oam_bug_read(gb.ctx, 0xFE10);
        EXPECT_EQ(oam_of(gb), before);
    }
}

// Checks the exact text. Dot 10 gives row (10 / 4 + 1) * 8 = 24, printed in decimal. An access at
// dot 78 hits no row but still gets its line, as the trace follows the address and not the
// corruption.
TEST(OamBugTrace, OneLinePerFePageAccessWhileTracing) {
    PpuMachine gb;
    place(gb, 2, 10);
    gb.ctx->cycles = 1234;
    gb.ctx->pc = 0xC0DE;
    lumo_trace_enabled = 1;
    testing::internal::CaptureStderr();
    lumo_trigger_oam_bug_write(gb.ctx, 0xFE20);
    lumo_trigger_oam_bug_read(gb.ctx, 0xFF20);  // not in the FE page: no line
    gb.ppu->mode_cycles = 78;
    lumo_trigger_oam_bug_read(gb.ctx, 0xFEA5);
    const std::string out = testing::internal::GetCapturedStderr();
    // The switch is global, so it goes off before the comparison to keep later tests from tracing.
    lumo_trace_enabled = 0;
    EXPECT_EQ(out,
              "[OAM-BUG] access=write addr=FE20 model=0 ly=5 mode=2 visible=2 startup=0 dot=10 row=24 cycles=1234 "
              "pc=C0DE\n"
              "[OAM-BUG] access=read addr=FEA5 model=0 ly=5 mode=2 visible=2 startup=0 dot=78 row=none/0 "
              "cycles=1234 pc=C0DE\n");

    // Without a picture unit its fields print as zero, while cycles and pc still come from the
    // context.
    gb.ctx->ppu = nullptr;
    lumo_trace_enabled = 1;
    testing::internal::CaptureStderr();
    lumo_trigger_oam_bug_write(gb.ctx, 0xFE00);
    const std::string bare = testing::internal::GetCapturedStderr();
    lumo_trace_enabled = 0;
    gb.ctx->ppu = gb.ppu;
    EXPECT_EQ(bare,
              "[OAM-BUG] access=write addr=FE00 model=0 ly=0 mode=0 visible=0 startup=0 dot=0 row=none/0 "
              "cycles=1234 pc=C0DE\n");
}

}  // namespace
