// The program from the outside: options and their errors, limits, log
// redirection, scripted input changing what the test cartridge shows, frame
// dumps, the serial verdict, LCD notes, reports and the benchmark figures.
// Every run has DISPLAY and WAYLAND_DISPLAY unset and a time limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <stb_image.h>

#include "tests/support/data_mod_file.h"
#include "tests/support/frame_dump.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;
using gbtest::EnvOverrides;
using gbtest::Ppm;
using gbtest::read_file;
using gbtest::Result;
using gbtest::run_program;

namespace {

// The program built with the project's test cartridge, and (when the public
// test ROMs are present) with Blargg's "06-ld r,r".
const char* const kTestProgram = MOSSVALE_TEST_PROGRAM;
const char* const kBlarggProgram = MOSSVALE_BLARGG_PROGRAM;
// The same cartridge as a translated program.
const char* const kTranslatedTestProgram = MOSSVALE_TRANSLATED_TEST_PROGRAM;
// The program built with Blargg's combined "dmg_sound", for sound captures.
const char* const kDmgSoundProgram = MOSSVALE_DMG_SOUND_PROGRAM;
// The program built with the CGB-only "cgb-acid2", and its reference picture.
const char* const kCgbAcid2Program = MOSSVALE_CGB_ACID2_PROGRAM;
const char* const kCgbAcid2Reference = MOSSVALE_CGB_ACID2_REFERENCE;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mossvale-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    Result run(const std::vector<std::string>& args, const EnvOverrides& env = {}) {
        Result r = run_program(kTestProgram, args, dir_, env);
        EXPECT_FALSE(r.timed_out) << "the program did not end";
        return r;
    }
    Ppm dump(const std::string& name) { return Ppm{read_file(dir_ / name)}; }

    fs::path dir_;
};

// ---- Options and their failures ------------------------------------------------

struct FailureCase {
    std::vector<std::string> args;
    std::string err;
    std::string out;
};

TEST_F(Cli, OptionErrorsEndWithTheirMessageAndCode1) {
    const FailureCase cases[] = {
        {{"--model", "DMG"}, "Unknown model 'DMG' (expected auto, dmg, or cgb)\n", ""},
        {{"--native-presentation", "foo"}, "Unknown native presentation 'foo' (expected native or original)\n", ""},
        {{"--rtc-unix-time", "12x"}, "Invalid RTC Unix time: 12x\n", ""},
        {{"--rtc-unix-time", ""}, "Invalid RTC Unix time: \n", ""},
        {{"--save-dir", "does/not/exist", "--model", "foo"}, "Invalid save directory: does/not/exist\n", ""},
        {{"--differential", "--load-state-file", "s"},
         "--load-state-file is for normal execution; use --differential-state in differential mode\n",
         ""},
        {{"--input", "A:5:10"}, "[AUTO] Invalid input token 'A:5:10'\nInvalid input script\n", ""},
        {{"--input", "F10:A:5,"}, "[AUTO] Invalid input script: empty token\nInvalid input script\n", ""},
        {{"--limit", "5", "--input", "F1:a:1", "--limit-frames", "3"},
         "[AUTO] Invalid input token 'F1:a:1'\nInvalid input script\n",
         "Instruction limit: 5\n"},
        {{"--log-file", "no/such/dir/x.log"},
         "Failed to open log file 'no/such/dir/x.log' for stdout redirection\n"
         "Failed to write log file 'no/such/dir/x.log': No such file or directory\n",
         ""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Result r = run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(Cli, WindowedPlayWithoutADisplayIsRefusedPlainlyWithoutBlocking) {
    struct Case {
        std::vector<std::string> args;
        const char* benchmark_variable;
    };
    const Case cases[] = {{{}, nullptr}, {{"--limit-frames", "1"}, "On"}, {{"--limit-frames", "1"}, "2"},
                          {{"--limit-frames", "1"}, "1 "}};
    const std::string runtime_dir = dir_.string();  // no display server of any kind listens there
    for (const Case& c : cases) {
        SCOPED_TRACE(c.benchmark_variable ? c.benchmark_variable : "(unset)");
        Result r = run(c.args, {{"TARNWICK_BENCHMARK", c.benchmark_variable},
                                {"SDL_VIDEODRIVER", nullptr},
                                {"XDG_RUNTIME_DIR", runtime_dir.c_str()}});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(std::regex_match(r.err, std::regex("\\[SDL\\] Initializing SDL\\.\\.\\.\n"
                                                       "\\[SDL\\] No display to open a window on \\(video driver '[a-z]+'\\); "
                                                       "run with --headless or --benchmark \\(or set "
                                                       "TARNWICK_BENCHMARK=1\\)\n"
                                                       "Failed to initialize platform\n")))
            << r.err;
    }
}

TEST_F(Cli, BenchmarkVariableRunsHeadless) {
    for (const char* value : {"1", "ON", "yes"}) {
        SCOPED_TRACE(value);
        Result r = run({"--limit-frames", "2"}, {{"TARNWICK_BENCHMARK", value}});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "[LIMIT] Reached frame limit 2\n");
    }
}

TEST_F(Cli, StateFilesAreWrittenAtExitAndReadAtStart) {
    // The test cartridge has no cartridge RAM: header, core record and blocks
    // come to 212,592 bytes with the picture and sound units.
    Result r = run({"--headless", "--limit-frames", "3", "--save-dir", ".", "--dump-state", "s.json",
                    "--save-state-file", "s.state"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "[LIMIT] Reached frame limit 3\n");
    EXPECT_TRUE(contains(r.out, "[LUMO] Saved state to s.state\n")) << r.out;
    EXPECT_EQ(fs::file_size(dir_ / "s.state"), 212592u);
    const std::string json = read_file(dir_ / "s.json");
    EXPECT_EQ(json.substr(0, 9), "{\n  \"a\": ");
    EXPECT_TRUE(contains(json, "\n  \"completed_frames\": 2,\n")) << json.substr(0, 400);

    r = run({"--headless", "--limit-frames", "1", "--load-state-file", "s.state"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "[LUMO] Loaded execution state\n[LIMIT] Reached frame limit 1\n");
    EXPECT_TRUE(contains(r.out, "[LUMO] Loaded state from s.state\n")) << r.out;

    r = run({"--headless", "--limit-frames", "1", "--load-state-file", "missing.state"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "[LUMO] Failed to open savestate for reading: missing.state\nFailed to load execution state\n");

    // A JSON path in a missing folder fails the run, yet the savestate is
    // still written.
    r = run({"--headless", "--limit-frames", "1", "--dump-state", "no/such/s.json", "--save-state-file", "t.state"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "[LIMIT] Reached frame limit 1\nFailed to write state snapshot: no/such/s.json\n");
    EXPECT_TRUE(fs::exists(dir_ / "t.state"));
}

TEST_F(Cli, ImmediateLines) {
    Result r = run({"--headless", "--rtc-unix-time", " +5", "--limit-frames", "1", "--trace-entries", "t.log"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "Frame limit: 1\n[LUMO] RTC Unix time override: 5\n")) << r.out;
    EXPECT_TRUE(contains(r.err, "[LUMO] Tracing entry points to t.log\n")) << r.err;
    EXPECT_EQ(read_file(dir_ / "t.log").rfind("0:0100\n", 0), 0u);

    r = run({"--headless", "--limit-frames", "1", "--debug-performance"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err,
                         "[PERF] Enabled performance debug logging (frame>=1.000ms, vsync>=0.100ms, fallbacks, "
                         "LCD transitions, audio stats)\n"))
        << r.err;
}

// ---- Limits ----------------------------------------------------------------------

TEST_F(Cli, FrameLimitEndsTheRunWithCode0) {
    Result r = run({"--headless", "--limit-frames", "1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "Frame limit: 1\n")) << r.out;
    EXPECT_EQ(r.err, "[LIMIT] Reached frame limit 1\n");
}

TEST_F(Cli, InstructionLimitEndsTheProcessWithCode0) {
    Result r = run({"--headless", "--limit", "100000"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "Instruction limit: 100000\n")) << r.out;
    EXPECT_FALSE(contains(r.err, "[LIMIT] Reached frame limit"));

    // A frame limit that reads as 0 is no limit; one given last is ignored.
    r = run({"--headless", "--limit-frames", "abc", "--limit", "50000"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "Frame limit: 0\n")) << r.out;
    r = run({"--headless", "--limit", "50000", "--limit-frames"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(contains(r.out, "Frame limit"));
}

TEST_F(Cli, BenchmarkPrintsItsFigures) {
    Result r = run({"--benchmark", "--limit-frames", "60"});
    EXPECT_EQ(r.exit_code, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m,
                                  std::regex("\\[BENCH\\] frames=60 cycles=(\\d+) seconds=\\d+\\.\\d{3} "
                                             "fps=\\d+\\.\\d speed=\\d+%\n\\[LIMIT\\] Reached frame limit 60\n$")))
        << r.err;
    // 60 frames are at least 60 frame times of cycles.
    EXPECT_GE(std::stoull(m[1]), 60ull * 70224);
}

TEST_F(Cli, SlowFrameLinesCarryEveryField) {
    Result r = run({"--headless", "--limit-frames", "2", "--log-slow-frames", "0.000001"});
    EXPECT_EQ(r.exit_code, 0);
    const std::string fields =
        " emu=\\d+\\.\\d{3}ms render=0\\.000ms upload=0\\.000ms compose=0\\.000ms present=0\\.000ms cycles=\\d+ "
        "fallbacks=\\d+ interp_instr=\\d+ interp_cycles=\\d+ first=[0-9A-F]{3}:[0-9A-F]{4} "
        "last=[0-9A-F]{3}:[0-9A-F]{4} total_fallbacks=\\d+ lcd_off_cycles=\\d+ lcd_transitions=\\d+ lcd_spans=\\d+ "
        "last_lcd_off_span=\\d+\n";
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("\\[FRAME\\] #1" + fields + "\\[FRAME\\] #2" + fields + "\\[LIMIT\\] Reached frame limit 2\n")))
        << r.err;
}

// ---- Differential mode --------------------------------------------------------------
// Both contexts of the test program run on the interpreter (it is built with
// the null translation), so they must agree.

TEST_F(Cli, DifferentialRunMatchesWithProgressLines) {
    Result r = run({"--differential", "2000", "--differential-log", "1000"});
    EXPECT_EQ(r.exit_code, 0);
    const std::regex expected(
        "\\[DIFF\\] Matched 1000/2000 steps at 000:0[0-9A-F]{3} \\(frames=0\\)\n"
        "\\[DIFF\\] Matched 2000/2000 steps at 000:0[0-9A-F]{3} \\(frames=0\\)\n"
        "\\[DIFF\\] Matched generated and interpreter execution for 2000 steps / 0 frames\n");
    EXPECT_TRUE(std::regex_match(r.err, expected)) << r.err;
    EXPECT_EQ(r.out, "");

    // The defaults: 10,000 steps, a line every 1,000.
    r = run({"--differential"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(count_of(r.err, "/10000 steps at "), 10u) << r.err;
    EXPECT_TRUE(contains(r.err, "[DIFF] Matched 10000/10000 steps at ")) << r.err;
    EXPECT_TRUE(contains(r.err, "\n[DIFF] Matched generated and interpreter execution for 10000 steps / ")) << r.err;
}

TEST_F(Cli, DifferentialFrameLimit) {
    // A frame limit without a count: no step limit.
    Result r = run({"--differential", "--differential-frames", "2", "--differential-log", "20000"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^\\[DIFF\\] Matched 20000 steps at [0-9A-F]{3}:[0-9A-F]{4} "
                                                    "\\(frames=\\d\\)\n")))
        << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("\\[DIFF\\] Matched generated and interpreter execution for "
                                                    "\\d+ steps / 2 frames\n$")))
        << r.err;
    // A count keeps its step limit.
    r = run({"--differential", "500", "--differential-frames", "5", "--differential-log", "0"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "[DIFF] Matched generated and interpreter execution for 500 steps / 0 frames\n");
}

TEST_F(Cli, DifferentialInjectedMismatchFailsWithItsReport) {
    // Registers are compared with and without the memories.
    for (bool no_memory : {false, true}) {
        SCOPED_TRACE(no_memory);
        std::vector<std::string> args = {"--differential", "100", "--differential-inject-mismatch", "5"};
        if (no_memory) args.push_back("--differential-no-memory");
        Result r = run(args);
        EXPECT_EQ(r.exit_code, 1);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            r.err, m,
            std::regex("\\[DIFF\\] Injected mismatch at step 5\n"
                       "\\[DIFF\\] Mismatch at step 5 before 000:0[0-9A-F]{3} "
                       "opcode=[0-9A-F]{2} [0-9A-F]{2} [0-9A-F]{2}\n"
                       "\\[DIFF\\] a mismatch: (\\d+) != (\\d+)\n"
                       "\\[DIFF\\] Generated PC=[^\n]* A=([0-9A-F]{2}) [^\n]*\n"
                       "\\[DIFF\\] Interpreter PC=[^\n]* A=([0-9A-F]{2}) [^\n]*\n")))
            << r.err;
        EXPECT_EQ(std::stoi(m[1]) ^ std::stoi(m[2]), 1);
        EXPECT_EQ(std::stoi(m[3], nullptr, 16), std::stoi(m[1]));
        EXPECT_EQ(std::stoi(m[4], nullptr, 16), std::stoi(m[2]));
    }
}

TEST_F(Cli, DifferentialFailsOnTheFirstFallbackWhenAsked) {
    // Everything falls back in this program, from its first instruction on.
    Result r = run({"--differential", "100", "--differential-fail-on-fallback", "--differential-log-fallbacks"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "[DIFF] Generated fallback to interpreter at 000:0100\n"
              "[DIFF] generated fallback to interpreter at 000:0100\n");
}

TEST_F(Cli, DifferentialInputScripts) {
    // The front end accepts a periodic entry; the tester's own parser does not,
    // and refuses it before any step.
    Result r = run({"--differential", "--input", "P0-1000/100:S:10"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "[DIFF] invalid input script token: P0-1000/100:S:10\n");

    // A press of Start makes the cartridge send "Passed" over the serial port,
    // which only the generated side prints.
    r = run({"--differential", "--differential-frames", "8", "--differential-log", "0", "--input", "F3:S:2",
             "--serial-stdout"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "[AUTO] Installed 1 input entries\nPassed\n");
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("\\[DIFF\\] Matched generated and interpreter execution for \\d+ steps / 8 frames\n")))
        << r.err;
}

TEST_F(Cli, DifferentialStateFiles) {
    // A savestate after three frames, loaded into both machines.
    Result r = run({"--headless", "--limit-frames", "3", "--save-state-file", "s.state"});
    ASSERT_EQ(r.exit_code, 0);
    r = run({"--differential", "1000", "--differential-log", "0", "--differential-state", "s.state", "--dump-state",
             "s.json"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(count_of(r.out, "[LUMO] Loaded state from s.state\n"), 2u) << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("\\[DIFF\\] Loaded comparison state: s.state\n"
                                                   "\\[DIFF\\] Matched generated and interpreter execution for "
                                                   "1000 steps / [01] frames\n")))
        << r.err;
    // The state JSON is the generated machine's, which went on from the saved
    // frames (two collected before the save).
    const std::string json = read_file(dir_ / "s.json");
    EXPECT_TRUE(std::regex_search(json, std::regex("\n  \"completed_frames\": [23],\n"))) << json.substr(0, 400);

    // A state that cannot be loaded ends the run before it starts.
    r = run({"--differential", "--differential-state", "missing.state"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "Failed to load differential state: missing.state\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "[DIFF]")) << r.err;

    // A matching run whose state JSON cannot be written does not count as matched.
    r = run({"--differential", "100", "--differential-log", "0", "--dump-state", "."});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "[DIFF] Matched generated and interpreter execution for 100 steps / 0 frames\n"
              "Failed to write state snapshot: .\n");
}

TEST_F(Cli, DifferentialReportsTheGeneratedContextsCounters) {
    Result r = run({"--differential", "1000", "--differential-log", "0", "--report-performance-counters"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, "[PERF-COUNTERS] available=0")) << r.err;
}

// ---- Log redirection ---------------------------------------------------------------

TEST_F(Cli, LogFileTakesBothStreams) {
    Result r = run({"--log-file", "out.log", "--headless", "--limit-frames", "1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string log = read_file(dir_ / "out.log");
    EXPECT_EQ(log.rfind("[LOG] Redirecting runtime output to out.log\n", 0), 0u) << log;
    EXPECT_TRUE(contains(log, "Frame limit: 1\n"));
    EXPECT_TRUE(contains(log, "[LIMIT] Reached frame limit 1\n"));
}

TEST_F(Cli, LastLogFileWinsAndAnEmptyOneRedirectsNothing) {
    Result r = run({"--log-file", "a.log", "--headless", "--log-file", "b.log", "--limit-frames", "1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(fs::exists(dir_ / "a.log"));
    EXPECT_TRUE(contains(read_file(dir_ / "b.log"), "[LIMIT] Reached frame limit 1\n"));

    r = run({"--log-file", "", "--headless", "--limit-frames", "1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "[LIMIT] Reached frame limit 1\n");
}

// ---- Scripted input on the test cartridge ----------------------------------------
// The cartridge draws the pressed buttons in tile row 0 (columns: right, left,
// up, down, A, B, Select, Start) and the count of joypad interrupts in binary
// in row 2 (bit 0 in column 0). Between its reads P1 selects the d-pad only.

TEST_F(Cli, InputScriptChangesWhatTheCartridgeShows) {
    Result plain = run({"--headless", "--limit-frames", "20", "--dump-frames", "20", "--screenshot-prefix", "plain"});
    Result pressed = run({"--headless", "--limit-frames", "20", "--dump-frames", "20", "--screenshot-prefix",
                          "pressed", "--input", "F3:A:30"});
    ASSERT_EQ(plain.exit_code, 0);
    ASSERT_EQ(pressed.exit_code, 0);
    EXPECT_TRUE(contains(pressed.out, "[AUTO] Installed 1 input entries\n"));
    Ppm a = dump("plain_00020.ppm"), b = dump("pressed_00020.ppm");
    ASSERT_TRUE(a.valid() && b.valid());
    for (int column = 0; column < 8; ++column) {
        SCOPED_TRACE(column);
        EXPECT_FALSE(a.tile_dark(column, 0));
        EXPECT_EQ(b.tile_dark(column, 0), column == 4);  // A
    }
    EXPECT_NE(a.hash(), b.hash());
}

TEST_F(Cli, ScriptedPressRaisesTheJoypadInterruptOnlyForTheSelectedGroup) {
    Result r = run({"--headless", "--limit-frames", "30", "--dump-frames", "8,30", "--input", "F3:A:5,F12:R:5"});
    ASSERT_EQ(r.exit_code, 0);
    Ppm during_a = dump("screenshot_00008.ppm"), after = dump("screenshot_00030.ppm");
    ASSERT_TRUE(during_a.valid() && after.valid());
    EXPECT_TRUE(during_a.tile_dark(4, 0));   // A is seen pressed...
    EXPECT_FALSE(during_a.tile_dark(0, 2));  // ...but raised no interrupt: buttons are not selected
    EXPECT_FALSE(after.tile_dark(0, 0));
    EXPECT_TRUE(after.tile_dark(0, 2));  // right raised exactly one
    EXPECT_FALSE(after.tile_dark(1, 2));
}

TEST_F(Cli, RecordingWithoutLiveInputIsALineEnd) {
    Result r = run({"--headless", "--limit-frames", "3", "--record-input", "rec.txt", "--input", "F0:A:3"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, "[AUTO] Recording live input to rec.txt (cycle anchored)\n")) << r.err;
    EXPECT_EQ(read_file(dir_ / "rec.txt"), "\n");
}

// ---- Output files that cannot be written ------------------------------------------

// Every file the program writes on request, with its target missing a
// folder, taken by a folder, or on a full disk (/dev/full, which takes the
// open and fails only when written): the run names the file and the reason
// on standard error and ends with status 1, after its normal end.
TEST_F(Cli, OutputThatCannotBeWrittenIsNamedAndFailsTheRun) {
    struct Output {
        const char* what;
        // The arguments and environment for a target file, and the file the
        // program then writes ("" for a file of its own in the working folder).
        std::vector<std::string> (*args)(const std::string& target);
        const char* env;         // environment variable that names the file, or null
        const char* fixed_name;  // the file the program names itself, or null
        const char* name_suffix; // what the program adds to the target
        const char* message;     // the line before the file name
        bool with_reason;        // the line ends with ": " and the reason
        bool full_disk;          // the /dev/full case applies
    };
    const Output outputs[] = {
        {"frame dump", [](const std::string& t) { return std::vector<std::string>{"--dump-frames", "2", "--screenshot-prefix", t}; },
         nullptr, nullptr, "_00002.ppm", "Failed to write frame dump '", true, true},
        {"present dump", [](const std::string& t) { return std::vector<std::string>{"--dump-present-frames", "2", "--screenshot-prefix", t}; },
         nullptr, nullptr, "_guest_00002_present_000007.ppm", "Failed to write frame dump '", true, true},
        {"entry trace", [](const std::string& t) { return std::vector<std::string>{"--trace-entries", t}; },
         nullptr, nullptr, "", "Failed to write entry trace '", true, true},
        {"picture-unit trace", [](const std::string&) { return std::vector<std::string>{}; },
         "LUMO_PPU_TRACE", nullptr, "", "Failed to write picture-unit trace '", true, true},
        {"input record", [](const std::string& t) { return std::vector<std::string>{"--record-input", t}; },
         nullptr, nullptr, "", "Failed to write input record '", true, true},
        {"sound capture", [](const std::string&) { return std::vector<std::string>{"--debug-audio"}; },
         nullptr, "debug_audio.raw", "", "Failed to write sound debug file '", true, true},
        {"sound trace", [](const std::string&) { return std::vector<std::string>{"--debug-audio-trace"}; },
         nullptr, "debug_audio_trace.log", "", "Failed to write sound debug file '", true, true},
        {"log file", [](const std::string& t) { return std::vector<std::string>{"--log-file", t}; },
         nullptr, nullptr, "", "Failed to write log file '", true, true},
        {"state snapshot", [](const std::string& t) { return std::vector<std::string>{"--dump-state", t}; },
         nullptr, nullptr, "", "Failed to write state snapshot: ", false, true},
        // A savestate replaces its file whole through a staged file renamed
        // over it, so a link to a device is replaced, not written through.
        {"savestate", [](const std::string& t) { return std::vector<std::string>{"--save-state-file", t}; },
         nullptr, nullptr, "", "Failed to write savestate: ", false, false},
    };
    enum Target { kMissingFolder, kFolder, kFullDisk };
    const struct {
        Target target;
        const char* name;
        const char* reason;
    } targets[] = {
        {kMissingFolder, "missing folder", "No such file or directory"},
        {kFolder, "a folder", "Is a directory"},
        {kFullDisk, "full disk", "No space left on device"},
    };
    for (const Output& o : outputs) {
        for (const auto& t : targets) {
            if (t.target == kFullDisk && !o.full_disk) continue;
            SCOPED_TRACE(std::string(o.what) + ", " + t.name);
            fs::remove_all(dir_);
            fs::create_directory(dir_);
            // The target as given, and the file the program writes for it.
            const std::string given = o.fixed_name ? o.fixed_name
                                      : t.target == kMissingFolder ? (dir_ / "nodir" / "out").string()
                                                                  : (dir_ / "out").string();
            const std::string file = given + o.name_suffix;
            const fs::path on_disk = o.fixed_name ? dir_ / o.fixed_name : fs::path(file);
            if (t.target == kFolder) fs::create_directory(on_disk);
            if (t.target == kFullDisk) fs::create_symlink("/dev/full", on_disk);
            // A file of the program's own naming misses its folder through a
            // link into one that does not exist.
            if (t.target == kMissingFolder && o.fixed_name) fs::create_symlink(dir_ / "nodir" / "x", on_disk);

            std::vector<std::string> args = {"--headless", "--limit-frames", "3"};
            const std::vector<std::string> more = o.args(given);
            args.insert(args.end(), more.begin(), more.end());
            EnvOverrides env;
            if (o.env) env.push_back({o.env, given.c_str()});
            Result r = run(args, env);
            EXPECT_EQ(r.exit_code, 1) << r.err;
            std::string line = o.message + file;
            line += o.with_reason ? std::string("': ") + t.reason + "\n" : std::string("\n");
            EXPECT_TRUE(contains(r.err, line)) << "expected " << line << "in\n" << r.err;
            // The run itself ended as usual.
            if (std::string(o.what) != "log file") {
                EXPECT_TRUE(contains(r.err, "[LIMIT] Reached frame limit 3\n")) << r.err;
            }
            // The target is left as it was: the folder, the device link.
            if (t.target == kFolder) {
                EXPECT_TRUE(fs::is_directory(on_disk));
            }
            if (t.target == kFullDisk) {
                EXPECT_TRUE(fs::is_symlink(on_disk));
            }
        }
    }
}

// ---- Frame dumps --------------------------------------------------------------------

TEST_F(Cli, FrameDumpsHaveTheirNamesSizesAndHashLines) {
    fs::create_directory(dir_ / "out");
    Result r = run({"--headless", "--limit-frames", "3", "--dump-frames", "1,3", "--screenshot-prefix", "out/./run"});
    ASSERT_EQ(r.exit_code, 0);
    for (int frame : {1, 3}) {
        SCOPED_TRACE(frame);
        std::string name = "out/run_0000" + std::to_string(frame) + ".ppm";
        Ppm p = dump(name);
        ASSERT_TRUE(p.valid()) << p.bytes.size();
        char line[64];
        std::snprintf(line, sizeof line, "[AUTO] Frame %d hash: %08X\n", frame, p.hash());
        EXPECT_TRUE(contains(r.out, std::string(line) + "[AUTO] Saved screenshot: " + name + "\n")) << r.out;
    }
    EXPECT_FALSE(fs::exists(dir_ / "out" / "run_00002.ppm"));
}

TEST_F(Cli, FramesDoNotDependOnHowTheLoopSlicesTime) {
    auto hashes = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"--headless", "--limit-frames", "12", "--dump-frames", "2,12", "--input",
                                         "F4:UB:3"};
        args.insert(args.end(), extra.begin(), extra.end());
        Result r = run(args);
        EXPECT_EQ(r.exit_code, 0);
        std::string lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (contains(line, " hash: ")) lines += line + "\n";
        return lines;
    };
    std::string smooth = hashes({});
    EXPECT_EQ(count_of(smooth, "hash"), 2u);
    EXPECT_EQ(hashes({"--no-smooth-lcd-transitions"}), smooth);
}

TEST_F(Cli, PresentDumpsCoverTheLcdOffStartUp) {
    // The cartridge clears video RAM with the LCD off for several frame
    // times: those presents come before the first completed frame.
    Result r = run({"--headless", "--limit-frames", "1", "--dump-present-frames", "0"});
    ASSERT_EQ(r.exit_code, 0);
    Ppm first = dump("screenshot_guest_00000_present_000001.ppm");
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(first.hash(), 0xE7520000u);  // the blank LCD-off picture
    EXPECT_TRUE(contains(r.out, "[AUTO] Frame 0 hash: E7520000\n"));
    EXPECT_FALSE(fs::exists(dir_ / "screenshot_guest_00001_present_000001.ppm"));
}

// ---- Serial output and its verdict ----------------------------------------------------

TEST_F(Cli, SerialVerdictStopsTheHeadlessLoop) {
    // A fresh press of Start makes the cartridge send "Passed\n".
    Result r = run({"--headless", "--serial-stdout", "--stop-on-serial-verdict", "--input", "F5:S:2",
                    "--limit-frames", "300"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "Passed")) << r.out;
    EXPECT_FALSE(contains(r.err, "[LIMIT]")) << r.err;

    // Without the stop option the run goes on to its frame limit.
    r = run({"--headless", "--serial-stdout", "--input", "F5:S:2", "--limit-frames", "20"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "Passed\n")) << r.out;
    EXPECT_EQ(r.err, "[LIMIT] Reached frame limit 20\n");

    // Without --serial-stdout nothing is copied.
    r = run({"--headless", "--input", "F5:S:2", "--limit-frames", "20"});
    EXPECT_FALSE(contains(r.out, "Passed"));
}

TEST_F(Cli, SerialVerdictEndsABlarggRun) {
    if (!*kBlarggProgram) GTEST_SKIP() << "the public test ROMs are not present";
    for (const char* mode : {"--benchmark", "--headless"}) {
        SCOPED_TRACE(mode);
        Result r = run_program(kBlarggProgram,
                               {mode, "--serial-stdout", "--stop-on-serial-verdict", "--limit-frames", "3000"}, dir_);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(contains(r.out, "Passed")) << r.out;
        EXPECT_FALSE(contains(r.out, "Failed")) << r.out;
        EXPECT_FALSE(contains(r.err, "[LIMIT]")) << r.err;
    }
}

// ---- A CGB cartridge ----------------------------------------------------------------------

// A program built for another cartridge takes its CGB support from that
// cartridge's header: a CGB-only one is refused on the DMG.
TEST_F(Cli, CgbOnlyCartridgeIsRefusedOnTheDmg) {
    if (!*kCgbAcid2Program) GTEST_SKIP() << "the public test ROMs are not present";
    Result r = run_program(kCgbAcid2Program, {"--headless", "--model", "dmg", "--limit-frames", "1"}, dir_);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "CGB-only ROMs cannot run with --model dmg\n");
}

// With "auto" it runs as a CGB and draws cgb-acid2's picture. The reference
// widens 5-bit channels as (x << 3) | (x >> 2) and our frames as x * 255 / 31:
// both are one to one, so each of our channel values is taken back to its
// 5-bit value and widened the reference's way.
TEST_F(Cli, CgbAcid2RunsAsACgbAndDrawsItsPicture) {
    if (!*kCgbAcid2Program) GTEST_SKIP() << "the public test ROMs are not present";
    Result r = run_program(kCgbAcid2Program,
                           {"--headless", "--model", "auto", "--limit-frames", "60", "--dump-frames", "60",
                            "--screenshot-prefix", "acid"},
                           dir_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Ppm frame = dump("acid_00060.ppm");
    ASSERT_TRUE(frame.valid());
    int w = 0, h = 0, n = 0;
    unsigned char* reference = stbi_load(kCgbAcid2Reference, &w, &h, &n, 3);
    ASSERT_NE(reference, nullptr) << kCgbAcid2Reference;
    ASSERT_EQ(w * h, 160 * 144);

    int widened[256];
    std::fill(std::begin(widened), std::end(widened), -1);
    for (int x = 0; x < 32; ++x) widened[x * 255 / 31] = (x << 3) | (x >> 2);
    int mismatches = 0;
    std::vector<int> rows;
    for (int y = 0; y < 144; ++y) {
        for (int x = 0; x < 160; ++x) {
            const uint32_t p = frame.pixel(x, y);
            const unsigned char* want = reference + 3 * (y * 160 + x);
            const bool same = widened[(p >> 16) & 0xFF] == want[0] && widened[(p >> 8) & 0xFF] == want[1] &&
                              widened[p & 0xFF] == want[2];
            if (same) continue;
            ++mismatches;
            if (rows.empty() || rows.back() != y) rows.push_back(y);
        }
    }
    stbi_image_free(reference);
    // The LY=LYC interrupt of lines 1-143 comes at the end of the OAM scan, so
    // the writes that the test makes for rows 88 (object size) and 128 (window)
    // land in mode 3: those two rows differ, as in the test-ROM suite.
    EXPECT_EQ(mismatches, 40);
    EXPECT_EQ(rows, (std::vector<int>{88, 128}));
}

// ---- Sound capture ------------------------------------------------------------------------

TEST_F(Cli, OneSecondSoundCaptureIsCompleteAudibleAndIndependentOfBatching) {
    if (!*kDmgSoundProgram) GTEST_SKIP() << "the public test ROMs are not present";
    std::string captures[2];
    const char* modes[2] = {"--headless", "--eager-audio"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(modes[i]);
        std::vector<std::string> args = {"--headless", "--debug-audio", "--debug-audio-seconds", "1",
                                         "--limit-frames", "90"};
        if (i == 1) args.push_back("--eager-audio");
        Result r = run_program(kDmgSoundProgram, args, dir_);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw\n"))
            << r.out;
        captures[i] = read_file(dir_ / "debug_audio.raw");
        fs::remove(dir_ / "debug_audio.raw");
    }
    // 44,100 stereo frames of two 16-bit samples.
    ASSERT_EQ(captures[0].size(), 176400u);
    EXPECT_NE(captures[0].find_first_not_of('\0'), std::string::npos) << "the capture is silent";
    EXPECT_TRUE(captures[0] == captures[1]) << "batched and eager sound stepping differ";
}

// ---- Diagnostics ------------------------------------------------------------------------

TEST_F(Cli, LcdTransitionNotes) {
    Result r = run({"--headless", "--log-lcd-transitions", "--limit-frames", "2"});
    EXPECT_EQ(r.exit_code, 0);
    std::smatch off, on;
    ASSERT_TRUE(std::regex_search(
        r.err, off, std::regex("\\[LCD\\] OFF cyc=(\\d+) frame_cycles=\\d+ ly=0 mode=HBLANK old=91 new=00 transition=1\n")))
        << r.err;
    ASSERT_TRUE(std::regex_search(r.err, on,
                                  std::regex("\\[LCD\\] ON cyc=(\\d+) frame_cycles=\\d+ ly=0 mode=HBLANK old=00 new=91 "
                                             "span_cycles=(\\d+) span_frame_cycles=(\\d+) frame_lcd_off_cycles=\\d+ "
                                             "span_index=1\n")))
        << r.err;
    uint64_t off_at = std::stoull(off[1]), on_at = std::stoull(on[1]), span = std::stoull(on[2]);
    EXPECT_EQ(on_at - off_at, span);
    EXPECT_GT(span, 4u * 70224);  // clearing 8 KiB of video RAM takes more than four frame times
    EXPECT_EQ(count_of(r.err, "[LCD]"), 2u);
}

TEST_F(Cli, PerformanceCounterLine) {
    Result r = run({"--headless", "--limit-frames", "1", "--report-performance-counters"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "[LIMIT] Reached frame limit 1\n"
              "[PERF-COUNTERS] available=0 tick_commits=0 tick_cycles=0 generated_safepoints=0 "
              "direct_transitions=0 indirect_dispatches=0 generic_reads=0 specialized_reads=0 generic_writes=0 "
              "specialized_writes=0 interpreter_fallbacks=0 ppu_tick_calls=0 ppu_dots=0 ppu_draw_dots=0 "
              "ppu_rendered_pixels=0 ppu_stable_spans=0 ppu_stable_span_dots=0 audio_samples=0\n");
}

TEST_F(Cli, InterpreterSummaryPrintsOnce) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--limit-frames", "2"},
                                          std::vector<std::string>{"--limit", "100000"},
                                          std::vector<std::string>{"--benchmark", "--limit-frames", "2"}}) {
        SCOPED_TRACE(args[0]);
        args.insert(args.begin(), {"--headless", "--report-interpreter-hotspots"});
        Result r = run(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(count_of(r.err, "[INTERP] Fallback inventory: "), 1u) << r.err;
    }
}

// ---- Traces and data mods ---------------------------------------------------------------

TEST_F(Cli, TracesOfChosenFramesAndOfEveryEntry) {
    Result r = run({"--headless", "--limit-frames", "4", "--trace-entries", "entries.log"},
                   {{"LUMO_PPU_TRACE", "ppu.log"}, {"LUMO_PPU_TRACE_FRAMES", "2-3"}});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "[LUMO] Tracing entry points to entries.log\n[LUMO] Tracing PPU state to ppu.log (frames 2-3)\n"
                     "[LIMIT] Reached frame limit 4\n");
    const std::string entries = read_file(dir_ / "entries.log");
    EXPECT_EQ(entries.rfind("0:0100\n0:0100\n0:0150\n", 0), 0u) << entries.substr(0, 40);
    std::istringstream entry_lines(entries);
    for (std::string line; std::getline(entry_lines, line);)
        ASSERT_TRUE(std::regex_match(line, std::regex("[0-9]+:[0-9a-f]{4}"))) << line;

    const std::string ppu = read_file(dir_ / "ppu.log");
    EXPECT_EQ(count_of(ppu, "[PPU-LINE] frame=2 "), 144u);
    EXPECT_EQ(count_of(ppu, "[PPU-LINE] frame=3 "), 144u);
    EXPECT_EQ(count_of(ppu, "[OAM-SNAPSHOT] frame="), 2u);
    EXPECT_EQ(count_of(ppu, "[PPU-LINE] "), 288u);
    std::istringstream ppu_lines(ppu);
    for (std::string line; std::getline(ppu_lines, line);)
        ASSERT_TRUE(contains(line, " frame=2 ") || contains(line, " frame=3 ")) << line;
}

// Both machines of a differential run open the named trace files; they write
// into one stream each, so neither overwrites the other's lines.
TEST_F(Cli, DifferentialMachinesWriteIntoTheSameTraceFiles) {
    Result r = run_program(kTranslatedTestProgram,
                           {"--differential", "50", "--differential-log", "0", "--trace-entries", "entries.log"}, dir_,
                           {{"LUMO_PPU_TRACE", "ppu.log"}, {"LUMO_PPU_TRACE_FRAMES", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "[LUMO] Tracing entry points to entries.log\n"), 2u) << r.err;
    EXPECT_EQ(count_of(r.err, "[LUMO] Tracing PPU state to ppu.log (frames 1-1)\n"), 2u) << r.err;

    // Every step looks up at least one address on each side.
    const std::string entries = read_file(dir_ / "entries.log");
    EXPECT_EQ(entries.rfind("0:0100\n", 0), 0u) << entries.substr(0, 40);
    EXPECT_GE(count_of(entries, "\n"), 100u);

    // The machines matched, so each wrote the same picture-unit lines, but
    // for the program counter in the middle of an instruction: the translated
    // code still holds the instruction's address, the interpreter has moved
    // past the bytes it fetched.
    std::map<std::string, int> seen;
    std::istringstream ppu_lines(read_file(dir_ / "ppu.log"));
    const std::regex pc_and_bank(" pc=[0-9A-F]{4} bank=[0-9]+");
    for (std::string line; std::getline(ppu_lines, line);) seen[std::regex_replace(line, pc_and_bank, "")]++;
    ASSERT_FALSE(seen.empty());
    for (const auto& [line, n] : seen) EXPECT_EQ(n % 2, 0) << line;
}

// The test cartridge draws tile 1 for each pressed button; its pattern comes
// from the immediate operand of "LD A,FF" in the loop that fills the tile.
size_t tile_pattern_offset(const std::vector<uint8_t>& image) {
    const uint8_t fill[] = {0x21, 0x10, 0x80, 0x3E, 0xFF, 0x06, 0x10};  // LD HL,8010; LD A,FF; LD B,16
    auto at = std::search(image.begin(), image.end(), std::begin(fill), std::end(fill));
    return at == image.end() ? 0 : (size_t)(at - image.begin()) + 4;
}

TEST_F(Cli, DataModChangesWhatTheCartridgeShows) {
    const std::vector<uint8_t> image = gbtest::read_file_bytes(MOSSVALE_TEST_IMAGE);
    ASSERT_FALSE(image.empty());
    const size_t pattern = tile_pattern_offset(image);
    ASSERT_NE(pattern, 0u);
    // Left half dark, right half light.
    ASSERT_TRUE(gbtest::write_file((dir_ / "tile.dmod").string(),
                                   gbtest::data_mod_bytes(image, {gbtest::patch_at(image, (uint32_t)pattern, {0xF0})})));
    const std::vector<std::string> pressed = {"--headless", "--limit-frames", "20", "--dump-frames", "20",
                                              "--input", "F3:A:30"};
    std::vector<std::string> plain_args = pressed, modded_args = pressed;
    plain_args.insert(plain_args.end(), {"--screenshot-prefix", "plain"});
    modded_args.insert(modded_args.end(), {"--screenshot-prefix", "modded", "--data-mod", "tile.dmod"});
    Result plain = run(plain_args), modded = run(modded_args);
    ASSERT_EQ(plain.exit_code, 0);
    ASSERT_EQ(modded.exit_code, 0) << modded.err;
    EXPECT_TRUE(contains(modded.err, "[DATA-MOD] Active entries=1\n")) << modded.err;
    Ppm a = dump("plain_00020.ppm"), b = dump("modded_00020.ppm");
    ASSERT_TRUE(a.valid() && b.valid());
    EXPECT_TRUE(a.tile_dark(4, 0));   // A pressed: solid tile
    EXPECT_FALSE(b.tile_dark(4, 0));  // its middle now light
    EXPECT_NE(a.hash(), b.hash());
    // Outside the pressed button's tile the pictures agree.
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 160; ++x)
            if (y >= 8 || x / 8 != 4) {
                ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
            }
    EXPECT_EQ(gbtest::read_file_bytes(MOSSVALE_TEST_IMAGE), image);
}

TEST_F(Cli, RefusedDataModEndsTheRunWithItsStatus) {
    const std::vector<uint8_t> image = gbtest::read_file_bytes(MOSSVALE_TEST_IMAGE);
    ASSERT_FALSE(image.empty());
    std::vector<uint8_t> other = image;
    other[0x7FFF] ^= 0xFF;  // another image of the same size
    ASSERT_TRUE(gbtest::write_file((dir_ / "other.dmod").string(),
                                   gbtest::data_mod_bytes(other, {gbtest::patch_at(other, 0x0200, {1})})));
    const std::vector<uint8_t> valid = gbtest::data_mod_bytes(image, {gbtest::patch_at(image, 0x0200, {1})});
    std::vector<uint8_t> broken = valid, newer = valid, stale = valid;
    broken[0] = 'X';
    gbtest::put_le32(newer, gbtest::k_mod_version_at, 2);
    stale[GB_DATA_MOD_HEADER_SIZE + 8] ^= 0xFF;  // the patch's expected byte
    ASSERT_TRUE(gbtest::write_file((dir_ / "broken.dmod").string(), broken));
    ASSERT_TRUE(gbtest::write_file((dir_ / "newer.dmod").string(), newer));
    ASSERT_TRUE(gbtest::write_file((dir_ / "stale.dmod").string(), stale));
    fs::create_directory(dir_ / "folder.dmod");
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"--headless", "--limit-frames", "1", "--data-mod", "missing.dmod"},
         "Data-mod activation failed: I/O error\n"},
        {{"--headless", "--limit-frames", "1", "--data-mod", "other.dmod"},
         "Data-mod activation failed: ROM mismatch\n"},
        {{"--headless", "--limit-frames", "1", "--data-mod", "broken.dmod"},
         "Data-mod activation failed: invalid artifact\n"},
        {{"--headless", "--limit-frames", "1", "--data-mod", "newer.dmod"},
         "Data-mod activation failed: ABI mismatch\n"},
        {{"--headless", "--limit-frames", "1", "--data-mod", "stale.dmod"},
         "Data-mod activation failed: source byte mismatch\n"},
        {{"--headless", "--limit-frames", "1", "--data-mod", "folder.dmod"},
         "Data-mod activation failed: I/O error\n"},
        {{"--headless", "--limit-frames", "1", "--data-mod", ""}, "Data-mod activation failed: invalid argument\n"},
        {{"--differential", "10", "--data-mod", "missing.dmod"},
         "Data-mod activation failed: generated=I/O error interpreted=I/O error\n"},
        {{"--differential", "10", "--data-mod", "other.dmod"},
         "Data-mod activation failed: generated=ROM mismatch interpreted=ROM mismatch\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        Result r = run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

// The differential tester runs the translated test cartridge against the
// interpreter with the same data mod in both machines. Translated code has
// its instructions built in, so a patch over code reaches only the
// interpreter; a patch over data reaches both alike.
TEST_F(Cli, DifferentialRunsSeeADataModOverCodeOnTheInterpretedSideOnly) {
    const std::vector<uint8_t> image = gbtest::read_file_bytes(MOSSVALE_TEST_IMAGE);
    const size_t pattern = tile_pattern_offset(image);
    ASSERT_NE(pattern, 0u);
    ASSERT_TRUE(gbtest::write_file((dir_ / "code.dmod").string(),
                                   gbtest::data_mod_bytes(image, {gbtest::patch_at(image, (uint32_t)pattern, {0xF0})})));
    Result r = run_program(kTranslatedTestProgram,
                           {"--differential", "200000", "--differential-log", "0", "--data-mod", "code.dmod"}, dir_);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("[DATA-MOD] Active entries=1\n", 0), 0u) << r.err;
    // The step of "LD A,FF": the translated side loads FF, the interpreter F0;
    // the opcode bytes are read through the generated side's bus, mod and all.
    char before[64];
    std::snprintf(before, sizeof before, " before 000:%04X opcode=3E F0 06\n", (unsigned)(pattern - 1));
    EXPECT_TRUE(contains(r.err, before)) << r.err;
    EXPECT_TRUE(contains(r.err, std::string(before) + "[DIFF] a mismatch: 255 != 240\n")) << r.err;
}

TEST_F(Cli, DifferentialRunsMatchWithADataModOverData) {
    const std::vector<uint8_t> image = gbtest::read_file_bytes(MOSSVALE_TEST_IMAGE);
    // The text sent over the serial port when Start is pressed.
    const std::string passed = "Passed\n";
    auto at = std::search(image.begin(), image.end(), passed.begin(), passed.end());
    ASSERT_NE(at, image.end());
    ASSERT_TRUE(gbtest::write_file(
        (dir_ / "text.dmod").string(),
        gbtest::data_mod_bytes(image, {gbtest::patch_at(image, (uint32_t)(at - image.begin()), {'L', 'o', 'a', 'd', 'e', 'd'})})));
    Result r = run_program(kTranslatedTestProgram,
                           {"--differential", "--differential-frames", "8", "--differential-log", "0", "--serial-stdout",
                            "--input", "F3:S:2", "--data-mod", "text.dmod"},
                           dir_);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.rfind("[DATA-MOD] Active entries=1\n", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, "[DIFF] Matched generated and interpreter execution for ")) << r.err;
    EXPECT_TRUE(contains(r.out, "Loaded\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Passed")) << r.out;
}

}  // namespace
