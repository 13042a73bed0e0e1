// Persistence from the outside: the program built with a battery cartridge
// (MBC2) and with a clock cartridge (MBC3), run headless with --save-dir,
// --save-state-file, --load-state-file, --dump-state, --rtc-unix-time and
// --ignore-rtc-persistence.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gbtest::read_file;
using gbtest::Result;
using Json = nlohmann::json;

// Runs the built programs and judges them from outside: by exit code, by the two output streams
// and by the files they leave. The fixture gives every test a fresh temporary folder with an empty
// saves folder in it, and relative names in the arguments refer to places under that folder. Where
// a test makes several runs, state passes from one to the next through files there: battery RAM, a
// clock record or a savestate. Tests that compare the whole error output fix the order of the
// messages as well as their text.
const char* const kBatteryProgram = MOSSVALE_BATTERY_PROGRAM;
const char* const kClockProgram = MOSSVALE_CLOCK_PROGRAM;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// GoogleTest builds a new object of this class for every test, so no test sees the files of
// another and their order does not matter.
class PersistenceCli : public ::testing::Test {
protected:
    // With an empty temporary path, dir_ / "saves" would be a relative name and the folder would
    // appear wherever the tests were started.
    void SetUp() override {
        ASSERT_FALSE(temp_.path.empty());
        fs::create_directory(dir_ / "saves");
    }

    // Takes the arguments by value, because --headless goes in front of them and the caller may
    // use its own vector for another run. A timeout is a non-fatal failure: the result still comes
    // back, and the caller's checks add their output to the report.
    Result run(const char* program, std::vector<std::string> args) {
        args.insert(args.begin(), "--headless");
        Result r = gbtest::run_program(program, args, dir_);
        EXPECT_FALSE(r.timed_out) << "the program did not end";
        return r;
    }
    fs::path saves(const std::string& name) const { return dir_ / "saves" / name; }
    // Text that is not valid JSON makes parse throw, which GoogleTest reports as a failure of the
    // running test.
    Json json(const std::string& name) const { return Json::parse(read_file(dir_ / name)); }

    // Must stay declared before dir_: members are initialised in order of declaration, and dir_
    // takes its value from this object's path.
    gbtest::TempDir temp_;
    const fs::path dir_ = temp_.path;
};

TEST_F(PersistenceCli, BatteryRamIsSavedAtExitAndLoadedAtStart) {
    Result r = run(kBatteryProgram, {"--limit-frames", "30", "--save-dir", "saves"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "[LUMO] Allocated 512 bytes for External RAM\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[LUMO] Saved battery RAM for 'Mossvale__USA_'\n")) << r.out;
    const std::string saved = read_file(saves("Mossvale__USA_.sav"));
    ASSERT_EQ(saved.size(), 512u);
    // The right size alone would not show that the cartridge RAM reached the file, so at least one
    // byte has to differ from zero.
    EXPECT_NE(saved, std::string(512, '\0'));  // the program wrote its counter there
    // A default-constructed iterator is the end, so the distance is the number of entries: the
    // .sav file and nothing else, such as a stage file left over from the save.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "saves"), fs::directory_iterator()), 1);

    r = run(kBatteryProgram, {"--limit-frames", "1", "--save-dir", "saves"});
    EXPECT_EQ(r.exit_code, 0);
    // Both lines are searched for as one string, so the load has to be reported directly after the
    // allocation.
    EXPECT_TRUE(contains(r.out, "[LUMO] Allocated 512 bytes for External RAM\n"
                                "[LUMO] Loaded battery RAM for 'Mossvale__USA_'\n"))
        << r.out;
}

TEST_F(PersistenceCli, WrongSizedBatteryFileIsRefusedAndKept) {
    // One byte more than the 512 the cartridge has, the smallest excess that must be refused.
    const std::string stored(513, '\x07');
    // The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed
    // and the file is closed before the program starts.
    std::ofstream(saves("Mossvale__USA_.sav"), std::ios::binary) << stored;
    Result r = run(kBatteryProgram, {"--limit-frames", "2", "--save-dir", "saves"});
    EXPECT_EQ(r.exit_code, 0);
    // The whole error output is compared: the refusal at start-up, then the frame limit, then the
    // notice at exit that nothing is saved. A refused file does not fail the run, which still ends
    // with 0.
    EXPECT_EQ(r.err, "[LUMO] Rejected battery RAM '" + saves("Mossvale__USA_.sav").string() +
                         "': expected exactly 512 bytes; automatic persistence overwrite suppressed\n"
                         "[LIMIT] Reached frame limit 2\n"
                         "[LUMO] Automatic persistence save suppressed because persisted data was rejected during "
                         "load\n");
    // These words are common to the "Loaded", "Saved" and "Failed to save" messages, so one search
    // rules out all three.
    EXPECT_FALSE(contains(r.out, "battery RAM for"));
    EXPECT_EQ(read_file(saves("Mossvale__USA_.sav")), stored);
}

TEST_F(PersistenceCli, FailedSaveKeepsTheOldFile) {
    // This file has the accepted size, so it is not refused at start-up, and the save at exit is
    // really attempted.
    const std::string stored(512, '\x03');
    std::ofstream(saves("Mossvale__USA_.sav"), std::ios::binary) << stored;
    // A folder at the stage's name makes opening it for writing fail for every user, root
    // included, which removing write permission would not do.
    fs::create_directory(saves("Mossvale__USA_.sav.tmp-v1"));
    Result r = run(kBatteryProgram, {"--limit-frames", "2", "--save-dir", "saves"});
    // A failed save is reported in the output but does not change the exit code.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, "[LUMO] battery RAM transaction v1 could not stage '" +
                                    saves("Mossvale__USA_.sav.tmp-v1").string() +
                                    "': Is a directory; previous file retained\n"))
        << r.err;
    EXPECT_TRUE(contains(r.out, "[LUMO] Failed to save battery RAM for 'Mossvale__USA_'\n")) << r.out;
    EXPECT_EQ(read_file(saves("Mossvale__USA_.sav")), stored);
}

// A run whose start-up is refused (a savestate, data mod or log file that
// cannot be used) ends with exit code 1 and saves nothing:
// no battery RAM or clock record appears in an empty save folder, and files
// already there stay as they were.
TEST_F(PersistenceCli, RefusedStartUpSavesNothing) {
    std::ofstream(dir_ / "junk.state", std::ios::binary) << std::string(100, 'x');
    std::ofstream(dir_ / "junk.gbdmod", std::ios::binary) << std::string(100, 'x');
    fs::create_directory(dir_ / "logdir");
    // The message is the part of the error output that has to appear. The data mod cases give just
    // its beginning, up to the reason.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"missing savestate", {"--load-state-file", "missing.state"}, "Failed to load execution state\n"},
        {"damaged savestate", {"--load-state-file", "junk.state"}, "Failed to load execution state\n"},
        {"missing data mod", {"--data-mod", "missing.gbdmod"}, "Data-mod activation failed: "},
        {"damaged data mod", {"--data-mod", "junk.gbdmod"}, "Data-mod activation failed: "},
        // The log is opened before anything else, so the run ends before
        // the game starts.
        {"log file in a missing folder", {"--log-file", "nodir/out.log"},
         "Failed to write log file 'nodir/out.log': No such file or directory\n"},
        {"folder at the log file's name", {"--log-file", "logdir"}, "Failed to write log file 'logdir': Is a directory\n"},
    };
    // Both programs go through all the cases, since one has battery RAM to save and the other a
    // clock record as well.
    const char* const programs[] = {kBatteryProgram, kClockProgram};
    for (const char* program : programs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + program);
            std::vector<std::string> args = {"--limit-frames", "2", "--save-dir", "saves"};
            args.insert(args.end(), c.args.begin(), c.args.end());

            // An empty save folder stays empty.
            Result r = run(program, args);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(contains(r.err, c.message)) << r.err;
            // The word is shared by the messages for battery RAM, clock record and savestate, so
            // none of them may have been written.
            EXPECT_FALSE(contains(r.out, "Saved")) << r.out;
            EXPECT_TRUE(fs::is_empty(dir_ / "saves"));

            // Files already there are left as they were.
            const std::string battery(program == kBatteryProgram ? 512 : 0x2000, '\x44');
            std::string clock(40, '\0');  // a record that loads: version 2, saved at an unknown time
            // Five characters replace five, so the record keeps its 40 bytes.
            clock.replace(0, 5, "CTRG\x02");
            clock[24] = 0x17;
            std::ofstream(saves("Mossvale__USA_.sav"), std::ios::binary) << battery;
            std::ofstream(saves("Mossvale__USA_.rtc"), std::ios::binary) << clock;
            r = run(program, args);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_FALSE(contains(r.out, "Saved")) << r.out;
            EXPECT_EQ(read_file(saves("Mossvale__USA_.sav")), battery);
            EXPECT_EQ(read_file(saves("Mossvale__USA_.rtc")), clock);
            // The next case begins by checking that the save folder is empty, so both files have
            // to go.
            fs::remove(saves("Mossvale__USA_.sav"));
            fs::remove(saves("Mossvale__USA_.rtc"));
        }
    }
}

TEST_F(PersistenceCli, ClockRecordCatchesUpAcrossRuns) {
    Result r = run(kClockProgram, {"--limit-frames", "10", "--save-dir", "saves", "--rtc-unix-time", "1700000000"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "[LUMO] RTC Unix time override: 1700000000\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[LUMO] Saved battery RAM for 'Mossvale__USA_'\n"
                                "[LUMO] Saved RTC data for 'Mossvale__USA_' (serialization v2)\n"))
        << r.out;
    const std::string record = read_file(saves("Mossvale__USA_.rtc"));
    ASSERT_EQ(record.size(), 40u);
    // After the magic and the version, 2, comes the time of the save, low byte first: 1700000000
    // is 0x6553F100, stored as 00 F1 53 65 and four zero bytes. The length 16 is passed explicitly
    // because the text contains zero bytes, at which a plain C string would end.
    EXPECT_EQ(record.substr(0, 16), std::string("CTRG\x02\0\0\0\x00\xf1\x53\x65\0\0\0\0", 16));

    // An hour and a minute later by the override clock.
    r = run(kClockProgram,
            {"--limit-frames", "1", "--save-dir", "saves", "--rtc-unix-time", "1700003660", "--dump-state", "s.json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "[LUMO] Loaded RTC data for 'Mossvale__USA_' (serialization v2)\n")) << r.out;
    Json rtc = json("s.json")["rtc"];
    // 1700003660 - 1700000000 = 3660 seconds, which is 1 hour and 1 minute. The few frames that
    // were run add less than a second.
    EXPECT_EQ(rtc["hours"], 1);
    EXPECT_EQ(rtc["minutes"], 1);
    EXPECT_EQ(rtc["active"], true);

    // Ignored: the clock starts from zero, and is still saved at exit.
    r = run(kClockProgram, {"--limit-frames", "1", "--save-dir", "saves", "--rtc-unix-time", "1800000000",
                            "--ignore-rtc-persistence", "--dump-state", "s.json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "[LUMO] RTC persistence load explicitly ignored\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[LUMO] Saved RTC data for 'Mossvale__USA_' (serialization v2)\n")) << r.out;
    rtc = json("s.json")["rtc"];
    // Had the record been loaded, 1800000000 - 1700000000 = 100000000 seconds would have passed
    // since the first run: 1157 days, 9 hours and 46 minutes. Zero in both fields therefore shows
    // that the record was not used.
    EXPECT_EQ(rtc["hours"], 0);
    EXPECT_EQ(rtc["minutes"], 0);
    // Bytes 8 to 11 hold the low half of the time of the save: 1800000000 is 0x6B49D200, stored
    // low byte first. The ignored record has been replaced by a new one.
    EXPECT_EQ(read_file(saves("Mossvale__USA_.rtc")).substr(8, 4), std::string("\x00\xd2\x49\x6b", 4));
}

// 40 frames in one run, and 20 + 20 with a savestate in between, end in the
// same machine and show the same last picture.
TEST_F(PersistenceCli, SavestateSplitsARunWithoutChangingIt) {
    // The unbroken run saves into a folder of its own. In a shared one, the first half would start
    // with the battery RAM that the whole run left, and the two would no longer begin alike.
    fs::create_directory(dir_ / "other");
    Result whole = run(kBatteryProgram, {"--limit-frames", "40", "--save-dir", "other", "--dump-state", "whole.json",
                                         "--dump-frames", "40", "--screenshot-prefix", "whole"});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    Result first = run(kBatteryProgram, {"--limit-frames", "20", "--save-dir", "saves", "--save-state-file", "mid.state"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_TRUE(contains(first.out, "[LUMO] Saved state to mid.state\n"));
    // The same size that the savestate tests expect for a cartridge with 512 bytes of RAM and
    // sound on.
    EXPECT_EQ(fs::file_size(dir_ / "mid.state"), 213104u);
    // The frame limit, the dump and the picture's number count from the start of this run, so the
    // 40th frame of the whole run is number 20 here.
    Result second = run(kBatteryProgram, {"--limit-frames", "20", "--save-dir", "saves", "--load-state-file",
                                          "mid.state", "--dump-state", "split.json", "--dump-frames", "20",
                                          "--screenshot-prefix", "split"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err, "[LUMO] Loaded execution state\n[LIMIT] Reached frame limit 20\n");

    // The dumps are compared as text, so every value in them has to agree, including the count of
    // completed frames: the restored run continues the saved count instead of reporting its own 20
    // frames.
    EXPECT_EQ(read_file(dir_ / "split.json"), read_file(dir_ / "whole.json"));
    EXPECT_EQ(json("whole.json")["completed_frames"], 39);
    // The frame number is left open, as it is 40 in one run and 20 in the other. The group
    // captures just the eight hexadecimal digits of the hash.
    const std::regex hash_line(R"(\[AUTO\] Frame \d+ hash: ([0-9A-F]{8}))");
    // The matches point into whole.out and second.out, so those strings must stay alive and
    // unchanged until the comparison.
    std::smatch a, b;
    ASSERT_TRUE(std::regex_search(whole.out, a, hash_line)) << whole.out;
    ASSERT_TRUE(std::regex_search(second.out, b, hash_line)) << second.out;
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(read_file(dir_ / "split_00020.ppm"), read_file(dir_ / "whole_00040.ppm"));
}

TEST_F(PersistenceCli, AnotherCartridgesStateIsRefused) {
    Result r = run(kBatteryProgram, {"--limit-frames", "1", "--save-dir", "saves", "--save-state-file", "b.state"});
    ASSERT_EQ(r.exit_code, 0);
    // Both programs use the same name for their battery file. In the shared folder the clock
    // program would find the 512 bytes of the other one, refuse them for their size and add a
    // message to the error output that is compared below.
    fs::create_directory(dir_ / "clock");
    r = run(kClockProgram, {"--limit-frames", "1", "--save-dir", "clock", "--load-state-file", "b.state"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "[LUMO] Savestate ROM mismatch for b.state\nFailed to load execution state\n");
}

// A pipe in the place of a file the program reads at start-up would block
// it for ever: each is refused with a message before anything is read, the
// run goes on without it (or ends with its option's own failure), and the
// pipe is left where it was.
TEST_F(PersistenceCli, PipesInPlaceOfItsFilesAreRefusedWithoutWaiting) {
    struct Case {
        const char* name;
        const char* program;
        std::string pipe;  // inside dir_
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    const std::string suppressed =
        "[LUMO] Automatic persistence save suppressed because persisted data was rejected during load\n";
    const std::string limit = "[LIMIT] Reached frame limit 2\n";
    const std::vector<std::string> plain = {"--limit-frames", "2", "--save-dir", "saves"};
    // Works on a copy of the common arguments, so the additions of one case do not reach the next.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = plain;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // The preferences are looked for under XDG_DATA_HOME, which is set to dir_ / "data" for the
    // runs below.
    const std::string prefs = (dir_ / "data" / "tarnwick" / "runtime" / "runtime_prefs.ini").string();
    // The order matters: the preferences run ends normally and saves battery RAM, after which
    // mkfifo would find the name of the first case taken and the clock program would meet a file
    // of the wrong size. Refused preferences do not suppress saving, so that case lacks the last
    // message. The savestate and data mod cases end before the frame limit is reported.
    const Case cases[] = {
        {"battery RAM", kBatteryProgram, "saves/Mossvale__USA_.sav", plain, 0,
         "[LUMO] Rejected battery RAM '" + saves("Mossvale__USA_.sav").string() +
             "': not a regular file; automatic persistence overwrite suppressed\n" + limit + suppressed},
        {"clock record", kClockProgram, "saves/Mossvale__USA_.rtc", plain, 0,
         "[LUMO] Rejected RTC data '" + saves("Mossvale__USA_.rtc").string() +
             "': not a regular file; automatic persistence overwrite suppressed\n" + limit + suppressed},
        {"preferences", kBatteryProgram, "data/tarnwick/runtime/runtime_prefs.ini", plain, 0,
         "[SDL] Ignored runtime prefs " + prefs + ": not a regular file; the settings keep their defaults\n" + limit},
        {"savestate", kBatteryProgram, "p.state", with({"--load-state-file", "p.state"}), 1,
         "[LUMO] Savestate is not a regular file: p.state\nFailed to load execution state\n"},
        {"data mod", kBatteryProgram, "p.dmod", with({"--data-mod", "p.dmod"}), 1,
         "Data-mod activation failed: I/O error\n"},
    };
    // Kept in a named string because the environment below is given a bare pointer into it.
    const std::string data_home = (dir_ / "data").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pipe = dir_ / c.pipe;
        fs::create_directories(pipe.parent_path());
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--headless");
        // Called directly instead of through run(), which has no way to pass the environment
        // variable.
        const Result r = gbtest::run_program(c.program, args, dir_, {{"XDG_DATA_HOME", data_home.c_str()}}, 30);
        EXPECT_FALSE(r.timed_out) << "the program blocked";
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(fs::is_fifo(pipe));
        fs::remove(pipe);
    }
}

// A battery file that is there but cannot be opened (here a link to itself,
// which fails for every user) is no "no save yet": the run starts without it,
// says why, and does not replace it at exit.
TEST_F(PersistenceCli, BatteryFileThatCannotBeOpenedIsRefusedAndKept) {
    const fs::path sav = saves("Mossvale__USA_.sav");
    // The link's target is its own name, resolved in its own folder, so opening it goes round in a
    // circle until the system gives up with the error quoted below.
    fs::create_symlink("Mossvale__USA_.sav", sav);
    Result r = run(kBatteryProgram, {"--limit-frames", "2", "--save-dir", "saves"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "[LUMO] Rejected battery RAM '" + sav.string() +
                         "': cannot be opened (Too many levels of symbolic links); automatic persistence overwrite "
                         "suppressed\n"
                         "[LIMIT] Reached frame limit 2\n"
                         "[LUMO] Automatic persistence save suppressed because persisted data was rejected during "
                         "load\n");
    EXPECT_FALSE(contains(r.out, "battery RAM for"));
    // Looks at the link itself without following it. A save that renamed its stage over this name
    // would have left a regular file here.
    EXPECT_TRUE(fs::is_symlink(sav));
    EXPECT_EQ(fs::read_symlink(sav), "Mossvale__USA_.sav");
}

}  // namespace
