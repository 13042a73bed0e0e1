// The front end in its benchmark form: start-up decisions, scripted input with
// the joypad interrupt, presentation bookkeeping with frame dumps, pacing
// records, recording and the save directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "platform/platform.h"
#include "user_folders.h"

namespace fs = std::filesystem;

namespace {

// Frame size in pixels, 23040. Buffers given to the render calls hold this many 32-bit values, and
// a dumped picture holds three bytes for each.
constexpr int kPixels = 160 * 144;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so the callers' size or text checks fail instead of the helper.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts the front end in benchmark mode with no script, dumps or recording.
class FrontEnd : public ::testing::Test {
protected:
    // The front end keeps its settings for the whole process, so they are put back here before
    // start-up. The benchmark flag has to be set before gb_platform_init, which is where the
    // choice between a window and none is made.
    void SetUp() override {
        char pattern[] = "/tmp/mossvale-front-end-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        gb_platform_set_input_script(nullptr);
        // An empty string, not null: a null list leaves the earlier numbers in force, and dumps
        // asked for by a previous test would go on.
        gb_platform_set_dump_frames("");
        gb_platform_set_dump_present_frames("");
        gb_platform_set_screenshot_prefix((dir_ / "shot").c_str());
        gb_platform_set_benchmark_mode(true);
        ASSERT_TRUE(gb_platform_init(5));
    }
    void TearDown() override {
        // Shutdown comes before the directory is removed because it finishes an open recording,
        // which may lie in there. It also has to bear a second call, since the recording test has
        // already shut down by itself.
        gb_platform_shutdown();
        gb_platform_set_input_record_file(nullptr);
        fs::remove_all(dir_);
    }

    // Polls as the frame loop does at the end of each of `frames` frames.
    void present_frames(int frames, const uint32_t* pixels) {
        // Hands over the same buffer on each pass. Each render call moves the frame number on by
        // one, so 101 passes present frames 1 to 101, the numbers a dump list is matched against.
        for (int i = 0; i < frames; ++i) gb_platform_render_frame(pixels);
    }

    // Fresh for each test. Dumps, recordings and save folders are put below it, so tests find no
    // files left by others.
    fs::path dir_;
};

// Goes through a whole start-up and shutdown for each value. Three signs have to agree on the
// outcome: the mode flag, the presence of a window and SDL's start-up line in the log.
TEST(FrontEndStartUp, BenchmarkVariableTakesOnlyExactValues) {
    struct Case {
        const char* value;
        bool benchmark;
    };
    // The match is on exact spelling, not on case-folded text: seven spellings switch the mode on,
    // while "On", "True" and a trailing blank do not. The null value stands for a variable that is
    // not set, which setenv cannot express.
    const Case cases[] = {{"1", true},   {"true", true},  {"TRUE", true}, {"yes", true},  {"YES", true},
                          {"on", true},  {"ON", true},    {"On", false},  {"1 ", false},  {"2", false},
                          {"", false},   {"True", false}, {nullptr, false}};
    // Windowed start-ups draw into SDL's display-less video driver.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("TARNWICK_BENCHMARK", c.value, 1);
        else
            unsetenv("TARNWICK_BENCHMARK");
        // Clears what the previous pass left behind. A flag that is already set wins over the
        // variable, so without this "On" would still find the mode that "ON" had switched on.
        gb_platform_set_benchmark_mode(false);
        testing::internal::CaptureStderr();
        bool started = gb_platform_init(5);
        // Ends the capture before the checks, so that the log can be attached to a failure and the
        // next pass can start a capture of its own.
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(started) << err;
        EXPECT_EQ(gb_platform_is_benchmark_mode(), c.benchmark);
        EXPECT_EQ(gb_platform_has_window(), !c.benchmark);
        EXPECT_EQ(err.find("[SDL] Initializing SDL...") != std::string::npos, !c.benchmark) << err;
        gb_platform_shutdown();
        EXPECT_FALSE(gb_platform_has_window());
    }
    unsetenv("TARNWICK_BENCHMARK");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
}

// The variable can switch the mode on, but a value outside the accepted spellings, such as "0",
// does not clear a flag set before start-up.
TEST(FrontEndStartUp, BenchmarkModeSetByTheDriverStays) {
    setenv("TARNWICK_BENCHMARK", "0", 1);
    gb_platform_set_benchmark_mode(true);
    EXPECT_TRUE(gb_platform_init(5));
    EXPECT_TRUE(gb_platform_is_benchmark_mode());
    gb_platform_shutdown();
    unsetenv("TARNWICK_BENCHMARK");
}

// One variable is missing and the other is set to something else than the default, so the test
// sees both that a gap is filled in and that a user's choice is left alone.
TEST(FrontEndStartUp, VideoAndAudioDriversDefaultToDummy) {
    unsetenv("SDL_VIDEODRIVER");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    gb_platform_set_benchmark_mode(true);
    ASSERT_TRUE(gb_platform_init(5));
    EXPECT_STREQ(getenv("SDL_VIDEODRIVER"), "dummy");
    EXPECT_STREQ(getenv("SDL_AUDIODRIVER"), "disk");  // a value already present stays
    gb_platform_shutdown();
    // Start-up wrote this into the process environment, where it outlives the shutdown and would
    // be taken for a user's choice by a later test.
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
}

// Joypad bytes are active low: a pressed button clears its bit, bit 0 for A and bit 1 for B. The
// two entries overlap on frames 8 to 14, where both bits are low and the byte reads 0xFC.
TEST_F(FrontEnd, ScriptedButtonsReachTheJoypadBytes) {
    FakeMachine m;
    ASSERT_TRUE(gb_platform_set_input_script("F5:A:10,F8:B:10"));
    std::vector<uint32_t> frame(kPixels, 0);
    for (int f = 0; f <= 20; ++f) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(gb_platform_poll_events(&m.ctx));
        uint8_t expected = 0xFF;
        // An entry covers start up to, but not including, start + duration: 5 + 10 = 15 is the
        // first frame with A released, and 8 + 10 = 18 the first with B released.
        if (f >= 5 && f <= 14) expected &= 0xFE;
        if (f >= 8 && f <= 17) expected &= 0xFD;
        EXPECT_EQ(g_joypad_buttons, expected);
        EXPECT_EQ(g_joypad_dpad, 0xFF);
        // Rendering is what moves the frame number on. The poll comes first in the loop, so poll f
        // sees f completed frames; without this call the number would stay 0 and neither entry
        // would start.
        gb_platform_render_frame(frame.data());
    }
}

TEST_F(FrontEnd, CycleAnchoredScriptsFollowTheContextsCycles) {
    FakeMachine m;
    ASSERT_TRUE(gb_platform_set_input_script("c1000:U:500"));
    // One point on each side of both edges: the window is 1000 to 1499, so 999 and 1500 have to
    // read as released. Up is bit 2, hence 0xFB.
    for (uint64_t c : {0ull, 999ull, 1000ull, 1499ull, 1500ull}) {
        m.ctx.total_cycles = c;
        gb_platform_poll_events(&m.ctx);
        EXPECT_EQ(g_joypad_dpad, c >= 1000 && c < 1500 ? 0xFB : 0xFF) << c;
    }
    // Without a context the cycle count reads 0.
    ASSERT_TRUE(gb_platform_set_input_script("c0:D:1"));
    // The entry is active at cycle 0 alone, so Down (bit 3, 0xF7) can show only if the missing
    // context really counts as 0.
    gb_platform_poll_events(nullptr);
    EXPECT_EQ(g_joypad_dpad, 0xF7);
}

// The interrupt depends on two things: a button that was up at the previous poll, and its group
// being selected in P1, whose select bits are active low. Bit 4 low selects the d-pad and bit 5
// low the buttons, so 0x00 selects both and 0x30 neither.
TEST_F(FrontEnd, FreshScriptedPressOfASelectedGroupRaisesTheJoypadInterrupt) {
    struct Case {
        const char* script;
        uint8_t p1;
        bool interrupt;
    };
    // In each case that expects the interrupt, the script presses a button that the case before
    // did not hold: R after A, then S after RA. Keep this when adding cases, so that the press is
    // fresh whatever was held before.
    const Case cases[] = {
        {"F0:A:5", 0x10, true},    // buttons selected (bit 5 low)
        {"F0:A:5", 0x20, false},   // only the d-pad selected
        {"F0:R:5", 0x20, true},
        {"F0:R:5", 0x10, false},
        {"F0:RA:5", 0x30, false},  // nothing selected
        {"F0:S:5", 0x00, true},    // both selected
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " P1=" + std::to_string(c.p1));
        FakeMachine m;
        m.io[GB_IO_P1] = c.p1;
        m.ctx.halted = 1;
        ASSERT_TRUE(gb_platform_set_input_script(c.script));
        // No frame is rendered in this test, so the frame number stays 0 and the F0 entry is
        // active at this poll and at the next one. That makes the first a press and the second a
        // hold.
        gb_platform_poll_events(&m.ctx);
        EXPECT_EQ((m.io[GB_IO_IF] & GB_INT_JOYPAD) != 0, c.interrupt);
        EXPECT_EQ(m.ctx.halted, c.interrupt ? 0 : 1);

        // Holding the button is no fresh press; a release raises nothing either.
        m.io[GB_IO_IF] = 0;
        // Halted again, so that a wake-up by the held button would show.
        m.ctx.halted = 1;
        gb_platform_poll_events(&m.ctx);
        EXPECT_EQ(m.io[GB_IO_IF], 0);
        EXPECT_EQ(m.ctx.halted, 1);
    }
}

TEST_F(FrontEnd, RefusedScriptLeavesNoScript) {
    FakeMachine m;
    ASSERT_TRUE(gb_platform_set_input_script("F0:A:100"));
    testing::internal::CaptureStderr();
    // The first token is valid and the second has a lower-case button. One bad token refuses the
    // whole script, and the message quotes that token alone.
    EXPECT_FALSE(gb_platform_set_input_script("F0:B:100,F1:a:1"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AUTO] Invalid input token 'F1:a:1'\n");
    gb_platform_poll_events(&m.ctx);
    // At frame 0 either A from the script installed before or B from the good first token would be
    // down if anything had been kept.
    EXPECT_EQ(g_joypad_buttons, 0xFF);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_platform_set_input_script("F0:A:1,,F1:A:1"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AUTO] Invalid input script: empty token\n");

    std::string long_script;
    // Runs from 0 to 2048 inclusive, which makes 2049 entries, one more than the limit.
    for (int i = 0; i <= 2048; ++i) long_script += (i ? ",F1:A:1" : "F1:A:1");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_platform_set_input_script(long_script.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AUTO] Invalid input script: exceeds 2048 entries\n");

    testing::internal::CaptureStdout();
    // Shows that a blank after the comma is trimmed and that frame and cycle anchors may stand in
    // one script. Success is reported on stdout, refusals on stderr.
    EXPECT_TRUE(gb_platform_set_input_script("F0:A:1, c5:B:2"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Installed 2 input entries\n");
}

// Frame numbers in a dump list count from 1. The list names frames 1 and 3, so the zero frame
// between them must leave neither output nor file, and the exact comparison of the output also
// fixes the order: hash line first, then the saved path.
TEST_F(FrontEnd, FrameDumpsAreP6FilesWithTheirHashLines) {
    std::vector<uint32_t> blank(kPixels, 0xFFE0F8D0u), zero(kPixels, 0), pattern(kPixels);
    // The unsigned product wraps and the shift leaves 24 bits, so the alpha byte stays 0xFF.
    // Neighbouring pixels get different colours, which makes a shifted row or swapped channel
    // visible.
    for (int i = 0; i < kPixels; ++i) pattern[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
    gb_platform_set_dump_frames("1,,3,x");  // "x" reads as frame 0
    testing::internal::CaptureStdout();
    gb_platform_render_frame(blank.data());
    gb_platform_render_frame(zero.data());
    gb_platform_render_frame(pattern.data());
    std::string out = testing::internal::GetCapturedStdout();

    uint32_t h = 0;
    // The hash rebuilt from its rule: start at 0, then multiply by 33 and XOR the next pixel in
    // 32-bit arithmetic that wraps. Pixel order matters to the result.
    for (uint32_t p : pattern) h = (h * 33) ^ p;
    char pattern_hash[16];
    std::snprintf(pattern_hash, sizeof pattern_hash, "%08X", h);
    fs::path first = dir_ / "shot_00001.ppm", third = dir_ / "shot_00003.ppm";
    EXPECT_EQ(out, "[AUTO] Frame 1 hash: E7520000\n"
                   "[AUTO] Saved screenshot: " + first.string() + "\n"
                   "[AUTO] Frame 3 hash: " + pattern_hash + "\n"
                   "[AUTO] Saved screenshot: " + third.string() + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "shot_00002.ppm"));

    std::string ppm = read_file(third);
    // 15 header bytes plus 23040 pixels of 3 bytes make 69135, so there is no row padding and no
    // alpha byte.
    ASSERT_EQ(ppm.size(), 69135u);
    EXPECT_EQ(ppm.substr(0, 15), "P6\n160 144\n255\n");
    // The first pixels, the end of row 0, the start of row 1 and the very last pixel. The bytes go
    // out as red, green, blue, taken from bits 16, 8 and 0 upwards; alpha is dropped.
    for (int i : {0, 1, 159, 160, kPixels - 1}) {
        uint32_t p = pattern[i];
        EXPECT_EQ((uint8_t)ppm[15 + 3 * i + 0], (uint8_t)(p >> 16)) << i;
        EXPECT_EQ((uint8_t)ppm[15 + 3 * i + 1], (uint8_t)(p >> 8)) << i;
        EXPECT_EQ((uint8_t)ppm[15 + 3 * i + 2], (uint8_t)p) << i;
    }
}

// 0 * 33 ^ 0 stays 0, so a zero frame hashes to 0 however many pixels it has. The output ends
// after the hash line, as the folder in the prefix does not exist and no file is saved.
TEST_F(FrontEnd, ZeroFrameHashesToZeroAndUnwritableDumpsStillPrintTheirHash) {
    std::vector<uint32_t> zero(kPixels, 0);
    gb_platform_set_screenshot_prefix((dir_ / "missing" / "shot").c_str());
    gb_platform_set_dump_frames("1");
    testing::internal::CaptureStdout();
    gb_platform_render_frame(zero.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Frame 1 hash: 00000000\n");
}

TEST_F(FrontEnd, DumpPathsAreLexicallyNormal) {
    std::vector<uint32_t> frame(kPixels, 0);
    // There is no "sub" folder. The path is shortened as text, so "/./sub/../run" becomes "/run";
    // opened as written it would fail on the missing folder.
    gb_platform_set_screenshot_prefix((dir_.string() + "/./sub/../run").c_str());
    gb_platform_set_dump_frames("1");
    testing::internal::CaptureStdout();
    gb_platform_render_frame(frame.data());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[AUTO] Saved screenshot: " + (dir_ / "run_00001.ppm").string() + "\n"), std::string::npos)
        << out;
}

TEST_F(FrontEnd, PresentDumpsNameGuestFrameAndPresentCount) {
    std::vector<uint32_t> first(kPixels, 0xFF111111u), given(kPixels, 0xFF222222u);
    // This list is matched against the guest frame number, not the present number. Presents 1 and
    // 2 belong to guest frame 0 and the other three to guest frame 1, so all five are dumped.
    gb_platform_set_dump_present_frames("0,1");
    testing::internal::CaptureStdout();
    gb_platform_render_lcd_off_frame();          // present 1, before any frame: the blank frame
    gb_platform_present_framebuffer(given.data());  // present 2: the given frame
    gb_platform_render_frame(first.data());      // present 3, guest frame 1
    gb_platform_present_framebuffer(given.data());  // present 4: the last completed frame
    gb_platform_render_lcd_off_frame();          // present 5: the last completed frame
    testing::internal::GetCapturedStdout();

    // Reads the first pixel after the 15-byte header and puts the alpha back for the comparison.
    // The frames have a single colour, so one pixel tells which buffer was shown. The early return
    // needs 0u, since both returns have to give the lambda the same type.
    auto pixel_of = [&](const char* name) {
        std::string ppm = read_file(dir_ / name);
        EXPECT_EQ(ppm.size(), 69135u) << name;
        if (ppm.size() < 18) return 0u;
        return 0xFF000000u | (uint8_t)ppm[15] << 16 | (uint8_t)ppm[16] << 8 | (uint8_t)ppm[17];
    };
    EXPECT_EQ(pixel_of("shot_guest_00000_present_000001.ppm"), 0xFFE0F8D0u);
    EXPECT_EQ(pixel_of("shot_guest_00000_present_000002.ppm"), 0xFF222222u);
    EXPECT_EQ(pixel_of("shot_guest_00001_present_000003.ppm"), 0xFF111111u);
    // Once a guest frame is complete, the buffer given to gb_platform_present_framebuffer is no
    // longer what is shown: 0xFF222222 was passed here too.
    EXPECT_EQ(pixel_of("shot_guest_00001_present_000004.ppm"), 0xFF111111u);
    EXPECT_EQ(pixel_of("shot_guest_00001_present_000005.ppm"), 0xFF111111u);
}

TEST_F(FrontEnd, DumpListsKeepAtMost100Numbers) {
    std::string list;
    // Gives 101 numbers with a trailing comma. The last number is dropped and the first 100 stay
    // in force.
    for (int i = 1; i <= 101; ++i) list += std::to_string(i) + ",";
    gb_platform_set_dump_frames(list.c_str());
    gb_platform_set_dump_frames(nullptr);  // leaves the list as it is
    std::vector<uint32_t> frame(kPixels, 0);
    testing::internal::CaptureStdout();
    present_frames(101, frame.data());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(dir_ / "shot_00100.ppm"));
    EXPECT_FALSE(fs::exists(dir_ / "shot_00101.ppm"));
}

// In benchmark mode the pacing call records the cycles it was given but neither waits nor
// measures, so the times are exactly 0.0 and can be compared as such.
TEST_F(FrontEnd, BenchmarkPacingRecordsCyclesAndNoTimes) {
    std::vector<uint32_t> frame(kPixels, 0);
    gb_platform_render_frame(frame.data());
    gb_platform_vsync(1234);
    GBPlatformTimingInfo t;
    gb_platform_get_timing_info(&t);
    EXPECT_EQ(t.paced_cycles, 1234u);
    EXPECT_EQ(t.vsync_wait_ms, 0.0);
    EXPECT_EQ(t.render_ms + t.upload_ms + t.compose_ms + t.present_ms, 0.0);
    gb_platform_vsync(0);
    gb_platform_get_timing_info(&t);
    // An argument of 0 stands for one full frame: 154 lines of 456 cycles are 70224.
    EXPECT_EQ(t.paced_cycles, 70224u);
    gb_platform_get_timing_info(nullptr);  // ignored
}

TEST_F(FrontEnd, SmoothLcdTransitionsDefaultOnAndFollowTheSetter) {
    EXPECT_TRUE(gb_platform_get_smooth_lcd_transitions());
    gb_platform_set_smooth_lcd_transitions(false);
    EXPECT_FALSE(gb_platform_get_smooth_lcd_transitions());
    // Put back on because the setting belongs to the process, not to this test.
    gb_platform_set_smooth_lcd_transitions(true);
}

TEST_F(FrontEnd, RecordingOfAnInputlessRunIsALineEnd) {
    fs::path rec = dir_ / "rec.txt";
    testing::internal::CaptureStderr();
    gb_platform_set_input_record_file(rec.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[AUTO] Recording live input to " + rec.string() + " (cycle anchored)\n");
    FakeMachine m;
    ASSERT_TRUE(gb_platform_set_input_script("F0:A:3"));  // scripted input is never recorded
    for (int i = 0; i < 5; ++i) {
        m.ctx.total_cycles = (uint64_t)i * 70224;
        gb_platform_poll_events(&m.ctx);
    }
    // The recording is finished at shutdown, which adds the line end, so the file is read only
    // after it.
    gb_platform_shutdown();
    EXPECT_EQ(read_file(rec), "\n");

    // The folder "no" does not exist and is not created. The failure is reported in two lines, the
    // second with the system's own error text.
    testing::internal::CaptureStderr();
    gb_platform_set_input_record_file((dir_ / "no" / "rec.txt").c_str());
    const std::string missing = (dir_ / "no" / "rec.txt").string();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AUTO] Failed to open input record file '" + missing +
                                                          "'\nFailed to write input record '" + missing +
                                                          "': No such file or directory\n");
}

TEST_F(FrontEnd, SaveDirectoryMustBeAnExistingDirectory) {
    ASSERT_TRUE(gb_platform_set_persistence_dir(dir_.c_str()));
    EXPECT_EQ(std::string(gb_platform_get_persistence_dir()), dir_.string());

    // The temporary stream closes at the end of the statement, so the file exists when the next
    // line offers it as a directory.
    std::ofstream(dir_ / "file") << "x";
    EXPECT_FALSE(gb_platform_set_persistence_dir((dir_ / "file").c_str()));
    EXPECT_FALSE(gb_platform_set_persistence_dir((dir_ / "missing").c_str()));
    EXPECT_EQ(std::string(gb_platform_get_persistence_dir()), dir_.string());  // kept

    // Relative paths become absolute and lexically normal.
    fs::create_directory(dir_ / "saves");
    // Starts from the current directory and takes a detour through "..": "saves/../saves" has to
    // come back as a single "saves" below dir_.
    std::string relative = (fs::relative(dir_) / "saves" / ".." / "saves").string();
    ASSERT_TRUE(gb_platform_set_persistence_dir(relative.c_str()));
    EXPECT_EQ(std::string(gb_platform_get_persistence_dir()), (dir_ / "saves").string());

    // An empty path is accepted and switches the setting off; the getter then gives an empty
    // string, not null. It also keeps a path to the soon deleted folder from staying behind.
    EXPECT_TRUE(gb_platform_set_persistence_dir(""));
    EXPECT_STREQ(gb_platform_get_persistence_dir(), "");
}

}  // namespace
