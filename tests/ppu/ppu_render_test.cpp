// What the pixels show: background and window fetches, objects and their
// priorities, DMG shades, CGB palette RAM, compatibility palettes, the reset
// fill and the ARGB8888 conversion.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>

#include "ppu/ppu_internal.h"
#include "ppu_fixture.h"

namespace {

// Runs a whole emulated machine per case and compares what its picture unit produced with values
// worked out by hand. A typical test writes tiles, maps, objects and registers straight into a
// PpuMachine, calls draw to restart the LCD and run to the end of line kLine, then reads that one
// line back. The same line exists in three forms: framebuffer holds shades or colour numbers,
// color_framebuffer holds RGB555 words, and rgb_framebuffer holds the converted ARGB8888 pixels.
// The compatibility palette tests mostly skip drawing: they build a cartridge header, let the
// reset pick palettes from it, and compare palette RAM with the tables. Setup has to come before
// draw, because the line is rendered while draw runs.
constexpr uint32_t kLine = 10;

// Fills all eight rows of the tile at video-memory offset `at` (bank 0 or 1).
void fill_tile(PpuMachine& gb, unsigned bank, unsigned at, uint8_t low, uint8_t high) {
    for (unsigned row = 0; row < 8; row++) {
        gb.ctx->vram[bank * 0x2000 + at + row * 2] = low;
        gb.ctx->vram[bank * 0x2000 + at + row * 2 + 1] = high;
    }
}

// Covers one full 32 by 32 map of 0x400 bytes, so scrolling and the choice of line cannot bring in
// another tile. In bank 1 the same offsets hold the CGB attributes, and `tile` is then an
// attribute byte.
void fill_map(PpuMachine& gb, unsigned map, uint8_t tile, unsigned bank = 0) {
    std::memset(gb.ctx->vram + bank * 0x2000 + map, tile, 0x400);
}

// Draws line kLine with `lcdc` and returns its shade or colour numbers.
std::vector<uint8_t> draw(PpuMachine& gb, uint8_t lcdc) {
    gb.restart_lcd(lcdc);
    gb.run_to(kLine, 455);
    const uint8_t* row = gb.ppu->framebuffer + kLine * GB_SCREEN_WIDTH;
    return std::vector<uint8_t>(row, row + GB_SCREEN_WIDTH);
}

// Gives the RGB555 word of the line that the latest draw produced, so it has to be called after
// draw.
uint16_t color_at(const PpuMachine& gb, unsigned x) { return gb.ppu->color_framebuffer[kLine * GB_SCREEN_WIDTH + x]; }

// The caller must keep from + n within the row; there is no bounds check here.
std::vector<uint8_t> first(const std::vector<uint8_t>& row, size_t n, size_t from = 0) {
    return std::vector<uint8_t>(row.begin() + from, row.begin() + from + n);
}

// Tile 1 row pattern: colour numbers 3 3 1 1 2 2 0 0.
constexpr uint8_t kLow = 0xF0, kHigh = 0xCC;

TEST(PpuBackground, UnsignedTilesThroughBgpWithScroll) {
    PpuMachine gb;
    // Pixel 0 takes the top bit of both bytes. 0xF0 is 11110000 and 0xCC is 11001100, so the pairs
    // read from the left are 3, 3, 1, 1, 2, 2, 0, 0, with the 0xCC bit counting as 2.
    fill_tile(gb, 0, 0x0010, kLow, kHigh);
    fill_map(gb, 0x1800, 1);
    gb.write(0xFF47, 0xE4);
    EXPECT_EQ(first(draw(gb, 0x91), 8), (std::vector<uint8_t>{3, 3, 1, 1, 2, 2, 0, 0}));
    // SCX 2 drops the first two columns, and the 3 3 that start the next copy of the tile move in
    // at the right.
    gb.write(0xFF43, 2);
    EXPECT_EQ(first(draw(gb, 0x91), 8), (std::vector<uint8_t>{1, 1, 2, 2, 0, 0, 3, 3}));
    // 0x1B maps colours 0, 1, 2, 3 to shades 3, 2, 1, 0. The scrolled row 1 1 2 2 0 0 3 3
    // therefore becomes 2 2 1 1 3 3 0 0.
    gb.write(0xFF47, 0x1B);  // reversed shades
    EXPECT_EQ(first(draw(gb, 0x91), 8), (std::vector<uint8_t>{2, 2, 1, 1, 3, 3, 0, 0}));
    EXPECT_EQ(color_at(gb, 0), dmg_palette_rgb555[2]);
}

TEST(PpuBackground, SignedTileAddressing) {
    PpuMachine gb;
    // In signed mode tile 0 sits at 0x1000 and the number counts as -128 to 127. Tile 0x80 is
    // -128, giving 0x1000 - 0x800 = 0x0800, and 0x7F is +127, giving 0x17F0, so the three tiles
    // cover both ends and the middle of the range.
    fill_tile(gb, 0, 0x0800, 0xFF, 0x00);  // tile 0x80: colour 1
    fill_tile(gb, 0, 0x17F0, 0x00, 0xFF);  // tile 0x7F: colour 2
    fill_tile(gb, 0, 0x1000, 0xFF, 0xFF);  // tile 0x00: colour 3
    for (unsigned i = 0; i < 0x400; i += 3) {
        gb.ctx->vram[0x1C00 + i] = 0x80;
        // The map has 1024 bytes, which is 341 groups of three plus one. In the last pass i is
        // 1023, and without these checks the other two writes would land in bank 1.
        if (i + 1 < 0x400) gb.ctx->vram[0x1C00 + i + 1] = 0x7F;
        if (i + 2 < 0x400) gb.ctx->vram[0x1C00 + i + 2] = 0x00;
    }
    gb.write(0xFF47, 0xE4);
    const std::vector<uint8_t> row = draw(gb, 0x89);  // map 0x1C00, signed tiles
    // Line 10 reads map row 1, which starts at map offset 32.
    const uint8_t expected[3] = {1, 2, 3};
    // Offset 32 is 2 modulo 3, so the row starts with tile 0x00 and colour 3, followed by 1, 2, 3
    // and so on.
    for (unsigned t = 0; t < 20; t++) EXPECT_EQ(row[t * 8], expected[(32 + t) % 3]) << t;
}

TEST(PpuBackground, DisabledBackgroundShowsColour0ThroughBgp) {
    struct Case {
        uint8_t bgp;
        uint8_t shade;
        uint32_t hash;
    };
    const Case cases[] = {{0xE4, 0, 0x6596E000u}, {0x1B, 3, 0x65FA0000u}};
    for (const Case& c : cases) {
        PpuMachine gb;
        // The fixed seed makes the noise in video memory the same on each run. With random tiles
        // and maps, a pixel fetched despite the disabled background would very likely change the
        // hash.
        std::mt19937 rng(9);
        for (size_t i = 0; i < GB_VRAM_SIZE; i++) gb.ctx->vram[i] = (uint8_t)rng();
        gb.write(0xFF47, c.bgp);
        // 0x90 leaves the LCD on but clears bit 0, which on the DMG turns the background off.
        gb.restart_lcd(0x90);
        gb.run_to(144, 0);
        EXPECT_EQ(gb.ppu->framebuffer[12345], c.shade);
        EXPECT_EQ(frame_hash(gb.ppu->rgb_framebuffer), c.hash) << std::hex << int(c.bgp);
    }
}

TEST(PpuWindow, StartsAtWxMinus7AndCountsItsOwnColumns) {
    struct Case {
        uint8_t wx;
        unsigned first_window_pixel;
        unsigned window_column_there;
    };
    // The window's left edge is at WX - 7. WX 87 starts it at pixel 80; WX 3 puts the edge at -4,
    // so pixel 0 already shows window column 4; WX 166 leaves only pixel 159.
    const Case cases[] = {{7, 0, 0}, {87, 80, 0}, {3, 0, 4}, {0, 0, 7}, {166, 159, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.wx));
        PpuMachine gb;
        fill_tile(gb, 0, 0x0010, 0x00, 0x00);  // background: colour 0
        fill_map(gb, 0x1800, 1);
        // Window tile 2 has colour 3 in column 0 and colour 1 elsewhere, so
        // window column k shows 3 when k % 8 == 0.
        fill_tile(gb, 0, 0x0020, 0xFF, 0x80);
        fill_map(gb, 0x1C00, 2);
        gb.write(0xFF47, 0xE4);
        // With WY 0 the window is active from the top line on, which the window_line check at the
        // end depends on.
        gb.write(0xFF4A, 0);
        gb.write(0xFF4B, c.wx);
        const std::vector<uint8_t> row = draw(gb, 0xF1);  // window on, window map 0x1C00
        for (unsigned x = 0; x < c.first_window_pixel; x++) ASSERT_EQ(row[x], 0) << x;
        for (unsigned x = c.first_window_pixel; x < GB_SCREEN_WIDTH; x++) {
            // Counts from the window's own left edge, not the screen's. For WX 3, pixel 4 is
            // window column 8 and is the first to show colour 3.
            const unsigned column = c.window_column_there + (x - c.first_window_pixel);
            ASSERT_EQ(row[x], column % 8 == 0 ? 3 : 1) << x;
        }
        EXPECT_EQ(gb.ppu->window_line, kLine + 1);
    }
}

// One picture with a single pixel to check. Model 0 is the DMG and 1 the CGB. The place in
// `objects` is the OAM index, and x is the OAM value, which is the screen column plus 8, so an
// object with x 20 covers columns 12 to 19. An opri of 1 lets the smaller x win and 0 lets the
// lower OAM index win. `expected` is a shade on the DMG and in compatibility mode, but a colour
// number in CGB mode.
struct ObjCase {
    const char* name;
    uint32_t model;
    uint8_t compatibility;
    uint8_t opri;
    uint8_t lcdc;
    uint8_t bg_low, bg_high;  // background row pattern
    struct Obj {
        uint8_t x;
        uint8_t tile;
        uint8_t attributes;
    };
    std::vector<Obj> objects;
    unsigned pixel;
    uint8_t expected;  // framebuffer byte
};

// Object tiles: 1 all colour 3, 2 all colour 1, 3 transparent on the left
// half and colour 2 on the right half.
void object_tiles(PpuMachine& gb) {
    fill_tile(gb, 0, 0x0010, 0xFF, 0xFF);
    fill_tile(gb, 0, 0x0020, 0xFF, 0x00);
    fill_tile(gb, 0, 0x0030, 0x00, 0x0F);
}

TEST(PpuObjects, SelectionAndPriority) {
    // DMG shades: OBP0 0xE4 (colour n -> shade n), OBP1 0x90 (1 -> 0, 3 -> 2),
    // BGP 0xE4. Background tile 4 holds the row pattern.
    const ObjCase cases[] = {
        {"object over colour-0 background", 0, 0, 1, 0x93, 0x00, 0x00, {{20, 1, 0}}, 12, 3},
        {"obp1 palette", 0, 0, 1, 0x93, 0x00, 0x00, {{20, 1, 0x10}}, 12, 2},
        {"smaller x wins", 0, 0, 1, 0x93, 0x00, 0x00, {{20, 1, 0}, {18, 1, 0x10}}, 12, 2},
        {"equal x goes to the lower oam index", 0, 0, 1, 0x93, 0x00, 0x00, {{20, 1, 0x10}, {20, 2, 0}}, 12, 2},
        {"transparent pixel lets the next candidate show", 0, 0, 1, 0x93, 0x00, 0x00, {{20, 3, 0}, {21, 2, 0}},
         13, 1},
        {"transparent right half shows its colour", 0, 0, 1, 0x93, 0x00, 0x00, {{20, 3, 0}, {21, 2, 0}}, 17, 2},
        {"x 0 never shows", 0, 0, 1, 0x93, 0x00, 0x00, {{0, 1, 0}}, 0, 0},
        {"x 4 shows its right half at column 0", 0, 0, 1, 0x93, 0x00, 0x00, {{4, 3, 0}}, 0, 2},
        {"x 168 never shows", 0, 0, 1, 0x93, 0x00, 0x00, {{168, 1, 0}}, 159, 0},
        {"x 167 shows at column 159", 0, 0, 1, 0x93, 0x00, 0x00, {{167, 1, 0}}, 159, 3},
        {"behind non-zero background", 0, 0, 1, 0x93, 0xFF, 0x00, {{20, 1, 0x80}}, 12, 1},
        {"behind colour-0 background still shows", 0, 0, 1, 0x93, 0x00, 0x00, {{20, 1, 0x80}}, 12, 3},
        {"object enable off on the dmg", 0, 0, 1, 0x91, 0x00, 0x00, {{20, 1, 0}}, 12, 0},
        {"horizontal flip", 0, 0, 1, 0x93, 0x00, 0x00, {{20, 3, 0x20}}, 12, 2},
        {"horizontal flip clear half", 0, 0, 1, 0x93, 0x00, 0x00, {{20, 3, 0x20}}, 16, 0},
        // CGB mode: the framebuffer holds colour numbers.
        {"cgb oam order ignores x", 1, 0, 0, 0x93, 0x00, 0x00, {{20, 2, 0}, {18, 1, 0}}, 12, 1},
        {"cgb x order when opri is set", 1, 0, 1, 0x93, 0x00, 0x00, {{20, 2, 0}, {18, 1, 0}}, 12, 3},
        {"cgb bg enable off: object covers", 1, 0, 0, 0x92, 0xFF, 0x00, {{20, 1, 0x80}}, 12, 3},
        {"cgb object behind background", 1, 0, 0, 0x93, 0xFF, 0x00, {{20, 1, 0x80}}, 12, 1},
        {"cgb object enable off", 1, 0, 0, 0x91, 0x00, 0x00, {{20, 1, 0}}, 12, 0},
        {"compatibility mode uses x order", 1, 1, 1, 0x93, 0x00, 0x00, {{20, 2, 0}, {18, 1, 0x10}}, 12, 2},
        {"compatibility object enable off", 1, 1, 1, 0x91, 0x00, 0x00, {{20, 1, 0}}, 12, 0},
    };
    for (const ObjCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine per case keeps objects and registers of one case from showing up in the
        // next.
        PpuMachine gb(c.model, c.compatibility);
        object_tiles(gb);
        fill_tile(gb, 0, 0x0040, c.bg_low, c.bg_high);
        fill_map(gb, 0x1800, 4);
        gb.write(0xFF47, 0xE4);
        gb.write(0xFF48, 0xE4);
        gb.write(0xFF49, 0x90);
        // Sets the priority mode in the PPU state directly instead of through a register write. It
        // follows construction, which gives the field its initial value.
        gb.ppu->opri = c.opri;
        // The loop index becomes the OAM slot, so the list order matters for ties. OAM y is the
        // top line plus 16, which puts row 0 of the object on the line being drawn.
        for (size_t i = 0; i < c.objects.size(); i++)
            gb.put_object((int)i, kLine + 16, c.objects[i].x, c.objects[i].tile, c.objects[i].attributes);
        EXPECT_EQ(draw(gb, c.lcdc)[c.pixel], c.expected);
    }
}

TEST(PpuObjects, TallObjectsClearTileBit0AndFlipAcrossBothTiles) {
    struct Case {
        const char* name;
        uint8_t attributes;
        uint8_t y_offset;  // line - top row of the object
        uint8_t expected;
    };
    // Tile 4 rows are colour 1, tile 5 rows colour 2, except the last row of
    // tile 5, which is colour 3.
    const Case cases[] = {
        {"top row from the first tile", 0x00, 0, 1},
        {"row 8 from the second tile", 0x00, 8, 2},
        {"flipped: top row is the second tile's last", 0x40, 0, 3},
        {"flipped: row 8 is the first tile", 0x40, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine gb;
        fill_tile(gb, 0, 0x0040, 0xFF, 0x00);
        fill_tile(gb, 0, 0x0050, 0x00, 0xFF);
        // 0x005E is the low byte of row 7 of tile 5 (0x50 + 7 * 2). Together with the high byte
        // 0xFF it turns that row from colour 2 to colour 3.
        gb.ctx->vram[0x005E] = 0xFF;
        gb.write(0xFF48, 0xE4);
        gb.put_object(0, (uint8_t)(kLine + 16 - c.y_offset), 30, 0x05, c.attributes);
        // 0x97 has bit 2 set for 8 by 16 objects, and x 30 puts the left column at pixel 22.
        EXPECT_EQ(draw(gb, 0x97)[22], c.expected);
    }
}

TEST(PpuColours, CgbModeTakesPaletteRamAndAttributes) {
    PpuMachine gb(1, 0);
    // Background tile 1 in bank 1, colour 2 everywhere, palette 5, bank bit.
    fill_tile(gb, 1, 0x0010, 0x00, 0xFF);
    // Bank 0 of the map gives the tile number; the next call writes the attributes at the same
    // offsets in bank 1.
    fill_map(gb, 0x1800, 1);
    fill_map(gb, 0x1800, 0x08 | 5, 1);
    // Object tile 2 in bank 1, colour 1, palette 3; bank 0's tile 2 is empty.
    fill_tile(gb, 1, 0x0020, 0xFF, 0x00);
    // Bit 3 of the attributes selects tile bank 1 and the low three bits palette 3. OAM x 48 means
    // columns 40 to 47, so column 0 still shows the background.
    gb.put_object(0, kLine + 16, 48, 2, 0x08 | 3);
    // A palette takes 8 bytes and a colour 2, low byte first. Palette 5, colour 2 is at 44 and 45,
    // and the bytes 0x34, 0x12 read back as 0x1234.
    gb.ppu->bg_palette_ram[5 * 8 + 2 * 2] = 0x34;
    gb.ppu->bg_palette_ram[5 * 8 + 2 * 2 + 1] = 0x12;
    gb.ppu->obj_palette_ram[3 * 8 + 1 * 2] = 0x78;
    gb.ppu->obj_palette_ram[3 * 8 + 1 * 2 + 1] = 0x56;
    gb.write(0xFF47, 0x00);  // ignored in CGB mode
    const std::vector<uint8_t> row = draw(gb, 0x93);
    // The row holds the untouched colour number 2. Had BGP been applied, its value 0 would have
    // made this 0.
    EXPECT_EQ(row[0], 2);
    EXPECT_EQ(color_at(gb, 0), 0x1234);
    EXPECT_EQ(row[40], 1);
    EXPECT_EQ(color_at(gb, 40), 0x5678);
}

TEST(PpuColours, CompatibilityModeMapsThroughRegistersIntoPalettesZeroAndOne) {
    PpuMachine gb(1, 1);
    fill_tile(gb, 0, 0x0010, 0xFF, 0x00);  // background colour 1
    fill_map(gb, 0x1800, 1);
    fill_tile(gb, 0, 0x0020, 0xFF, 0xFF);  // object colour 3
    // Attribute bit 4 selects OBP1, and in compatibility mode object palette 1 with it.
    gb.put_object(0, kLine + 16, 48, 2, 0x10);
    gb.write(0xFF47, 0x08);  // colour 1 -> shade 2
    gb.write(0xFF49, 0x40);  // colour 3 -> shade 1
    const std::vector<uint8_t> row = draw(gb, 0x93);
    EXPECT_EQ(row[0], 2);
    // Two steps: BGP turns colour 1 into shade 2, and that shade indexes background palette 0.
    // This machine was given no cartridge header, so the reset loaded the default palettes, with
    // the background at word 0x74 and both object palettes at 0x10.
    EXPECT_EQ(color_at(gb, 0), compat_palette_words[0x74 + 2]);
    EXPECT_EQ(row[40], 1);
    EXPECT_EQ(color_at(gb, 40), compat_palette_words[0x10 + 1]);
}

TEST(PpuColours, ResolveFunctionsPerModel) {
    PpuMachine dmg;
    // On the DMG the palette number 7 makes no difference; the colour comes from the register
    // alone. 0x1B sends colour 1 to shade 2 and, in the next check, colour 3 to shade 0.
    EXPECT_EQ(resolve_bg_color(dmg.ppu, dmg.ctx, 7, 1, 0x1B), dmg_palette_rgb555[2]);
    EXPECT_EQ(resolve_obj_color(dmg.ppu, dmg.ctx, 1, 3, 0x1B), dmg_palette_rgb555[0]);
    // The DMG path works without a context, so null is a valid argument here.
    EXPECT_EQ(resolve_bg_color(dmg.ppu, nullptr, 0, 0, 0xE4), 0x67DC);
}

TEST(PpuColours, Argb8888ConversionConstants) {
    struct Case {
        uint16_t rgb555;
        uint32_t argb;
    };
    // Red is in the low five bits, and each channel is scaled as v * 255 / 31, rounded down. For
    // 0x67DC the channels are 28, 30 and 25, giving 230, 246 and 205, or E6 F6 CD. The last case
    // shows that bit 15 is ignored and alpha stays FF.
    const Case cases[] = {
        {0x67DC, 0xFFE6F6CD}, {0x32EE, 0xFF73BD62}, {0x2A66, 0xFF319C52}, {0x0841, 0xFF081010},
        {0x7FFF, 0xFFFFFFFF}, {0x0000, 0xFF000000}, {0x001F, 0xFFFF0000}, {0x7C00, 0xFF0000FF},
        {0x8000, 0xFF000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ppu_rgb555_to_argb8888(c.rgb555), c.argb) << std::hex << c.rgb555;
        PpuMachine gb;
        // The same constants go through the frame conversion as well, so the single-colour
        // function and the whole-picture path are both tied to them.
        std::fill_n(gb.ppu->color_framebuffer, GB_SCREEN_PIXELS, c.rgb555);
        ppu_convert_frame(gb.ppu);
        EXPECT_EQ(gb.ppu->rgb_framebuffer[777], c.argb);
    }
    EXPECT_EQ(dmg_palette_rgb555[0], 0x67DC);
    EXPECT_EQ(dmg_palette_rgb555[3], 0x0841);
}

TEST(PpuColours, FrameConversionAgreesWithTheColourFormulaForEveryWord) {
    const uint8_t kept = lumo_ppu_wide_rows_enabled;
    for (uint8_t wide : {1, 0}) {
        // Selects which row conversion ppu_convert_frame uses, so that both widths are compared
        // with the one-pixel formula. The flag is a global, not part of the machine.
        lumo_ppu_wide_rows_enabled = wide;
        SCOPED_TRACE(wide ? "16 at a time" : "8 at a time");
        PpuMachine gb;
        // A picture has 23040 pixels, so three of them cover all 65536 words. The third starts at
        // 46080 and needs only 19456 pixels; the rest of it wraps around to words already checked,
        // and the comparison loop stops before them.
        for (uint32_t first = 0; first < 0x10000; first += GB_SCREEN_PIXELS) {
            for (int i = 0; i < GB_SCREEN_PIXELS; i++) gb.ppu->color_framebuffer[i] = (uint16_t)(first + (uint32_t)i);
            ppu_convert_frame(gb.ppu);
            for (int i = 0; i < GB_SCREEN_PIXELS && first + (uint32_t)i < 0x10000; i++) {
                const uint16_t word = (uint16_t)(first + (uint32_t)i);
                ASSERT_EQ(gb.ppu->rgb_framebuffer[i], ppu_rgb555_to_argb8888(word)) << std::hex << word;
            }
        }
    }
    lumo_ppu_wide_rows_enabled = kept;
}

TEST(PpuResetFill, BuffersAndPaletteRamPerModel) {
    PpuMachine dmg;
    // A reset leaves the picture blank in the model's lightest colour: shade 0 on the DMG, white
    // 0x7FFF on the CGB.
    EXPECT_EQ(dmg.ppu->color_framebuffer[100], 0x67DC);
    EXPECT_EQ(frame_hash(dmg.ppu->rgb_framebuffer), 0xE7520000u);
    EXPECT_EQ(dmg.ppu->bg_palette_ram[10], 0);

    PpuMachine cgb(1, 0);
    EXPECT_EQ(cgb.ppu->color_framebuffer[100], 0x7FFF);
    EXPECT_EQ(frame_hash(cgb.ppu->rgb_framebuffer), 0x1611A000u);
    // Steps by two because a colour is a pair of bytes, low one first. All 32 colours of both
    // palette RAMs have to be white.
    for (int i = 0; i < 64; i += 2) {
        EXPECT_EQ(cgb.ppu->bg_palette_ram[i] | cgb.ppu->bg_palette_ram[i + 1] << 8, 0x7FFF);
        EXPECT_EQ(cgb.ppu->obj_palette_ram[i] | cgb.ppu->obj_palette_ram[i + 1] << 8, 0x7FFF);
    }

    // Tests ppu_init by itself, with no context and no reset after it. The block is zeroed, so the
    // values below must come from ppu_init. The blank colour here is 0xFFE0F8D0, not the converted
    // shade 0 (0xFFE6F6CD) that a machine shows after its reset.
    GBPpu* bare = static_cast<GBPpu*>(std::calloc(1, sizeof(GBPpu)));
    ppu_init(bare);
    EXPECT_EQ(bare->rgb_framebuffer[0], 0xFFE0F8D0u);
    EXPECT_EQ(bare->dma, 0xFF);
    EXPECT_EQ(bare->opri, 1);
    std::free(bare);
}

// ---- Compatibility palettes -------------------------------------------------

std::vector<uint8_t> header_image(uint8_t licensee, const char* new_licensee, const char title[16]) {
    // 0x150 bytes reach just past the cartridge header. Exactly 16 title bytes are copied, so
    // `title` must have that many, and `new_licensee` needs two characters.
    std::vector<uint8_t> rom(0x150, 0);
    std::memcpy(rom.data() + 0x134, title, 16);
    rom[0x144] = (uint8_t)new_licensee[0];
    rom[0x145] = (uint8_t)new_licensee[1];
    rom[0x14B] = licensee;
    return rom;
}

// A 16-byte title whose fourth letter is `letter` and whose bytes sum to
// `sum` modulo 256.
void make_title(char title[16], char letter, uint8_t sum) {
    std::memset(title, 0, 16);
    title[3] = letter;
    // The other bytes are 0, so the first one makes up the difference modulo 256. For letter 'A'
    // (0x41) and sum 0x88 it is 0x47; for sum 0x02 it wraps to 0xC1.
    title[0] = (char)(uint8_t)(sum - (uint8_t)letter);
}

uint16_t palette_word(const uint8_t* ram, int palette, int color) {
    return (uint16_t)(ram[palette * 8 + color * 2] | ram[palette * 8 + color * 2 + 1] << 8);
}

TEST(PpuCompatPalettes, TablesCarryTheKnownRows) {
    EXPECT_EQ(compat_title_checksums[0], 0x00);
    // The low seven bits are the combination number; the top bit is masked off before use.
    EXPECT_EQ(compat_palette_per_checksum[0] & 0x7F, 0);
    // A combination is three word offsets in a row: object palette 0, object palette 1,
    // background.
    EXPECT_EQ(compat_palette_combo_offsets[0], 0x10);
    EXPECT_EQ(compat_palette_combo_offsets[1], 0x10);
    EXPECT_EQ(compat_palette_combo_offsets[2], 0x74);
    EXPECT_EQ(compat_palette_words[0], 0x7FFF);
    EXPECT_EQ(compat_palette_words[1], 0x32BF);
    EXPECT_EQ(compat_palette_words[2], 0x00D0);
    EXPECT_EQ(compat_palette_words[3], 0x0000);
    // The letters belong to entries 65 to 93, 29 in all, so the letter of entry i is at index i -
    // 65. The length is given so that exactly those characters are compared.
    EXPECT_EQ(std::string(compat_dup_fourth_letters, 29), "BEFAARBEKEK R-URAR INAILICE R");
    // Every checksum of entries 65-93 occurs more than once among them.
    for (int i = 65; i < 94; i++) {
        int count = 0;
        // The entry also counts itself, so a count above 1 means that another entry shares its
        // checksum.
        for (int j = 65; j < 94; j++) count += compat_title_checksums[j] == compat_title_checksums[i];
        EXPECT_GT(count, 1) << i;
    }
}

TEST(PpuCompatPalettes, TitleLookupNeedsNintendoLicenseeAndTheFourthLetterForAmbiguousSums) {
    struct Case {
        const char* name;
        uint8_t licensee;
        const char* new_licensee;
        char letter;
        uint8_t sum;
        int entry;
    };
    // Licensee 0x01 is accepted directly, while 0x33 defers to the two-character code, which must
    // be "01". Sum 0x88 belongs to one entry and the letter is ignored. Sum 0xB3 is shared by
    // entries 65, 79 and 93, so there the fourth letter decides. The result -1 means no entry.
    const Case cases[] = {
        {"unique checksum", 0x01, "00", 'A', 0x88, 1},
        {"new licensee code 01", 0x33, "01", 'A', 0x88, 1},
        {"new licensee code other", 0x33, "02", 'A', 0x88, -1},
        {"other licensee", 0x02, "00", 'A', 0x88, -1},
        {"ambiguous sum, first letter", 0x01, "00", 'E', 0x46, 66},
        {"ambiguous sum, second letter", 0x01, "00", 'R', 0x46, 80},
        {"ambiguous sum, third letter", 0x01, "00", 'R', 0xB3, 93},
        {"ambiguous sum, no letter matches", 0x01, "00", 'Z', 0x46, -1},
        {"unknown sum", 0x01, "00", 'A', 0x02, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char title[16];
        make_title(title, c.letter, c.sum);
        PpuMachine gb(1, 1, header_image(c.licensee, c.new_licensee, title));
        EXPECT_EQ(ppu_compat_title_entry(gb.ctx), c.entry);
    }
}

TEST(PpuCompatPalettes, ResetLoadsTheChosenCombinationAndZeroesTheRest) {
    const std::vector<std::vector<uint8_t>> images = {
        {},                                                    // no image yet
        std::vector<uint8_t>(0x14B, 0),                        // header cut short
        header_image(0x02, "00", "SOMETHING ELSE.."),          // another licensee
    };
    for (const std::vector<uint8_t>& rom : images) {
        PpuMachine gb(1, 1, rom);
        for (int c = 0; c < 4; c++) {
            // All three images must end in the default combination: words 0x10 for both object
            // palettes and 0x74 for the background.
            EXPECT_EQ(palette_word(gb.ppu->obj_palette_ram, 0, c), compat_palette_words[0x10 + c]);
            EXPECT_EQ(palette_word(gb.ppu->obj_palette_ram, 1, c), compat_palette_words[0x10 + c]);
            EXPECT_EQ(palette_word(gb.ppu->bg_palette_ram, 0, c), compat_palette_words[0x74 + c]);
        }
        // Literal colours, so the check does not rest on the tables alone.
        EXPECT_EQ(palette_word(gb.ppu->bg_palette_ram, 0, 1), 0x1BEF);
        EXPECT_EQ(palette_word(gb.ppu->obj_palette_ram, 0, 1), 0x421F);
        // The background gets one palette of 8 bytes and the objects two, 16 bytes; the remaining
        // bytes must be 0.
        for (int i = 8; i < 64; i++) EXPECT_EQ(gb.ppu->bg_palette_ram[i], 0) << i;
        for (int i = 16; i < 64; i++) EXPECT_EQ(gb.ppu->obj_palette_ram[i], 0) << i;
    }

    // A later reset chooses again, after the cartridge rewrote palette RAM.
    PpuMachine gb(1, 1);
    // 0x80 sets index 0 with auto-increment, so the 64 data writes that follow overwrite all of
    // background palette RAM.
    gb.write(0xFF68, 0x80);
    for (int i = 0; i < 64; i++) gb.write(0xFF69, 0xAA);
    ppu_reset(gb.ppu, gb.ctx);
    EXPECT_EQ(palette_word(gb.ppu->bg_palette_ram, 0, 0), compat_palette_words[0x74]);
    EXPECT_EQ(gb.ppu->bg_palette_ram[8], 0);
}

// The three palettes a reset loaded, as first-colour indexes into
// compat_palette_words; the rest of both palette RAMs is 0.
void expect_palettes(const PpuMachine& gb, int obj0, int obj1, int bg) {
    for (int c = 0; c < 4; c++) {
        EXPECT_EQ(palette_word(gb.ppu->obj_palette_ram, 0, c), compat_palette_words[obj0 + c]) << "OBJ 0 colour " << c;
        EXPECT_EQ(palette_word(gb.ppu->obj_palette_ram, 1, c), compat_palette_words[obj1 + c]) << "OBJ 1 colour " << c;
        EXPECT_EQ(palette_word(gb.ppu->bg_palette_ram, 0, c), compat_palette_words[bg + c]) << "BG colour " << c;
    }
    for (int i = 8; i < 64; i++) EXPECT_EQ(gb.ppu->bg_palette_ram[i], 0) << i;
    for (int i = 16; i < 64; i++) EXPECT_EQ(gb.ppu->obj_palette_ram[i], 0) << i;
}

// What a compatibility-mode reset chooses for a header.
struct Choice {
    // Index of the matching title entry, or -1 when none matches; obj0, obj1 and bg are word
    // offsets into compat_palette_words, not palette numbers, so they need not be multiples of 4.
    int entry;
    int combination;
    int obj0, obj1, bg;
};
// No entry, yet combination 0 is used: the same palettes that entry 0 gets.
constexpr Choice kDefaultChoice = {-1, 0, 16, 16, 116};

void expect_choice(uint8_t licensee, const char* new_licensee, char letter, uint8_t sum, const Choice& want) {
    char title[16];
    make_title(title, letter, sum);
    // Building the machine performs the reset that loads the palettes. The two lookups are then
    // asked separately, so the choice and its effect on palette RAM are both checked.
    PpuMachine gb(1, 1, header_image(licensee, new_licensee, title));
    EXPECT_EQ(ppu_compat_title_entry(gb.ctx), want.entry);
    EXPECT_EQ(ppu_compat_palette_combination(gb.ctx), want.combination);
    expect_palettes(gb, want.obj0, want.obj1, want.bg);
}

TEST(PpuCompatPalettes, HeadersChooseTheirEntrysPalettes) {
    struct Case {
        const char* name;
        uint8_t licensee;
        const char* new_licensee;
        char letter;
        uint8_t sum;
        Choice want;
    };
    // The rows for licensees 0x02 and 0x00 carry the code "01" to show that it counts only with
    // 0x33. Entry 0 loads the same palettes as the default, so only the entry number tells the two
    // apart.
    const Case cases[] = {
        {"plain entry", 0x01, "00", 'A', 0x88, {1, 1, 36, 36, 36}},
        {"plain entry, the last before the lettered ones", 0x01, "00", 'Q', 0x6B, {64, 34, 68, 88, 8}},
        {"plain entry, its palettes told apart", 0x01, "00", 'A', 0x36, {3, 3, 111, 16, 60}},
        {"licensee 0x33 with 01", 0x33, "01", 'A', 0xD1, {4, 4, 111, 0, 56}},
        {"licensee 0x33 with 02", 0x33, "02", 'A', 0xD1, kDefaultChoice},
        {"licensee 0x02", 0x02, "01", 'A', 0xD1, kDefaultChoice},
        {"licensee 0x00", 0x00, "01", 'A', 0xD1, kDefaultChoice},
        {"no entry has the sum", 0x01, "00", 'A', 0x02, kDefaultChoice},
        {"entry 0 itself", 0x01, "00", 'A', 0x00, {0, 0, 16, 16, 116}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_choice(c.licensee, c.new_licensee, c.letter, c.sum, c.want);
    }

    // Every lettered entry: its checksum with its own fourth letter, with a
    // letter no entry of that checksum takes, and with its letter in lower
    // case (the match is exact).
    struct Lettered {
        int entry;
        uint8_t sum;
        char letter;
        int obj0, obj1, bg;
    };
    // Checksums repeat in this list with different letters: 0x46 is entry 66 with 'E' and entry 80
    // with 'R'. A lookup that stopped at the first matching sum would fail on the later ones.
    const Lettered lettered[] = {
        {65, 0xB3, 'B', 76, 91, 36},    {66, 0x46, 'E', 15, 15, 44},    {67, 0x28, 'F', 16, 16, 12},
        {68, 0xA5, 'A', 108, 108, 108}, {69, 0xC6, 'A', 64, 88, 32},    {70, 0xD3, 'R', 16, 8, 8},
        {71, 0x27, 'B', 76, 91, 36},    {72, 0x61, 'E', 16, 112, 112},  {73, 0x18, 'K', 68, 88, 8},
        {74, 0x66, 'E', 16, 16, 28},    {75, 0x6A, 'K', 68, 88, 8},     {76, 0xBF, ' ', 16, 16, 8},
        {77, 0x0D, 'R', 96, 88, 96},    {78, 0xF4, '-', 16, 112, 116},  {79, 0xB3, 'U', 64, 64, 32},
        {80, 0x46, 'R', 100, 12, 112},  {81, 0x28, 'A', 108, 108, 108}, {82, 0xA5, 'R', 12, 12, 0},
        {83, 0xC6, ' ', 16, 16, 116},   {84, 0xD3, 'I', 0, 112, 32},    {85, 0x27, 'N', 16, 112, 12},
        {86, 0x61, 'A', 16, 112, 12},   {87, 0x18, 'I', 16, 16, 116},   {88, 0x66, 'L', 16, 16, 116},
        {89, 0x6A, 'I', 16, 16, 72},    {90, 0xBF, 'C', 111, 0, 56},    {91, 0x0D, 'E', 68, 68, 8},
        {92, 0xF4, ' ', 16, 16, 28},    {93, 0xB3, 'R', 72, 88, 72},
    };
    for (const Lettered& l : lettered) {
        SCOPED_TRACE(testing::Message() << "entry " << l.entry << ", checksum 0x" << std::hex << (int)l.sum);
        {
            SCOPED_TRACE("its own letter");
            expect_choice(0x01, "00", l.letter, l.sum,
                          {l.entry, compat_palette_per_checksum[l.entry] & 0x7F, l.obj0, l.obj1, l.bg});
        }
        {
            SCOPED_TRACE("another letter");
            // No lettered entry uses 'Z', so the checksum matches but the lookup still has to fall
            // back to the default.
            expect_choice(0x01, "00", 'Z', l.sum, kDefaultChoice);
        }
        // Space and '-' have no lower case; tolower would return them unchanged and the entry
        // would rightly match.
        if (std::isalpha((unsigned char)l.letter)) {
            SCOPED_TRACE("its letter in lower case");
            expect_choice(0x01, "00", (char)std::tolower((unsigned char)l.letter), l.sum, kDefaultChoice);
        }
    }

    // No header at all, and one cut short before the licensee byte.
    PpuMachine none(1, 1);
    EXPECT_EQ(ppu_compat_title_entry(none.ctx), -1);
    expect_palettes(none, 16, 16, 116);
    char title[16];
    make_title(title, 'A', 0x88);
    std::vector<uint8_t> cut = header_image(0x01, "00", title);
    // The title still has the sum of entry 1, but the last byte kept is 0x14A, so the licensee at
    // 0x14B is gone and nothing may match.
    cut.resize(0x14B);
    PpuMachine short_header(1, 1, cut);
    EXPECT_EQ(ppu_compat_title_entry(short_header.ctx), -1);
    expect_palettes(short_header, 16, 16, 116);
}

// Every line of the data the tables are made from, read here on its own: a
// header with that entry's checksum (and letter) loads that entry's three
// palettes, and the combinations are numbered in the order they first occur.
TEST(PpuCompatPalettes, EveryEntryOfTheDataLoadsItsPalettes) {
    std::ifstream in(COMPAT_PALETTE_DATA);
    ASSERT_TRUE(in) << COMPAT_PALETTE_DATA;
    struct Row {
        uint8_t sum;
        char letter;
        std::array<int, 3> first;
    };
    std::vector<Row> rows;
    std::vector<uint16_t> colours;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // Six words make an entry: index, checksum in hex, fourth letter, and three palette
        // offsets. An underscore stands for a space, since the line is split at whitespace. Two
        // words make a colour: index and hex value. The indexes must run from 0 without gaps, so a
        // lost or swapped line fails here.
        if (w.size() == 6) {
            ASSERT_EQ(std::stoi(w[0]), (int)rows.size()) << line;
            rows.push_back({(uint8_t)std::stoi(w[1], nullptr, 16), w[2] == "_" ? ' ' : w[2][0],
                            {std::stoi(w[3]), std::stoi(w[4]), std::stoi(w[5])}});
        } else {
            ASSERT_EQ(w.size(), 2u) << line;
            ASSERT_EQ(std::stoi(w[0]), (int)colours.size()) << line;
            colours.push_back((uint16_t)std::stoi(w[1], nullptr, 16));
        }
    }
    ASSERT_EQ(rows.size(), 94u);
    ASSERT_EQ(colours.size(), 120u);
    // The table has room for 128 words but the data fills 120; the last eight must be 0.
    for (size_t i = 0; i < 128; i++) EXPECT_EQ(compat_palette_words[i], i < colours.size() ? colours[i] : 0) << i;

    std::vector<std::array<int, 3>> seen;
    for (int i = 0; i < 94; i++) {
        SCOPED_TRACE(testing::Message() << "entry " << i);
        const Row& row = rows[i];
        const auto at = std::find(seen.begin(), seen.end(), row.first);
        // The position of the first equal triple is the combination number, and a new triple gets
        // the next free one. It is computed before push_back, which may invalidate the iterator.
        const int combination = (int)(at - seen.begin());
        if (at == seen.end()) seen.push_back(row.first);

        char title[16];
        // Entries below 65 are matched by checksum alone, so any letter will do; from 65 on the
        // entry's own letter is needed.
        make_title(title, i >= 65 ? row.letter : 'Q', row.sum);
        PpuMachine gb(1, 1, header_image(0x01, "00", title));
        EXPECT_EQ(ppu_compat_title_entry(gb.ctx), i);
        EXPECT_EQ(ppu_compat_palette_combination(gb.ctx), combination);
        for (int c = 0; c < 4; c++) {
            EXPECT_EQ(palette_word(gb.ppu->obj_palette_ram, 0, c), colours[row.first[0] + c]);
            EXPECT_EQ(palette_word(gb.ppu->obj_palette_ram, 1, c), colours[row.first[1] + c]);
            EXPECT_EQ(palette_word(gb.ppu->bg_palette_ram, 0, c), colours[row.first[2] + c]);
        }
    }
    // 45 combinations of three offsets fill 135 places, which leaves 41 of the 176 to be 0.
    EXPECT_EQ(seen.size(), 45u);
    // Offsets past the last combination are 0.
    for (size_t i = 3 * seen.size(); i < 176; i++) EXPECT_EQ(compat_palette_combo_offsets[i], 0) << i;
}

// A picture one can reason about: POKEMON RED (title sum 0x14, entry 22) on
// the CGB gets a red background and a green OBJ 0 palette.
TEST(PpuCompatPalettes, PokemonRedIsRedWithGreenObjects) {
    char title[16] = {};
    std::memcpy(title, "POKEMON RED", 11);
    PpuMachine gb(1, 1, header_image(0x01, "00", title));
    // Stops the test at once, since all the colours below depend on this entry's palettes.
    ASSERT_EQ(ppu_compat_title_entry(gb.ctx), 22);

    // Background columns 0-7: colour numbers 3 3 1 1 2 2 0 0; an OBP0 object
    // of colour 1 at column 40 and one of colour 2 at column 56.
    fill_tile(gb, 0, 0x0010, kLow, kHigh);
    fill_map(gb, 0x1800, 1);
    fill_tile(gb, 0, 0x0020, 0xFF, 0x00);
    fill_tile(gb, 0, 0x0030, 0x00, 0xFF);
    gb.put_object(0, kLine + 16, 48, 2, 0x00);
    gb.put_object(1, kLine + 16, 64, 3, 0x00);
    gb.write(0xFF47, 0xE4);
    // 0xE4 maps each colour number to the same shade, so colour numbers can be used directly as
    // palette indexes below.
    gb.write(0xFF48, 0xE4);
    draw(gb, 0x93);

    // Background: white, light red, dark red, black.
    EXPECT_EQ(color_at(gb, 6), 0x7FFF);
    EXPECT_EQ(color_at(gb, 2), 0x421F);
    EXPECT_EQ(color_at(gb, 4), 0x1CF2);
    EXPECT_EQ(color_at(gb, 0), 0x0000);
    // Objects: light green, dark green.
    EXPECT_EQ(color_at(gb, 40), 0x1BEF);
    EXPECT_EQ(color_at(gb, 56), 0x0200);
    // RGB555 keeps red in the low bits and blue in the high ones. 0x421F splits into red 31, green
    // 16, blue 16, and 0x1BEF into red 15, green 31, blue 6.
    const auto red = [](uint16_t c) { return c & 31; };
    const auto green = [](uint16_t c) { return (c >> 5) & 31; };
    const auto blue = [](uint16_t c) { return (c >> 10) & 31; };
    for (unsigned x : {2u, 4u}) {
        EXPECT_GT(red(color_at(gb, x)), green(color_at(gb, x))) << x;
        EXPECT_GT(red(color_at(gb, x)), blue(color_at(gb, x))) << x;
    }
    for (unsigned x : {40u, 56u}) {
        EXPECT_GT(green(color_at(gb, x)), red(color_at(gb, x))) << x;
        EXPECT_GT(green(color_at(gb, x)), blue(color_at(gb, x))) << x;
    }
    // The light red in the ARGB8888 picture.
    EXPECT_EQ(ppu_rgb555_to_argb8888(color_at(gb, 2)), 0xFFFF8383u);
}

}  // namespace
