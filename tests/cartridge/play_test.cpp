// Mossvale's rules, in-process on the bench: walls stop the player, a gem is
// picked up and counted, the gate wants its key, creatures hurt and the puff
// stuns them, fainting starts the area again, the journal opens and closes,
// every exit leads on whenever the feet touch it, and menus and pages act once
// per press however long it is held. Positions are set by writing the
// program's variables, the way a debugger would.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <functional>

#include "cartridge_bench.h"

namespace {

// Offsets in the program's structures (mossvale.h, world.h).
enum GameField {
    kArea = 0, kGems = 1, kKeys = 5, kOpened = 6, kHearts = 7, kFrames = 8, kSeconds = 9, kFaints = 11, kGemCount = 12,
    kArriveX = 13, kArriveY = 14, kArriveFacing = 15,
};
constexpr int kGameSize = 16;
enum PlayerField { kX = 0, kY = 2, kFacing = 4, kHurt = 7, kPuff = 10 };
enum { kFaceRight = 3 };
// Collision classes (area.h) and the AreaInfo and Exit fields read here.
enum { kFloor = 0, kOpen = 5 };
enum { kAreaWidth = 0, kAreaHeight = 1, kAreaExitCount = 17 };
constexpr int kExitSize = 6;
// The feet box of the player, from its top left (world.h).
constexpr int kFeetLeft = 1, kFeetRight = 6, kFeetTop = 10, kFeetBottom = 15;
// High RAM: what the LY=LYC handler does: 1 the game's status-bar split, 2 the
// title's swaying lake, 0 neither (the story, the journal, the ending).
constexpr uint16_t kStatMode = 0xFF89;

class Play : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(symbols_.load(mossvale_map_path()));
        bench_ = std::make_unique<CartridgeBench>(symbols_);
        // Title: NEW GAME; the story: skipped.
        bench_->play("F100:S:2,F200:S:2", 260);
        ASSERT_EQ(bench_->read_address(0xFF89), 1) << "the game runs";
        ASSERT_EQ(game(kArea), 0);
    }

    uint8_t game(int field) { return bench_->read8("_game", (uint16_t)field); }
    void set_game(int field, uint8_t v) { gb_write8(bench_->ctx(), (uint16_t)(symbols_["_game"] + field), v); }
    int player_x() { return bench_->read16("_player", kX); }
    int player_y() { return bench_->read16("_player", kY); }
    void write16(const std::string& symbol, int offset, int v) {
        uint16_t at = (uint16_t)(symbols_[symbol] + offset);
        gb_write8(bench_->ctx(), at, (uint8_t)v);
        gb_write8(bench_->ctx(), (uint16_t)(at + 1), (uint8_t)(v >> 8));
    }
    // Puts the player's feet inside map cell (cx, cy).
    void place_player(int cx, int cy) {
        write16("_player", kX, cx * 16 + 4);
        write16("_player", kY, cy * 16 - 1);
    }
    void place_creature(int i, int x, int y) {
        write16("_cr_x", 2 * i, x);
        write16("_cr_y", 2 * i, y);
    }
    // Every creature but the first stays stunned, so only that one meets the
    // player.
    void keep_others_still() {
        for (int i = 1; i < bench_->read8("_creature_count"); ++i)
            gb_write8(bench_->ctx(), (uint16_t)(symbols_["_cr_stun"] + i), 250);
    }
    void walk(uint8_t buttons, int frames) {
        bench_->hold(buttons);
        bench_->run_frames(frames);
        bench_->hold(0);
        bench_->run_frames(2);
    }
    // Collision class of map cell (cx, cy) of the current area.
    int class_of(int cx, int cy) {
        int w = bench_->read8("_area", kAreaWidth), h = bench_->read8("_area", kAreaHeight);
        if (cx < 0 || cy < 0 || cx >= w || cy >= h) return -1;
        uint8_t meta = bench_->read8("_map_cells", (uint16_t)(cy * w + cx));
        return bench_->read8("_meta_class", meta);
    }
    bool walkable(int cx, int cy) {
        int c = class_of(cx, cy);
        return c == kFloor || c == kOpen;
    }
    // The feet box at (x, y) stands on open ground.
    bool feet_free(int x, int y) {
        return walkable((x + kFeetLeft) >> 4, (y + kFeetTop) >> 4) && walkable((x + kFeetRight) >> 4, (y + kFeetTop) >> 4) &&
               walkable((x + kFeetLeft) >> 4, (y + kFeetBottom) >> 4) &&
               walkable((x + kFeetRight) >> 4, (y + kFeetBottom) >> 4);
    }
    // Puts the player into `area` at cell (cx, cy) the way the game does
    // after a faint, with every key found and every gate and door open; the
    // creatures stay stunned.
    void enter(int area, int cx, int cy) {
        set_game(kArea, (uint8_t)area);
        set_game(kKeys, 0x0F);
        set_game(kOpened, 0x0F);
        set_game(kArriveX, (uint8_t)cx);
        set_game(kArriveY, (uint8_t)cy);
        int faints = game(kFaints);
        set_game(kHearts, 0);
        for (int i = 0; i < 80 && game(kFaints) == faints; ++i) bench_->run_frames(1);
        bench_->run_frames(12);  // the picture fades in
        ASSERT_EQ(game(kArea), area);
        ASSERT_EQ(player_x(), cx * 16 + 4);
        ASSERT_EQ(player_y(), cy * 16);
        for (int i = 0; i < bench_->read8("_creature_count"); ++i)
            gb_write8(bench_->ctx(), (uint16_t)(symbols_["_cr_stun"] + i), 250);
    }
    std::string message() { return bench_->window_text(1); }

    CartridgeSymbols symbols_;
    std::unique_ptr<CartridgeBench> bench_;
};

TEST_F(Play, TreesStopThePlayer) {
    // The meadow's west edge is a line of trees: walking into it stops the
    // feet at its side, however long the button is held.
    walk(kLeft, 120);
    EXPECT_EQ(player_x(), 15);  // feet from x + 1: the first pixel past the tree cell
    int y = player_y();
    walk(kLeft, 30);
    EXPECT_EQ(player_x(), 15);
    EXPECT_EQ(player_y(), y);
}

TEST_F(Play, AGemIsPickedUpCountedAndAnnounced) {
    // The gem in the ring of rocks at (6, 14), reached from the gap below.
    place_player(6, 15);
    bench_->run_frames(2);
    walk(kUp, 20);
    EXPECT_EQ(game(kGemCount), 1);
    EXPECT_EQ(game(kGems) & 0x7F, game(kGems)) << "one bit per gem";
    EXPECT_NE(game(kGems), 0);
    bench_->run_frames(4);  // the status bar reaches video RAM a row per frame
    EXPECT_EQ(message(), "     A MOSSGEM!     ");
    EXPECT_EQ(bench_->window_text(0).substr(4, 6), "#01/24");
    // Taken is taken: walking over the cell again counts nothing.
    walk(kDown, 20);
    walk(kUp, 20);
    EXPECT_EQ(game(kGemCount), 1);
}

TEST_F(Play, TheGateWantsItsKey) {
    // The gate at (45, 14) and the exit to the wood beyond it at (47, 14).
    place_player(43, 14);
    bench_->run_frames(2);
    walk(kRight, 60);
    EXPECT_EQ(game(kOpened) & 1, 0);
    EXPECT_LT(player_x(), 45 * 16);
    bench_->run_frames(4);
    EXPECT_EQ(message(), "LOCKED. FIND THE KEY");
    // With the meadow's key the gate opens, and the way east leads into the
    // wood.
    set_game(kKeys, 1);
    bench_->run_frames(100);  // the last message's pause
    walk(kRight, 60);
    EXPECT_EQ(game(kOpened) & 1, 1);
    bench_->run_frames(60);
    EXPECT_EQ(game(kArea), 1);
}

TEST_F(Play, TheMeadowsGateIsTheOnlyWayToItsExit) {
    // From the meadow's start, over open ground only, the exit to the wood
    // cannot be reached while the gate is shut.
    int w = bench_->read8("_area", kAreaWidth), h = bench_->read8("_area", kAreaHeight);
    ASSERT_EQ(bench_->read8("_area", kAreaExitCount), 1);
    int ex = bench_->read8("_exits", 0), ey = bench_->read8("_exits", 1);
    std::vector<bool> seen(w * h, false);
    std::vector<std::pair<int, int>> todo = {{player_x() >> 4, player_y() >> 4}};
    seen[todo[0].second * w + todo[0].first] = true;
    while (!todo.empty()) {
        auto [cx, cy] = todo.back();
        todo.pop_back();
        static const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
            int nx = cx + dx[k], ny = cy + dy[k];
            if (!walkable(nx, ny) || seen[ny * w + nx]) continue;
            seen[ny * w + nx] = true;
            todo.push_back({nx, ny});
        }
    }
    EXPECT_TRUE(seen[(16 * w) + 10]) << "the search covers the meadow";
    EXPECT_FALSE(seen[ey * w + ex]) << "the exit at " << ex << "," << ey << " is reachable around the gate";
    EXPECT_FALSE(seen[ey * w + ex - 1]) << "the path beyond the gate is reachable around it";
}

// Every exit of every area, walked into from every position across its
// approach where the player can stand: it leads on exactly when the feet
// overlap the exit's cell on the way in, and puts the player on its arrival
// cell. (A step blocked by a corner slides the feet aside by up to five
// pixels, so feet that overlap the exit's column or row end up inside it.)
TEST_F(Play, EveryExitLeadsOnWheneverTheFeetTouchIt) {
    struct Exit {
        int x, y, to, to_x, to_y;
    };
    // The areas' start cells (their .area files), where the exits are read.
    static const int kStart[4][2] = {{3, 16}, {1, 17}, {19, 29}, {9, 17}};
    int cases = 0, taken = 0;
    for (int area = 0; area < 4; ++area) {
        ASSERT_NO_FATAL_FAILURE(enter(area, kStart[area][0], kStart[area][1]));
        std::vector<Exit> exits;
        for (int i = 0; i < bench_->read8("_area", kAreaExitCount); ++i) {
            auto at = [&](int f) { return (int)bench_->read8("_exits", (uint16_t)(i * kExitSize + f)); };
            exits.push_back({at(0), at(1), at(2), at(3), at(4)});
        }
        ASSERT_FALSE(exits.empty());
        for (const Exit& e : exits) {
            SCOPED_TRACE("area " + std::to_string(area) + ", exit at " + std::to_string(e.x) + "," +
                         std::to_string(e.y));
            // The open cell next to the exit, and the way from it into the exit.
            static const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            static const uint8_t toward[4] = {kLeft, kRight, kUp, kDown};  // from the neighbour at dx, dy
            int ax = -1, ay = -1;
            uint8_t way = 0;
            for (int k = 0; k < 4 && ax < 0; ++k)
                if (walkable(e.x + dx[k], e.y + dy[k])) ax = e.x + dx[k], ay = e.y + dy[k], way = toward[k];
            ASSERT_GE(ax, 0) << "no open cell next to the exit";
            bool across_x = way == kUp || way == kDown;  // the feet are placed across the walking way
            // Every position across the approach cell, from feet wholly in
            // the cell before it to feet wholly in the cell after it.
            int base = across_x ? ax * 16 : ay * 16;
            int lo = across_x ? base - 7 : base - 16, hi = across_x ? base + 15 : base + 6;
            for (int p = lo; p <= hi; ++p) {
                ASSERT_NO_FATAL_FAILURE(enter(area, ax, ay));
                int x = across_x ? p : player_x(), y = across_x ? player_y() : p;
                if (!feet_free(x, y)) continue;
                write16("_player", kX, x);
                write16("_player", kY, y);
                bool touches = across_x ? (x + kFeetRight >= e.x * 16 && x + kFeetLeft <= e.x * 16 + 15)
                                        : (y + kFeetBottom >= e.y * 16 && y + kFeetTop <= e.y * 16 + 15);
                SCOPED_TRACE("feet from " + std::to_string(x + kFeetLeft) + "," + std::to_string(y + kFeetTop));
                ++cases;
                bench_->hold(way);
                for (int f = 0; f < 60 && game(kArea) == area; ++f) bench_->run_frames(1);
                bench_->hold(0);
                if (!touches) {
                    EXPECT_EQ(game(kArea), area) << "feet beside the exit took it";
                    continue;
                }
                ++taken;
                ASSERT_EQ(game(kArea), e.to) << "feet that touch the exit did not take it";
                bench_->run_frames(30);
                EXPECT_EQ(player_x(), e.to_x * 16 + 4);
                EXPECT_EQ(player_y(), e.to_y * 16);
            }
        }
    }
    EXPECT_GT(cases, 60);
    EXPECT_GT(taken, 40);
    EXPECT_LT(taken, cases) << "some positions beside an exit were tried";
}

TEST_F(Play, CreaturesHurtTheStunnedDoNotAndThePuffStuns) {
    ASSERT_GE(bench_->read8("_creature_count"), 1);
    keep_others_still();
    place_player(20, 16);
    bench_->run_frames(2);
    int x = player_x(), y = player_y();
    // A stunned creature on top of the player does nothing.
    gb_write8(bench_->ctx(), symbols_["_cr_stun"], 120);
    place_creature(0, x - 4, y);
    bench_->run_frames(3);
    EXPECT_EQ(game(kHearts), 3);
    // Awake, it costs a heart and leaves the player safe for a while.
    gb_write8(bench_->ctx(), symbols_["_cr_stun"], 0);
    place_creature(0, x - 4, y);
    bench_->run_frames(3);
    EXPECT_EQ(game(kHearts), 2);
    EXPECT_GT(bench_->read8("_player", kHurt), 0);
    // The safe time runs out, the creature stunned meanwhile so that it does
    // not hit again.
    gb_write8(bench_->ctx(), symbols_["_cr_stun"], 150);
    bench_->run_frames(120);
    keep_others_still();
    // A puff in front of the player stuns a creature there.
    gb_write8(bench_->ctx(), (uint16_t)(symbols_["_player"] + kFacing), kFaceRight);
    int px = player_x(), py = player_y();
    gb_write8(bench_->ctx(), symbols_["_cr_stun"], 0);
    place_creature(0, px + 12, py);
    bench_->press(kA, 1);
    bench_->run_frames(2);
    EXPECT_GT(bench_->read8("_cr_stun"), 100);
    EXPECT_EQ(game(kHearts), 2);
}

TEST_F(Play, FaintingStartsTheAreaAgainKeepingWhatWasFound) {
    set_game(kGems, 0x03);
    set_game(kGemCount, 2);
    set_game(kHearts, 1);
    keep_others_still();
    place_player(20, 16);
    bench_->run_frames(2);
    gb_write8(bench_->ctx(), symbols_["_cr_stun"], 0);
    place_creature(0, player_x() - 4, player_y());
    bench_->run_frames(120);
    EXPECT_EQ(game(kFaints), 1);
    EXPECT_EQ(game(kHearts), 3);
    EXPECT_EQ(game(kGems), 0x03);
    EXPECT_EQ(game(kArea), 0);
    // Back at the meadow's entrance (3, 16).
    EXPECT_EQ(player_x(), 3 * 16 + 4);
    EXPECT_EQ(player_y(), 16 * 16);
}

TEST_F(Play, TheJournalOpensOverTheGameAndCloses) {
    bench_->press(kStart, 2);
    bench_->run_frames(30);
    EXPECT_EQ(bench_->ctx()->io[0x4A], 0) << "the window covers the screen";
    EXPECT_EQ(bench_->window_text(1), "      JOURNAL       ");
    EXPECT_EQ(bench_->window_text(4), " MOSSY MEADOW       ");
    int frames = bench_->read8("_game", 8), seconds = bench_->read8("_game", 9);
    bench_->run_frames(90);
    EXPECT_EQ(bench_->read8("_game", 8), frames);  // the clock stops meanwhile
    EXPECT_EQ(bench_->read8("_game", 9), seconds);
    bench_->press(kStart, 2);
    bench_->run_frames(10);
    EXPECT_EQ(bench_->ctx()->io[0x4A], 128) << "the status bar again";
    EXPECT_EQ(bench_->window_text(1), "    MOSSY MEADOW    ");
}

// ---- Presses -------------------------------------------------------------------

// Menus and pages act on the frame a button goes down, once per press,
// whatever its length: a press held for 2, 6, 30 or 120 frames.
class Presses : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(symbols_.load(mossvale_map_path()));
        bench_ = std::make_unique<CartridgeBench>(symbols_);
        bench_->run_frames(100);  // the title, faded in
    }
    // Holds `buttons` for the test's length, lets go, and runs `after` frames.
    void press(uint8_t buttons, int after) {
        bench_->press(buttons, GetParam());
        bench_->run_frames(after);
    }
    int stat_mode() { return bench_->read_address(kStatMode); }
    // The story shows a line that begins with `text`.
    bool story_shows(const std::string& text) {
        for (int row = 0; row < 18; ++row)
            if (bench_->bg_text(row).compare(0, text.size(), text) == 0) return true;
        return false;
    }
    bool in_game() { return stat_mode() == 1 && bench_->read8("_wy_shadow") == 128; }
    bool journal_open() { return stat_mode() == 0 && bench_->read8("_wy_shadow") == 0; }
    // NEW GAME, the story skipped with a tap: the game runs.
    void start_game() {
        bench_->press(kStart, 2);
        bench_->run_frames(100);
        bench_->press(kStart, 2);
        bench_->run_frames(60);
        ASSERT_TRUE(in_game());
    }

    CartridgeSymbols symbols_;
    std::unique_ptr<CartridgeBench> bench_;
};

TEST_P(Presses, StartOnTheTitleBeginsTheStoryAndDoesNotSkipIt) {
    press(kStart, 200);
    EXPECT_EQ(stat_mode(), 0);
    EXPECT_TRUE(story_shows("LONG AGO")) << "the story's first page";
    EXPECT_EQ(bench_->read8("_title_choice"), 0);
}

TEST_P(Presses, StartOnTheStoryStartsTheGameWithoutOpeningTheJournal) {
    bench_->press(kStart, 2);
    bench_->run_frames(100);
    ASSERT_TRUE(story_shows("LONG"));
    press(kStart, 90);
    EXPECT_TRUE(in_game());
    EXPECT_FALSE(journal_open());
    EXPECT_EQ(bench_->window_text(1), "    MOSSY MEADOW    ");
    // The clock runs: the game is played, not paused in the journal.
    int frames = bench_->read8("_game", kFrames);
    bench_->run_frames(10);
    EXPECT_NE(bench_->read8("_game", kFrames), frames);
}

TEST_P(Presses, StartOpensTheJournalOnceAndClosesItOnce) {
    start_game();
    press(kStart, 30);
    EXPECT_TRUE(journal_open());
    EXPECT_EQ(bench_->window_text(1), "      JOURNAL       ");
    bench_->run_frames(60);
    EXPECT_TRUE(journal_open());
    press(kStart, 30);
    EXPECT_TRUE(in_game());
    bench_->run_frames(60);
    EXPECT_TRUE(in_game()) << "the closing press opened the journal again";
    EXPECT_EQ(bench_->window_text(1), "    MOSSY MEADOW    ");
}

TEST_P(Presses, AFinishesAStoryPageThenTurnsIt) {
    bench_->press(kStart, 2);
    bench_->run_frames(70);  // the first page is being typed
    ASSERT_EQ(stat_mode(), 0);
    ASSERT_FALSE(story_shows("IN THE"));
    // The first press types the rest of the page and leaves it to be read.
    press(kA, 130);
    EXPECT_TRUE(story_shows("LONG AGO, MOSSVALE"));
    EXPECT_TRUE(story_shows("IN THE OLD SHRINE."));
    // The second turns it: the next page is typed, slowly, however long A
    // is held.
    press(kA, 40);
    EXPECT_FALSE(story_shows("LONG AGO"));
    EXPECT_TRUE(story_shows("BUT"));
    EXPECT_FALSE(story_shows("FIND THE KEYS")) << "the second page typed at once";
    EXPECT_EQ(stat_mode(), 0);
}

TEST_P(Presses, AOnTheEndingShowsTheTitleAndStartsNothing) {
    start_game();
    gb_write8(bench_->ctx(), symbols_["_game_won"], 1);  // the heartstone, touched
    bench_->run_frames(300);
    ASSERT_EQ(bench_->bg_text(17), "THANK YOU, WANDERER!");
    press(kA, 150);
    EXPECT_EQ(stat_mode(), 2) << "the title";
    EXPECT_NE(bench_->bg_text(11).find("NEW GAME"), std::string::npos);
    bench_->run_frames(100);
    EXPECT_EQ(stat_mode(), 2) << "the press that left the ending chose on the title too";
}

INSTANTIATE_TEST_SUITE_P(Mossvale, Presses, ::testing::Values(2, 6, 30, 120),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Held" + std::to_string(info.param) + "Frames";
                         });

TEST(Story, EveryLineOfEveryPageShows) {
    static const char* const kPages[3][8] = {
        {"LONG AGO, MOSSVALE", "WAS THE GREENEST", "VALLEY OF ALL.", "", "ITS LIGHT CAME FROM",
         "THE HEARTSTONE, DEEP", "IN THE OLD SHRINE.", ""},
        {"BUT THE HEARTSTONE", "HAS FALLEN ASLEEP,", "AND THE MOSS IS", "FADING AWAY.", "", "GATHER THE MOSSGEMS,",
         "FIND THE KEYS, AND", "WAKE IT UP AGAIN!"},
        {"    HOW TO PLAY", "", "PAD    WALK", "A      SPORE PUFF", "B      RUN", "START  JOURNAL", "",
         "THE DOOR WANTS 16 #"},
    };
    CartridgeSymbols symbols;
    ASSERT_TRUE(symbols.load(mossvale_map_path()));
    CartridgeBench bench(symbols);
    bench.run_frames(100);
    bench.press(kStart, 2);
    bench.run_frames(60);  // the story begins
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE("page " + std::to_string(page + 1));
        bench.run_frames(10);  // the first page is typed; the others are being cleared
        bench.press(kA, 2);    // typed at once
        bench.run_frames(200);
        // The lines on every second row from row 2, nothing between them;
        // the arrow that waits for A below them.
        for (int line = 0; line < 8; ++line) {
            std::string want = kPages[page][line];
            want.resize(20, ' ');
            EXPECT_EQ(bench.bg_text(2 + 2 * line), want) << "line " << line + 1;
            if (line < 7) {
                EXPECT_EQ(bench.bg_text(3 + 2 * line), std::string(20, ' '));
            }
        }
        bool arrow = false;
        for (int f = 0; f < 40; ++f, bench.run_frames(1)) arrow |= bench.bg_text(17)[19] == '>';
        EXPECT_TRUE(arrow);
        bench.press(kA, 2);
    }
    bench.run_frames(60);
    EXPECT_EQ(bench.read_address(kStatMode), 1) << "the game after the last page";
}

// From power-on, nothing pressed.
class Demo : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(symbols_.load(mossvale_map_path())); }
    CartridgeSymbols symbols_;
    CartridgeBench bench{symbols_};
};

TEST_F(Demo, TheTitleLeftAlonePlaysARecordedGameAndComesBack) {
    bench.run_frames(720);
    EXPECT_EQ(bench.read8("_demo_mode"), 1);
    EXPECT_EQ(bench.read_address(0xFF89), 1) << "a game runs";
    EXPECT_EQ(bench.window_text(1), " DEMO - PRESS START ");
    // The recording picks things up as it did when it was made.
    bench.run_frames(980);
    EXPECT_GE(bench.read8("_game", kGemCount), 3);
    // It saves nothing, and ends on the title.
    for (int i = 0; i < 512; ++i) ASSERT_EQ(bench.ctx()->eram[i], 0) << i;
    bench.run_frames(1600);
    EXPECT_EQ(bench.read8("_demo_mode"), 0);
    EXPECT_NE(bench.bg_text(11).find("NEW GAME"), std::string::npos);
    EXPECT_EQ(bench.bg_text(12).find("CONTINUE"), std::string::npos);
}

std::string playthrough() {
    std::ifstream in(MOSSVALE_PLAYTHROUGH);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// What a game is after a number of rounds of its loop: the game, the
// player, the creatures.
std::vector<uint8_t> game_after_rounds(CartridgeBench& bench, int rounds,
                                       const std::function<void()>& run_frame) {
    for (int f = 0; f < 6000 && bench.read16("_game_loops") < rounds; ++f) run_frame();
    EXPECT_EQ(bench.read16("_game_loops"), rounds);
    std::vector<uint8_t> state;
    for (int i = 0; i < kGameSize; ++i) state.push_back(bench.read8("_game", (uint16_t)i));
    for (int i = 0; i < 6; ++i) state.push_back(bench.read8("_player", (uint16_t)i));
    for (int i = 0; i < 16; ++i) state.push_back(bench.read8("_cr_x", (uint16_t)i));
    for (int i = 0; i < 16; ++i) state.push_back(bench.read8("_cr_y", (uint16_t)i));
    return state;
}

TEST_F(Demo, PlaysTheRecordedGameAsItWasPlayed) {
    // The demonstration is the first 2,400 rounds of the scripted game's
    // play (mossvale_autopilot --demo): replayed round by round, with each
    // button pressed on the round it went down and held after, it ends
    // where that game was.
    std::string script = playthrough();
    ASSERT_FALSE(script.empty());
    CartridgeBench played(symbols_);
    std::vector<uint8_t> want =
        game_after_rounds(played, 2400, [&] { played.play(script, played.frame() + 1); });
    bench.run_frames(700);
    ASSERT_EQ(bench.read8("_demo_mode"), 1);
    std::vector<uint8_t> got = game_after_rounds(bench, 2400, [&] { bench.run_frame(); });
    EXPECT_EQ(bench.read8("_demo_mode"), 1);
    EXPECT_EQ(got, want);
    EXPECT_GE(got[kGemCount], 3);
}

TEST_F(Demo, AButtonEndsIt) {
    bench.run_frames(900);
    ASSERT_EQ(bench.read8("_demo_mode"), 1);
    bench.press(kA, 2);
    bench.run_frames(60);
    EXPECT_EQ(bench.read8("_demo_mode"), 0);
    EXPECT_NE(bench.bg_text(11).find("NEW GAME"), std::string::npos);
}

}  // namespace
