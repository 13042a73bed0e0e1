// The differential tester on two contexts in one process, with small
// hand-assembled cartridge images. The tests link the null translation, so
// the "generated" side also runs everything on the interpreter (through the
// dispatch fallback): the two sides must agree unless a test makes them
// differ on purpose.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "diagnostics/diagnostics.h"
#include "generated/generated.h"
#include "interpreter/interpreter.h"
#include "ppu/ppu.h"
#include "tests/support/rom_builder.h"

namespace {

// ---- Cartridge images ------------------------------------------------------------

// 0100 NOP; JP 0150. The rest of the program from 0150 on.
gbtest::RomBuilder program_at_0150(std::initializer_list<uint8_t> code, size_t banks = 2) {
    gbtest::RomBuilder rom(banks);
    rom.code(0x0100, {0x00, 0xC3, 0x50, 0x01});
    rom.code(0x0150, code);
    return rom;
}

// Steps: 1 NOP (0100), 2 JP (0101), then INC A (0150), INC B (0151), JR -4
// (0152) round and round.
std::vector<uint8_t> counting_rom() { return program_at_0150({0x3C, 0x04, 0x18, 0xFC}).build(); }

// 0100: JR -2, one instruction forever.
std::vector<uint8_t> tight_loop_rom() {
    gbtest::RomBuilder rom(2);
    rom.code(0x0100, {0x18, 0xFE});
    return rom.build();
}

// 0100: NOP; 0101: JR -3, two instructions forever.
std::vector<uint8_t> two_step_loop_rom() {
    gbtest::RomBuilder rom(2);
    rom.code(0x0100, {0x00, 0x18, 0xFD});
    return rom.build();
}

// Selects the button group in P1, masks every interrupt (DI, IE 0), clears
// B and halts; every wake-up counts in B and halts again.
std::vector<uint8_t> halting_rom() {
    return program_at_0150({
                               0x3E, 0x10,  // LD A,10: buttons selected
                               0xE0, 0x00,  // LDH (P1),A
                               0xF3,        // DI
                               0xAF,        // XOR A
                               0xE0, 0xFF,  // LDH (IE),A
                               0x06, 0x00,  // LD B,0
                               0x76,        // 015A: HALT
                               0x04,        // INC B
                               0x18, 0xFC,  // JR 015A
                           })
        .build();
}

// Selects one P1 group (`select`), then reads P1 into B forever.
std::vector<uint8_t> joypad_reading_rom(uint8_t select) {
    return program_at_0150({
                               0x3E, select,  // LD A,select
                               0xE0, 0x00,    // LDH (P1),A
                               0xF0, 0x00,    // 0154: LDH A,(P1)
                               0x47,          // LD B,A
                               0x18, 0xFB,    // JR 0154
                           })
        .build();
}

// An MBC1 image that maps bank 2 and loops there: 4000 INC A; JR 4000.
std::vector<uint8_t> banked_loop_rom() {
    gbtest::RomBuilder rom = program_at_0150(
        {
            0x3E, 0x02,        // LD A,2
            0xEA, 0x00, 0x20,  // LD (2000),A
            0xC3, 0x00, 0x40,  // JP 4000
        },
        4);
    rom.type(0x01).code(2, 0x4000, {0x3C, 0x18, 0xFD});
    return rom.build();
}

// ---- Two machines ----------------------------------------------------------------

GBConfig default_config() { return *Mossvale__USA__default_config(); }

// The generated and the interpreted context, both started from one image.
struct Machines {
    GBContext* gen = nullptr;
    GBContext* interp = nullptr;

    explicit Machines(const std::vector<uint8_t>& image, const GBConfig& gen_config = default_config(),
                      const GBConfig& interp_config = default_config()) {
        gen = start(image, gen_config);
        interp = start(image, interp_config);
    }
    ~Machines() {
        gb_context_destroy(gen);
        gb_context_destroy(interp);
    }
    Machines(const Machines&) = delete;
    Machines& operator=(const Machines&) = delete;

    static GBContext* start(const std::vector<uint8_t>& image, const GBConfig& config) {
        GBContext* ctx = gb_context_create(&config);
        EXPECT_NE(ctx, nullptr);
        EXPECT_TRUE(gb_context_load_rom(ctx, image.data(), image.size()));
        ctx->mbc_type = image[0x147];
        gb_context_reset(ctx, true);
        return ctx;
    }

    // Both contexts: the same bytes written through the bus, the same pc.
    void write(uint16_t addr, std::initializer_list<uint8_t> bytes) {
        for (GBContext* ctx : {gen, interp}) {
            uint16_t at = addr;
            for (uint8_t b : bytes) gb_write8(ctx, at++, b);
        }
    }
    void set_pc(uint16_t pc) { gen->pc = interp->pc = pc; }
};

struct Outcome {
    bool matched = false;
    GBDiffResult result{};
    std::string err;
};

Outcome run(Machines& m, const GBDiffOptions* options, bool with_result = true) {
    Outcome o;
    std::memset(&o.result, 0xAB, sizeof o.result);  // the run must clear it
    testing::internal::CaptureStderr();
    o.matched = gb_run_differential(m.gen, m.interp, options, with_result ? &o.result : nullptr);
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

Outcome run(Machines& m, const GBDiffOptions& options) { return run(m, &options); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "C<start>:<keys>:<length>".
std::string cycle_entry(uint64_t start, const char* keys, uint64_t length) {
    char text[64];
    std::snprintf(text, sizeof text, "C%llu:%s:%llu", (unsigned long long)start, keys, (unsigned long long)length);
    return text;
}

std::string closing_line(uint64_t steps, uint64_t frames) {
    return "[DIFF] Matched generated and interpreter execution for " + std::to_string(steps) + " steps / " +
           std::to_string(frames) + " frames";
}

// The process-wide values that a run borrows, set to recognisable values
// for a test and put back afterwards.
struct SwitchesSet {
    uint64_t count = lumo_instruction_count;
    uint64_t limit = lumo_instruction_limit;
    uint8_t tracking = lumo_dispatch_fallback_tracking_enabled;
    SwitchesSet(uint64_t new_count, uint64_t new_limit, uint8_t new_tracking) {
        lumo_instruction_count = new_count;
        lumo_instruction_limit = new_limit;
        lumo_dispatch_fallback_tracking_enabled = new_tracking;
    }
    ~SwitchesSet() {
        lumo_instruction_count = count;
        lumo_instruction_limit = limit;
        lumo_dispatch_fallback_tracking_enabled = tracking;
    }
};

// ---- Limits and progress -----------------------------------------------------------

TEST(Differential, WithoutOptionsItComparesTenThousandStepsWithProgressEveryThousand) {
    Machines m(counting_rom());
    Outcome o = run(m, nullptr);
    EXPECT_TRUE(o.matched);
    EXPECT_EQ(o.result.matched, 1);
    EXPECT_EQ(o.result.steps, 10000u);
    EXPECT_EQ(o.result.frames, 0u);  // 10,000 short steps are less than a frame
    EXPECT_EQ(o.result.failing_step, 0u);
    EXPECT_EQ(o.result.pc, m.gen->pc);
    EXPECT_EQ(o.result.bank, 0);
    EXPECT_STREQ(o.result.message, "matched");

    const std::vector<std::string> lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), 11u) << o.err;
    const std::regex progress(R"(\[DIFF\] Matched (\d+)/10000 steps at 000:(01[5-9A-F][0-9A-F]) \(frames=0\))");
    for (int i = 0; i < 10; ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, progress)) << lines[i];
        EXPECT_EQ(match[1], std::to_string((i + 1) * 1000));
    }
    char last[64];
    std::snprintf(last, sizeof last, "at 000:%04X (frames=0)", m.gen->pc);
    EXPECT_NE(lines[9].find(last), std::string::npos) << lines[9];
    EXPECT_EQ(lines[10], closing_line(10000, 0));

    // The same for both machines, instruction for instruction: the loop ran
    // 9,998 of its instructions after NOP and JP.
    EXPECT_EQ(m.gen->cycles, m.interp->cycles);
    EXPECT_EQ(m.gen->a, m.interp->a);
    EXPECT_EQ(m.gen->b, m.interp->b);
}

TEST(Differential, AMissingResultRecordChangesNeitherTheLinesNorTheAnswer) {
    const GBDiffOptions matching{.max_steps = 300, .log_interval = 100, .compare_memory = 1};
    const GBDiffOptions failing{
        .max_steps = 300, .log_interval = 100, .compare_memory = 1, .inject_mismatch_step = 250};
    for (const GBDiffOptions* options : {&matching, &failing}) {
        Machines with(counting_rom()), without(counting_rom());
        Outcome a = run(with, options, true);
        Outcome b = run(without, options, false);
        EXPECT_EQ(a.matched, options == &matching);
        EXPECT_EQ(a.matched, b.matched);
        EXPECT_EQ(a.err, b.err);
        EXPECT_FALSE(a.err.empty());
    }
}

TEST(Differential, AFrameLimitEndsTheRunAtTheStepThatCompletesTheFrame) {
    // No step limit: only the frames end the run.
    uint64_t third_frame_step = 0;
    {
        Machines m(counting_rom());
        Outcome o = run(m, GBDiffOptions{.max_frames = 3, .log_interval = 20000});
        ASSERT_TRUE(o.matched) << o.err;
        EXPECT_EQ(o.result.frames, 3u);
        third_frame_step = o.result.steps;
        // A frame of 70,224 cycles takes some 5,000 to 17,500 steps of 4 and 12 cycles.
        EXPECT_GT(third_frame_step, 3 * 5000u);
        EXPECT_LT(third_frame_step, 3 * 17600u);
        // Progress lines without a limit, then the closing line.
        const std::vector<std::string> lines = lines_of(o.err);
        ASSERT_EQ(lines.size(), third_frame_step / 20000 + 1) << o.err;
        EXPECT_TRUE(std::regex_match(lines[0],
                                     std::regex(R"(\[DIFF\] Matched 20000 steps at 000:01[0-9A-F]{2} \(frames=\d\))")))
            << lines[0];
        EXPECT_EQ(lines.back(), closing_line(third_frame_step, 3));
        EXPECT_EQ(m.gen->frame_done, 0);  // collected on both sides
        EXPECT_EQ(m.interp->frame_done, 0);
    }
    // One step less completes only two frames.
    {
        Machines m(counting_rom());
        Outcome o = run(m, GBDiffOptions{.max_steps = third_frame_step - 1, .max_frames = 3});
        EXPECT_TRUE(o.matched);
        EXPECT_EQ(o.result.steps, third_frame_step - 1);
        EXPECT_EQ(o.result.frames, 2u);
    }
    // The step that ends the run through its frame prints no progress line.
    {
        Machines m(counting_rom());
        Outcome o = run(m, GBDiffOptions{.max_frames = 3, .log_interval = third_frame_step});
        EXPECT_EQ(o.err, closing_line(third_frame_step, 3) + "\n");
    }
    // With both limits the first one reached ends the run.
    {
        Machines m(counting_rom());
        Outcome o = run(m, GBDiffOptions{.max_steps = 100, .max_frames = 3});
        EXPECT_EQ(o.result.steps, 100u);
        EXPECT_EQ(o.result.frames, 0u);
        EXPECT_EQ(o.err, closing_line(100, 0) + "\n");
    }
    {
        Machines m(counting_rom());
        Outcome o = run(m, GBDiffOptions{.max_steps = third_frame_step + 1000, .max_frames = 3});
        EXPECT_EQ(o.result.steps, third_frame_step);
        EXPECT_EQ(o.result.frames, 3u);
    }
    // Options with neither limit fall back to 10,000 steps.
    {
        Machines m(counting_rom());
        Outcome o = run(m, GBDiffOptions{});
        EXPECT_EQ(o.result.steps, 10000u);
        EXPECT_EQ(o.err, closing_line(10000, 0) + "\n");
    }
}

// ---- Mismatch report -------------------------------------------------------------

TEST(Differential, AnInjectedMismatchIsReportedAtItsStep) {
    Machines m(counting_rom());
    Outcome o =
        run(m, GBDiffOptions{.max_steps = 100, .log_interval = 1, .compare_memory = 1, .inject_mismatch_step = 5});
    EXPECT_FALSE(o.matched);
    EXPECT_EQ(o.result.matched, 0);
    EXPECT_EQ(o.result.steps, 4u);
    EXPECT_EQ(o.result.failing_step, 5u);
    EXPECT_EQ(o.result.pc, 0x0152);  // the JR before step 5 ran
    EXPECT_EQ(o.result.bank, 0);
    EXPECT_EQ(o.result.frames, 0u);
    EXPECT_EQ(m.interp->a, m.gen->a ^ 1);
    const std::string difference = "a mismatch: " + std::to_string(m.gen->a) + " != " + std::to_string(m.interp->a);
    EXPECT_STREQ(o.result.message, difference.c_str());

    const std::vector<std::string> lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), 9u) << o.err;
    EXPECT_EQ(lines[0], "[DIFF] Matched 1/100 steps at 000:0101 (frames=0)");
    EXPECT_EQ(lines[3], "[DIFF] Matched 4/100 steps at 000:0152 (frames=0)");
    EXPECT_EQ(lines[4], "[DIFF] Injected mismatch at step 5");
    EXPECT_EQ(lines[5], "[DIFF] Mismatch at step 5 before 000:0152 opcode=18 FC 00");
    EXPECT_EQ(lines[6], "[DIFF] " + difference);
    EXPECT_EQ(lines[7].rfind("[DIFF] Generated PC=000:0150 ", 0), 0u) << lines[7];
    EXPECT_EQ(lines[8].rfind("[DIFF] Interpreter PC=000:0150 ", 0), 0u) << lines[8];
    EXPECT_EQ(o.err.find("bytes at"), std::string::npos);  // code in ROM: no code-bytes lines

    // Step 0 never injects.
    Machines again(counting_rom());
    o = run(again, GBDiffOptions{.max_steps = 100, .compare_memory = 1});
    EXPECT_TRUE(o.matched);
    EXPECT_EQ(o.err, closing_line(100, 0) + "\n");
}

// The state line as it must read for a context.
std::string state_line(const char* label, GBContext* ctx) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "[DIFF] %s PC=%03X:%04X SP=%04X A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X F=%02X IME=%u "
                  "IME_PENDING=%u HALT=%u STOP=%u STOP_MODE=%u HALT_BUG=%u DS=%u DS_REM=%u ROM=%03X RAM=%02X WRAM=%u "
                  "VRAM=%u DMA=%u/%u HDMA=%04X->%04X/%u CYC=%u FRAME=%u DIV=%04X",
                  label, gb_resolve_rom_bank(ctx, ctx->pc), ctx->pc, ctx->sp, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e,
                  ctx->h, ctx->l,
                  (ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) | (ctx->f_c ? 0x10 : 0),
                  ctx->ime, ctx->ime_pending, ctx->halted, ctx->stopped, ctx->stop_mode_active, ctx->halt_bug,
                  ctx->cgb_double_speed, ctx->cgb_system_cycle_remainder, ctx->rom_bank, ctx->ram_bank, ctx->wram_bank,
                  ctx->vram_bank, ctx->dma.progress, ctx->dma.cycles_remaining, ctx->hdma.source, ctx->hdma.dest,
                  ctx->hdma.blocks_remaining, ctx->cycles, ctx->frame_cycles, ctx->div_counter);
    return text;
}

TEST(Differential, CodeInRamAddsTheCodeBytesOfBothSidesToTheReport) {
    Machines m(counting_rom());
    // C000: ADD A,1; JR C000, with the registers set to values that show in
    // the state lines.
    m.write(0xC000, {0xC6, 0x01, 0x18, 0xFC, 0x11, 0x22, 0x33, 0x44});
    m.set_pc(0xC000);
    for (GBContext* ctx : {m.gen, m.interp}) {
        ctx->sp = 0xDFF0;
        ctx->bc = 0x1234;
        ctx->de = 0x5678;
        ctx->hl = 0x9ABC;
        ctx->a = 0x7F;
        ctx->hdma.source = 0x4321;
        ctx->hdma.dest = 0x8760;
    }
    Outcome o = run(m, GBDiffOptions{.max_steps = 10, .compare_memory = 1, .inject_mismatch_step = 1});
    EXPECT_FALSE(o.matched);
    EXPECT_EQ(o.result.pc, 0xC000);
    EXPECT_STREQ(o.result.message, "a mismatch: 128 != 129");  // 7F + 1, and that with bit 0 flipped
    const std::vector<std::string> lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), 7u) << o.err;
    EXPECT_EQ(lines[1], "[DIFF] Mismatch at step 1 before 000:C000 opcode=C6 01 18");
    EXPECT_EQ(lines[3], state_line("Generated", m.gen));
    EXPECT_EQ(lines[4], state_line("Interpreter", m.interp));
    // ADD A,1 on 7F: half carry only; the flags as one byte.
    EXPECT_NE(lines[3].find(" A=80 B=12 C=34 D=56 E=78 H=9A L=BC F=20 "), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(" HDMA=4321->8760/"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[5], "[DIFF] Generated bytes at 000:C000: C6 01 18 FC 11 22 33 44");
    EXPECT_EQ(lines[6], "[DIFF] Interpreter bytes at 000:C000: C6 01 18 FC 11 22 33 44");
}

TEST(Differential, BankedCodeShowsItsBankInTheReport) {
    Machines m(banked_loop_rom());
    Outcome o = run(m, GBDiffOptions{.max_steps = 20, .log_interval = 5, .inject_mismatch_step = 7});
    EXPECT_FALSE(o.matched);
    EXPECT_EQ(o.result.bank, 2);
    EXPECT_NE(o.err.find("[DIFF] Matched 5/20 steps at 002:"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("[DIFF] Mismatch at step 7 before 002:40"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(" ROM=002 "), std::string::npos) << o.err;
}

// ---- What is compared, in which order ------------------------------------------------

// A difference planted in the interpreted context before the run.
struct Plant {
    const char* name;
    void (*plant)(GBContext* interp);
    const char* expected;  // a prefix of the difference text; null: the run must match
    bool compare_memory;
};

TEST(Differential, TheFirstDifferenceInTheFixedOrderIsReported) {
    const Plant plants[] = {
        {"l", [](GBContext* c) { c->l ^= 0x10; }, "l mismatch: ", true},
        {"sp", [](GBContext* c) { c->sp = 0xC123; }, "sp mismatch: 65534 != 49443", true},
        {"f_c", [](GBContext* c) { c->f_c ^= 1; }, "f_c mismatch: ", true},
        {"wram_bank", [](GBContext* c) { c->wram_bank = 5; }, "wram_bank mismatch: 1 != 5", true},
        {"config.model", [](GBContext* c) { c->config.model = 7; }, "config.model mismatch: 0 != 7", true},
        {"rtc_reg", [](GBContext* c) { c->rtc_reg = 9; }, "rtc_reg mismatch: 0 != 9", true},
        {"last_joypad", [](GBContext* c) { c->last_joypad = 0x7E; }, "last_joypad mismatch: 255 != 126", true},
        {"dma.source_high", [](GBContext* c) { c->dma.source_high = 0xC1; }, "dma.source_high mismatch: ", true},
        {"hdma.dest", [](GBContext* c) { c->hdma.dest = 0x9000; }, "hdma.dest mismatch: ", true},
        {"rtc.latched_dh", [](GBContext* c) { c->rtc.latched_dh = 3; }, "rtc.latched_dh mismatch: 0 != 3", true},
        {"rtc.last_time", [](GBContext* c) { c->rtc.last_time = 1ull << 40; },
         "rtc.last_time mismatch: 0 != 1099511627776", true},
        {"rtc.active", [](GBContext* c) { c->rtc.active = 0; }, "rtc.active mismatch: 1 != 0", true},
        // Earlier in the order wins: l before sp, sp before the memories,
        // context fields before the picture unit.
        {"l and sp",
         [](GBContext* c) {
             c->sp = 0xC123;
             c->l ^= 0x10;
         },
         "l mismatch: ", true},
        {"sp and WRAM",
         [](GBContext* c) {
             c->wram[5] ^= 0xFF;
             c->sp = 0xC123;
         },
         "sp mismatch: ", true},
        {"rtc.active and PPU",
         [](GBContext* c) {
             c->rtc.active = 0;
             c->ppu->scx = 7;
         },
         "rtc.active mismatch: ", true},
        // Fields that are not compared.
        {"packed F", [](GBContext* c) { c->f ^= 0xF0; }, nullptr, true},
        {"rom_bank_low", [](GBContext* c) { c->rom_bank_low = 3; }, nullptr, true},
        {"single_step", [](GBContext* c) { c->single_step = 1; }, nullptr, true},
        {"total_cycles", [](GBContext* c) { c->total_cycles += 1000; }, nullptr, true},
        // The picture unit: fields always, buffers with memory only.
        {"PPU scx", [](GBContext* c) { c->ppu->scx = 7; }, "PPU field scx mismatch: 0 != 7", true},
        {"PPU scx, no memory", [](GBContext* c) { c->ppu->scx = 7; }, "PPU field scx mismatch: 0 != 7", false},
        {"PPU obp1", [](GBContext* c) { c->ppu->obp1 ^= 0xFF; }, "PPU field obp1 mismatch: ", true},
        {"PPU window_line", [](GBContext* c) { c->ppu->window_line = 77; }, "PPU field window_line mismatch: 0 != 77",
         true},
        {"PPU framebuffer", [](GBContext* c) { c->ppu->framebuffer[GB_SCREEN_PIXELS - 1] ^= 0x03; },
         "PPU framebuffer mismatch at offset 0x59FF: ", true},
        {"PPU color framebuffer", [](GBContext* c) { c->ppu->color_framebuffer[3] ^= 0x0100; },
         "PPU color framebuffer mismatch at offset 0x7: ", true},
        {"PPU BG palette RAM", [](GBContext* c) { c->ppu->bg_palette_ram[9] ^= 0x5A; },
         "PPU BG palette RAM mismatch at offset 0x9: ", true},
        {"PPU OBJ palette RAM", [](GBContext* c) { c->ppu->obj_palette_ram[63] ^= 0x5A; },
         "PPU OBJ palette RAM mismatch at offset 0x3F: ", true},
        {"PPU RGB framebuffer", [](GBContext* c) { c->ppu->rgb_framebuffer[GB_SCREEN_PIXELS - 1] ^= 0x00010000; },
         "PPU RGB framebuffer mismatch at offset 0x167FE: ", true},
        {"PPU framebuffer, no memory", [](GBContext* c) { c->ppu->framebuffer[GB_SCREEN_PIXELS - 1] ^= 0x03; }, nullptr,
         false},
        // The memories.
        {"WRAM", [](GBContext* c) { c->wram[5] ^= 0xFF; }, "WRAM mismatch at offset 0x5: ", true},
        {"WRAM, no memory", [](GBContext* c) { c->wram[5] ^= 0xFF; }, nullptr, false},
        {"VRAM", [](GBContext* c) { c->vram[0x3FFF] ^= 0x01; }, "VRAM mismatch at offset 0x3FFF: ", true},
        {"OAM", [](GBContext* c) { c->oam[0x9F] ^= 0x01; }, "OAM mismatch at offset 0x9F: ", true},
        {"HRAM", [](GBContext* c) { c->hram[0x7E] ^= 0x01; }, "HRAM mismatch at offset 0x7E: ", true},
        {"IE", [](GBContext* c) { c->io[GB_IO_IE] ^= 0x10; }, "IO mismatch at offset 0x80: ", true},
        {"IO, no memory", [](GBContext* c) { c->io[0x7F] ^= 0x01; }, nullptr, false},
    };
    for (const Plant& p : plants) {
        SCOPED_TRACE(p.name);
        Machines m(counting_rom());
        p.plant(m.interp);
        Outcome o = run(m, GBDiffOptions{.max_steps = 3, .compare_memory = p.compare_memory});
        if (!p.expected) {
            EXPECT_TRUE(o.matched) << o.err;
            continue;
        }
        EXPECT_FALSE(o.matched);
        EXPECT_EQ(o.result.failing_step, 1u);
        EXPECT_EQ(std::string(o.result.message).rfind(p.expected, 0), 0u) << o.result.message;
        EXPECT_NE(o.err.find(std::string("[DIFF] ") + o.result.message + "\n"), std::string::npos) << o.err;
    }
}

TEST(Differential, ByteDifferencesNameTheFirstDifferingByteWithBothValues) {
    Machines m(counting_rom());
    m.interp->wram[0x1234] = (uint8_t)(m.gen->wram[0x1234] ^ 0xA5);
    m.interp->wram[0x2000] ^= 0xFF;  // a later difference is not the one reported
    Outcome o = run(m, GBDiffOptions{.max_steps = 3, .compare_memory = 1});
    char expected[96];
    std::snprintf(expected, sizeof expected, "WRAM mismatch at offset 0x1234: %02X != %02X", m.gen->wram[0x1234],
                  m.interp->wram[0x1234]);
    EXPECT_STREQ(o.result.message, expected);
}

TEST(Differential, ExternalRamIsComparedOverItsSize) {
    // MBC1 with 8 KiB of RAM and no battery.
    gbtest::RomBuilder rom = program_at_0150({0x3C, 0x18, 0xFD});
    const std::vector<uint8_t> image = rom.type(0x02).ram_size_code(0x02).build();
    {
        Machines m(image);
        ASSERT_EQ(m.gen->eram_size, 0x2000u);
        m.interp->eram[0x1FFF] ^= 0x01;
        Outcome o = run(m, GBDiffOptions{.max_steps = 3, .compare_memory = 1});
        EXPECT_EQ(std::string(o.result.message).rfind("ERAM mismatch at offset 0x1FFF: ", 0), 0u) << o.result.message;
    }
    {
        Machines m(image);
        const uint64_t size = m.interp->eram_size;
        m.interp->eram_size = 0x1000;
        Outcome o = run(m, GBDiffOptions{.max_steps = 3, .compare_memory = 1});
        m.interp->eram_size = size;
        EXPECT_STREQ(o.result.message, "eram_size mismatch: 8192 != 4096");
    }
    {
        Machines m(image);
        uint8_t* eram = m.interp->eram;
        m.interp->eram = nullptr;
        Outcome o = run(m, GBDiffOptions{.max_steps = 3, .compare_memory = 1});
        m.interp->eram = eram;
        EXPECT_STREQ(o.result.message, "ERAM presence mismatch");
    }
}

TEST(Differential, UnitsPresentOnOneSideOnly) {
    // A context without sound.
    GBConfig silent = default_config();
    silent.audio_enabled = 0;
    for (bool memory : {true, false}) {
        Machines m(counting_rom(), default_config(), silent);
        ASSERT_NE(m.gen->apu, nullptr);
        ASSERT_EQ(m.interp->apu, nullptr);
        Outcome o = run(m, GBDiffOptions{.max_steps = 3, .compare_memory = memory});
        EXPECT_STREQ(o.result.message, "APU presence mismatch");
    }
    {
        Machines m(counting_rom(), silent, silent);  // neither: nothing to compare
        EXPECT_TRUE(run(m, GBDiffOptions{.max_steps = 3, .compare_memory = 1}).matched);
    }
    // A picture unit on one side only (the program touches no picture register).
    {
        Machines m(counting_rom());
        GBPpu* ppu = m.interp->ppu;
        m.interp->ppu = nullptr;
        Outcome o = run(m, GBDiffOptions{.max_steps = 3, .compare_memory = 1});
        m.interp->ppu = ppu;
        EXPECT_STREQ(o.result.message, "PPU presence mismatch");
        EXPECT_EQ(o.result.failing_step, 1u);
    }
}

TEST(Differential, TheLastSoundSampleIsComparedWithAndWithoutMemory) {
    for (bool memory : {true, false}) {
        Machines m(counting_rom());
        // Far enough from the next sample that the planted one survives the step.
        while (gb_audio_cycles_until_sample(m.gen->apu) < 32) {
            gb_debug_step(m.gen, false);
            gb_debug_step(m.interp, true);
        }
        int16_t left = 0, right = 0;
        gb_audio_get_samples(m.gen->apu, &left, &right);
        m.interp->apu->last_right = (int16_t)(right + 100);
        Outcome o = run(m, GBDiffOptions{.max_steps = 1, .compare_memory = memory});
        char expected[96];
        std::snprintf(expected, sizeof expected, "audio sample mismatch: (%d,%d) != (%d,%d)", left, right, left,
                      right + 100);
        EXPECT_STREQ(o.result.message, expected);
    }
}

// ---- Fallbacks -----------------------------------------------------------------

TEST(Differential, FallbacksAreLoggedOncePerLocationUntilAnotherIsLogged) {
    SwitchesSet switches(0, 0, 0);
    {
        Machines m(tight_loop_rom());
        Outcome o = run(m, GBDiffOptions{.max_steps = 50, .log_fallbacks = 1});
        EXPECT_TRUE(o.matched);
        EXPECT_EQ(o.err, "[DIFF] Generated fallback to interpreter at 000:0100\n" + closing_line(50, 0) + "\n");
    }
    {
        Machines m(two_step_loop_rom());
        Outcome o = run(m, GBDiffOptions{.max_steps = 6, .log_fallbacks = 1});
        EXPECT_EQ(o.err,
                  "[DIFF] Generated fallback to interpreter at 000:0100\n"
                  "[DIFF] Generated fallback to interpreter at 000:0101\n"
                  "[DIFF] Generated fallback to interpreter at 000:0100\n"
                  "[DIFF] Generated fallback to interpreter at 000:0101\n"
                  "[DIFF] Generated fallback to interpreter at 000:0100\n"
                  "[DIFF] Generated fallback to interpreter at 000:0101\n" +
                      closing_line(6, 0) + "\n");
    }
    {
        Machines m(banked_loop_rom());
        Outcome o = run(m, GBDiffOptions{.max_steps = 12, .log_fallbacks = 1});
        EXPECT_NE(o.err.find("[DIFF] Generated fallback to interpreter at 002:4000\n"
                             "[DIFF] Generated fallback to interpreter at 002:4001\n"),
                  std::string::npos)
            << o.err;
    }
    // In RAM: ADD A,1 falls back, JR runs as a native stub; the fallback
    // address above 7FFF brings its code bytes.
    {
        Machines m(tight_loop_rom());
        m.write(0xC000, {0xC6, 0x01, 0x18, 0xFC, 0x00, 0x00, 0x00, 0x00});
        m.set_pc(0xC000);
        Outcome o = run(m, GBDiffOptions{.max_steps = 8, .log_fallbacks = 1});
        EXPECT_EQ(o.err,
                  "[DIFF] Generated fallback to interpreter at 000:C000\n"
                  "[DIFF] Generated fallback bytes at 000:C000: C6 01 18 FC 00 00 00 00\n" +
                      closing_line(8, 0) + "\n");
    }
    // Without the option no fallback is printed.
    {
        Machines m(tight_loop_rom());
        EXPECT_EQ(run(m, GBDiffOptions{.max_steps = 5}).err, closing_line(5, 0) + "\n");
    }
}

TEST(Differential, FailOnFallbackEndsTheRunBeforeAnythingIsCompared) {
    SwitchesSet switches(0, 0, 0);
    Machines m(counting_rom());
    // The injected difference of step 1 is never compared: the fallback of
    // that step ends the run first, although the machines agree otherwise.
    Outcome o =
        run(m, GBDiffOptions{.max_steps = 100, .log_fallbacks = 1, .fail_on_fallback = 1, .inject_mismatch_step = 1});
    EXPECT_FALSE(o.matched);
    EXPECT_EQ(o.result.matched, 0);
    EXPECT_EQ(o.result.steps, 0u);
    EXPECT_EQ(o.result.failing_step, 1u);
    EXPECT_EQ(o.result.pc, 0x0100);
    EXPECT_EQ(o.result.bank, 0);
    EXPECT_STREQ(o.result.message, "generated fallback to interpreter at 000:0100");
    EXPECT_EQ(o.err,
              "[DIFF] Injected mismatch at step 1\n"
              "[DIFF] Generated fallback to interpreter at 000:0100\n"
              "[DIFF] generated fallback to interpreter at 000:0100\n");

    // Starting later, in bank 2 at step 4 and with the frame count kept.
    Machines banked(banked_loop_rom());
    o = run(banked, GBDiffOptions{.max_steps = 100, .fail_on_fallback = 1});
    EXPECT_EQ(o.result.failing_step, 1u);
    Machines late(banked_loop_rom());
    for (int i = 0; i < 5; ++i) {  // NOP, JP, LD A,2, LD (2000),A, JP 4000
        gb_debug_step(late.gen, false);
        gb_debug_step(late.interp, true);
    }
    o = run(late, GBDiffOptions{.max_steps = 100, .fail_on_fallback = 1});
    EXPECT_EQ(o.result.pc, 0x4000);
    EXPECT_EQ(o.result.bank, 2);
    EXPECT_STREQ(o.result.message, "generated fallback to interpreter at 002:4000");
}

TEST(Differential, FallbackTrackingIsOnForTheRunOnlyWhenFallbacksAreLoggedOrFail) {
    struct Case {
        uint8_t before;
        uint8_t log, fail;
        bool counted;  // the generated side's fallbacks were counted during the run
    };
    const Case cases[] = {
        {0, 1, 0, true}, {0, 0, 1, true}, {0, 0, 0, false}, {1, 0, 0, true}, {1, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "before=" << (int)c.before << " log=" << (int)c.log
                                        << " fail=" << (int)c.fail);
        SwitchesSet switches(0, 0, c.before);
        Machines m(tight_loop_rom());
        run(m, GBDiffOptions{.max_steps = 10, .log_fallbacks = c.log, .fail_on_fallback = c.fail});
        EXPECT_EQ(lumo_dispatch_fallback_tracking_enabled, c.before);
        EXPECT_EQ(m.gen->dispatch_fallbacks != 0, c.counted);
    }
}

// ---- Input script ------------------------------------------------------------------

TEST(Differential, ScriptPiecesOfTheNarrowForm) {
    struct Case {
        const char* script;
        const char* error;  // null: valid
    };
    const Case cases[] = {
        {"F5::3", nullptr},   // presses nothing
        {"f3:a:2", nullptr},  // frame-anchored; lower-case keys press nothing
        {"C1000:UR:500", nullptr},
        {"c0:DLABTS:1", nullptr},
        {" 7 : A : 1 ", nullptr},
        {"5:A:2", nullptr},
        {",,F1:A:1,", nullptr},
        {"F1:A:1,,F2:B:18446744073709551615", nullptr},
        {"F 12:xAy:3", nullptr},
        {"F0:A:0", "invalid input script token: F0:A:0"},
        {"F:A:1", "invalid input script token: F:A:1"},
        {"C :A:1", "invalid input script token: C :A:1"},
        {"F1x:A:1", "invalid input script token: F1x:A:1"},
        {"F1 2:A:1", "invalid input script token: F1 2:A:1"},
        {"F1:A", "invalid input script token: F1:A"},
        {"F1", "invalid input script token: F1"},
        {"F1:A:2x", "invalid input script token: F1:A:2x"},
        {"F1:A:2:3", "invalid input script token: F1:A:2:3"},
        {":A:1", "invalid input script token: :A:1"},
        {"F1:A:", "invalid input script token: F1:A:"},
        {"F-1:A:1", "invalid input script token: F-1:A:1"},
        {"F+1:A:1", "invalid input script token: F+1:A:1"},
        {"F1:A:-1", "invalid input script token: F1:A:-1"},
        {"F1:A:18446744073709551616", "invalid input script token: F1:A:18446744073709551616"},
        {"P0-1000/100:S:10", "invalid input script token: P0-1000/100:S:10"},
        {"F1:A:1,  F2:B:0  ,F3:A:1", "invalid input script token: F2:B:0"},
        {"F1:A:1, ,F2:A:1", "invalid input script token: "},
        {"F1:A:1,\tF2:A:0\r\n", "invalid input script token: F2:A:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Machines m(counting_rom());
        const uint32_t cycles = m.gen->cycles;
        Outcome o = run(m, GBDiffOptions{.max_steps = 1, .input_script = c.script});
        if (!c.error) {
            EXPECT_TRUE(o.matched) << o.err;
            EXPECT_EQ(o.err, closing_line(1, 0) + "\n");
            continue;
        }
        EXPECT_FALSE(o.matched);
        EXPECT_EQ(o.err, std::string("[DIFF] ") + c.error + "\n");
        EXPECT_STREQ(o.result.message, c.error);
        // Nothing else in the result, and no step ran.
        GBDiffResult zero{};
        std::memcpy(zero.message, o.result.message, sizeof zero.message);
        EXPECT_EQ(std::memcmp(&zero, &o.result, sizeof zero), 0);
        EXPECT_EQ(m.gen->cycles, cycles);
        EXPECT_EQ(m.interp->cycles, cycles);
    }
}

TEST(Differential, AScriptHoldsAtMost2048Entries) {
    std::string script;
    for (int i = 0; i < 2048; ++i) script += std::string("F").append(std::to_string(i)).append(":A:1,");
    {
        Machines m(counting_rom());
        EXPECT_TRUE(run(m, GBDiffOptions{.max_steps = 1, .input_script = script.c_str()}).matched);
    }
    script += ",,  ,";  // empty pieces are skipped, a blank one is not
    {
        Machines m(counting_rom());
        Outcome o = run(m, GBDiffOptions{.max_steps = 1, .input_script = script.c_str()});
        EXPECT_EQ(o.err, "[DIFF] input script exceeds 2048 entries\n");
        EXPECT_STREQ(o.result.message, "input script exceeds 2048 entries");
    }
    // A long invalid piece is cut to the message's size.
    const std::string long_piece = "F1:A:" + std::string(400, '7') + "x";
    {
        Machines m(counting_rom());
        Outcome o = run(m, GBDiffOptions{.max_steps = 1, .input_script = long_piece.c_str()});
        EXPECT_FALSE(o.matched);
        EXPECT_EQ(std::strlen(o.result.message), 255u);
        EXPECT_EQ(std::string(o.result.message), ("invalid input script token: " + long_piece).substr(0, 255));
        EXPECT_EQ(o.err, "[DIFF] " + std::string(o.result.message) + "\n");
    }
}

TEST(Differential, FrameAnchoredKeysChangeAtTheFirstStepOfTheirFrame) {
    // The program reads P1 with the buttons selected into B on every turn.
    // "F0:A:2" holds A during frames 0 and 1 only.
    struct Case {
        uint64_t frames;
        uint8_t b;            // the last value read from P1
        uint8_t last_joypad;  // the keys applied after the last frame
    };
    const Case cases[] = {{1, 0xDE, 0xFE}, {2, 0xDE, 0xFF}, {3, 0xDF, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        Machines m(joypad_reading_rom(0x10));
        Outcome o = run(m, GBDiffOptions{.max_frames = c.frames, .compare_memory = 1, .input_script = "F0:A:2"});
        EXPECT_TRUE(o.matched) << o.err;
        for (GBContext* ctx : {m.gen, m.interp}) {
            EXPECT_EQ(ctx->b, c.b);
            EXPECT_EQ(ctx->last_joypad, c.last_joypad);
        }
    }
}

TEST(Differential, CycleAnchoredKeysFollowEachContextsCycleCount) {
    // JR -2 forever: 12 cycles a step. The keys are applied before each step
    // with the cycles counted so far, 12 x (step - 1) after the start.
    struct Case {
        uint64_t steps;
        uint8_t last_joypad;
    };
    const Case cases[] = {{84, 0xFF}, {85, 0xFA}, {125, 0xFA}, {126, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        Machines m(tight_loop_rom());
        const std::string script = cycle_entry(m.gen->total_cycles + 1000, "UR", 500);
        Outcome o = run(m, GBDiffOptions{.max_steps = c.steps, .input_script = script.c_str()});
        EXPECT_TRUE(o.matched) << o.err;
        EXPECT_EQ(m.gen->last_joypad, c.last_joypad);
        EXPECT_EQ(m.interp->last_joypad, c.last_joypad);
    }
    // Each side reads its own joypad word: the program reads the d-pad into B.
    Machines m(joypad_reading_rom(0x20));
    const std::string script = cycle_entry(m.gen->total_cycles, "UR", 1000000);
    Outcome o = run(m, GBDiffOptions{.max_steps = 50, .input_script = script.c_str()});
    EXPECT_TRUE(o.matched) << o.err;
    EXPECT_EQ(m.gen->b, 0xEA);
    EXPECT_EQ(m.interp->b, 0xEA);

    // An entry whose end lies beyond the 64-bit cycle count lasts for the
    // rest of the run (its end is not wrapped around).
    Machines far(tight_loop_rom());
    const std::string forever = cycle_entry(far.gen->total_cycles + 12, "A", UINT64_MAX);
    o = run(far, GBDiffOptions{.max_steps = 10, .input_script = forever.c_str()});
    EXPECT_TRUE(o.matched) << o.err;
    EXPECT_EQ(far.gen->last_joypad, 0xFE);
    EXPECT_EQ(far.interp->last_joypad, 0xFE);
}

TEST(Differential, ANewPressRequestsTheJoypadInterruptOnlyForASelectedGroup) {
    // The program selects the buttons, masks every interrupt and halts; each
    // wake-up counts in B. Three frames: 0, 1 and 2.
    struct Case {
        const char* script;
        uint8_t wakeups;
        bool joypad_requested;
    };
    const Case cases[] = {
        {"F1:A:1", 1, true},          // A newly pressed at frame 1, buttons selected
        {"F1:U:1", 0, false},         // up: the d-pad is not selected
        {"F0:A:3", 0, true},          // pressed before the first step, while P1 selects both groups
        {"F1:A:1,F2:A:1", 1, true},   // held on: one press
        {"F1:A:1,F2:BT:1", 2, true},  // B and select newly pressed at frame 2
        {"F1:UDLR:2", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Machines m(halting_rom());
        Outcome o = run(m, GBDiffOptions{.max_frames = 3, .input_script = c.script});
        EXPECT_TRUE(o.matched) << o.err;
        for (GBContext* ctx : {m.gen, m.interp}) {
            EXPECT_EQ(ctx->b, c.wakeups);
            EXPECT_EQ((ctx->io[GB_IO_IF] & GB_INT_JOYPAD) != 0, c.joypad_requested);
            EXPECT_EQ(ctx->halted, 1);
        }
    }
    // P1 written directly: with the buttons selected the first press raises
    // it before the first step, with only the d-pad selected it does not.
    for (uint8_t p1 : {0x10, 0x20}) {
        SCOPED_TRACE(p1);
        Machines m(tight_loop_rom());
        m.gen->io[GB_IO_P1] = m.interp->io[GB_IO_P1] = p1;
        Outcome o = run(m, GBDiffOptions{.max_steps = 1, .input_script = "F0:A:1"});
        EXPECT_TRUE(o.matched) << o.err;
        for (GBContext* ctx : {m.gen, m.interp}) {
            EXPECT_EQ((ctx->io[GB_IO_IF] & GB_INT_JOYPAD) != 0, p1 == 0x10);
            EXPECT_EQ(ctx->last_joypad, 0xFE);
        }
    }
}

// ---- What the run borrows ----------------------------------------------------------

TEST(Differential, SwitchesAndJoypadPointersAreRestoredOnEveryReturn) {
    struct Case {
        const char* name;
        GBDiffOptions options;
        bool matched;
    };
    const Case cases[] = {
        {"success", {.max_steps = 200, .log_fallbacks = 1, .input_script = "F0:A:5"}, true},
        {"mismatch",
         {.max_steps = 200, .log_fallbacks = 1, .inject_mismatch_step = 20, .input_script = "F0:A:5"},
         false},
        {"fallback failure", {.max_steps = 200, .fail_on_fallback = 1, .input_script = "C0:U:99999"}, false},
        {"script error", {.max_steps = 200, .log_fallbacks = 1, .input_script = "F0:A:0"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t gen_word[2] = {0x12, 0x34};
        uint8_t interp_word[2] = {0x56, 0x78};
        SwitchesSet switches(77, 1u << 30, 0);
        Machines m(counting_rom());
        m.gen->joypad_state = gen_word;
        m.interp->joypad_state = interp_word;
        Outcome o = run(m, c.options);
        EXPECT_EQ(o.matched, c.matched) << o.err;
        EXPECT_EQ(lumo_instruction_count, 77u);
        EXPECT_EQ(lumo_instruction_limit, 1u << 30);
        EXPECT_EQ(lumo_dispatch_fallback_tracking_enabled, 0);
        EXPECT_EQ(m.gen->joypad_state, gen_word);
        EXPECT_EQ(m.interp->joypad_state, interp_word);
        // The run writes its own words, not the borrowed ones.
        EXPECT_EQ(gen_word[0], 0x12);
        EXPECT_EQ(interp_word[1], 0x78);
        m.gen->joypad_state = m.interp->joypad_state = nullptr;
    }
}

// The instruction limit would end the process with exit code 0 at once; the
// child reports its own code only when the run got past it.
[[noreturn]] void run_under_a_tiny_instruction_limit() {
    Machines m(counting_rom());
    lumo_instruction_count = 0;
    lumo_instruction_limit = 5;
    bool matched = gb_run_differential(m.gen, m.interp, nullptr, nullptr);
    std::_Exit(matched && lumo_instruction_limit == 5 && lumo_instruction_count == 0 ? 42 : 1);
}

TEST(DifferentialDeathTest, TheInstructionLimitDoesNotApplyDuringTheRun) {
    EXPECT_EXIT(run_under_a_tiny_instruction_limit(), ::testing::ExitedWithCode(42), "");
}

}  // namespace
