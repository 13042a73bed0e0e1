// The entry trace and the picture-unit trace, on machines running tiny
// programs of our own: the exact lines of a traced frame against a golden
// file, the frame window in each of its forms, the entry-trace lines of the
// dispatcher and the interpreter, and the streams the contexts share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "persistence/persistence.h"
#include "tests/core/core_fixture.h"
#include "tests/diagnostics/diagnostics_fixture.h"
#include "tests/support/deadline.h"
#include "tests/support/rom_builder.h"

using namespace gbtest;

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Sets the process-wide trace settings as a fresh process would have them,
// with the given environment, and puts everything back afterwards.
class TraceSettings {
public:
    TraceSettings(const char* ppu_trace, const char* frames) {
        kept_loaded_ = lumo_ppu_trace_config_loaded;
        kept_ppu_name_ = lumo_ppu_trace_filename;
        kept_start_ = lumo_ppu_trace_start_frame;
        kept_end_ = lumo_ppu_trace_end_frame;
        lumo_ppu_trace_config_loaded = 0;
        lumo_ppu_trace_filename = nullptr;
        lumo_ppu_trace_start_frame = lumo_ppu_trace_end_frame = 0;
        set_or_unset("LUMO_PPU_TRACE", ppu_trace);
        set_or_unset("LUMO_PPU_TRACE_FRAMES", frames);
    }
    ~TraceSettings() {
        std::free(lumo_ppu_trace_filename);
        lumo_ppu_trace_config_loaded = kept_loaded_;
        lumo_ppu_trace_filename = kept_ppu_name_;
        lumo_ppu_trace_start_frame = kept_start_;
        lumo_ppu_trace_end_frame = kept_end_;
        lumo_set_trace_file(nullptr);
        unsetenv("LUMO_PPU_TRACE");
        unsetenv("LUMO_PPU_TRACE_FRAMES");
    }
    TraceSettings(const TraceSettings&) = delete;
    TraceSettings& operator=(const TraceSettings&) = delete;

private:
    static void set_or_unset(const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    uint8_t kept_loaded_;
    char* kept_ppu_name_;
    uint64_t kept_start_, kept_end_;
};

// A context created the way the driver creates it, with its standard-error
// lines captured.
ContextPtr create_context(const std::vector<uint8_t>& image, std::string* err, Model model = Model::dmg) {
    testing::internal::CaptureStderr();
    ContextPtr ctx = make_context(model, false);
    *err = testing::internal::GetCapturedStderr();
    load_image(ctx.get(), image);
    return ctx;
}

// Loops with the LCD on as the boot state leaves it.
std::vector<uint8_t> idle_program() {
    return RomBuilder(2).code(0x0100, {0x00, 0xC3, 0x50, 0x01}).code(0x0150, {0x18, 0xFE}).build();
}

class Trace : public TempDirTest {};

// ---- Entry trace -------------------------------------------------------------------------

TEST_F(Trace, EntryLineIsDecimalBankAndLowerCaseAddress) {
    TraceSettings settings(nullptr, nullptr);
    const std::string file = path("entries.log");
    lumo_set_trace_file(file.c_str());
    std::string err;
    ContextPtr ctx = create_context(idle_program(), &err);
    EXPECT_EQ(err, "[LUMO] Tracing entry points to " + file + "\n");
    lumo_log_trace(ctx.get(), 4, 0x4A3F);
    lumo_log_trace(ctx.get(), 12, 0x00C0);
    lumo_log_trace(nullptr, 1, 0x1111);
    ctx->entry_trace_enabled = 2;  // only exactly 1 writes
    lumo_log_trace(ctx.get(), 1, 0x2222);
    ctx.reset();
    EXPECT_EQ(read_text(file), "4:4a3f\n12:00c0\n");
}

TEST_F(Trace, SetTraceFileKeepsItsOwnCopy) {
    TraceSettings settings(nullptr, nullptr);
    std::string name = path("a.log");
    const char* stored = lumo_set_trace_file(name.c_str());
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, name.c_str());
    name[name.size() - 5] = 'b';  // the caller's text changes; the stored name does not
    EXPECT_EQ(std::string(lumo_trace_filename), path("a.log"));
    // Setting the stored name again keeps it.
    EXPECT_EQ(std::string(lumo_set_trace_file(lumo_trace_filename)), path("a.log"));
    EXPECT_EQ(lumo_set_trace_file(nullptr), nullptr);
    EXPECT_EQ(lumo_trace_filename, nullptr);
    std::string err;
    ContextPtr ctx = create_context(idle_program(), &err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(ctx->entry_trace_file, nullptr);
    EXPECT_EQ(ctx->entry_trace_enabled, 0);
}

// 0150: select bank 4 and jump to 4:4A3F, which calls 0300 (a RET) and then
// loops at 4A42.
std::vector<uint8_t> banked_program() {
    return RomBuilder(8)
        .type(0x19)
        .code(0x0150, {0x3E, 0x04, 0xEA, 0x00, 0x20, 0xC3, 0x3F, 0x4A})  // LD A,4; LD (2000),A; JP 4A3F
        .code(0x0300, {0xC9})                                            // RET
        .code(4, 0x4A3F, {0xCD, 0x00, 0x03, 0x18, 0xFE})                  // CALL 0300; JR $
        .build();
}

TEST_F(Trace, DispatcherAndInterpreterWriteTheirEntryLines) {
    TraceSettings settings(nullptr, nullptr);
    const std::string file = path("entries.log");
    lumo_set_trace_file(file.c_str());
    std::string err;
    ContextPtr ctx = create_context(banked_program(), &err);
    GBContext* c = ctx.get();
    lcd_off(c);
    c->pc = 0x0150;
    c->sp = 0xDFF0;
    gb_run_cycles(c, 300);
    ctx.reset();
    const std::vector<std::string> lines = lines_of(read_text(file));
    // Each pass: the dispatcher's lookup, the interpreter's entry, and the
    // target of the jump or call that ends the interpreter's run. The return
    // from 0300 writes no line of its own.
    const std::vector<std::string> expected = {
        "0:0150", "0:0150", "4:4a3f",            // JP 4A3F after selecting bank 4
        "4:4a3f", "4:4a3f", "0:0300",            // CALL 0300
        "0:0300", "0:0300",                      // RET
        "4:4a42", "4:4a42", "4:4a42",            // JR $
        "4:4a42", "4:4a42", "4:4a42",
    };
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+:[0-9a-f]{4}"))) << line;
}

TEST_F(Trace, ContextsNamingTheSameFileShareOneStream) {
    TraceSettings settings(nullptr, nullptr);
    const std::string file = path("shared.log");
    lumo_set_trace_file(file.c_str());
    std::string err_a, err_b;
    ContextPtr a = create_context(idle_program(), &err_a);
    ContextPtr b = create_context(idle_program(), &err_b);
    EXPECT_EQ(err_b, "[LUMO] Tracing entry points to " + file + "\n");
    EXPECT_EQ(a->entry_trace_file, b->entry_trace_file);
    lumo_log_trace(a.get(), 1, 0x0001);
    lumo_log_trace(b.get(), 2, 0x0002);
    lumo_log_trace(a.get(), 3, 0x0003);
    a.reset();  // the other context still writes
    lumo_log_trace(b.get(), 4, 0x0004);
    b.reset();
    EXPECT_EQ(read_text(file), "1:0001\n2:0002\n3:0003\n4:0004\n");

    // A later context starts the file afresh.
    ContextPtr c = create_context(idle_program(), &err_a);
    lumo_log_trace(c.get(), 5, 0x0005);
    c.reset();
    EXPECT_EQ(read_text(file), "5:0005\n");
}

// ---- Picture-unit trace: the frame window ------------------------------------------------------

// The frame numbers that the lines of a picture-unit trace name.
std::set<int> traced_frames(const std::string& text) {
    std::set<int> frames;
    static const std::regex frame(" frame=([0-9]+) ");
    for (const std::string& line : lines_of(text)) {
        std::smatch m;
        if (std::regex_search(line, m, frame)) frames.insert(std::stoi(m[1]));
    }
    return frames;
}

TEST_F(Trace, FrameWindowForms) {
    struct Case {
        const char* frames;  // null: unset
        const char* notice_range;
        std::set<int> traced;
    };
    const Case cases[] = {
        {nullptr, "0-0", {1, 2, 3, 4, 5, 6}},
        {"3", "3-3", {3}},
        {"2-4", "2-4", {2, 3, 4}},
        {"-5", "0-5", {1, 2, 3, 4, 5}},
        {"5-", "5-0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames ? c.frames : "unset");
        const std::string file = path("ppu.log");
        TraceSettings settings(file.c_str(), c.frames);
        std::string err;
        ContextPtr ctx = create_context(idle_program(), &err);
        EXPECT_EQ(err, "[LUMO] Tracing PPU state to " + file + " (frames " + c.notice_range + ")\n");
        run_frames(ctx.get(), 6);
        ctx.reset();
        const std::string text = read_text(file);
        EXPECT_EQ(traced_frames(text), c.traced);
        // Every traced frame shows its 144 lines and one OAM snapshot, just
        // before line 0's line.
        for (int frame : c.traced) {
            const std::string tag = " frame=" + std::to_string(frame) + " ";
            int line_count = 0, snapshots = 0, objects = 0;
            std::string previous;
            for (const std::string& line : lines_of(text)) {
                if (line.find(tag) == std::string::npos) continue;
                if (line.rfind("[PPU-LINE]", 0) == 0) {
                    EXPECT_NE(line.find(" ly=" + std::to_string(line_count) + " "), std::string::npos) << line;
                    ++line_count;
                }
                if (line.rfind("[OAM-SNAPSHOT]", 0) == 0) {
                    ++snapshots;
                    EXPECT_NE(line.find(" ly=0 "), std::string::npos) << line;
                    EXPECT_NE(line.find(" reason=scanline-0"), std::string::npos) << line;
                }
                if (line.rfind("[OAM]", 0) == 0) {
                    char idx[8];
                    std::snprintf(idx, sizeof idx, "%02d", objects++);
                    EXPECT_NE(line.find(std::string(" idx=") + idx + " "), std::string::npos) << line;
                }
                if (line.rfind("[PPU-LINE]", 0) == 0 && line.find(" ly=0 ") != std::string::npos) {
                    EXPECT_EQ(previous.rfind("[OAM] ", 0), 0u) << "line 0 follows the snapshot";
                }
                previous = line;
            }
            EXPECT_EQ(line_count, 144) << "frame " << frame;
            EXPECT_EQ(snapshots, 1) << "frame " << frame;
            EXPECT_EQ(objects, 40) << "frame " << frame;
        }
        std::remove(file.c_str());
    }
}

TEST_F(Trace, EmptyTraceVariableMeansNoTrace) {
    TraceSettings settings("", "2-4");
    std::string err;
    ContextPtr ctx = create_context(idle_program(), &err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(ctx->ppu_trace_file, nullptr);
    EXPECT_EQ(lumo_ppu_trace_filename, nullptr);
    run_frames(ctx.get(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(Trace, EnvironmentIsReadOncePerProcess) {
    const std::string first = path("first.log"), second = path("second.log");
    TraceSettings settings(first.c_str(), "7");
    std::string err;
    ContextPtr a = create_context(idle_program(), &err);
    setenv("LUMO_PPU_TRACE", second.c_str(), 1);
    setenv("LUMO_PPU_TRACE_FRAMES", "1-2", 1);
    ContextPtr b = create_context(idle_program(), &err);
    EXPECT_EQ(err, "[LUMO] Tracing PPU state to " + first + " (frames 7-7)\n");
    EXPECT_FALSE(std::filesystem::exists(second));
}

// ---- Picture-unit trace: the exact lines of a frame ---------------------------------------------

// Sleeps in HALT; the first VBlank handler (at the start of frame 2) writes
// video RAM and OAM in V-blank, sets SCX, LYC = 2 with its STAT interrupt and
// an OAM DMA from 8000, then waits for line 0's pixel transfer to write video
// RAM and OAM there (refused) and again in H-blank (stored). The STAT
// interrupt follows on line 2.
std::vector<uint8_t> frame_events_program() {
    return RomBuilder(2)
        .code(0x0040, {0xC3, 0x00, 0x02})                          // JP handler
        .code(0x0048, {0xD9})                                      // RETI
        .code(0x0100, {0x00, 0xC3, 0x50, 0x01})
        .code(0x0150, {0x31, 0xFE, 0xFF,                           // LD SP,FFFE
                       0x3E, 0x01, 0xE0, 0xFF,                     // IE = VBlank
                       0xAF, 0xE0, 0x0F,                           // IF = 0
                       0xFB,                                       // EI
                       0x76, 0x00, 0x18, 0xFC})                    // HALT; NOP; JR -4
        .code(0x0200, {0x3E, 0x42, 0xEA, 0x00, 0x80,               // LD A,42; LD (8000),A
                       0xEA, 0x00, 0xFE,                           // LD (FE00),A
                       0x3E, 0x05, 0xE0, 0x43,                     // SCX = 5
                       0x3E, 0x02, 0xE0, 0x45,                     // LYC = 2
                       0x3E, 0x40, 0xE0, 0x41,                     // STAT: LYC interrupt
                       0x3E, 0x03, 0xE0, 0xFF,                     // IE = VBlank, STAT
                       0x3E, 0x80, 0xE0, 0x46,                     // OAM DMA from 8000
                       0xF0, 0x44, 0xB7, 0x20, 0xFB,               // wait for LY 0
                       0xF0, 0x41, 0xE6, 0x03, 0xFE, 0x03, 0x20, 0xF8,  // wait for mode 3
                       0xEA, 0x01, 0x80,                           // LD (8001),A
                       0xEA, 0x01, 0xFE,                           // LD (FE01),A
                       0xF0, 0x41, 0xE6, 0x03, 0x20, 0xFA,         // wait for mode 0
                       0xEA, 0x02, 0x80,                           // LD (8002),A
                       0xD9})                                      // RETI
        .build();
}

TEST_F(Trace, ChosenFrameWritesExactlyTheGoldenLines) {
    const std::string file = path("ppu.log");
    TraceSettings settings(file.c_str(), "2");
    std::string err;
    ContextPtr ctx = create_context(frame_events_program(), &err);
    GBContext* c = ctx.get();
    run_frames(c, 1);
    // The first fourteen lines of frame 2: V-blank and lines 0 to 3.
    gb_reset_frame(c);
    c->stopped = 0;
    gb_run_cycles(c, 14 * 456);
    ctx.reset();
    const std::string text = read_text(file);
    const std::string golden = read_text(std::string(MOSSVALE_GOLDEN_DIR) + "/ppu_trace_frame2.txt");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(text, golden);
    // What the golden file shows, in words.
    EXPECT_NE(text.find("[VRAM-WRITE] frame=2 cyc="), std::string::npos);
    EXPECT_NE(text.find(" ly=144 mode=1 addr=8000 val=42 accepted=1 reason=cpu\n"), std::string::npos);
    EXPECT_NE(text.find(" mode=3 addr=8001 val=03 accepted=0 reason=mode-blocked\n"), std::string::npos);
    EXPECT_NE(text.find(" mode=3 addr=FE01 val=03 accepted=0 reason=mode-blocked\n"), std::string::npos);
    EXPECT_NE(text.find(" mode=0 addr=8002 val=00 accepted=1 reason=cpu\n"), std::string::npos);
    EXPECT_NE(text.find(" src=8000\n"), std::string::npos);
    EXPECT_NE(text.find(" vec=0048 name=STAT bit=02 "), std::string::npos);
    EXPECT_EQ(traced_frames(text), std::set<int>{2});
}

TEST_F(Trace, OamDmaStartNamesItsSourcePage) {
    const std::string file = path("ppu.log");
    TraceSettings settings(file.c_str(), nullptr);
    std::string err;
    ContextPtr ctx = create_context(idle_program(), &err);
    lcd_off(ctx.get());
    ctx->pc = 0x0150;
    gb_write8(ctx.get(), 0xFF46, 0xC1);
    ctx.reset();
    const std::vector<std::string> lines = lines_of(read_text(file));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[DMA-START] frame=1 cyc=0 pc=0150 bank=0 ly=0 mode=0 src=C100");
}

TEST_F(Trace, CancelledDispatchNamesNoVectorAndTheInterruptedAddress) {
    const std::string file = path("ppu.log");
    TraceSettings settings(file.c_str(), nullptr);
    std::string err;
    ContextPtr ctx = create_context(idle_program(), &err);
    GBContext* c = ctx.get();
    lcd_off(c);
    // The return address's high byte (02) lands in IE and disables the
    // pending VBlank interrupt while it is being dispatched.
    c->pc = 0x0250;
    c->sp = 0x0000;
    c->ime = 1;
    c->io[GB_IO_IE] = 0x01;
    c->io[GB_IO_IF] = 0x01;
    const uint32_t start = c->frame_cycles;
    gb_handle_interrupts(c);
    ASSERT_EQ(c->pc, 0x0000);
    ctx.reset();
    const std::vector<std::string> lines = lines_of(read_text(file));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[IRQ-SVC] frame=1 cyc=" + std::to_string(start + 16) +
                                " pc=0250 bank=0 sp=0000 vec=0000 name=CANCELLED bit=00 if_before=01 ie=01");
}

// ---- A traced run is the same run ------------------------------------------------------------

// Switches to double speed when asked (STOP with KEY1 armed), then keeps an
// H-blank HDMA of 16 blocks from C000 to 8000 running and polls HDMA5, LY and
// STAT, with a delay loop between the reads, into a ring at C100-C1FF. A new
// transfer starts when one ends.
std::vector<uint8_t> hblank_hdma_program(bool double_speed) {
    const uint8_t s0 = double_speed ? 0x10 : 0x00;  // STOP or NOP
    return RomBuilder(2)
        .cgb_flag(0x80)
        .code(0x0100, {0x00, 0xC3, 0x50, 0x01})
        .code(0x0150, {0x31, 0xFE, 0xFF,                    // LD SP,FFFE
                       0x3E, 0x01, 0xE0, 0x4D,              // KEY1 = 1
                       s0, 0x00,                            // STOP (speed switch) or NOP; NOP
                       0x21, 0x00, 0xC1,                    // LD HL,C100
                       0x3E, 0xC0, 0xE0, 0x51,              // 015C: HDMA source C000
                       0xAF, 0xE0, 0x52,
                       0xE0, 0x53, 0xE0, 0x54,              // destination 8000
                       0x3E, 0x8F, 0xE0, 0x55,              // H-blank mode, 16 blocks
                       0xF0, 0x55, 0x77, 0x2C,              // 016B: A = HDMA5; (HL) = A; INC L
                       0x06, 0x20, 0x05, 0x20, 0xFD,        // LD B,20; DEC B; JR NZ,-3
                       0xF0, 0x44, 0x77, 0x2C,              // LY into the ring
                       0xF0, 0x41, 0x77, 0x2C,              // STAT into the ring
                       0xF0, 0x55, 0xFE, 0xFF,              // transfer over?
                       0x20, 0xE9,                          // JR NZ,016B
                       0x18, 0xD8})                         // JR 015C
        .build();
}

// The first line where two texts differ (shortened), or an empty text.
std::string first_differing_line(const std::string& a, const std::string& b) {
    const std::vector<std::string> la = lines_of(a), lb = lines_of(b);
    for (size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
        const std::string x = i < la.size() ? la[i] : "(none)", y = i < lb.size() ? lb[i] : "(none)";
        if (x != y) return "line " + std::to_string(i + 1) + ": " + x.substr(0, 80) + " | " + y.substr(0, 80);
    }
    return "";
}

// What a run leaves: every frame's picture, the savestate file and the
// machine-state JSON written at its end.
struct RunOutcome {
    std::vector<std::vector<uint32_t>> pictures;
    std::string savestate, state_json;
};

RunOutcome run_and_record(GBContext* ctx, int frames, const std::string& dir) {
    RunOutcome r;
    for (int i = 0; i < frames; ++i) {
        run_frames(ctx, 1);
        r.pictures.push_back(picture(ctx));
    }
    const std::string state = dir + "/run.state", json = dir + "/run.json";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gb_context_save_state_file(ctx, state.c_str()));
    EXPECT_TRUE(gb_context_write_state_json(ctx, json.c_str()));
    testing::internal::GetCapturedStdout();
    r.savestate = read_text(state);
    r.state_json = read_text(json);
    std::remove(state.c_str());
    std::remove(json.c_str());
    return r;
}

std::vector<uint8_t> read_image(const std::string& path) {
    const std::string text = read_text(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The picture-unit trace and the entry trace, open or not, leave the machine
// doing exactly the same: on the DMG, on the CGB in single speed and in
// double speed with an H-blank HDMA running (where the odd cycle carried
// between two system cycles meets the picture unit's dot by dot steps while
// the trace is open), and for a public CGB test program that switches speed,
// traced over a few frames in the middle of its run.
TEST_F(Trace, TracedRunEqualsUntracedRun) {
    gbtest::Deadline bound(120);  // a traced run that loses its bounds runs on for minutes
    struct Case {
        const char* name;
        Model model;
        std::vector<uint8_t> image;
        int frames;
        const char* window;  // LUMO_PPU_TRACE_FRAMES; null: every frame
        bool double_speed;   // the machine runs in double speed at the end
    };
    const Case cases[] = {
        {"DMG", Model::dmg, hblank_hdma_program(false), 8, nullptr, false},
        {"CGB single speed", Model::cgb, hblank_hdma_program(false), 8, nullptr, false},
        {"CGB double speed", Model::cgb, hblank_hdma_program(true), 8, nullptr, true},
        {"CGB interrupt_time", Model::cgb,
         read_image(std::string(MOSSVALE_TESTROM_DIR) + "/blargg/interrupt_time/interrupt_time.gb"), 300, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.image.size(), 0x8000u);
        RunOutcome untraced;
        {
            TraceSettings settings(nullptr, nullptr);
            std::string err;
            ContextPtr ctx = create_context(c.image, &err, c.model);
            ASSERT_EQ(ctx->ppu_trace_file, nullptr);
            untraced = run_and_record(ctx.get(), c.frames, dir_.string());
            EXPECT_EQ(ctx->cgb_double_speed, c.double_speed ? 1 : 0);
        }
        RunOutcome traced;
        {
            const std::string ppu_file = path("ppu.log"), entry_file = path("entries.log");
            TraceSettings settings(ppu_file.c_str(), c.window);
            lumo_set_trace_file(entry_file.c_str());
            std::string err;
            ContextPtr ctx = create_context(c.image, &err, c.model);
            ASSERT_NE(ctx->ppu_trace_file, nullptr);
            ASSERT_EQ(ctx->entry_trace_enabled, 1);
            traced = run_and_record(ctx.get(), c.frames, dir_.string());
            ctx.reset();
            EXPECT_EQ(traced_frames(read_text(ppu_file)).size(), c.window ? 3u : (size_t)c.frames);
            EXPECT_FALSE(read_text(entry_file).empty());
            std::remove(ppu_file.c_str());
            std::remove(entry_file.c_str());
        }
        ASSERT_EQ(traced.pictures.size(), untraced.pictures.size());
        for (size_t i = 0; i < untraced.pictures.size(); ++i)
            EXPECT_TRUE(traced.pictures[i] == untraced.pictures[i]) << "frame " << i + 1;
        EXPECT_FALSE(untraced.savestate.empty());
        EXPECT_TRUE(traced.savestate == untraced.savestate) << "the savestates differ";
        EXPECT_EQ(first_differing_line(traced.state_json, untraced.state_json), "") << "the state JSON differs";
    }
}

TEST_F(Trace, NothingIsWrittenWithoutAContextOrAStream) {
    // None of these may touch anything.
    lumo_log_trace(nullptr, 0, 0);
    lumo_log_vram_write(nullptr, 0x8000, 0, true, "cpu");
    lumo_log_oam_write(nullptr, 0xFE00, 0, true, "cpu");
    lumo_log_dma_start(nullptr, 0xC1);
    lumo_log_interrupt_service(nullptr, "VBLANK", 0x40, 1, 1, 1, 0x100, 0xFFFE);
    lumo_log_ppu_scanline(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    lumo_log_ppu_register_write(nullptr, 0xFF40, 0, 0, 0, 0);
    lumo_log_oam_snapshot(nullptr, nullptr);
    lumo_log_stat_irq_check(nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0);
    lumo_log_stat_irq_request(nullptr, nullptr, 0, 0, 0, 0, 0, 0);
    lumo_trace_open_files(nullptr);
    lumo_trace_close_files(nullptr);

    // A stream without a trace name set writes no picture-unit line.
    TraceSettings settings(nullptr, nullptr);
    std::string err;
    ContextPtr ctx = create_context(idle_program(), &err);
    const std::string file = path("orphan.log");
    ctx->ppu_trace_file = std::fopen(file.c_str(), "w");
    ASSERT_NE(ctx->ppu_trace_file, nullptr);
    lumo_log_dma_start(ctx.get(), 0xC1);
    lumo_log_oam_snapshot(ctx.get(), nullptr);
    ctx.reset();
    EXPECT_EQ(read_text(file), "");
}

}  // namespace
