// The option pass and the validation after it, with the immediate actions
// recorded instead of reaching the front end.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "app/options.h"

namespace {

// What the hooks saw, in order.
std::vector<std::string> g_calls;
// The two flags are the answers the script and save-directory hooks give. They are globals that
// run() leaves alone, so a test that sets one to false has to set it back to true, or every later
// test would see the refusal too.
bool g_script_ok = true;
bool g_dir_ok = true;

// The entries are positional and must keep the member order of GBOptionHooks. Several share one
// signature, so two swapped entries would still compile and only put the wrong label on a recorded
// call. The lambdas capture nothing, which is why what they record and return lives in globals.
const GBOptionHooks kRecordingHooks = {
    [](const char* s) {
        g_calls.push_back(std::string("script:") + s);
        return g_script_ok;
    },
    [](const char* p) { g_calls.push_back(std::string("record:") + p); },
    [](const char* l) { g_calls.push_back(std::string("dump:") + l); },
    [](const char* l) { g_calls.push_back(std::string("present:") + l); },
    [](const char* p) { g_calls.push_back(std::string("prefix:") + p); },
    [](const char* p) { g_calls.push_back(std::string("trace:") + p); },
    [](const char* d) {
        g_calls.push_back(std::string("savedir:") + d);
        return g_dir_ok;
    },
};

// Everything not named here is zero. The nonzero reserved_word belongs to no option under test, so
// the byte comparisons against this config also show whether such a field is carried over from the
// defaults.
GBConfig default_config() {
    GBConfig c = {};
    c.audio_enabled = 1;
    c.serial_enabled = 1;
    c.reserved_word = 100;
    return c;
}

// When the pass fails, finished stays false and config stays all zero, because the validation is
// not run. The text pointers in opts stay usable after run() returns because the argument store is
// never emptied.
struct OptionRun {
    GBOptions opts;
    bool parsed = false;
    bool finished = false;
    GBConfig config = {};
    std::string out, err;
};

// The argument texts of every run; option values point into them.
std::list<std::vector<std::string>> g_argument_store;

// Each run appends its own vector to a list, since list elements do not move when more are added.
// A vector of vectors could relocate its elements on growth. The defaults parameter stands for
// what is known before the options are applied.
OptionRun run(const std::vector<const char*>& args, const GBConfig& defaults = default_config()) {
    std::vector<std::string>& storage = g_argument_store.emplace_back(1, "mossvale");
    // All strings must be in place before data() is taken below: growing the vector afterwards
    // would move them, and a short string usually keeps its characters inside the object itself.
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    // The closing null mirrors the argv that main receives. It is not counted, since the length
    // passed on is storage.size().
    argv.push_back(nullptr);

    // Clearing here means g_calls describes only the latest run, so a test with several runs must
    // check it before starting the next.
    g_calls.clear();
    OptionRun r;
    gb_options_defaults(&r.opts);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.parsed = gb_options_parse(&r.opts, (int)storage.size(), argv.data(), &kRecordingHooks);
    if (r.parsed) r.finished = gb_options_finish(&r.opts, &defaults, &kRecordingHooks, &r.config);
    // Both captures end before any expectation is checked, as googletest allows one capture per
    // stream at a time and the next run starts a new one.
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(OptionPass, DefaultsWithoutArguments) {
    OptionRun r = run({});
    ASSERT_TRUE(r.parsed && r.finished);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(g_calls.empty());
    EXPECT_FALSE(r.opts.benchmark || r.opts.headless || r.opts.differential);
    EXPECT_EQ(r.opts.limit, 0u);
    EXPECT_EQ(r.opts.limit_frames, 0u);
    EXPECT_EQ(r.opts.differential_count, 10000u);
    EXPECT_EQ(r.opts.differential_log, 1000u);
    EXPECT_EQ(r.opts.debug_audio_seconds, 10u);
    EXPECT_EQ(r.opts.interpreter_hotspot_limit, 8u);
    EXPECT_EQ(r.opts.smooth_lcd, GB_SMOOTH_LCD_DEFAULT);
    EXPECT_STREQ(r.opts.model, "auto");
    GBConfig expected = default_config();
    // Comparing whole structs also covers fields this test never names: with no arguments, the
    // resulting config has to equal the defaults byte for byte.
    EXPECT_EQ(std::memcmp(&r.config, &expected, sizeof expected), 0);
}

TEST(OptionPass, ValuesAreTakenWhateverTheyLookLike) {
    // "--headless" after --dump-state is the file name, not the mode.
    OptionRun r = run({"--dump-state", "--headless"});
    EXPECT_STREQ(r.opts.dump_state, "--headless");
    EXPECT_FALSE(r.opts.headless);

    // A value option as the last argument is ignored.
    r = run({"--limit-frames"});
    // The zero alone could also come from a conversion; the empty output shows that none took
    // place, because even an unreadable value prints a "Frame limit: 0" line.
    EXPECT_EQ(r.opts.limit_frames, 0u);
    EXPECT_EQ(r.out, "");

    // Unknown arguments and stray values are silent.
    r = run({"--frobnicate", "7", "-h", "--HEADLESS", "--headless=1"});
    EXPECT_TRUE(r.parsed && r.finished);
    EXPECT_FALSE(r.opts.headless);
    EXPECT_EQ(r.err, "");
}

// Each row gives the expected value of all five numeric fields, so an option that wrote into a
// neighbouring field would fail. 10 and 8 are the untouched defaults of audio_seconds and
// hotspot_limit.
struct NumberCase {
    std::vector<const char*> args;
    uint64_t limit, limit_frames;
    uint32_t audio_seconds, hotspot_limit;
    double slow_frames;
    std::string out;
};

// Reading stops at the first character that does not fit, so "12x" gives 12 and "abc" gives 0. A
// minus sign wraps around in the width of the field: "-1" becomes 2^64-1 for limit, and "-5"
// becomes 2^32-5, or 0xFFFFFFFB, for the audio seconds. Cutting 4294967296 down to 32 bits would
// give 0, which is why that row tells saturation from truncation.
TEST(OptionPass, NumbersReadLikeTheStandardConversions) {
    const NumberCase cases[] = {
        {{"--limit-frames", "abc"}, 0, 0, 10, 8, 0, "Frame limit: 0\n"},
        {{"--limit-frames", "12x"}, 0, 12, 10, 8, 0, "Frame limit: 12\n"},
        {{"--limit", " +7"}, 7, 0, 10, 8, 0, "Instruction limit: 7\n"},
        {{"--limit", "-1"}, 18446744073709551615ull, 0, 10, 8, 0, "Instruction limit: 18446744073709551615\n"},
        {{"--limit", "1", "--limit", "2"}, 2, 0, 10, 8, 0, "Instruction limit: 1\nInstruction limit: 2\n"},
        {{"--debug-audio-seconds", "4294967296"}, 0, 0, 0xFFFFFFFFu, 8, 0, ""},  // saturates like a 32-bit strtoul
        {{"--debug-audio-seconds", "-1"}, 0, 0, 0xFFFFFFFFu, 8, 0, ""},
        {{"--debug-audio-seconds", "-5"}, 0, 0, 0xFFFFFFFBu, 8, 0, ""},
        {{"--interpreter-hotspot-limit", "0"}, 0, 0, 10, 0, 0, ""},
        {{"--interpreter-hotspot-limit", "x"}, 0, 0, 10, 0, 0, ""},
        {{"--log-slow-frames", "2.5ms"}, 0, 0, 10, 8, 2.5, ""},
        {{"--log-slow-frames", "1e-6"}, 0, 0, 10, 8, 1e-6, ""},
    };
    for (const NumberCase& c : cases) {
        // The trace reads args[1], so every row needs at least two arguments.
        SCOPED_TRACE(std::string(c.args[0]) + " " + c.args[1]);
        OptionRun r = run(c.args);
        EXPECT_EQ(r.opts.limit, c.limit);
        EXPECT_EQ(r.opts.limit_frames, c.limit_frames);
        EXPECT_EQ(r.opts.debug_audio_seconds, c.audio_seconds);
        EXPECT_EQ(r.opts.interpreter_hotspot_limit, c.hotspot_limit);
        EXPECT_DOUBLE_EQ(r.opts.log_slow_frames_ms, c.slow_frames);
        EXPECT_EQ(r.out, c.out);
    }
}

// The count is taken only when the next argument does not look like an option.
// differential_count_given records whether that happened, which the count alone cannot tell: an
// explicit 10000 would look the same as the default.
TEST(OptionPass, DifferentialTakesAnOptionalCount) {
    OptionRun r = run({"--differential", "--benchmark"});
    EXPECT_TRUE(r.opts.differential && r.opts.benchmark);
    EXPECT_EQ(r.opts.differential_count, 10000u);
    EXPECT_FALSE(r.opts.differential_count_given);

    r = run({"--differential", "0"});
    EXPECT_EQ(r.opts.differential_count, 0u);
    EXPECT_TRUE(r.opts.differential_count_given);

    r = run({"--differential", "-5"});  // "-5" is not taken, and is itself no option
    EXPECT_EQ(r.opts.differential_count, 10000u);

    r = run({"--differential", ""});  // an empty argument is taken as the count
    EXPECT_EQ(r.opts.differential_count, 0u);
    EXPECT_TRUE(r.opts.differential_count_given);

    // With "500" taken as the count, the pass must resume at the following option; the remaining
    // values show that none was skipped or shifted.
    r = run({"--differential", "500", "--differential-frames", "5", "--differential-log", "7",
             "--differential-inject-mismatch", "9", "--differential-no-memory", "--differential-log-fallbacks",
             "--differential-fail-on-fallback", "--differential-state", "s.state"});
    EXPECT_EQ(r.opts.differential_count, 500u);
    EXPECT_EQ(r.opts.differential_frames, 5u);
    EXPECT_EQ(r.opts.differential_log, 7u);
    EXPECT_EQ(r.opts.differential_inject_mismatch, 9u);
    EXPECT_TRUE(r.opts.differential_no_memory && r.opts.differential_log_fallbacks &&
                r.opts.differential_fail_on_fallback);
    EXPECT_STREQ(r.opts.differential_state, "s.state");
}

// Both orders are tried, because a fixed precedence of one switch over the other would still pass
// one of them.
TEST(OptionPass, SmoothLcdLastOneWins) {
    EXPECT_EQ(run({"--smooth-lcd-transitions", "--no-smooth-lcd-transitions"}).opts.smooth_lcd, GB_SMOOTH_LCD_OFF);
    EXPECT_EQ(run({"--no-smooth-lcd-transitions", "--smooth-lcd-transitions"}).opts.smooth_lcd, GB_SMOOTH_LCD_ON);
}

TEST(OptionPass, FrontEndValuesAreHandedOverAtOnceInOrder) {
    OptionRun r = run({"--screenshot-prefix", "out/run", "--dump-frames", "1,2", "--record-input", "rec.txt",
                 "--dump-present-frames", "0", "--input", "F1:A:1", "--trace-entries", "t.log", "--log-file",
                 "--input"});
    // The whole list is compared, so an extra call fails as well. The order is that of the
    // arguments, not of the hook table, and --log-file adds no entry.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"prefix:out/run", "dump:1,2", "record:rec.txt", "present:0",
                                                 "script:F1:A:1", "trace:t.log"}));
}

TEST(OptionPass, ImmediateLinesComeAsTheOptionsAreRead) {
    // The time accepts a leading blank and a plus sign, so " +5" reads as 5, yet unlike the limits
    // it rejects trailing text such as "12x".
    OptionRun r = run({"--trace", "--limit-frames", "3", "--limit", "9", "--rtc-unix-time", " +5"});
    EXPECT_EQ(r.out, "Trace enabled\nFrame limit: 3\nInstruction limit: 9\n[LUMO] RTC Unix time override: 5\n");
    EXPECT_EQ(r.config.rtc_override, 1);
    EXPECT_EQ(r.config.rtc_unix_time, 5u);
}

// The flag fails_in_pass tells a failure while reading arguments, where parsed is false, from one
// in the validation afterwards, where parsed is true and finished is false.
struct FailureCase {
    std::vector<const char*> args;
    bool fails_in_pass;
    std::string err;
    std::string out;
    std::vector<std::string> calls;
};

// An unknown presentation or a bad time ends the pass itself. The model name and the clash between
// --differential and --load-state-file are reported only by the validation, after all arguments
// have been read.
TEST(OptionPass, FailuresEndAtTheirArgumentWithTheirMessage) {
    const FailureCase cases[] = {
        {{"--model", "DMG"}, false, "Unknown model 'DMG' (expected auto, dmg, or cgb)\n", "", {}},
        {{"--native-presentation", "foo"},
         true,
         "Unknown native presentation 'foo' (expected native or original)\n",
         "",
         {}},
        {{"--rtc-unix-time", "12x"}, true, "Invalid RTC Unix time: 12x\n", "", {}},
        {{"--rtc-unix-time", ""}, true, "Invalid RTC Unix time: \n", "", {}},
        {{"--rtc-unix-time", " "}, true, "Invalid RTC Unix time:  \n", "", {}},
        {{"--differential", "--load-state-file", "s"},
         false,
         "--load-state-file is for normal execution; use --differential-state in differential mode\n",
         "",
         {}},
        // Later arguments are not read; earlier immediate actions have happened.
        {{"--limit", "5", "--dump-frames", "4", "--native-presentation", "x", "--limit-frames", "3"},
         true,
         "Unknown native presentation 'x' (expected native or original)\n",
         "Instruction limit: 5\n",
         {"dump:4"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.err);
        OptionRun r = run(c.args);
        EXPECT_EQ(r.parsed, !c.fails_in_pass);
        EXPECT_FALSE(r.finished);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(g_calls, c.calls);
    }
}

TEST(OptionPass, InvalidInputScriptStopsThePass) {
    g_script_ok = false;
    OptionRun r = run({"--input", "bad", "--limit", "3"});
    // The flag is restored before the expectations. The empty output below shows that --limit 3,
    // which would have printed a line, was not reached.
    g_script_ok = true;
    EXPECT_FALSE(r.parsed);
    EXPECT_EQ(r.err, "Invalid input script\n");
    EXPECT_EQ(r.out, "");
}

// Both the directory and the model are bad here, but the exact match on err allows one message
// only, so the validation stops at its first failure.
TEST(OptionPass, UnusableSaveDirectory) {
    g_dir_ok = false;
    OptionRun r = run({"--save-dir", "x", "--model", "foo"});
    g_dir_ok = true;
    EXPECT_TRUE(r.parsed);
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(r.err, "Invalid save directory: x\n");  // before the model's message
}

struct ModelCase {
    const char* model;
    uint8_t cgb_supported, cgb_only;
    bool ok;
    uint32_t config_model;
    uint8_t compatibility;
};

// With auto the model follows cgb_supported. With dmg it is 0, unless cgb_only makes the run fail.
// With cgb it is 1, and compatibility mode is set only when cgb_supported is 0: {"cgb", 0, 0}
// gives model 1 and compatibility 1, while {"cgb", 1, 0} gives 1 and 0.
TEST(Configuration, ModelChoice) {
    const ModelCase cases[] = {
        {"auto", 0, 0, true, 0, 0}, {"auto", 1, 0, true, 1, 0}, {"dmg", 0, 0, true, 0, 0},
        {"dmg", 1, 0, true, 0, 0},  {"dmg", 1, 1, false, 0, 0}, {"cgb", 0, 0, true, 1, 1},
        {"cgb", 1, 0, true, 1, 0},  {"cgb", 1, 1, true, 1, 0},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " supported=" + std::to_string(c.cgb_supported) +
                     " only=" + std::to_string(c.cgb_only));
        GBConfig defaults = default_config();
        // The two cartridge flags enter through the defaults, not through an option, and the
        // validation weighs them against --model.
        defaults.cgb_supported = c.cgb_supported;
        defaults.cgb_only = c.cgb_only;
        OptionRun r = run({"--model", c.model}, defaults);
        EXPECT_EQ(r.finished, c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.err, "CGB-only ROMs cannot run with --model dmg\n");
            // A failed row has no config worth comparing, so its last two expected values are
            // never read.
            continue;
        }
        EXPECT_EQ(r.config.model, c.config_model);
        EXPECT_EQ(r.config.cgb_compatibility_mode, c.compatibility);
    }
}

TEST(Configuration, FieldsFromOptionsAndNothingElse) {
    OptionRun r = run({"--no-audio", "--ignore-rtc-persistence", "--native-presentation", "native"});
    ASSERT_TRUE(r.finished);
    GBConfig expected = default_config();
    expected.audio_enabled = 0;
    expected.ignore_rtc_persistence = 1;
    expected.native_presentation = 1;
    // Starting from the defaults and changing three fields makes the comparison fail if an option
    // touches anything else.
    EXPECT_EQ(std::memcmp(&r.config, &expected, sizeof expected), 0);

    r = run({"--benchmark", "--native-presentation", "native", "--native-presentation", "original"});
    // Benchmark mode silences audio without --no-audio, whereas --headless below leaves it on.
    EXPECT_EQ(r.config.audio_enabled, 0);
    EXPECT_EQ(r.config.native_presentation, 0);

    r = run({"--headless"});
    EXPECT_EQ(r.config.audio_enabled, 1);
}

TEST(Configuration, DebugPerformanceFillsThresholdsAndSwitches) {
    OptionRun r = run({"--debug-performance"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.err,
              "[PERF] Enabled performance debug logging (frame>=1.000ms, vsync>=0.100ms, fallbacks, LCD "
              "transitions, audio stats)\n");
    EXPECT_TRUE(r.opts.log_frame_fallbacks && r.opts.log_lcd_transitions && r.opts.report_interpreter_hotspots &&
                r.opts.audio_stats);

    // Thresholds already set are kept, and one that is not positive is filled in: 4 stays 4, while
    // -1 becomes 0.1. The option comes last here, after both explicit values.
    r = run({"--log-slow-frames", "4", "--log-slow-vsync", "-1", "--debug-performance"});
    EXPECT_EQ(r.opts.log_slow_frames_ms, 4.0);
    EXPECT_EQ(r.opts.log_slow_vsync_ms, 0.1);
    EXPECT_NE(r.err.find("(frame>=4.000ms, vsync>=0.100ms,"), std::string::npos);
}

}  // namespace
