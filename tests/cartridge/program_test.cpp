// Mossvale played through the program, headless, as a user's input script
// would play it: the title screen, a scripted game (tests/cartridge/
// playthrough.txt, written by mossvale_autopilot) that reaches the second
// area, picks things up and ends at the ending screen. Chosen frames are
// dumped and compared with hashes taken from a run that was looked at; they
// change only when the game's pictures or play change on purpose (then run
// the autopilot again if the play changed, and update the hashes here).
// Runs that share a save folder are power cycles of one cartridge: the
// title's demonstration must leave the kept game and its battery file alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "persistence/persistence.h"
#include "tests/support/frame_dump.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/sdcc_map.h"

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

// Whether the pictures are the same in columns x0..x1 of rows y0..y1.
bool area_equal(const Ppm& a, const Ppm& b, int x0, int x1, int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

bool rows_equal(const Ppm& a, const Ppm& b, int y0, int y1) { return area_equal(a, b, 0, 159, y0, y1); }

// A picture of one colour: faded to white, or the screen switched off.
bool blank(const Ppm& p) {
    const uint32_t first = p.pixel(0, 0);
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 160; ++x)
            if (p.pixel(x, y) != first) return false;
    return true;
}

class Program : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_FALSE(temp_.path.empty()); }

    // Runs the program headless for `frames` frames with the script (and
    // more arguments), dumping the listed frames; returns the dumps in that
    // order.
    std::vector<Ppm> run(uint64_t frames, const std::vector<int>& dumps, const std::string& script = "",
                         const std::vector<std::string>& more = {}) {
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
        args.insert(args.end(), more.begin(), more.end());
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
    EXPECT_EQ(f[0].hash(), 0x9CBC6E1Fu);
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
    EXPECT_EQ(before_gem.hash(), 0xE758064Fu);
    EXPECT_EQ(after_gem.hash(), 0x9058CF52u);

    // The wood is darker than the meadow, and its name is in the status bar.
    EXPECT_LT(brightness(wood, 0, 127), brightness(meadow, 0, 127));
    EXPECT_FALSE(rows_equal(meadow, wood, 136, 143));
    EXPECT_EQ(wood.hash(), 0xD3542F2Fu);

    // The ending: dawn above, the text below.
    EXPECT_GT(brightness(ending, 0, 30), 150);
    EXPECT_LT(brightness(ending, 64, 143), 110);
    EXPECT_EQ(ending.hash(), 0xDE40933Du);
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

// The address of a program variable, from the linker's map file.
uint16_t address_of(const std::string& symbol) {
    static const std::map<std::string, uint32_t> kSymbols = sdcc_map::symbols(read_file(MOSSVALE_MAP_FILE));
    auto it = kSymbols.find(symbol);
    if (it == kSymbols.end()) {
        ADD_FAILURE() << "no symbol " << symbol << " in the map file";
        return 0;
    }
    return (uint16_t)it->second;
}

// The program's variables at the end of a run, from its --dump-state file
// (work RAM and high RAM) at the addresses of the linker's map file.
class Variables {
public:
    explicit Variables(const fs::path& state_file) {
        nlohmann::json j = nlohmann::json::parse(read_file(state_file), nullptr, false);
        if (j.is_discarded() || !j.contains("wram_bank_0_c000_cfff")) return;
        for (const char* block : {"wram_bank_0_c000_cfff", "wram_bank_1_d000_dfff"})
            for (const auto& v : j[block]) wram_.push_back(v.get<uint8_t>());
        for (const auto& v : j["hram_ff80_fffe"]) hram_.push_back(v.get<uint8_t>());
    }
    bool valid() const { return wram_.size() == 0x2000 && hram_.size() == 0x7F; }
    uint8_t at(uint16_t address) const {
        if (address >= 0xC000 && address < 0xE000) return wram_[address - 0xC000];
        if (address >= 0xFF80 && address < 0xFFFF) return hram_[address - 0xFF80];
        ADD_FAILURE() << "no such address in the state file: " << address;
        return 0;
    }
    uint8_t operator()(const std::string& symbol, int offset = 0) const {
        return at((uint16_t)(address_of(symbol) + offset));
    }

private:
    std::vector<uint8_t> wram_, hram_;
};

// Game fields (Game in mossvale.h) and the save record's cells (save.c).
enum { kGameArea = 0, kGameGems = 1, kGameHearts = 7, kGameSeconds = 9, kGameMinutes = 10, kGameGemCount = 12 };
int cell8(const std::string& sav, int at) { return (sav[at] & 0x0F) | (sav[at + 1] & 0x0F) << 4; }
constexpr uint16_t kStatMode = 0xFF89;  // 1 while the game runs (its status-bar split)

// A run of the program, headless, with the save folder `dir` (a power cycle
// of the cartridge whose battery file is kept there): its variables at the
// end.
Variables run_in(const char* program, const fs::path& dir, uint64_t frames, const std::string& script) {
    fs::path state = dir / "state.json";
    std::vector<std::string> args = {"--headless", "--save-dir", dir.string(), "--limit-frames", std::to_string(frames),
                                     "--dump-state", state.string()};
    if (!script.empty()) args.insert(args.end(), {"--input", script});
    Result r = run_program(program, args, dir, {}, 300);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Variables v(state);
    EXPECT_TRUE(v.valid()) << "no state file";
    return v;
}

TEST_P(Program, TheDemonstrationLeavesTheSaveAndContinueResumesIt) {
    fs::path sav = dir_ / "Mossvale__USA_.sav";
    // A scripted game into the wood: arriving there kept the game.
    Variables played = run_in(GetParam(), dir_, 2400, playthrough());
    ASSERT_TRUE(played.valid());
    ASSERT_EQ(played("_game", kGameArea), 1) << "the playthrough reaches the wood";
    const std::string kept = read_file(sav);
    ASSERT_EQ(kept.size(), 512u);
    ASSERT_EQ(kept[5] & 1, 1) << "a game to continue";
    ASSERT_EQ(kept[6], 1) << "in the wood";
    const int gems_meadow = cell8(kept, 7), gems_wood = cell8(kept, 9), hearts = kept[17];
    const int seconds = cell8(kept, 18), minutes = cell8(kept, 20);
    EXPECT_EQ(gems_meadow, 0xFF);

    // Power on again, nothing pressed: the title, then its demonstration, a
    // new game in the meadow, still playing when the run ends. The battery
    // file, written at the end of the run, is as it was.
    Variables demo = run_in(GetParam(), dir_, 1500, "");
    ASSERT_TRUE(demo.valid());
    EXPECT_EQ(demo("_demo_mode"), 1);
    EXPECT_EQ(demo("_game", kGameArea), 0);
    EXPECT_EQ(read_file(sav), kept);

    // Again, the demonstration ended by A, then Start on the title:
    // CONTINUE resumes the wood as the battery RAM holds it, not the
    // demonstration's game, and its arrival keeps the same bytes.
    Variables resumed = run_in(GetParam(), dir_, 2100, "F1500:A:2,F1800:S:2");
    ASSERT_TRUE(resumed.valid());
    EXPECT_EQ(resumed("_demo_mode"), 0);
    EXPECT_EQ(resumed.at(kStatMode), 1) << "the game runs";
    EXPECT_EQ(resumed("_game", kGameArea), 1);
    EXPECT_EQ(resumed("_game", kGameGems + 0), gems_meadow);
    EXPECT_EQ(resumed("_game", kGameGems + 1), gems_wood);
    EXPECT_EQ(resumed("_game", kGameGemCount), 8 + __builtin_popcount(gems_wood));
    EXPECT_EQ(resumed("_game", kGameHearts), hearts);
    int resumed_seconds = resumed("_game", kGameMinutes) * 60 + resumed("_game", kGameSeconds);
    EXPECT_GE(resumed_seconds, minutes * 60 + seconds);
    EXPECT_LE(resumed_seconds, minutes * 60 + seconds + 5) << "played from the saved time on";
    EXPECT_EQ(read_file(sav), kept);

    // CONTINUE at once and back west into the meadow: the player's own
    // progress changes the save.
    Variables moved = run_in(GetParam(), dir_, 400, "F100:S:2,F250:L:60");
    ASSERT_TRUE(moved.valid());
    EXPECT_EQ(moved("_game", kGameArea), 0);
    std::string now = read_file(sav);
    ASSERT_EQ(now.size(), 512u);
    EXPECT_NE(now, kept);
    EXPECT_EQ(now[6], 0) << "kept in the meadow";
    EXPECT_EQ(cell8(now, 7), gems_meadow);
    EXPECT_EQ(cell8(now, 9), gems_wood);
}

// One press of Start on the story page skips the story and starts the game,
// and that is all it does, however long it is held: the journal stays shut.
TEST_P(Program, StartOnTheStoryStartsTheGameOnceHoweverLongItIsHeld) {
    for (int hold : {2, 6, 30, 120}) {
        SCOPED_TRACE("Start held " + std::to_string(hold) + " frames");
        gbtest::TempDir dir;
        Variables v = run_in(GetParam(), dir.path, 500, "F100:S:2,F250:S:" + std::to_string(hold));
        ASSERT_TRUE(v.valid());
        EXPECT_EQ(v.at(kStatMode), 1) << "the game runs";
        EXPECT_EQ(v("_wy_shadow"), 128) << "the journal is open";
    }
}

// ---- Scenes set up in a savestate ---------------------------------------------------

// A savestate of the program whose variables a test changes, the way a
// debugger would: work RAM follows the header, the core record and the
// battery RAM (its size in the header).
class Scene {
public:
    explicit Scene(std::string bytes) : bytes_(std::move(bytes)) {}
    bool valid() const { return bytes_.size() > wram_at() + 0x2000; }
    uint8_t get8(const std::string& symbol, int offset = 0) const { return (uint8_t)bytes_.at(at(symbol, offset)); }
    void set8(const std::string& symbol, int offset, int v) { bytes_.at(at(symbol, offset)) = (char)v; }
    void set16(const std::string& symbol, int offset, int v) {
        set8(symbol, offset, v & 0xFF);
        set8(symbol, offset + 1, (v >> 8) & 0xFF);
    }
    const std::string& bytes() const { return bytes_; }

private:
    size_t wram_at() const {
        if (bytes_.size() < GB_SAVESTATE_HEADER_SIZE) return bytes_.size();
        uint32_t eram = 0;
        for (int i = 0; i < 4; ++i) eram |= (uint32_t)(uint8_t)bytes_[kEramSizeAt + i] << (8 * i);
        return GB_SAVESTATE_HEADER_SIZE + GB_CORE_STATE_SIZE + eram;
    }
    size_t at(const std::string& symbol, int offset) const { return wram_at() + address_of(symbol) + offset - 0xC000; }

    static constexpr size_t kEramSizeAt = 20;  // the header's battery RAM size, 32 bits
    std::string bytes_;
};

// Player and creature fields (world.h, area.h).
enum { kPlayerX = 0, kPlayerY = 2, kGameKeys = 5, kGameOpened = 6 };
constexpr int kBeetle = 8;

class Scenes : public Program {
protected:
    // The savestate at the end of a run from power-on with the script, the
    // save folder `dir` holding the battery file.
    Scene scripted(const fs::path& dir, uint64_t frames, const std::string& script) {
        fs::path state = dir / "scripted.state";
        Result r = run_program(GetParam(),
                               {"--headless", "--save-dir", dir.string(), "--limit-frames", std::to_string(frames),
                                "--input", script, "--save-state-file", state.string()},
                               dir, {}, 300);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        Scene scene(read_file(state));
        EXPECT_TRUE(scene.valid());
        return scene;
    }
    // A new game in the meadow, just begun.
    Scene new_game() {
        Scene scene = scripted(dir_, 300, "F100:S:2,F200:S:2");
        EXPECT_EQ(scene.get8("_game", kGameArea), 0);
        return scene;
    }
    // The scene as a savestate file of the test's folder.
    fs::path state_file(const Scene& scene, const std::string& name) {
        fs::path state = dir_ / name;
        std::ofstream(state, std::ios::binary | std::ios::trunc) << scene.bytes();
        return state;
    }
    // Plays `frames` frames from the scene with the script and more arguments.
    void play_from(const Scene& scene, uint64_t frames, const std::string& script,
                   const std::vector<std::string>& more) {
        std::vector<std::string> args = {"--headless",     "--save-dir",          dir_.string(),
                                         "--limit-frames", std::to_string(frames), "--load-state-file",
                                         state_file(scene, "scene.state").string()};
        if (!script.empty()) args.insert(args.end(), {"--input", script});
        args.insert(args.end(), more.begin(), more.end());
        Result r = run_program(GetParam(), args, dir_, {}, 300);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    // Plays `frames` frames from the scene with the script; its variables at
    // the end.
    Variables play(const Scene& scene, uint64_t frames, const std::string& script) {
        fs::path end = dir_ / "end.json";
        play_from(scene, frames, script, {"--dump-state", end.string()});
        Variables v(end);
        EXPECT_TRUE(v.valid()) << "no state file";
        return v;
    }
    // Plays `frames` frames from the scene with the script; the savestate at
    // the end.
    Scene advance(const Scene& scene, uint64_t frames, const std::string& script) {
        fs::path end = dir_ / "advanced.state";
        play_from(scene, frames, script, {"--save-state-file", end.string()});
        Scene advanced(read_file(end));
        EXPECT_TRUE(advanced.valid());
        return advanced;
    }
    // Every creature of the area stunned for longer than a scene lasts.
    static void keep_creatures_still(Scene& scene) {
        for (int i = 0; i < scene.get8("_creature_count"); ++i) scene.set8("_cr_stun", i, 250);
    }
};

// A beetle that sees the player in its row or column charges, and a charge
// runs on through the player: from each side, at a player standing still on
// open grass, it costs a heart.
TEST_P(Scenes, ABeetleChargingAPlayerStandingStillCostsAHeartFromEachSide) {
    Scene game = new_game();
    ASSERT_TRUE(game.valid());
    ASSERT_GE(game.get8("_creature_count"), 1);
    // The player in cell (20, 16) of the meadow, its middle (x + 4, y + 10)
    // two pixels into the cell across and down; each beetle three cells
    // away, its middle (x + 8, y + 8) in the player's row or column, where
    // the 37 pixels of its first charge end: from the right and from below,
    // inside the player's cell, a few pixels short of touching it.
    const int x = 20 * 16 + 2 - 4, y = 16 * 16 + 2 - 10;
    struct Charge {
        const char* from;
        int beetle_x, beetle_y;
    };
    const Charge kCharges[] = {
        {"left", x - 4 - 48, y + 2}, {"right", 20 * 16 + 4 + 37, y + 2},
        {"above", x - 4, y + 2 - 48}, {"below", x - 4, 16 * 16 + 5 + 37},
    };
    for (const Charge& c : kCharges) {
        SCOPED_TRACE(std::string("a beetle from the ") + c.from);
        Scene scene = game;
        keep_creatures_still(scene);
        scene.set16("_player", kPlayerX, x);
        scene.set16("_player", kPlayerY, y);
        scene.set8("_cr_kind", 0, kBeetle);
        scene.set8("_cr_stun", 0, 0);
        scene.set8("_cr_timer", 0, 0);
        scene.set16("_cr_x", 0, c.beetle_x);
        scene.set16("_cr_y", 0, c.beetle_y);
        // The hit comes within about 40 frames; another would wait for the 90
        // frames of safety after it.
        Variables v = play(scene, 100, "");
        ASSERT_TRUE(v.valid());
        EXPECT_EQ(v("_game", kGameHearts), 2);
    }
}

// The meadow's gate at (45, 14), trees above and below it, walked into from
// the west with its key: with the feet mostly in front of it (their middle
// in its row: 16 positions), the step slides into the opening and the gate
// opens; with the feet wholly beside it, it stays shut.
TEST_P(Scenes, TheMeadowsGateOpensWhenTheFeetAreMostlyInFrontOfIt) {
    Scene game = new_game();
    ASSERT_TRUE(game.valid());
    struct Approach {
        int feet_top;  // the feet are rows feet_top .. feet_top + 5; the gate's row is 224-239
        bool opens;
    };
    std::vector<Approach> approaches;
    for (int top = 221; top <= 236; ++top) approaches.push_back({top, true});
    approaches.push_back({208, false});  // wholly before the tree above it
    approaches.push_back({240, false});  // wholly before the tree below it
    for (const Approach& a : approaches) {
        SCOPED_TRACE("feet from line " + std::to_string(a.feet_top));
        Scene scene = game;
        keep_creatures_still(scene);
        scene.set8("_game", kGameKeys, 1);
        scene.set16("_player", kPlayerX, 43 * 16 + 4);
        scene.set16("_player", kPlayerY, a.feet_top - 10);
        Variables v = play(scene, 90, "F5:R:60");
        ASSERT_TRUE(v.valid());
        EXPECT_EQ(v("_game", kGameOpened) & 1, a.opens ? 1 : 0);
    }
}

// The ending: the fireflies rise over the sky and the hills and never over
// the lines of text below, which stay as they are drawn.
TEST_P(Scenes, TheEndingsFirefliesKeepOffTheText) {
    Scene scene = new_game();
    ASSERT_TRUE(scene.valid());
    scene.set8("_game_won", 0, 1);  // the heartstone, touched
    const fs::path state = state_file(scene, "won.state");
    std::vector<int> frames;
    for (int f = 400; f <= 1000; f += 12) frames.push_back(f);
    std::vector<Ppm> shots = run(1000, frames, "", {"--load-state-file", state.string()});
    ASSERT_EQ(shots.size(), frames.size());
    // The text, lines 64-143: "THE HEARTSTONE WAKES" down to "THANK YOU,
    // WANDERER!".
    EXPECT_LT(brightness(shots[0], 64, 143), 110) << "the ending shows";
    bool flies_move = false;
    for (size_t i = 1; i < shots.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(frames[i]));
        EXPECT_TRUE(rows_equal(shots[i], shots[0], 64, 143)) << "something drawn over the text";
        flies_move |= !rows_equal(shots[i], shots[0], 0, 63);
    }
    EXPECT_TRUE(flies_move) << "no firefly in the sky";
}

// Every way from one screen to the next that fades out: the frames from the
// press (or the title's wait running out) show the screen being left, then
// go blank once (white, and the screen switched off while the next one is
// drawn), then show the next screen; the one being left never comes back in
// between.
TEST_P(Scenes, LeavingAScreenGoesBlankOnce) {
    Scene won = new_game();  // leaves a game kept in the battery file
    ASSERT_TRUE(won.valid());
    const fs::path sav = dir_ / "Mossvale__USA_.sav";
    const std::string kept = read_file(sav);
    ASSERT_EQ(kept.size(), 512u);
    won.set8("_game_won", 0, 1);  // the heartstone, touched
    const fs::path won_state = state_file(won, "won.state");

    struct Way {
        const char* name;
        bool game_kept;
        std::string script;
        int first;  // the first of 100 frames
        std::vector<std::string> more;
    };
    const Way kWays[] = {
        {"the title to the story (NEW GAME)", false, "F100:S:2", 100, {}},
        {"the title to the story (NEW GAME, a game kept)", true, "F100:U:2,F104:S:2", 100, {}},
        {"the title to the game (CONTINUE)", true, "F100:S:2", 100, {}},
        {"the title to its demonstration", true, "", 620, {}},
        {"the demonstration, ended by A, to the title", true, "F1500:A:2", 1500, {}},
        {"the ending, left by A, to the title", true, "F600:A:2", 600, {"--load-state-file", won_state.string()}},
    };
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        if (way.game_kept) {
            std::ofstream(sav, std::ios::binary | std::ios::trunc) << kept;
        } else {
            fs::remove(sav);
        }
        std::vector<int> frames;
        for (int f = way.first; f < way.first + 100; ++f) frames.push_back(f);
        std::vector<Ppm> shots = run(way.first + 99, frames, way.script, way.more);
        ASSERT_EQ(shots.size(), frames.size());
        std::string seen;  // a letter a frame: '.' a picture, 'o' blank
        for (const Ppm& p : shots) seen += blank(p) ? 'o' : '.';
        int blank_runs = 0;
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i] == 'o' && (i == 0 || seen[i - 1] == '.')) ++blank_runs;
        EXPECT_EQ(seen.front(), '.') << seen;
        EXPECT_EQ(blank_runs, 1) << seen;
        EXPECT_EQ(seen.back(), '.') << "the next screen does not show: " << seen;
    }
}

// The journal opened and closed while the player walks or runs, in the
// meadow's open grass in each of the eight directions and in the ruins along
// the lake's south shore, closed by Start or by B, opened at each of 16
// frames in a row (so at every step of the map's columns and rows that
// scroll in): every frame from the opening to after the closing shows either
// the whole journal or the whole game screen; never the page under the
// status bar's rows with the game's sprites over it, nor the game under the
// page's rows.
TEST_P(Scenes, TheJournalOpensAndClosesWholeWhileThePlayerMovesInEveryDirection) {
    Scene meadow = new_game();
    ASSERT_TRUE(meadow.valid());
    meadow.set8("_creature_count", 0, 0);
    // Along the path and out into the grass, to cell (30, 16): open for four
    // cells in every direction, further than any case below goes.
    meadow = advance(meadow, 220, "F2:RB:216");
    ASSERT_TRUE(meadow.valid());
    auto cell = [](const Scene& s, int field, int offset) {
        return ((s.get8("_player", field) | s.get8("_player", field + 1) << 8) + offset) >> 4;
    };
    ASSERT_EQ(cell(meadow, kPlayerX, 4), 30);
    ASSERT_EQ(cell(meadow, kPlayerY, 12), 16);

    // The scripted game just arrived in the ruins, at cell (19, 29) of its
    // south shore: open for many cells to the left and right, the path up
    // the middle.
    // (From power-on with no game kept, as the script was written.)
    gbtest::TempDir power_on;
    Scene ruins = scripted(power_on.path, 4795, playthrough());
    ASSERT_TRUE(ruins.valid());
    ASSERT_EQ(ruins.get8("_game", kGameArea), 2);
    ASSERT_EQ(cell(ruins, kPlayerX, 4), 19);
    ASSERT_EQ(cell(ruins, kPlayerY, 12), 29);
    ruins.set8("_creature_count", 0, 0);

    struct Place {
        const char* name;
        const Scene& scene;
        std::vector<const char*> directions;
    };
    const Place kPlaces[] = {
        {"meadow", meadow, {"U", "D", "L", "R", "UL", "UR", "DL", "DR"}},
        {"ruins", ruins, {"L", "R", "UL", "UR"}},  // down is the way out
    };
    struct Pace {
        const char* name;
        const char* held;   // with the direction
        const char* close;  // the button that closes the journal
    };
    const Pace kPaces[] = {{"walking, closed by Start", "", "S"},
                           {"walking, closed by B", "", "B"},
                           {"running, closed by Start", "B", "S"}};
    for (const Place& place : kPlaces) {
        const fs::path state = state_file(place.scene, "place.state");
        for (const char* direction : place.directions) {
            for (const Pace& pace : kPaces) {
                for (int k = 0; k < 16; ++k) {
                    const int open = 6 + k, close = open + 40 + k % 6, last = close + 8;
                    SCOPED_TRACE(std::string(place.name) + ", " + direction + ", " + pace.name + ", opened at frame " +
                                 std::to_string(open));
                    const std::string script = "F2:" + std::string(direction) + pace.held + ":" +
                                               std::to_string(last) + ",F" + std::to_string(open) + ":S:2,F" +
                                               std::to_string(close) + ":" + pace.close + ":2";
                    std::vector<int> frames;
                    for (int f = open - 1; f <= last; ++f) frames.push_back(f);
                    std::vector<Ppm> shots = run(last, frames, script, {"--load-state-file", state.string()});
                    ASSERT_EQ(shots.size(), frames.size());
                    // The game before the opening (its status bar names the
                    // area), and the journal waiting for the closing press.
                    const Ppm &game = shots.front(), &journal = shots[close - 1 - (open - 1)];
                    ASSERT_TRUE(game.valid() && journal.valid());
                    ASSERT_FALSE(rows_equal(game, journal, 136, 143));
                    ASSERT_TRUE(rows_equal(journal, shots[close - 2 - (open - 1)], 0, 143)) << "the journal is not open";
                    int journal_frames = 0, game_frames_after = 0;
                    for (size_t i = 1; i < shots.size(); ++i) {
                        const int frame = frames[i];
                        if (rows_equal(shots[i], journal, 0, 143)) {
                            ++journal_frames;
                            continue;
                        }
                        // Not the whole journal: then the game, with the status
                        // bar's rows where they belong and nothing of the page
                        // over it.
                        EXPECT_TRUE(rows_equal(shots[i], game, 136, 143))
                            << "frame " << frame << " mixes the journal and the game";
                        if (frame > close) ++game_frames_after;
                    }
                    EXPECT_GE(journal_frames, 20);
                    EXPECT_GE(game_frames_after, 5) << "the journal does not close";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mossvale, Scenes, ::testing::Values(MOSSVALE_INTERPRETED, MOSSVALE_TRANSLATED));

// ---- Screens that change at once ----------------------------------------------------

// On the story's first page, A shows the whole page at once, as it stands
// when typed to the end; it waits there, and the next A turns it.
TEST_P(Program, AShowsTheWholeStoryPageAtOnceAndTheNextTurnsIt) {
    // The page typed to its end without A (at frame 334), lines 16-135: its
    // eight lines, without the arrow below them.
    std::vector<Ppm> typed = run(340, {340}, "F100:S:2");
    ASSERT_TRUE(typed[0].valid());
    std::vector<Ppm> f = run(262, {159, 163, 215, 262}, "F100:S:2,F160:A:2,F220:A:2");
    ASSERT_EQ(f.size(), 4u);
    EXPECT_FALSE(rows_equal(f[0], typed[0], 16, 135)) << "the page was typed before A";
    EXPECT_TRUE(rows_equal(f[1], typed[0], 16, 135)) << "A at frame 160 did not show the whole page";
    EXPECT_TRUE(rows_equal(f[2], typed[0], 16, 135)) << "the page does not wait for the next A";
    EXPECT_FALSE(rows_equal(f[3], typed[0], 16, 23)) << "the next A did not turn the page";
}

// The journal opened and closed: in every frame that shows its page, its
// top rows are the page's own ("JOURNAL"), never the status bar's last
// message; in every frame after it closes that shows the game, the status
// bar shows the area's name, never the journal's title.
TEST_P(Program, TheJournalShowsItsOwnTextFromTheFirstFrameAndTheStatusBarFromTheLast) {
    // A new game, up into the sign (its message in the status bar), the
    // journal opened at frame 420 and closed at frame 500.
    std::vector<int> frames;
    for (int f = 425; f <= 450; ++f) frames.push_back(f);
    for (int f = 495; f <= 520; ++f) frames.push_back(f);
    frames.push_back(470);  // the journal, open
    frames.push_back(540);  // the game again
    std::vector<Ppm> f = run(540, frames, "F100:S:2,F200:S:2,F270:U:120,F420:S:2,F500:S:2");
    ASSERT_EQ(f.size(), frames.size());
    const Ppm &journal = f[frames.size() - 2], &game = f[frames.size() - 1];
    ASSERT_TRUE(journal.valid() && game.valid());
    ASSERT_FALSE(rows_equal(journal, game, 16, 127));
    int journal_frames = 0, game_frames_after = 0;
    for (size_t i = 0; i + 2 < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(frames[i]));
        if (rows_equal(f[i], journal, 16, 127)) {
            ++journal_frames;
            EXPECT_TRUE(rows_equal(f[i], journal, 0, 15)) << "the journal's title row is not its own";
        } else if (frames[i] >= 500) {
            ++game_frames_after;
            EXPECT_TRUE(rows_equal(f[i], game, 136, 143)) << "the status bar does not show the area's name";
        }
    }
    EXPECT_GT(journal_frames, 12);
    EXPECT_GT(game_frames_after, 10);
}

// The title waiting, with both words of its menu: the fireflies fly about,
// never over the words, which stay as they are drawn in every frame.
TEST_P(Program, TheTitlesFirefliesKeepOffTheMenu) {
    run(400, {400}, "F100:S:2,F200:S:2");  // a game kept: CONTINUE under NEW GAME
    const fs::path sav = dir_ / "Mossvale__USA_.sav";
    const std::string kept = read_file(sav);
    ASSERT_EQ(kept.size(), 512u);
    // Frames 100-599: the title shown whole, before its demonstration; in
    // runs of 100 frames, each from the same battery file.
    std::vector<Ppm> first;
    std::string over_the_menu;  // the frames with something over the words
    bool flies_move = false;
    for (int from = 100; from < 600; from += 100) {
        std::ofstream(sav, std::ios::binary | std::ios::trunc) << kept;
        std::vector<int> frames;
        for (int f = from; f < from + 100; ++f) frames.push_back(f);
        std::vector<Ppm> shots = run(from + 99, frames);
        ASSERT_EQ(shots.size(), frames.size());
        if (first.empty()) {
            first.push_back(shots[0]);
            // The words, light on the night: columns 56-119 of rows 88-103.
            ASSERT_GT(brightness(first[0], 96, 103), 40) << "no CONTINUE";
        }
        for (size_t i = 0; i < shots.size(); ++i) {
            if (!area_equal(shots[i], first[0], 56, 119, 88, 103)) {
                over_the_menu += ' ';
                over_the_menu += std::to_string(frames[i]);
            }
            flies_move |= !rows_equal(shots[i], first[0], 64, 87) || !rows_equal(shots[i], first[0], 104, 143);
        }
    }
    EXPECT_EQ(over_the_menu, "") << "the words differ from frame 100's in these frames";
    EXPECT_TRUE(flies_move) << "no firefly moves";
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
