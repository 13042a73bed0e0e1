// Mossvale's rules, in-process on the bench: walls stop the player, a gem is
// picked up and counted, the gate wants its key, creatures hurt and the puff
// stuns them, fainting starts the area again, and the journal opens and
// closes. Positions are set by writing the program's variables, the way a
// debugger would.
#include <gtest/gtest.h>

#include <string>

#include "cartridge_bench.h"

namespace {

// Offsets in the program's structures (mossvale.h, world.h).
enum GameField { kArea = 0, kGems = 1, kKeys = 5, kOpened = 6, kHearts = 7, kFaints = 11, kGemCount = 12 };
enum PlayerField { kX = 0, kY = 2, kFacing = 4, kHurt = 7, kPuff = 10 };
enum { kFaceRight = 3 };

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
    // The gate at (45, 14) and the exit to the wood beyond it at (46, 14).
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
    bench_->run_frames(120);  // the safe time runs out
    keep_others_still();
    // A puff in front of the player stuns a creature there.
    gb_write8(bench_->ctx(), (uint16_t)(symbols_["_player"] + kFacing), kFaceRight);
    int px = player_x(), py = player_y();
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

TEST_F(Demo, AButtonEndsIt) {
    bench.run_frames(900);
    ASSERT_EQ(bench.read8("_demo_mode"), 1);
    bench.press(kA, 2);
    bench.run_frames(60);
    EXPECT_EQ(bench.read8("_demo_mode"), 0);
    EXPECT_NE(bench.bg_text(11).find("NEW GAME"), std::string::npos);
}

}  // namespace
