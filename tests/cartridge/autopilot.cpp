// Plays Mossvale from power-on to the ending in-process and writes the
// buttons it pressed as an input script, for the end-to-end tests that replay
// a whole game through the program (tests/cartridge/playthrough.txt).
//
//   mossvale_autopilot OUTPUT.txt [--frames N] [--demo FILE ROUNDS]
//
// With --demo it also writes the buttons of the first ROUNDS rounds of the
// game loop as the title screen's demonstration (cartridge/assets/demo.demo):
// the game's rules depend only on the buttons of each round, so the recorded
// game plays out the same from them.
//
// It reads the game's state from work RAM each frame: the map of the area,
// the player, the creatures and the things left. It walks to the nearest
// thing (shortest path over the map's cells), then through the area's gate or
// door, then out by the exit to the next area; it puffs at creatures that
// come close. Run it again whenever the game changes how it plays, and update
// the frames and picture hashes that the tests expect.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "cartridge_bench.h"

namespace {

// Collision classes and thing kinds of the cartridge program (area.h).
enum { kFloor = 0, kSolid = 1, kWater = 2, kGate = 3, kDoor = 4, kOpen = 5 };
enum { kGem = 1, kKey = 2, kBerry = 3, kHeartstone = 4 };
enum { kFaceDown = 0, kFaceUp = 1, kFaceLeft = 2, kFaceRight = 3 };

struct Cell {
    int x, y;
    bool operator==(const Cell& o) const { return x == o.x && y == o.y; }
};

class Pilot {
public:
    Pilot(CartridgeBench& bench, const CartridgeSymbols& symbols) : b_(bench), s_(symbols) {}

    uint8_t decide(uint64_t frame);
    bool won() { return b_.read8("_game_won") != 0; }

private:
    bool in_game() { return b_.read_address(0xFF89) == 1 && (b_.read_address(0xFF40) & 0x80); }
    int width() { return b_.read8("_area", 0); }
    int height() { return b_.read8("_area", 1); }
    int class_of(int cx, int cy) {
        uint8_t meta = b_.read_address((uint16_t)(s_["_map_cells"] + cy * width() + cx));
        return b_.read8("_meta_class", meta);
    }
    int player_x() { return b_.read16("_player", 0); }
    int player_y() { return b_.read16("_player", 2); }
    Cell player_cell() { return {(player_x() + 4) >> 4, (player_y() + 12) >> 4}; }
    std::vector<Cell> path_to(Cell target);
    bool choose_target(Cell* target);
    uint8_t steer(Cell next);
    int threat_direction();

    CartridgeBench& b_;
    const CartridgeSymbols& s_;
    uint64_t last_puff_ = 0;
    int last_x_ = -1, last_y_ = -1;
    uint64_t still_since_ = 0;
    uint64_t unstick_until_ = 0;
    uint8_t unstick_buttons_ = 0;
    unsigned seed_ = 1;
};

// Shortest path over walkable cells (the target itself may be a gate).
std::vector<Cell> Pilot::path_to(Cell target) {
    int w = width(), h = height();
    std::vector<int> from(w * h, -1);
    std::vector<int> cls(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) cls[y * w + x] = class_of(x, y);
    Cell start = player_cell();
    std::deque<Cell> queue{start};
    from[start.y * w + start.x] = start.y * w + start.x;
    while (!queue.empty()) {
        Cell c = queue.front();
        queue.pop_front();
        if (c == target) break;
        static const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
            Cell n{c.x + dx[k], c.y + dy[k]};
            if (n.x < 0 || n.y < 0 || n.x >= w || n.y >= h || from[n.y * w + n.x] >= 0) continue;
            int k2 = cls[n.y * w + n.x];
            if (k2 != kFloor && k2 != kOpen && !(n == target)) continue;
            from[n.y * w + n.x] = c.y * w + c.x;
            queue.push_back(n);
        }
    }
    std::vector<Cell> path;
    if (from[target.y * w + target.x] < 0) return path;
    for (int at = target.y * w + target.x;; at = from[at]) {
        path.push_back({at % w, at / w});
        if (at == from[at]) break;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

bool Pilot::choose_target(Cell* target) {
    int area = b_.read8("_game", 0);
    int hearts = b_.read8("_game", 7);
    int best = 1 << 30;
    // The things: nearest first; berries only when hurt.
    int count = b_.read8("_item_count");
    for (int i = 0; i < count; ++i) {
        int kind = b_.read8("_item_kind", (uint16_t)i);
        if (!kind || (kind == kBerry && hearts >= 3)) continue;
        Cell c{b_.read8("_item_cx", (uint16_t)i), b_.read8("_item_cy", (uint16_t)i)};
        size_t len = path_to(c).size();
        if (len && (int)len < best) {
            best = (int)len;
            *target = c;
        }
    }
    if (best < (1 << 30)) return true;
    // A closed gate or door that can now be opened.
    int keys = b_.read8("_game", 5), gems = b_.read8("_game", 12);
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); ++x) {
            int k = class_of(x, y);
            if ((k == kGate && (keys & (1 << area))) || (k == kDoor && gems >= 16)) {
                *target = {x, y};
                return true;
            }
        }
    // The exit on to the next area.
    int exits = b_.read8("_area", 17);
    for (int i = 0; i < exits; ++i) {
        int to = b_.read8("_exits", (uint16_t)(i * 6 + 2));
        if (to == area + 1) {
            *target = {b_.read8("_exits", (uint16_t)(i * 6)), b_.read8("_exits", (uint16_t)(i * 6 + 1))};
            return true;
        }
    }
    return false;
}

// Buttons toward the spot in `next` where the feet stand inside the cell:
// along the way to that cell, straightening the other way only when the feet
// would not fit through (they have a few pixels of room in a cell).
uint8_t Pilot::steer(Cell next) {
    int tx = next.x * 16 + 4, ty = next.y * 16 - 1;
    int dx = tx - player_x(), dy = ty - player_y();
    Cell here = player_cell();
    bool horizontal = next.x != here.x || (next.y == here.y && std::abs(dx) >= std::abs(dy));
    int along = horizontal ? dx : dy, across = horizontal ? dy : dx;
    uint8_t buttons = 0;
    bool straighten = std::abs(across) > 3;
    if (straighten) {
        if (horizontal) buttons |= across < 0 ? kUp : kDown;
        else buttons |= across < 0 ? kLeft : kRight;
    }
    if (along) {
        if (horizontal) buttons |= along < 0 ? kLeft : kRight;
        else buttons |= along < 0 ? kUp : kDown;
        if (std::abs(along) >= 4 && !straighten) buttons |= kB;  // run
    }
    return buttons;
}

// The direction of a creature close enough to puff at, or -1.
int Pilot::threat_direction() {
    int px = player_x() + 4, py = player_y() + 8;
    int count = b_.read8("_creature_count");
    for (int i = 0; i < count; ++i) {
        if (b_.read8("_cr_stun", (uint16_t)i)) continue;  // stunned
        int cx = b_.read16("_cr_x", (uint16_t)(i * 2)) + 8, cy = b_.read16("_cr_y", (uint16_t)(i * 2)) + 8;
        int dx = cx - px, dy = cy - py;
        if (std::abs(dx) > 26 || std::abs(dy) > 26) continue;
        if (std::abs(dx) > std::abs(dy)) return dx < 0 ? kFaceLeft : kFaceRight;
        return dy < 0 ? kFaceUp : kFaceDown;
    }
    return -1;
}

uint8_t Pilot::decide(uint64_t frame) {
    // Title: start a new game; the story: skip it.
    if (frame == 100 || frame == 101) return kStart;
    if (!in_game()) {
        if (frame >= 200 && frame % 40 < 2 && !won()) return kStart;  // skips the story
        return 0;
    }
    if (won()) return 0;
    if (frame < unstick_until_) return unstick_buttons_;

    static const uint8_t kDirKey[4] = {kDown, kUp, kLeft, kRight};
    int threat = threat_direction();
    if (threat >= 0 && frame - last_puff_ >= 30) {
        int facing = b_.read8("_player", 4);
        if (facing != threat) return kDirKey[threat];
        last_puff_ = frame;
        return kA;
    }

    Cell target;
    if (!choose_target(&target)) return 0;
    std::vector<Cell> path = path_to(target);
    if (path.empty()) return 0;
    Cell next = path.size() >= 2 ? path[1] : path[0];
    uint8_t buttons = steer(next);

    // Stuck against something for a second: wander a little.
    if (player_x() != last_x_ || player_y() != last_y_) {
        last_x_ = player_x();
        last_y_ = player_y();
        still_since_ = frame;
    } else if (buttons && frame - still_since_ > 60) {
        seed_ = seed_ * 1103515245 + 12345;
        unstick_buttons_ = kDirKey[(seed_ >> 16) & 3];
        unstick_until_ = frame + 12;
        still_since_ = frame;
    }
    return buttons;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mossvale_autopilot OUTPUT.txt [--frames N]\n");
        return 2;
    }
    uint64_t limit = 40000;
    const char* demo_path = nullptr;
    int demo_rounds = 0;
    for (int i = 2; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames")) limit = std::strtoull(argv[i + 1], nullptr, 10);
        if (!std::strcmp(argv[i], "--demo") && i + 2 < argc) {
            demo_path = argv[i + 1];
            demo_rounds = std::atoi(argv[i + 2]);
        }
    }
    std::vector<uint8_t> rounds;  // buttons of each round of the game loop
    CartridgeSymbols symbols;
    if (!symbols.load(mossvale_map_path())) {
        std::fprintf(stderr, "cannot read %s\n", mossvale_map_path());
        return 1;
    }
    CartridgeBench bench(symbols);
    Pilot pilot(bench, symbols);
    int area = -1;
    uint64_t won_at = 0;
    std::string left;  // things left in the area, as last seen
    while (bench.frame() < limit) {
        bench.run_frame([&](uint64_t f) { return pilot.decide(f); });
        if (demo_path && (int)rounds.size() < demo_rounds && bench.read16("_game_loops") == rounds.size() + 1)
            rounds.push_back(bench.read8("_joy_held"));
        int now = bench.read8("_game", 0);
        static int hearts = 3;
        if (getenv("AUTOPILOT_VERBOSE") && bench.read_address(0xFF89) == 1 && bench.read8("_game", 7) != hearts) {
            hearts = bench.read8("_game", 7);
            std::printf("frame %llu: %d hearts\n", (unsigned long long)bench.frame(), hearts);
        }
        static int gems = 0;
        if (getenv("AUTOPILOT_VERBOSE") && bench.read8("_game", 12) != gems) {
            gems = bench.read8("_game", 12);
            std::printf("frame %llu: %d gems\n", (unsigned long long)bench.frame(), gems);
        }
        if (now == area && bench.read_address(0xFF89) == 1) {
            left.clear();
            for (int i = 0; i < bench.read8("_item_count"); ++i)
                if (bench.read8("_item_kind", (uint16_t)i)) {
                    char line[64];
                    std::snprintf(line, sizeof line, "  left in area %d: kind %d at %d,%d\n", area,
                                  bench.read8("_item_kind", (uint16_t)i), bench.read8("_item_cx", (uint16_t)i),
                                  bench.read8("_item_cy", (uint16_t)i));
                    left += line;
                }
        }
        if (now != area && bench.read_address(0xFF89) == 1) {
            if (getenv("AUTOPILOT_VERBOSE")) std::printf("%s", left.c_str());
            area = now;
            std::printf("frame %llu: area %d, gems %d\n", (unsigned long long)bench.frame(), area,
                        bench.read8("_game", 12));
        }
        if (!won_at && pilot.won()) {
            won_at = bench.frame();
            std::printf("frame %llu: the heartstone wakes (time %02d:%02d, fainted %d times)\n", (unsigned long long)won_at,
                        bench.read8("_game", 10), bench.read8("_game", 9), bench.read8("_game", 11));
        }
        if (won_at && bench.frame() >= won_at + 400) break;
    }
    std::ofstream out(argv[1]);
    out << bench.script() << "\n";
    if (demo_path) {
        std::ofstream demo(demo_path);
        demo << "# The buttons of the title screen's demonstration game, per round of the game\n"
                "# loop (written by tests/cartridge/mossvale_autopilot --demo).\n";
        static const char kLetters[] = "RLUDABTS";  // J_* bit order
        for (size_t i = 0; i < rounds.size();) {
            size_t end = i;
            while (end < rounds.size() && rounds[end] == rounds[i]) ++end;
            std::string letters;
            for (int bit = 0; bit < 8; ++bit)
                if (rounds[i] & (1 << bit)) letters += kLetters[bit];
            demo << (letters.empty() ? "-" : letters) << " " << end - i << "\n";
            i = end;
        }
        std::printf("demo: %zu rounds\n", rounds.size());
    }
    std::printf("frames %llu, won %s, script %zu characters\n", (unsigned long long)bench.frame(),
                won_at ? "yes" : "no", bench.script().size());
    return won_at ? 0 : 1;
}
