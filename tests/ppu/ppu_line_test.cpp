// Pixel transfers run from event to event with the line renderer drawing the
// pixels (its tile rows by byte shuffles and by tables), against the dot
// machine that draws them pixel by pixel: small scenes (scroll, window,
// objects at the edges, the ten-object limit, priorities, register writes
// between lines) must leave the same pictures, the same mode-3 lengths and
// the same state.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "ppu_fixture.h"

extern int g_line_renders;  // span_counter.cpp

namespace {

struct Object {
    uint8_t y, x, tile, attributes;
};

// A register write at dot `dot` of line `line` of the first frame after the
// LCD switch-on, or of a later frame.
struct LineWrite {
    uint32_t frame, line, dot;
    uint16_t addr;
    uint8_t value;
};

struct Scene {
    const char* name;
    uint32_t model;
    uint8_t compatibility;
    uint8_t lcdc;
    uint8_t scx, scy, wx, wy;
    std::vector<Object> objects;
    std::vector<LineWrite> writes;
    uint8_t opri = 1;
};

// Tiles with every colour number in varied patterns, maps (and in CGB mode
// map attributes: palettes, bank, flips, priority) from a fixed seed.
void fill_memory(PpuMachine& gb, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < GB_VRAM_SIZE; i++) gb.ctx->vram[i] = (uint8_t)rng();
    for (int i = 0; i < 64; i++) {
        gb.ppu->bg_palette_ram[i] = (uint8_t)rng();
        gb.ppu->obj_palette_ram[i] = (uint8_t)rng();
    }
}

void set_up(PpuMachine& gb, const Scene& s) {
    fill_memory(gb, 99);
    std::memset(gb.ctx->oam, 0, GB_OAM_SIZE);
    for (size_t i = 0; i < s.objects.size(); i++) {
        const Object& o = s.objects[i];
        gb.put_object((int)i, o.y, o.x, o.tile, o.attributes);
    }
    gb.ppu->opri = s.opri;
    gb.write(0xFF42, s.scy);
    gb.write(0xFF43, s.scx);
    gb.write(0xFF4A, s.wy);
    gb.write(0xFF4B, s.wx);
    gb.write(0xFF47, 0xE4);
    gb.write(0xFF48, 0xD2);
    gb.write(0xFF49, 0x39);
    gb.restart_lcd(s.lcdc);
}

// What a run leaves: the mode-3 length seen at the end of every line, and
// the whole state with the I/O block at the end.
struct Outcome {
    std::vector<uint16_t> mode3_lengths;
    std::vector<uint8_t> state;
};

constexpr uint32_t kFrames = 2;

// Runs two frames with the scene's writes; `chunk` gives the size of the
// next catch-up from the dot count since the LCD switch-on.
Outcome run_scene(const Scene& s, const std::function<uint64_t(uint64_t)>& chunk) {
    PpuMachine gb(s.model, s.compatibility);
    set_up(gb, s);
    std::vector<uint64_t> write_at;
    for (const LineWrite& w : s.writes) write_at.push_back(PpuMachine::position(w.frame, w.line, w.dot));
    const uint64_t total = PpuMachine::position(kFrames, 0, 0);
    Outcome out;
    uint64_t now = 0;
    size_t next = 0;
    uint32_t frame = 0, line = 0;
    // Dot 451 of each line: its transfer has ended (the start-up line has
    // 452 dots, the others 456).
    uint64_t next_line_end = PpuMachine::position(0, 0, 451);
    while (now < total) {
        while (next < s.writes.size() && write_at[next] == now) {
            gb.write(s.writes[next].addr, s.writes[next].value);
            next++;
        }
        uint64_t step = std::min<uint64_t>(chunk(now), total - now);
        if (next < s.writes.size()) step = std::min<uint64_t>(step, write_at[next] - now);
        step = std::min<uint64_t>(step, next_line_end - now);
        gb.tick((uint32_t)step);
        now += step;
        if (now == next_line_end) {
            if (line < GB_SCREEN_HEIGHT) out.mode3_lengths.push_back(gb.ppu->mode3_dots);
            if (++line == 154) {
                line = 0;
                frame++;
            }
            next_line_end = PpuMachine::position(frame, line, 451);
        }
    }
    out.state.resize(sizeof(GBPpu) + GB_IO_SIZE);
    std::memcpy(out.state.data(), gb.ppu, sizeof(GBPpu));
    std::memcpy(out.state.data() + sizeof(GBPpu), gb.ctx->io, GB_IO_SIZE);
    return out;
}

// The first differing line of two pictures, for the failure message.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t fb = offsetof(GBPpu, framebuffer), cfb = offsetof(GBPpu, color_framebuffer);
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] == b[i]) continue;
        if (i >= fb && i < fb + GB_SCREEN_PIXELS) {
            const size_t p = i - fb;
            return "framebuffer line " + std::to_string(p / GB_SCREEN_WIDTH) + " column " +
                   std::to_string(p % GB_SCREEN_WIDTH);
        }
        if (i >= cfb && i < cfb + 2 * GB_SCREEN_PIXELS) {
            const size_t p = (i - cfb) / 2;
            return "colour framebuffer line " + std::to_string(p / GB_SCREEN_WIDTH) + " column " +
                   std::to_string(p % GB_SCREEN_WIDTH);
        }
        return "state byte " + std::to_string(i);
    }
    return "none";
}

// Objects all on lines 40-47 (OAM Y 56).
std::vector<Object> row_of(std::initializer_list<uint8_t> xs, uint8_t attributes = 0) {
    std::vector<Object> objects;
    uint8_t tile = 3;
    for (uint8_t x : xs) objects.push_back({56, x, tile++, attributes});
    return objects;
}

const Scene kScenes[] = {
    {"plain background", 0, 0, 0x91, 0, 0, 0, 0, {}, {}},
    {"fine scroll 3", 0, 0, 0x91, 3, 17, 0, 0, {}, {}},
    {"fine scroll 7 wrapping", 0, 0, 0x91, 255, 250, 0, 0, {}, {}},
    {"signed tiles, second map", 0, 0, 0x89, 5, 0, 0, 0, {}, {}},
    {"background off on the dmg", 0, 0, 0x90, 0, 0, 0, 0, row_of({20, 40}), {}},
    {"window from wx 7", 0, 0, 0xF1, 2, 0, 7, 30, {}, {}},
    {"window from wx 0 with fine scroll", 0, 0, 0xB1, 3, 0, 0, 0, {}, {}},
    {"window from wx 3", 0, 0, 0xB1, 0, 0, 3, 10, {}, {}},
    {"window from wx 100 with fine scroll", 0, 0, 0xF1, 6, 9, 100, 20, {}, {}},
    {"window from wx 166", 0, 0, 0xB1, 1, 0, 166, 0, {}, {}},
    {"signed tiles under the window", 0, 0, 0xE1, 4, 3, 40, 20, {}, {}},
    {"window wx 167 never starts", 0, 0, 0xB1, 0, 0, 167, 0, {}, {}},
    {"window below the screen", 0, 0, 0xB1, 0, 0, 50, 200, {}, {}},
    {"objects at both edges", 0, 0, 0x93, 0, 0, 0, 0, row_of({0, 1, 7, 8, 160, 161, 167, 168}), {}},
    {"objects with fine scroll in one tile", 0, 0, 0x93, 5, 0, 0, 0, row_of({12, 13, 14, 30, 31}), {}},
    {"ten of twelve objects", 0, 0, 0x93, 0, 0, 0, 0, row_of({9, 20, 20, 33, 50, 64, 70, 90, 120, 150, 15, 25}), {}},
    {"ten objects on one column", 0, 0, 0x93, 2, 0, 0, 0, row_of({40, 40, 40, 40, 40, 40, 40, 40, 40, 40}), {}},
    {"overlaps by x and by index", 0, 0, 0x93, 0, 0, 0, 0, row_of({30, 26, 30, 34, 22}), {}},
    {"objects behind the background", 0, 0, 0x93, 0, 0, 0, 0, row_of({30, 26, 60}, 0x80), {}},
    {"flipped objects with the other palette", 0, 0, 0x93, 0, 0, 0, 0, row_of({30, 44, 58}, 0x70), {}},
    {"tall objects", 0, 0, 0x97, 0, 0, 0, 0, {{50, 20, 7, 0x00}, {50, 40, 7, 0x40}, {60, 60, 8, 0x60}}, {}},
    {"objects over the window", 0, 0, 0xB3, 4, 0, 60, 0, row_of({50, 58, 66, 67, 75, 120}), {}},
    {"objects fetched but hidden", 0, 0, 0x91, 0, 0, 0, 0, row_of({8, 16, 50}), {}},
    {"palettes and scroll change between lines",
     0,
     0,
     0xB3,
     0,
     0,
     30,
     60,
     row_of({20, 60}),
     {{0, 30, 300, 0xFF47, 0x1B},
      {0, 41, 250, 0xFF48, 0x00},
      {0, 44, 400, 0xFF43, 5},
      {0, 70, 200, 0xFF4B, 90},
      {0, 90, 10, 0xFF40, 0x93},
      {1, 10, 300, 0xFF42, 40},
      {1, 100, 300, 0xFF4A, 130}}},
    {"registers written inside the transfer", 0, 0, 0xB3, 0, 0, 60, 0, row_of({20, 60}),
     {{0, 20, 120, 0xFF43, 4}, {0, 42, 150, 0xFF47, 0x93}, {0, 50, 200, 0xFF4B, 20}, {1, 5, 100, 0xFF40, 0x91}}},
    {"compatibility palettes", 1, 1, 0xB3, 3, 0, 80, 8, row_of({20, 28, 100}, 0x10), {}},
    {"cgb attributes and priorities", 1, 0, 0xB3, 3, 5, 90, 4, row_of({20, 24, 28, 100, 140}, 0x0B), {}, 1},
    {"cgb palette memory written between lines",
     1,
     0,
     0xB3,
     3,
     5,
     90,
     4,
     row_of({20, 24, 28, 100, 140}, 0x0B),
     {{0, 20, 300, 0xFF68, 0x80},
      {0, 20, 310, 0xFF69, 0x1F},
      {0, 20, 320, 0xFF69, 0x7C},
      {0, 44, 300, 0xFF6A, 0x9A},
      {0, 44, 310, 0xFF6B, 0xE0},
      {0, 44, 320, 0xFF6B, 0x03},
      {0, 60, 300, 0xFF68, 0xA6},
      {0, 60, 310, 0xFF69, 0x00},
      {1, 30, 300, 0xFF68, 0x80},
      {1, 30, 310, 0xFF69, 0x55}},
     1},
    {"cgb oam order", 1, 0, 0x93, 0, 0, 0, 0, row_of({30, 26, 30, 34, 22}, 0x05), {}, 0},
    {"cgb objects over a background without priority", 1, 0, 0x92, 2, 0, 0, 0, row_of({30, 26, 60}, 0x80), {}},
    {"cgb objects off still fetch", 1, 0, 0xB1, 0, 0, 40, 0, row_of({30, 40, 60}), {}},
};

// Runs the dot machine alone, every stretch between transfers step by step,
// while it lives.
struct DotMachineOnly {
    uint8_t kept = lumo_ppu_line_renderer_enabled;
    uint8_t kept_gaps = lumo_ppu_quiet_gaps_enabled;
    DotMachineOnly() {
        lumo_ppu_line_renderer_enabled = 0;
        lumo_ppu_quiet_gaps_enabled = 0;
    }
    ~DotMachineOnly() {
        lumo_ppu_line_renderer_enabled = kept;
        lumo_ppu_quiet_gaps_enabled = kept_gaps;
    }
};

// Draws tile rows with the byte shuffle (where the processor has it; outside
// CGB mode four rows at a time on 256-bit vectors when `wide` and the
// processor has those too) or with the table lookups while it lives.
struct TileRowDrawing {
    uint8_t kept = lumo_ppu_shuffled_rows_enabled;
    uint8_t kept_wide = lumo_ppu_wide_rows_enabled;
    TileRowDrawing(bool shuffled, bool wide) {
        lumo_ppu_shuffled_rows_enabled = shuffled ? 1 : 0;
        lumo_ppu_wide_rows_enabled = wide ? 1 : 0;
    }
    ~TileRowDrawing() {
        lumo_ppu_shuffled_rows_enabled = kept;
        lumo_ppu_wide_rows_enabled = kept_wide;
    }
};

Outcome run_dot_machine(const Scene& s) {
    DotMachineOnly only;
    return run_scene(s, [](uint64_t) { return 1; });
}

TEST(PpuTransferByEvents, MatchesTheDotMachine) {
    // Catch-ups of whole lines each cover every pixel transfer; the other
    // sizes start and end catch-ups inside transfers, stalls and delays too.
    const std::pair<const char*, std::function<uint64_t(uint64_t)>> schedules[] = {
        {"whole lines", [](uint64_t) { return 456; }},
        {"1000-dot catch-ups", [](uint64_t) { return 1000; }},
        {"drifting catch-ups", [](uint64_t now) { return 97 + now % 211; }},
        {"short catch-ups", [](uint64_t now) { return 8 + now % 13; }},
    };
    for (const Scene& s : kScenes) {
        SCOPED_TRACE(s.name);
        g_line_renders = 0;
        const Outcome reference = run_dot_machine(s);
        ASSERT_EQ(g_line_renders, 0) << "the switch keeps the dot machine on";
        ASSERT_EQ(reference.mode3_lengths.size(), kFrames * GB_SCREEN_HEIGHT);
        const struct {
            const char* name;
            bool shuffled, wide;
        } drawings[] = {{", tile rows by byte shuffles", true, false},
                        {", by byte shuffles four rows at a time", true, true},
                        {", by tables", false, false}};
        for (const auto& [name, chunk] : schedules) {
            for (const auto& d : drawings) {
                SCOPED_TRACE(std::string(name) + d.name);
                const TileRowDrawing drawing(d.shuffled, d.wide);
                g_line_renders = 0;
                const Outcome fast = run_scene(s, chunk);
                EXPECT_GT(g_line_renders, 0);
                EXPECT_EQ(fast.mode3_lengths, reference.mode3_lengths);
                EXPECT_TRUE(fast.state == reference.state) << first_difference(fast.state, reference.state);
            }
        }
    }
}

// The scenes above exercise what they are meant to: spot checks of the
// reference itself, so that a scene cannot silently draw nothing of note.
const Scene& scene(const std::string& name) {
    for (const Scene& s : kScenes)
        if (name == s.name) return s;
    throw std::invalid_argument(name);
}

TEST(PpuTransferByEvents, ScenesShowWhatTheyAreMeantTo) {
    const Outcome edges = run_scene(scene("objects at both edges"), [](uint64_t) { return 456; });
    // Objects at X 8 (and 0) cost 6 + 5 dots for the first of a tile, the
    // objects at X 160-167 more; X 168 is never fetched.
    EXPECT_GT(edges.mode3_lengths[40], 172 + 11 + 6);
    EXPECT_EQ(edges.mode3_lengths[39], 172);

    // Ten objects fetched at column 32 with SCX 2: background position 34,
    // so the first pays 5 - 2 more.
    const Outcome ten = run_scene(scene("ten objects on one column"), [](uint64_t) { return 456; });
    EXPECT_EQ(ten.mode3_lengths[40], 172 + 2 + 10 * 6 + 3);
    EXPECT_EQ(ten.mode3_lengths[48], 172 + 2);

    // The window from WX 0 with SCX 3: 4 stall dots after the starting dot.
    const Outcome window = run_scene(scene("window from wx 0 with fine scroll"), [](uint64_t) { return 456; });
    EXPECT_EQ(window.mode3_lengths[5], 172 + 3 + 5);
}

}  // namespace

namespace {

// A restored record in the middle of a transfer with its pixel column past
// the line: one long catch-up ends the transfer as single dots do.
TEST(PpuTransferByEvents, PixelColumnPastTheLineEndsTheTransferAsTheDotMachineDoes) {
    std::vector<uint8_t> results[2];
    for (int by_dots = 0; by_dots < 2; by_dots++) {
        PpuMachine gb;
        set_up(gb, scene("objects at both edges"));
        gb.run_to(40, 100);
        ASSERT_EQ(gb.ppu->mode, 3u);
        gb.ppu->pixel_x = 200;
        if (by_dots) {
            for (int i = 0; i < 456; i++) gb.tick(1);
        } else {
            gb.tick(456);
        }
        EXPECT_EQ(gb.ppu->line_counter, 41);
        results[by_dots].assign((const uint8_t*)gb.ppu, (const uint8_t*)gb.ppu + sizeof(GBPpu));
    }
    EXPECT_TRUE(results[0] == results[1]);
}

}  // namespace

namespace {

// Takes the stretches between transfers in one step, or step by step, while
// it lives.
struct QuietGaps {
    uint8_t kept = lumo_ppu_quiet_gaps_enabled;
    explicit QuietGaps(bool on) { lumo_ppu_quiet_gaps_enabled = on ? 1 : 0; }
    ~QuietGaps() { lumo_ppu_quiet_gaps_enabled = kept; }
};

// STAT interrupt enables and LYC, set after the LCD switch-on, and writes
// later on.
struct StatSetup {
    const char* name;
    uint8_t stat, lyc;
    std::vector<LineWrite> writes;
};

const StatSetup kStatSetups[] = {
    {"no source", 0x00, 0, {}},
    {"coincidence on line 0", 0x40, 0, {}},
    {"coincidence on line 1", 0x40, 1, {}},
    {"coincidence on line 41", 0x40, 41, {}},
    {"coincidence on line 143", 0x40, 143, {}},
    {"coincidence on line 144", 0x40, 144, {}},
    {"coincidence on line 153", 0x40, 153, {}},
    {"coincidence never", 0x40, 200, {}},
    {"h-blank source", 0x08, 200, {}},
    {"v-blank source", 0x10, 200, {}},
    {"oam source", 0x20, 200, {}},
    {"h-blank and coincidence", 0x48, 60, {}},
    {"oam and coincidence", 0x60, 60, {}},
    // LYC moved in an H-blank to the next line, in a scan to its own line
    // (the flag rises at once), and away again while the flag shows.
    {"lyc moved",
     0x40,
     200,
     {{0, 30, 300, 0xFF45, 31},
      {0, 50, 20, 0xFF45, 50},
      {0, 50, 40, 0xFF45, 90},
      {0, 90, 200, 0xFF45, 90},
      {0, 90, 300, 0xFF45, 120},
      {1, 7, 440, 0xFF45, 8},
      {1, 100, 2, 0xFF45, 100}}},
    // Sources switched on and off, the line high at times.
    {"enables switched",
     0x00,
     70,
     {{0, 20, 300, 0xFF41, 0x40},
      {0, 70, 100, 0xFF41, 0x00},
      {0, 80, 300, 0xFF41, 0x08},
      {0, 81, 10, 0xFF41, 0x00},
      {1, 69, 452, 0xFF41, 0x40},
      {1, 70, 250, 0xFF41, 0x00},
      {1, 110, 60, 0xFF41, 0x20},
      {1, 111, 200, 0xFF41, 0x00}}},
    // The LCD switched off and on: the start-up line and the line after it.
    {"lcd restarted", 0x40, 2, {{0, 60, 300, 0xFF40, 0x33}, {0, 60, 310, 0xFF40, 0xB3}}},
};

// Runs `frames` frames of a scene with the stretches between transfers in one
// step and, beside it, step by step: the same catch-ups and writes, the same
// record and I/O block after every catch-up (the frames compared at the end),
// and the same STAT requests, which are taken from IF after every catch-up.
void expect_quiet_gaps_match(const Scene& scene, const StatSetup& setup,
                             const std::function<uint64_t(uint64_t)>& chunk) {
    constexpr uint32_t frames = 2;
    PpuMachine machines[2] = {PpuMachine(scene.model, scene.compatibility),
                              PpuMachine(scene.model, scene.compatibility)};
    for (PpuMachine& gb : machines) {
        set_up(gb, scene);
        gb.write(0xFF41, setup.stat);
        gb.write(0xFF45, setup.lyc);
        gb.if_reg() = 0;
    }
    std::vector<uint64_t> write_at;
    for (const LineWrite& w : setup.writes) write_at.push_back(PpuMachine::position(w.frame, w.line, w.dot));
    const uint64_t total = PpuMachine::position(frames, 0, 0);
    const size_t head = offsetof(GBPpu, framebuffer);
    uint64_t now = 0;
    size_t next = 0;
    int requests = 0;
    while (now < total) {
        while (next < setup.writes.size() && write_at[next] == now) {
            for (PpuMachine& gb : machines) gb.write(setup.writes[next].addr, setup.writes[next].value);
            next++;
        }
        uint64_t step = std::min<uint64_t>(chunk(now), total - now);
        if (next < setup.writes.size()) step = std::min<uint64_t>(step, write_at[next] - now);
        for (int quiet = 0; quiet < 2; quiet++) {
            const QuietGaps gaps(quiet == 1);
            machines[quiet].tick((uint32_t)step);
        }
        now += step;
        const GBPpu& fast = *machines[1].ppu;
        const GBPpu& steps = *machines[0].ppu;
        ASSERT_EQ(std::memcmp(&fast, &steps, head), 0)
            << "record after dot " << now << " (line " << (int)steps.line_counter << ", mode " << steps.mode << "): "
            << first_difference(std::vector<uint8_t>((const uint8_t*)&fast, (const uint8_t*)&fast + head),
                                std::vector<uint8_t>((const uint8_t*)&steps, (const uint8_t*)&steps + head));
        ASSERT_EQ(std::memcmp(machines[1].ctx->io, machines[0].ctx->io, GB_IO_SIZE), 0)
            << "I/O block after dot " << now << " (line " << (int)steps.line_counter << ")";
        if (machines[0].if_reg() & GB_INT_STAT) requests++;
        for (PpuMachine& gb : machines) gb.if_reg() = 0;
    }
    EXPECT_EQ(std::memcmp(machines[1].ppu, machines[0].ppu, sizeof(GBPpu)), 0) << "the frames differ";
    // An enabled mode source, or the coincidence with LYC on a line that
    // comes, asks for the interrupt.
    if ((setup.stat & 0x38) || ((setup.stat & 0x40) && setup.lyc <= 153)) {
        EXPECT_GT(requests, 0);
    }
}

TEST(PpuQuietGaps, MatchTheStepsOneByOne) {
    // Catch-ups of every size: whole lines at any phase, longer than a line
    // (a stretch entered anywhere in an H-blank or a scan), a frame, and
    // short ones that end inside stretches and reach the end of some only
    // from late in them.
    const std::pair<const char*, std::function<uint64_t(uint64_t)>> schedules[] = {
        {"whole lines", [](uint64_t) { return 456; }},
        {"1024-dot catch-ups", [](uint64_t) { return 1024; }},
        {"drifting catch-ups", [](uint64_t now) { return 97 + now % 211; }},
        {"long drifting catch-ups", [](uint64_t now) { return 300 + now % 977; }},
        {"frames", [](uint64_t) { return 70224; }},
        {"short catch-ups", [](uint64_t now) { return 24 + now % 61; }},
    };
    // Transfers of several lengths (objects and the window) and plain lines;
    // on the DMG and on CGB hardware.
    const Scene* scenes[] = {&scene("objects over the window"), &scene("plain background"),
                             &scene("cgb attributes and priorities")};
    for (const Scene* s : scenes) {
        for (const StatSetup& setup : kStatSetups) {
            for (const auto& [name, chunk] : schedules) {
                SCOPED_TRACE(std::string(s->name) + ", " + setup.name + ", " + name);
                expect_quiet_gaps_match(*s, setup, chunk);
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
