// Mossvale's save in the MBC2 battery RAM, at the level of that RAM: what the
// game writes when it keeps progress and when a game is won, what the title
// screen makes of blank, corrupt and valid saves poked into the RAM before
// power-on, and that the title's demonstration neither writes the save nor
// becomes the game that CONTINUE resumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cartridge_bench.h"

namespace {

// The record the game keeps twice (at A000 and A100): 34 cells of 4 bits.
struct Record {
    bool has_game = false, has_best = false;
    uint8_t area = 0, gems[4] = {}, keys = 0, opened = 0, hearts = 3;
    uint8_t seconds = 0, minutes = 0, faints = 0;
    uint16_t best_seconds = 0;
    uint8_t best_gems = 0;
};

constexpr int kCells = 34;

void put8(std::vector<uint8_t>& c, int at, uint8_t v) {
    c[at] = v & 0x0F;
    c[at + 1] = v >> 4;
}

uint8_t get8(const std::vector<uint8_t>& c, int at) { return (uint8_t)((c[at] & 0x0F) | (c[at + 1] & 0x0F) << 4); }

uint16_t checksum(const std::vector<uint8_t>& c) {
    uint8_t a = 0, b = 0;
    for (int i = 0; i < 30; ++i) {
        a = (uint8_t)(a + (c[i] & 0x0F));
        b = (uint8_t)(b + a);
    }
    return (uint16_t)(a | b << 8);
}

std::vector<uint8_t> encode(const Record& r) {
    std::vector<uint8_t> c(kCells, 0);
    c[0] = 0x4, c[1] = 0xD, c[2] = 0x5, c[3] = 0x6, c[4] = 1;
    c[5] = (uint8_t)((r.has_game ? 1 : 0) | (r.has_best ? 2 : 0));
    c[6] = r.area;
    for (int a = 0; a < 4; ++a) put8(c, 7 + 2 * a, r.gems[a]);
    c[15] = r.keys, c[16] = r.opened, c[17] = r.hearts;
    put8(c, 18, r.seconds);
    put8(c, 20, r.minutes);
    put8(c, 22, r.faints);
    put8(c, 24, (uint8_t)r.best_seconds);
    put8(c, 26, (uint8_t)(r.best_seconds >> 8));
    put8(c, 28, r.best_gems);
    uint16_t sum = checksum(c);
    put8(c, 30, (uint8_t)sum);
    put8(c, 32, (uint8_t)(sum >> 8));
    return c;
}

// A game kept in the wood: 10 gems, the key used, 2 hearts, 03:25 played, and
// a best time of 05:12 with 20 gems.
Record game_in_the_wood() {
    Record r;
    r.has_game = true;
    r.area = 1;  // the wood
    r.gems[0] = 0xFF;
    r.gems[1] = 0x05;
    r.keys = 1;
    r.opened = 1;
    r.hearts = 2;
    r.minutes = 3;
    r.seconds = 25;
    r.has_best = true;
    r.best_seconds = 5 * 60 + 12;
    r.best_gems = 20;
    return r;
}

// The record at `base` of a battery RAM, when its magic, version and checksum
// hold.
bool decode(const uint8_t* eram, int base, Record* r) {
    std::vector<uint8_t> c(eram + base, eram + base + kCells);
    for (uint8_t& v : c) v &= 0x0F;
    if (c[0] != 0x4 || c[1] != 0xD || c[2] != 0x5 || c[3] != 0x6 || c[4] != 1) return false;
    uint16_t sum = checksum(c);
    if (get8(c, 30) != (uint8_t)sum || get8(c, 32) != (uint8_t)(sum >> 8)) return false;
    r->has_game = c[5] & 1;
    r->has_best = c[5] & 2;
    r->area = c[6];
    for (int a = 0; a < 4; ++a) r->gems[a] = get8(c, 7 + 2 * a);
    r->keys = c[15], r->opened = c[16], r->hearts = c[17];
    r->seconds = get8(c, 18), r->minutes = get8(c, 20), r->faints = get8(c, 22);
    r->best_seconds = (uint16_t)(get8(c, 24) | get8(c, 26) << 8);
    r->best_gems = get8(c, 28);
    return true;
}

std::string playthrough() {
    std::ifstream in(MOSSVALE_PLAYTHROUGH);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

class Save : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(symbols_.load(mossvale_map_path())); }

    // A machine whose battery RAM holds `cells` from A000 (the rest as given
    // by `fill`), run to its title screen.
    std::unique_ptr<CartridgeBench> boot(const std::vector<uint8_t>& a000, const std::vector<uint8_t>& a100 = {},
                                         uint8_t fill = 0x00) {
        auto bench = std::make_unique<CartridgeBench>(symbols_);
        GBContext* ctx = bench->ctx();
        EXPECT_EQ(ctx->eram_size, 512u);
        std::memset(ctx->eram, fill, ctx->eram_size);
        std::memcpy(ctx->eram, a000.data(), a000.size());
        if (!a100.empty()) std::memcpy(ctx->eram + 0x100, a100.data(), a100.size());
        bench->run_frames(150);
        return bench;
    }

    CartridgeSymbols symbols_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Save, BlankOrCorruptBatteryRamGivesATitleWithoutContinue) {
    Record valid;
    valid.has_game = true;
    valid.area = 1;
    std::vector<uint8_t> bad_checksum = encode(valid);
    bad_checksum[6] ^= 1;  // the area changed after the checksum
    std::vector<uint8_t> bad_magic = encode(valid);
    bad_magic[1] = 0xE;
    Record out_of_range = valid;
    out_of_range.area = 9;  // no such area, though the checksum is right
    Record no_hearts = valid;
    no_hearts.hearts = 0;
    std::vector<uint8_t> old_version = encode(valid);
    old_version[4] = 2;
    std::vector<uint8_t> noise(512);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = (uint8_t)(i * 167 + 13);
    const struct {
        const char* what;
        std::vector<uint8_t> a000;
        uint8_t fill;
    } cases[] = {
        {"all zero", {}, 0x00},
        {"all ones", {}, 0xFF},
        {"noise", noise, 0x00},
        {"checksum wrong", bad_checksum, 0x00},
        {"magic wrong", bad_magic, 0x00},
        {"version unknown", old_version, 0x00},
        {"area out of range", encode(out_of_range), 0x00},
        {"no hearts", encode(no_hearts), 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bench = boot(c.a000, {}, c.fill);
        EXPECT_EQ(bench->read8("_save_has_game"), 0);
        EXPECT_EQ(bench->read16("_best_seconds"), 0xFFFF);
        EXPECT_TRUE(has(bench->bg_text(11), "NEW GAME"));
        EXPECT_FALSE(has(bench->bg_text(12), "CONTINUE"));
        EXPECT_FALSE(has(bench->bg_text(6), "BEST"));
        EXPECT_EQ(bench->ctx()->ram_enabled, 0);              // enabled only while reading
        // The title keeps running: frames go on and the menu answers.
        uint8_t before = bench->read8("_frame_count");
        bench->run_frames(10);
        EXPECT_EQ((uint8_t)(bench->read8("_frame_count") - before), 10);
    }
}

TEST_F(Save, AValidSaveOffersContinueAndContinuingResumesIt) {
    const Record r = game_in_the_wood();
    auto bench = boot(encode(r));
    EXPECT_EQ(bench->read8("_save_has_game"), 1);
    EXPECT_TRUE(has(bench->bg_text(11), "NEW GAME"));
    EXPECT_TRUE(has(bench->bg_text(12), "CONTINUE"));
    EXPECT_TRUE(has(bench->bg_text(6), "BEST 05:12"));
    // CONTINUE is chosen first when there is one.
    bench->press(kStart);
    bench->run_frames(120);
    EXPECT_EQ(bench->read_address(0xFF89), 1) << "the game runs (status bar split)";
    EXPECT_EQ(bench->read8("_game", 0), 1);       // in the wood
    EXPECT_EQ(bench->read8("_game", 7), 2);       // hearts
    EXPECT_EQ(bench->read8("_game", 12), 10);     // 8 + 2 gems
    EXPECT_EQ(bench->window_text(0).substr(4, 6), "#10/24");
    EXPECT_EQ(bench->window_text(0).substr(14, 3), "*03");
    EXPECT_EQ(bench->window_text(1), "  WHISPERING WOOD   ");
}

// The game as the program keeps it (Game in mossvale.h), 16 bytes.
std::vector<uint8_t> game_bytes(CartridgeBench& bench) {
    std::vector<uint8_t> g;
    for (int i = 0; i < 16; ++i) g.push_back(bench.read8("_game", (uint16_t)i));
    return g;
}

std::vector<uint8_t> battery(CartridgeBench& bench) {
    return std::vector<uint8_t>(bench.ctx()->eram, bench.ctx()->eram + bench.ctx()->eram_size);
}

TEST_F(Save, TheDemonstrationLeavesTheSaveAloneAndContinueResumesIt) {
    const Record r = game_in_the_wood();
    auto bench = boot(encode(r), encode(r));
    const std::vector<uint8_t> kept = battery(*bench);
    const std::vector<uint8_t> game_on_title = game_bytes(*bench);
    ASSERT_EQ(game_on_title[0], 1);
    ASSERT_TRUE(has(bench->bg_text(12), "CONTINUE"));

    // Left alone, the title plays the demonstration: a new game in the
    // meadow, played to the end of its recording, writing nothing.
    for (int f = 0; f < 900 && !bench->read8("_demo_mode"); ++f) bench->run_frame();
    ASSERT_EQ(bench->read8("_demo_mode"), 1);
    int longest_gems = 0;
    while (bench->read8("_demo_mode") && bench->frame() < 4500) {
        bench->run_frames(50);
        ASSERT_EQ(battery(*bench), kept) << "frame " << bench->frame();
        if (bench->read8("_demo_mode")) longest_gems = std::max<int>(longest_gems, bench->read8("_game", 12));
    }
    ASSERT_EQ(bench->read8("_demo_mode"), 0) << "the recording ends";
    EXPECT_GE(longest_gems, 3) << "the demonstration played";
    bench->run_frames(90);
    EXPECT_EQ(game_bytes(*bench), game_on_title) << "the demonstration's game is thrown away";
    EXPECT_TRUE(has(bench->bg_text(12), "CONTINUE"));
    EXPECT_TRUE(has(bench->bg_text(6), "BEST 05:12"));

    // CONTINUE resumes what the battery RAM holds, and the arrival keeps the
    // same record.
    bench->press(kStart);
    bench->run_frames(120);
    EXPECT_EQ(bench->read_address(0xFF89), 1) << "the game runs";
    EXPECT_EQ(bench->read8("_game", 0), 1);    // in the wood
    EXPECT_EQ(bench->read8("_game", 7), 2);    // hearts
    EXPECT_EQ(bench->read8("_game", 12), 10);  // 8 + 2 gems
    EXPECT_EQ(bench->read8("_game", 10), 3);   // minutes
    EXPECT_EQ(bench->window_text(1), "  WHISPERING WOOD   ");
    EXPECT_EQ(battery(*bench), kept);

    // The player's own progress changes it: back west into the meadow.
    bench->press(kLeft, 60);
    bench->run_frames(60);
    EXPECT_EQ(bench->read8("_game", 0), 0);
    EXPECT_NE(battery(*bench), kept);
    Record now;
    ASSERT_TRUE(decode(bench->ctx()->eram, 0x000, &now));
    EXPECT_EQ(now.area, 0);
    EXPECT_EQ(now.gems[0], 0xFF);
    EXPECT_EQ(now.gems[1], 0x05);
    EXPECT_EQ(now.hearts, 2);
    EXPECT_EQ(now.best_seconds, 5 * 60 + 12);
}

TEST_F(Save, ContinueActsOncePerPressHoweverLongItIsHeld) {
    Record r;
    r.has_game = true;
    r.area = 2;  // the ruins
    for (int hold : {2, 6, 30, 120}) {
        SCOPED_TRACE("Start held " + std::to_string(hold) + " frames");
        auto bench = boot(encode(r));
        bench->press(kStart, hold);
        bench->run_frames(90);
        // The game runs with its status bar; the press that chose CONTINUE
        // did not also open the journal.
        EXPECT_EQ(bench->read_address(0xFF89), 1);
        EXPECT_EQ(bench->read8("_wy_shadow"), 128);
        EXPECT_EQ(bench->window_text(1), "  STILLWATER RUINS  ");
        EXPECT_EQ(bench->read8("_game", 0), 2);
    }
}

TEST_F(Save, TheSecondCopyServesWhenTheFirstIsDamaged) {
    Record r;
    r.has_game = true;
    r.area = 2;
    std::vector<uint8_t> damaged = encode(r);
    damaged[20] ^= 0x3;
    auto bench = boot(damaged, encode(r));
    EXPECT_EQ(bench->read8("_save_has_game"), 1);
    EXPECT_EQ(bench->read8("_game", 0), 2);
    EXPECT_TRUE(has(bench->bg_text(12), "CONTINUE"));
}

TEST_F(Save, EnteringAnAreaKeepsProgressAndWinningKeepsTheBestTime) {
    CartridgeBench bench(symbols_);
    std::string script = playthrough();
    ASSERT_FALSE(script.empty());
    // Played into the wood: the arrival saved the game, with the RAM enabled
    // only for the write.
    while (bench.read8("_game", 0) != 1 && bench.frame() < 4000) bench.play(script, bench.frame() + 50);
    ASSERT_EQ(bench.read8("_game", 0), 1) << "the playthrough reaches the wood";
    bench.play(script, bench.frame() + 60);
    EXPECT_EQ(bench.ctx()->ram_enabled, 0);
    Record saved, copy;
    ASSERT_TRUE(decode(bench.ctx()->eram, 0x000, &saved));
    ASSERT_TRUE(decode(bench.ctx()->eram, 0x100, &copy));
    EXPECT_TRUE(saved.has_game);
    EXPECT_FALSE(saved.has_best);
    EXPECT_EQ(saved.area, 1);
    EXPECT_EQ(saved.gems[0], 0xFF);
    EXPECT_EQ(saved.keys & 1, 1);
    EXPECT_EQ(saved.opened & 1, 1);
    EXPECT_EQ(std::vector<uint8_t>(bench.ctx()->eram, bench.ctx()->eram + kCells),
              std::vector<uint8_t>(bench.ctx()->eram + 0x100, bench.ctx()->eram + 0x100 + kCells));
    // The high four bits of every cell read as 1s through the bus.
    bench.ctx()->ram_enabled = 1;
    EXPECT_EQ(gb_read8(bench.ctx(), 0xA000) & 0xF0, 0xF0);
    bench.ctx()->ram_enabled = 0;

    // Played to the end: no game to continue, the best time kept.
    while (!bench.read8("_game_won") && bench.frame() < 20000) bench.play(script, bench.frame() + 50);
    ASSERT_EQ(bench.read8("_game_won"), 1) << "the playthrough wins the game";
    bench.run_frames(60);
    Record won;
    ASSERT_TRUE(decode(bench.ctx()->eram, 0x000, &won));
    EXPECT_FALSE(won.has_game);
    EXPECT_TRUE(won.has_best);
    uint16_t finished = (uint16_t)(bench.read8("_finished_minutes") * 60 + bench.read8("_finished_seconds"));
    EXPECT_EQ(won.best_seconds, finished);
    EXPECT_EQ(won.best_gems, 24);
    EXPECT_GT(finished, 60);

    // After power-off and on with that battery RAM: the best time on the
    // title, and no CONTINUE.
    std::vector<uint8_t> kept(bench.ctx()->eram, bench.ctx()->eram + 512);
    auto again = boot(kept);
    char best[16];
    std::snprintf(best, sizeof best, "BEST %02d:%02d", finished / 60, finished % 60);
    EXPECT_TRUE(has(again->bg_text(6), best));
    EXPECT_FALSE(has(again->bg_text(12), "CONTINUE"));
}

}  // namespace
