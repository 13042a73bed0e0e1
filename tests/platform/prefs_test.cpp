// The preferences file: the default file line by line, a round trip of every
// key, the reading rules for odd values, damaged files (bad numbers, unknown
// keys, truncation, binary junk) that keep the defaults of their bad entries
// and say so, saves that never leave a half-written file nor write through a
// link planted at the stage, and a pipe in the file's place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform_internal.h"
#include "tests/support/deadline.h"
#include "user_folders.h"

namespace fs = std::filesystem;

namespace {

// The expected text is compared byte for byte, so a new key, a changed default or a changed order
// in the writer must be repeated here. The order of the action names also gives the first index
// into the binding arrays used by the tests below: right is 0, a is 4, b is 5, toggle_menu is 16.
// The digit after the name is the second index, 0 or 1.
const char* const kDefaultFile =
    "audio.enabled=1\n"
    "audio.muted=0\n"
    "audio.latency_ms=80\n"
    "audio.volume_percent=100\n"
    "audio.device_name=\n"
    "savestate.slot=0\n"
    "keyboard.right.0=key:79\n"
    "keyboard.right.1=key:7\n"
    "keyboard.left.0=key:80\n"
    "keyboard.left.1=key:4\n"
    "keyboard.up.0=key:82\n"
    "keyboard.up.1=key:26\n"
    "keyboard.down.0=key:81\n"
    "keyboard.down.1=key:22\n"
    "keyboard.a.0=key:29\n"
    "keyboard.a.1=key:13\n"
    "keyboard.b.0=key:27\n"
    "keyboard.b.1=key:14\n"
    "keyboard.select.0=key:42\n"
    "keyboard.select.1=key:229\n"
    "keyboard.start.0=key:40\n"
    "keyboard.start.1=none\n"
    "keyboard.fast_forward.0=key:43\n"
    "keyboard.fast_forward.1=none\n"
    "keyboard.toggle_max_speed.0=key:53\n"
    "keyboard.toggle_max_speed.1=none\n"
    "keyboard.save_state.0=key:62\n"
    "keyboard.save_state.1=none\n"
    "keyboard.load_state.0=key:65\n"
    "keyboard.load_state.1=none\n"
    "keyboard.previous_state_slot.0=key:63\n"
    "keyboard.previous_state_slot.1=none\n"
    "keyboard.next_state_slot.0=key:64\n"
    "keyboard.next_state_slot.1=none\n"
    "keyboard.toggle_overlay.0=key:58\n"
    "keyboard.toggle_overlay.1=none\n"
    "keyboard.toggle_mute.0=key:16\n"
    "keyboard.toggle_mute.1=none\n"
    "keyboard.toggle_menu.0=key:67\n"
    "keyboard.toggle_menu.1=none\n"
    "keyboard.toggle_port_ui.0=key:59\n"
    "keyboard.toggle_port_ui.1=none\n"
    "controller.right.0=button:14\n"
    "controller.right.1=axis:0:+\n"
    "controller.left.0=button:13\n"
    "controller.left.1=axis:0:-\n"
    "controller.up.0=button:11\n"
    "controller.up.1=axis:1:-\n"
    "controller.down.0=button:12\n"
    "controller.down.1=axis:1:+\n"
    "controller.a.0=button:1\n"
    "controller.a.1=button:10\n"
    "controller.b.0=button:0\n"
    "controller.b.1=button:9\n"
    "controller.select.0=button:4\n"
    "controller.select.1=none\n"
    "controller.start.0=button:6\n"
    "controller.start.1=none\n"
    "controller.fast_forward.0=axis:5:+\n"
    "controller.fast_forward.1=none\n"
    "controller.toggle_max_speed.0=axis:4:+\n"
    "controller.toggle_max_speed.1=none\n"
    "controller.save_state.0=button:2\n"
    "controller.save_state.1=none\n"
    "controller.load_state.0=button:3\n"
    "controller.load_state.1=none\n"
    "controller.previous_state_slot.0=none\n"
    "controller.previous_state_slot.1=none\n"
    "controller.next_state_slot.0=none\n"
    "controller.next_state_slot.1=none\n"
    "controller.toggle_overlay.0=none\n"
    "controller.toggle_overlay.1=none\n"
    "controller.toggle_mute.0=none\n"
    "controller.toggle_mute.1=none\n"
    "controller.toggle_menu.0=button:7\n"
    "controller.toggle_menu.1=none\n"
    "controller.toggle_port_ui.0=button:8\n"
    "controller.toggle_port_ui.1=none\n";

// A file that is missing or cannot be opened reads as an empty string, because the iterator of a
// failed stream already equals the end iterator. Binary mode keeps the bytes as they are on disk.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the folder first, since SetUp deletes it and a stream does not create folders.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary that dies at the end of this statement, so the text is flushed and
    // closed before a test loads it. Opening truncates any earlier content, and NUL bytes in the
    // string are written like any others.
    std::ofstream(p, std::ios::binary) << text;
}

// Both fields count, so an unbound slot matches {GB_BINDING_NONE, 0} only if its code is 0 as
// well.
bool same(const GBInputBinding& a, const GBInputBinding& b) { return a.kind == b.kind && a.code == b.code; }

// Loads the preferences from a file with this text; returns standard error.
std::string load_from(const std::string& text) {
    // The file stays in place afterwards, and the loaded values stay in the globals for the caller
    // to check. Only the load itself runs under the capture, so the returned text holds nothing
    // from writing the file.
    write_file(TemporaryUserFolders::prefs_file(), text);
    testing::internal::CaptureStderr();
    load_runtime_preferences();
    return testing::internal::GetCapturedStderr();
}

// The preferences live in globals of the process, so values set by one test would leak into the
// next. The fixture starts each test with no file on disk and the defaults in memory.
class Prefs : public ::testing::Test {
protected:
    void SetUp() override {
        // Removing the whole folder, not just the file, also clears a leftover stage, pipe, link
        // or extra file from a test that stopped halfway. A folder that does not exist is no error
        // here.
        fs::remove_all(TemporaryUserFolders::prefs_file().parent_path());
        load_runtime_preferences();  // the defaults
    }
    const fs::path path_ = TemporaryUserFolders::prefs_file();
};

TEST_F(Prefs, PathIsInTheUsersPreferenceFolder) {
    EXPECT_EQ(runtime_preferences_path(), path_.lexically_normal().string());
    // SetUp has removed this folder, so it exists here only because loading or asking for the path
    // made it again.
    EXPECT_TRUE(fs::is_directory(path_.parent_path()));
}

TEST_F(Prefs, DefaultsAreWrittenAsThe78LineFile) {
    // The text is checked in memory first and then as saved, which tells a wrong default or format
    // from a fault in writing the file.
    EXPECT_EQ(runtime_preferences_text(), kDefaultFile);
    save_runtime_preferences();
    EXPECT_EQ(read_file(path_), kDefaultFile);
    // The save goes through a staged file with this suffix; after a good save no such name may be
    // left.
    EXPECT_FALSE(fs::exists(path_.string() + ".tmp-v1"));
    // The defaults read back as the defaults.
    EXPECT_EQ(load_from(kDefaultFile), "");
    EXPECT_EQ(runtime_preferences_text(), kDefaultFile);
}

TEST_F(Prefs, EveryKeySurvivesASaveAndALoad) {
    // Each value differs from its default, for example latency 137 against 80 and slot 7 against
    // 0. The device name has spaces, brackets and a '#', which must not be cut off or taken for a
    // comment.
    g_audio_output_enabled = false;
    g_audio_muted = true;
    g_audio_latency_ms = 137;
    g_audio_volume_percent = 42;
    g_audio_target_device_name = "USB Audio Device (Line Out #2)";
    g_savestate_slot = 7;
    // Every kind of binding in every slot, each slot different.
    for (int a = 0; a < GB_ACTION_COUNT; ++a) {
        for (int s = 0; s < 2; ++s) {
            // Numbers the slots from 0 to 35 for the 18 actions. Slot n = 6 (down, first slot)
            // gets key 1 + 6 * 14 = 85 and, as 6 % 4 is 2, the negative side of axis 6 % 6 = 0.
            // The highest key code, 1 + 35 * 14 = 491, stays below the limit of 511.
            const int n = a * 2 + s;
            g_keyboard_bindings[a][s] = n % 5 == 4 ? GBInputBinding{GB_BINDING_NONE, 0}
                                                   : GBInputBinding{GB_BINDING_KEY, (int16_t)(1 + n * 14)};
            static const uint32_t kControllerKinds[] = {GB_BINDING_BUTTON, GB_BINDING_AXIS_POSITIVE,
                                                        GB_BINDING_AXIS_NEGATIVE, GB_BINDING_NONE};
            const uint32_t kind = kControllerKinds[n % 4];
            // The remainders keep the codes within what the reader accepts: buttons 0 to 20 and
            // axes 0 to 5. An unbound slot needs code 0, because that is what "none" reads back as
            // and same() compares the code too.
            const int16_t code = kind == GB_BINDING_BUTTON ? (int16_t)(n % 21) : kind == GB_BINDING_NONE ? 0 : (int16_t)(n % 6);
            g_controller_bindings[a][s] = {kind, code};
        }
    }
    // These two lines overwrite the values the loop gave slot 0, key 1 and button 0, with the
    // highest codes the reader accepts.
    g_keyboard_bindings[0][0] = {GB_BINDING_KEY, 511};  // the ends of the ranges
    g_controller_bindings[0][0] = {GB_BINDING_BUTTON, 20};
    GBInputBinding keyboard[GB_ACTION_COUNT][2], controller[GB_ACTION_COUNT][2];
    // Copies the table as one flat run of 2 * GB_ACTION_COUNT bindings, since the load below
    // writes into the globals and the comparison needs the values from before it.
    std::copy(&g_keyboard_bindings[0][0], &g_keyboard_bindings[0][0] + 2 * GB_ACTION_COUNT, &keyboard[0][0]);
    std::copy(&g_controller_bindings[0][0], &g_controller_bindings[0][0] + 2 * GB_ACTION_COUNT, &controller[0][0]);
    // Taken before the load, so the last check can compare the complete text and not just the
    // fields listed one by one.
    const std::string saved_text = runtime_preferences_text();
    save_runtime_preferences();

    load_runtime_preferences();
    EXPECT_FALSE(g_audio_output_enabled);
    EXPECT_TRUE(g_audio_muted);
    EXPECT_EQ(g_audio_latency_ms, 137u);
    EXPECT_EQ(g_audio_volume_percent, 42);
    EXPECT_EQ(g_audio_target_device_name, "USB Audio Device (Line Out #2)");
    EXPECT_EQ(g_savestate_slot, 7);
    for (int a = 0; a < GB_ACTION_COUNT; ++a) {
        for (int s = 0; s < 2; ++s) {
            SCOPED_TRACE(std::string(g_input_action_config_names[a]) + "." + std::to_string(s));
            EXPECT_TRUE(same(g_keyboard_bindings[a][s], keyboard[a][s]));
            EXPECT_TRUE(same(g_controller_bindings[a][s], controller[a][s]));
        }
    }
    EXPECT_EQ(runtime_preferences_text(), saved_text);
}

// The button 8 cases turn on a clash: button 8 is also the default of controller.toggle_port_ui.0.
// With no game panel line that default stands, so the menu's second slot gives way and becomes
// none; with the panel set to none in the file, the menu keeps button 8.
TEST_F(Prefs, ReadingRulesForOddValues) {
    // The checks are lambdas without captures, so they convert to plain function pointers and can
    // look only at globals and constants. A line may hold two settings, split by a newline, where
    // the result depends on both.
    struct Case {
        const char* line;
        // Checked after loading a file with only this line.
        bool (*holds)();
    };
    // Three outcomes recur. Too large a number may be clamped: volume 350 becomes 200 and latency
    // 5000000000 becomes 0xFFFFFFFF. Other values out of range leave the default: slot 10, key 0
    // or 512, button 21, axis 7, volume -1. Loose text may still be read: "key:12abc" gives key
    // 12, an axis direction other than '+' such as 'x' means negative, and an axis without a
    // direction unbinds the slot. Only a plain "0" turns audio.enabled off; "00" and an empty
    // value leave it on.
    const Case cases[] = {
        {"audio.enabled=", [] { return g_audio_output_enabled; }},
        {"audio.enabled=00", [] { return g_audio_output_enabled; }},
        {"audio.enabled=0", [] { return !g_audio_output_enabled; }},
        {"  audio.muted =  yes ", [] { return g_audio_muted.load(); }},
        {"audio.latency_ms=0", [] { return g_audio_latency_ms == 80; }},
        {"audio.latency_ms=-5", [] { return g_audio_latency_ms == 80; }},
        {"audio.latency_ms=1000", [] { return g_audio_latency_ms == 1000; }},
        {"audio.latency_ms=5000000000", [] { return g_audio_latency_ms == 0xFFFFFFFFu; }},
        {"audio.volume_percent=350", [] { return g_audio_volume_percent == 200; }},
        {"audio.volume_percent=-1", [] { return g_audio_volume_percent == 100; }},
        {"audio.volume_percent=0", [] { return g_audio_volume_percent == 0; }},
        {"audio.device_name=  Speakers  ", [] { return g_audio_target_device_name == "Speakers"; }},
        {"savestate.slot=10", [] { return g_savestate_slot == 0; }},
        {"savestate.slot=9", [] { return g_savestate_slot == 9; }},
        {"keyboard.right.2=key:5", [] { return same(g_keyboard_bindings[0][0], {GB_BINDING_KEY, 79}); }},
        {"keyboard.jump.0=key:5", [] { return runtime_preferences_text() == kDefaultFile; }},
        {"keyboard.right.0=key:0", [] { return same(g_keyboard_bindings[0][0], {GB_BINDING_KEY, 79}); }},
        {"keyboard.right.0=key:512", [] { return same(g_keyboard_bindings[0][0], {GB_BINDING_KEY, 79}); }},
        {"keyboard.right.0=button:3", [] { return same(g_keyboard_bindings[0][0], {GB_BINDING_KEY, 79}); }},
        {"keyboard.right.0=key:12abc", [] { return same(g_keyboard_bindings[0][0], {GB_BINDING_KEY, 12}); }},
        {"keyboard.right.1=none", [] { return same(g_keyboard_bindings[0][1], {GB_BINDING_NONE, 0}); }},
        {"controller.a.0=axis:2:x", [] { return same(g_controller_bindings[4][0], {GB_BINDING_AXIS_NEGATIVE, 2}); }},
        {"controller.a.0=axis:2", [] { return same(g_controller_bindings[4][0], {GB_BINDING_NONE, 0}); }},
        {"controller.a.0=axis:7:+", [] { return same(g_controller_bindings[4][0], {GB_BINDING_BUTTON, 1}); }},
        {"controller.a.0=button:21", [] { return same(g_controller_bindings[4][0], {GB_BINDING_BUTTON, 1}); }},
        {"controller.a.0=key:4", [] { return same(g_controller_bindings[4][0], {GB_BINDING_BUTTON, 1}); }},
        // The right stick click on the menu's second controller slot is moved
        // off it unless the file has a line for the game panel.
        {" controller.toggle_menu.1 = button:8 ",
         [] { return same(g_controller_bindings[16][1], {GB_BINDING_NONE, 0}); }},
        {"controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.0=none",
         [] { return same(g_controller_bindings[16][1], {GB_BINDING_BUTTON, 8}); }},
        // A later line for the same slot wins.
        {"keyboard.b.1=key:100\nkeyboard.b.1=key:101", [] { return same(g_keyboard_bindings[5][1], {GB_BINDING_KEY, 101}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        load_from(std::string(c.line) + "\n");
        EXPECT_TRUE(c.holds());
        // Without the file the next load restores the defaults, so each case is judged against
        // them and not against what the case before it set.
        fs::remove(path_);
        load_runtime_preferences();  // defaults again: no file
    }
}

TEST_F(Prefs, DamagedFilesKeepTheDefaultsOfTheirBadEntriesAndSaySo) {
    // The field ignored is the expected count of rejected lines, or -1 where it is not fixed in
    // advance; first_bad_line counts from 1 and includes comments and blank lines.
    struct Case {
        const char* name;
        std::string text;
        int ignored;
        int first_bad_line;
    };
    std::string binary;
    // A fixed seed makes the junk the same on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of a generator like this repeat after very
        // few steps.
        char c = (char)(seed >> 16);
        binary += c == '\n' ? '\0' : c;  // one long junk run with NUL bytes, no line end
    }
    // Each text sets the volume to 55 on a good line, which must survive the damage around it. The
    // limit is pinned from both sides: "#" plus 238 plus the 16 characters of "savestate.slot=7"
    // make 255, one too many, while the 23 characters of the volume setting plus 231 spaces make
    // 254 and are read. In "unknown keys" the comment and the blank line are not counted as
    // ignored, so the count is 2 and the first bad line is 3.
    const Case cases[] = {
        {"bad numbers",
         "audio.latency_ms=abc\naudio.volume_percent=55\nsavestate.slot=x\naudio.volume_percent=\n", 3, 1},
        {"unknown keys", "# a comment\n\nvideo.scale=3\naudio.volume_percent=55\nkeyboard.right=key:5\n", 2, 3},
        {"truncated", "audio.volume_percent=55\nkeyboard.right.0=ke", 1, 2},
        {"binary junk", binary + "\naudio.volume_percent=55\n" + binary, -1, -1},
        {"no equals sign", "audio.volume_percent 55\naudio.volume_percent=55\n", 1, 1},
        // A line over 254 characters is ignored whole: the tail of a long
        // comment is not read as a setting.
        {"over-long comment", "# " + std::string(300, 'x') + "savestate.slot=7\naudio.volume_percent=55\n", 1, 1},
        {"one character too long",
         "audio.volume_percent=55\n#" + std::string(238, 'x') + "savestate.slot=7\n", 1, 2},
        {"over-long setting",
         "audio.volume_percent=55\nkeyboard.right.0=key:5" + std::string(300, ' ') + "\nsavestate.slot=x\n", 2, 2},
        {"longest line", "audio.volume_percent=55" + std::string(231, ' ') + "\nsavestate.slot=x\n", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err = load_from(c.text);
        // The same four checks fit all cases: the good line took effect, and latency, slot and the
        // first key binding kept their defaults although several texts try to change them.
        EXPECT_EQ(g_audio_volume_percent, 55);
        EXPECT_EQ(g_audio_latency_ms, 80u);
        EXPECT_EQ(g_savestate_slot, 0);
        EXPECT_TRUE(same(g_keyboard_bindings[0][0], {GB_BINDING_KEY, 79}));
        if (c.ignored < 0) {  // how many junk pieces read as lines depends on the junk
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for the prefix.
            EXPECT_EQ(err.rfind("[SDL] Ignored ", 0), 0u) << err;
            EXPECT_NE(err.find(path_.string()), std::string::npos) << err;
            continue;
        }
        char expected[512];
        // The whole message is compared, including the singular "line" for a count of 1, the path
        // and the number of the first bad line.
        std::snprintf(expected, sizeof expected,
                      "[SDL] Ignored %d unreadable line%s of %s (the first is line %d); those settings keep their "
                      "defaults\n",
                      c.ignored, c.ignored == 1 ? "" : "s", path_.c_str(), c.first_bad_line);
        EXPECT_EQ(err, expected);
    }
}

TEST_F(Prefs, RandomDamageNeverBreaksTheReaderOrItsRanges) {
    uint32_t seed = 777;
    // Returns the new state of the generator, which wraps at 32 bits. With the fixed seed the 300
    // rounds are the same on every run.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const std::string good = kDefaultFile;
    for (int round = 0; round < 300; ++round) {
        // The "+ 1" lets the cut length run from 0 to the full size, so both an empty file and an
        // uncut one can occur.
        std::string text = good.substr(0, next() % (good.size() + 1));  // cut anywhere
        // Overwrites 0 to 39 random positions with random bytes. The test for an empty text is
        // needed because the remainder by text.size() would otherwise divide by zero.
        for (int flips = next() % 40; flips > 0 && !text.empty(); --flips) text[next() % text.size()] = (char)(next() >> 24);
        load_from(text);
        // The warnings are not looked at, as their number depends on the damage. What must hold
        // for any input is that each value stays in its range: latency above 0, volume 0 to 200,
        // slot 0 to 9.
        ASSERT_GT(g_audio_latency_ms, 0u);
        ASSERT_GE(g_audio_volume_percent, 0);
        ASSERT_LE(g_audio_volume_percent, 200);
        ASSERT_GE(g_savestate_slot, 0);
        ASSERT_LE(g_savestate_slot, 9);
        for (int a = 0; a < GB_ACTION_COUNT; ++a) {
            for (int s = 0; s < 2; ++s) {
                const GBInputBinding& k = g_keyboard_bindings[a][s];
                // A keyboard slot may hold only a key from 1 to 511 or nothing; a button or axis
                // here would mean that the reader mixed up the two tables.
                ASSERT_TRUE(k.kind == GB_BINDING_NONE || (k.kind == GB_BINDING_KEY && k.code >= 1 && k.code <= 511));
                const GBInputBinding& c = g_controller_bindings[a][s];
                ASSERT_TRUE(c.kind == GB_BINDING_NONE || (c.kind == GB_BINDING_BUTTON && c.code >= 0 && c.code <= 20) ||
                            ((c.kind == GB_BINDING_AXIS_POSITIVE || c.kind == GB_BINDING_AXIS_NEGATIVE) && c.code >= 0 &&
                             c.code <= 5));
            }
        }
    }
}

TEST_F(Prefs, AFailedSaveKeepsThePreviousFile) {
    // The file is written but not loaded, so the globals still hold the defaults. Old content and
    // new content therefore differ, which shows whether a save replaced the file.
    write_file(path_, "audio.volume_percent=55\n");
    const std::string stage = path_.string() + ".tmp-v1";
    const std::string message = "[SDL] Failed to save runtime prefs to " + path_.string() + "\n";

    // The staged file cannot be created.
    fs::create_directory(stage);
    testing::internal::CaptureStderr();
    save_runtime_preferences();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
    EXPECT_EQ(read_file(path_), "audio.volume_percent=55\n");
    // The stage's name must be free again, or the next save would fail for this same reason and
    // never reach the write.
    fs::remove(stage);

    // The disk fills up while the staged file is written (a file-size limit,
    // in a child process).
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // A child process is used because the size limit applies to a whole process and would also hit
    // the files that the test program writes later.
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        // The child's message has to travel through the pipe, since the parent cannot see it
        // otherwise.
        dup2(pipe_fds[1], STDERR_FILENO);
        // Going over the limit raises SIGXFSZ, which by default kills the process. With the signal
        // ignored the write fails with an error instead, as it does on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        // 100 bytes is far less than the 78 lines of the default text, so the write cannot finish.
        const rlimit limit = {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        save_runtime_preferences();
        // Leaves at once, without running the exit handlers or flushing the buffered output that
        // the child inherited from the test program.
        _exit(0);
    }
    // The parent must close its own writing end; otherwise the read below would never see the end
    // of the pipe and would wait forever.
    close(pipe_fds[1]);
    std::string log;
    char buffer[512];
    // Reads until the child has exited and so closed its end. Doing this before waitpid means the
    // child cannot get stuck on a full pipe while the parent waits for it.
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) log.append(buffer, (size_t)n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(log, message);
    EXPECT_EQ(read_file(path_), "audio.volume_percent=55\n");
    // symlink_status looks at the name itself and does not follow links, so even a dangling link
    // left at the stage would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(stage)));

    // A save that works replaces the file whole and leaves no stage.
    save_runtime_preferences();
    EXPECT_EQ(read_file(path_), kDefaultFile);
    EXPECT_FALSE(fs::exists(fs::symlink_status(stage)));
}

// A link planted at the stage's name is never written through: the file it
// points to stays as it was, and the save takes the stage's name over.
TEST_F(Prefs, ALinkPlantedAtTheStageIsNotWrittenThrough) {
    write_file(path_, "audio.volume_percent=55\n");
    const fs::path victim = path_.parent_path() / "victim.txt";
    // The content is unlike any preferences text, so even a partial write through the link would
    // show.
    write_file(victim, "not the preferences\n");
    const std::string stage = path_.string() + ".tmp-v1";
    ASSERT_EQ(symlink(victim.c_str(), stage.c_str()), 0);

    load_runtime_preferences();
    // The file gives 55 and memory now holds 80, so the checks below can tell a new file from the
    // old one.
    g_audio_volume_percent.store(80);  // a settings change saves at once
    testing::internal::CaptureStderr();
    save_runtime_preferences();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(victim), "not the preferences\n");
    EXPECT_EQ(read_file(path_), runtime_preferences_text());
    EXPECT_NE(read_file(path_).find("audio.volume_percent=80\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(stage)));
}

// Something other than a file in the preferences' place (a pipe would
// block the start-up), or a link whose target is gone, is named and skipped;
// the defaults stand, and a save does not replace it.
TEST_F(Prefs, APipeFolderOrBrokenLinkInTheFilesPlaceIsSkippedWithoutWaiting) {
    enum class Thing { pipe, folder, broken_link };
    struct Case {
        Thing what;
        const char* reason;
    };
    const Case cases[] = {
        {Thing::pipe, "not a regular file"},
        {Thing::folder, "not a regular file"},
        {Thing::broken_link, "a link to a missing file"},
    };
    // The folder in this path is not there either, so the link is broken and opening through it
    // could not create the target.
    const fs::path gone = "/nonexistent-mossvale-disk/runtime_prefs.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        fs::create_directories(path_.parent_path());
        switch (c.what) {
        case Thing::pipe:
            // Nobody opens this pipe for writing, so a plain blocking open for reading would never
            // return.
            ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
            break;
        case Thing::folder:
            fs::create_directory(path_);
            break;
        case Thing::broken_link:
            fs::create_symlink(gone, path_);
            break;
        }
        // Both values are moved off their defaults first, so finding 100 and 0 after the load
        // shows that it reset them and did not merely leave them alone.
        g_audio_volume_percent.store(10);
        g_savestate_slot = 7;

        // Lives until the end of this pass of the loop, so it spans the load and the save, both of
        // which meet the pipe.
        gbtest::Deadline bound(30);
        testing::internal::CaptureStderr();
        load_runtime_preferences();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SDL] Ignored runtime prefs " + path_.string() + ": " +
                                                              c.reason + "; the settings keep their defaults\n");
        EXPECT_EQ(g_audio_volume_percent, 100);
        EXPECT_EQ(g_savestate_slot, 0);

        testing::internal::CaptureStderr();
        save_runtime_preferences();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[SDL] Failed to save runtime prefs to " + path_.string() + "\n");
        // The status is taken without following links, as a broken link would otherwise be
        // reported as not found. Each of the three checks below must be true for its own case and
        // false for the other two.
        const fs::file_status kept = fs::symlink_status(path_);
        EXPECT_EQ(fs::is_fifo(kept), c.what == Thing::pipe);
        EXPECT_EQ(fs::is_directory(kept), c.what == Thing::folder);
        EXPECT_EQ(fs::is_symlink(kept), c.what == Thing::broken_link);
        if (c.what == Thing::broken_link) {
            EXPECT_EQ(fs::read_symlink(path_), gone);
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(path_.string() + ".tmp-v1")));
        // Removes the link itself, not its target, and works on the folder because it is empty.
        // The next case needs the name free.
        fs::remove(path_);
    }
}

TEST_F(Prefs, StartUpReadsTheFileInBenchmarkModeToo) {
    // Only written, not loaded: memory still holds 100 and 0 from SetUp, so 55 and 4 can come only
    // from the start-up reading the file.
    write_file(path_, "audio.volume_percent=55\nsavestate.slot=4\n");
    // Set before the start-up, so that the mode is already on when the preferences are read.
    gb_platform_set_benchmark_mode(true);
    ASSERT_TRUE(gb_platform_init(5));
    EXPECT_EQ(g_audio_volume_percent, 55);
    EXPECT_EQ(g_savestate_slot, 4);
    gb_platform_shutdown();
    // A save would have written all 78 lines, so finding just these two shows that neither
    // start-up nor shutdown rewrote the file.
    EXPECT_EQ(read_file(path_), "audio.volume_percent=55\nsavestate.slot=4\n");  // shutdown writes nothing
}

}  // namespace
