// Mossvale played through the program, headless, as a user's input script
// would play it: the title screen, a scripted game (tests/cartridge/
// playthrough.txt, written by mossvale_autopilot) that reaches the second
// area, picks things up and ends at the ending screen. Chosen frames are
// dumped and compared with hashes taken from a run that was looked at; they
// change only when the game's pictures or play change on purpose (then run
// the autopilot again if the play changed, and update the hashes here).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/frame_dump.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using gbtest::Ppm;
using gbtest::read_file;
using gbtest::Result;
using gbtest::run_program;

std::string playthrough() {
    std::string s = read_file(MOSSVALE_PLAYTHROUGH);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Average brightness (0-255) of the picture's rows y0..y1.
int brightness(const Ppm& p, int y0, int y1) {
    long sum = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < 160; ++x) {
            uint32_t c = p.pixel(x, y);
            sum += ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF);
        }
    return (int)(sum / (3L * 160 * (y1 - y0 + 1)));
}

bool rows_equal(const Ppm& a, const Ppm& b, int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < 160; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

class Program : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_FALSE(temp_.path.empty()); }

    // Runs the program headless for `frames` frames with the script, dumping
    // the listed frames; returns the dumps in that order.
    std::vector<Ppm> run(uint64_t frames, const std::vector<int>& dumps, const std::string& script = "") {
        std::string list;
        for (int f : dumps) {
            if (!list.empty()) list += ',';
            list += std::to_string(f);
        }
        // The save directory is the test's own, so no battery RAM of another
        // run is loaded.
        std::vector<std::string> args = {"--headless", "--save-dir", dir_.string(), "--limit-frames",
                                         std::to_string(frames), "--dump-frames", list};
        if (!script.empty()) args.insert(args.end(), {"--input", script});
        Result r = run_program(GetParam(), args, dir_, {}, 300);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<Ppm> out;
        for (int f : dumps) {
            char name[32];
            std::snprintf(name, sizeof name, "screenshot_%05d.ppm", f);
            out.push_back(Ppm{read_file(dir_ / name)});
            EXPECT_TRUE(out.back().valid()) << name;
        }
        return out;
    }

    gbtest::TempDir temp_;
    const fs::path& dir_ = temp_.path;
};

TEST_P(Program, ShowsTheTitleScreen) {
    std::vector<Ppm> f = run(120, {120});
    ASSERT_TRUE(f[0].valid());
    EXPECT_EQ(f[0].hash(), 0x2AE7A9FDu);
    // The night sky above, the name in light letters.
    EXPECT_LT(brightness(f[0], 0, 7), 30);
    EXPECT_GT(brightness(f[0], 16, 31), 55);
}

TEST_P(Program, AScriptedGamePicksUpAGemReachesTheWoodAndWins) {
    // Frames of the playthrough: before and after its first gem, the wood,
    // and the ending.
    std::vector<Ppm> f = run(6800, {250, 280, 2000, 2250, 6800}, playthrough());
    ASSERT_EQ(f.size(), 5u);
    const Ppm &before_gem = f[0], &after_gem = f[1], &meadow = f[2], &wood = f[3], &ending = f[4];

    // The gem changes the status bar: the count in its top row, a message in
    // its second.
    EXPECT_FALSE(rows_equal(before_gem, after_gem, 128, 135));
    EXPECT_FALSE(rows_equal(before_gem, after_gem, 136, 143));
    EXPECT_EQ(before_gem.hash(), 0xD493CF50u);
    EXPECT_EQ(after_gem.hash(), 0x1B878510u);

    // The wood is darker than the meadow, and its name is in the status bar.
    EXPECT_LT(brightness(wood, 0, 127), brightness(meadow, 0, 127));
    EXPECT_FALSE(rows_equal(meadow, wood, 136, 143));
    EXPECT_EQ(wood.hash(), 0xF47E6AA0u);

    // The ending: dawn above, the text below.
    EXPECT_GT(brightness(ending, 0, 30), 150);
    EXPECT_LT(brightness(ending, 64, 143), 110);
    EXPECT_EQ(ending.hash(), 0xE0584E12u);
}

TEST_P(Program, KeepsAGameInItsBatteryFileAndIgnoresADamagedOne) {
    // The CONTINUE line of the title (row 12, where the menu's second line
    // is), light when written.
    auto continue_shown = [](const Ppm& p) { return brightness(p, 96, 103) > 40; };
    std::vector<Ppm> first = run(400, {90}, "F100:S:2,F200:S:2");  // a new game: the meadow is kept
    ASSERT_TRUE(first[0].valid());
    EXPECT_FALSE(continue_shown(first[0]));
    fs::path sav = dir_ / "Mossvale__USA_.sav";
    ASSERT_EQ(fs::file_size(sav), 512u);

    std::vector<Ppm> second = run(150, {150});
    EXPECT_TRUE(continue_shown(second[0]));

    // Every cell of the record changed: no CONTINUE, and the game runs on.
    std::string bytes = read_file(sav);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(bytes[i] ^ 0x05);
    std::ofstream(sav, std::ios::binary | std::ios::trunc) << bytes;
    std::vector<Ppm> third = run(150, {150});
    EXPECT_FALSE(continue_shown(third[0]));
    EXPECT_GT(brightness(third[0], 16, 31), 55);  // the title, as ever
}

// The "[AUTO] Frame N hash: X" lines of a run, in order.
std::vector<std::string> hash_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = out.find("[AUTO] Frame ", at)) != std::string::npos) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        if (line.find(" hash: ") != std::string::npos) lines.push_back(line);
        at = end;
    }
    return lines;
}

// 3,000 frames of the scripted game (the title, the story skipped, the first
// area and its gems and creatures): the translated program and the
// interpreter-only one show the same picture at every hundredth frame, and
// the translated one leaves nothing of the cartridge to the interpreter.
TEST(Translation, ShowsWhatTheInterpreterShowsAndCoversEveryInstructionRun) {
    gbtest::TempDir dir, other;  // each run its own, empty save folder
    std::string list;
    for (int f = 100; f <= 3000; f += 100) {
        if (!list.empty()) list += ',';
        list += std::to_string(f);
    }
    std::vector<std::string> args = {"--headless", "--save-dir", dir.path.string(), "--limit-frames", "3000",
                                     "--dump-frames", list, "--input", playthrough()};
    Result interpreted = run_program(MOSSVALE_INTERPRETED, args, dir.path, {}, 300);
    args[2] = other.path.string();
    args.push_back("--report-interpreter-hotspots");
    Result translated = run_program(MOSSVALE_TRANSLATED, args, other.path, {}, 300);
    ASSERT_EQ(interpreted.exit_code, 0) << interpreted.err;
    ASSERT_EQ(translated.exit_code, 0) << translated.err;
    std::vector<std::string> a = hash_lines(interpreted.out), b = hash_lines(translated.out);
    EXPECT_EQ(a.size(), 30u);
    EXPECT_EQ(a, b);
    EXPECT_NE(translated.err.find("[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes"), std::string::npos)
        << translated.err;
    EXPECT_NE(translated.err.find("[INTERP] No interpreter fallback recorded."), std::string::npos) << translated.err;
}

// The differential tester (translated code against the interpreter, one
// instruction at a time, registers and memories compared) on the scripted
// game: from power-on through the title (its swaying lake), the story and the
// start in the meadow; and, from a savestate taken just after the heartstone
// wakes, the ending, whose own copy to OAM calls into high RAM at FF81. No
// translated instruction may fall back to the interpreter.
const std::string kMatched = "[DIFF] Matched generated and interpreter execution for ";

TEST(MossvaleDifferential, TheScriptedGameFromPowerOnMatches) {
    gbtest::TempDir dir;
    Result r = run_program(MOSSVALE_TRANSLATED,
                           {"--differential", "--differential-frames", "320", "--differential-log", "0",
                            "--differential-fail-on-fallback", "--input", playthrough()},
                           dir.path, {}, 300);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(kMatched), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" steps / 320 frames\n"), std::string::npos) << r.err;
}

TEST(MossvaleDifferential, TheEndingMatches) {
    gbtest::TempDir dir;
    fs::path state = dir / "ending.state";
    Result made = run_program(MOSSVALE_TRANSLATED,
                              {"--headless", "--save-dir", dir.path.string(), "--limit-frames", "6600", "--input",
                               playthrough(), "--save-state-file", state.string()},
                              dir.path, {}, 300);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_TRUE(fs::exists(state));
    Result r = run_program(MOSSVALE_TRANSLATED,
                           {"--differential", "--differential-frames", "250", "--differential-log", "100000",
                            "--differential-fail-on-fallback", "--differential-state", state.string()},
                           dir.path, {}, 300);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(kMatched), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" at 00C:"), std::string::npos) << "the ending's bank (0C) ran:\n" << r.err;
}

// The interpreter-only program and the translated one, which must show the
// same pictures.
INSTANTIATE_TEST_SUITE_P(Mossvale, Program, ::testing::Values(MOSSVALE_INTERPRETED, MOSSVALE_TRANSLATED));

}  // namespace
