/*
 * Runs the cartridge program in-process, a frame at a time, and lets tests feed it buttons and
 * read its memory by symbol name. Names become addresses through the linker's map file, which has
 * to be loaded before reads by name can work. Each frame alternates between running the machine
 * and polling the input, and the buttons held are recorded per frame. That record can be written
 * out as a script and played back on another bench. The joypad state passed to the machine is
 * global, so benches in one process share it.
 */
#include "cartridge_bench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "generated/generated.h"
#include "tools/sdcc_map.h"

bool CartridgeSymbols::load(const std::string& map_path) {
    std::ifstream in(map_path);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    for (const auto& [name, address] : sdcc_map::symbols(text.str()))
        if (name[0] == '_') addresses_[name] = address;
    // A readable file without a single underscore name also counts as a failure.
    return !addresses_.empty();
}

uint16_t CartridgeSymbols::operator[](const std::string& name) const {
    auto it = addresses_.find(name);
    if (it == addresses_.end()) {
        std::fprintf(stderr, "cartridge bench: no symbol %s in the map file\n", name.c_str());
        std::abort();
    }
    return (uint16_t)it->second;
}

CartridgeBench::CartridgeBench(const CartridgeSymbols& symbols, bool sound) : symbols_(symbols) {
    // A copy, so switching the sound leaves the program's default configuration as it was.
    GBConfig config = *Mossvale__USA__default_config();
    config.audio_enabled = sound ? 1 : 0;
    ctx_ = gb_context_create(&config);
    Mossvale__USA__init(ctx_);
}

CartridgeBench::~CartridgeBench() { gb_context_destroy(ctx_); }

// The front end's input step: the new buttons, and the joypad interrupt for a
// button newly pressed in a group that P1 selects.
void CartridgeBench::poll(const std::function<uint8_t(uint64_t)>& decide) {
    // A frame may poll several times, but the callback is asked only on the first; later polls
    // reuse its answer, so history_ holds one entry per frame.
    if (decided_frame_ != frame_) {
        if (decide) held_ = decide(frame_);
        decided_frame_ = frame_;
        if (history_.size() <= frame_) history_.resize(frame_ + 1, 0);
        history_[frame_] = held_;
    }
    // Directions are bits 0-3 and buttons bits 4-7, inverted because a pressed key reads as 0:
    // held 0x11 gives 0xFE for both groups.
    uint8_t old_dpad = (uint8_t)~(applied_ & 0x0F), old_buttons = (uint8_t)~(applied_ >> 4);
    uint8_t new_dpad = (uint8_t)~(held_ & 0x0F), new_buttons = (uint8_t)~(held_ >> 4);
    // Only a change from 1 to 0 counts, so holding or releasing a key raises no interrupt.
    bool dpad_pressed = (old_dpad & (uint8_t)~new_dpad & 0x0F) != 0;
    bool buttons_pressed = (old_buttons & (uint8_t)~new_buttons & 0x0F) != 0;
    uint8_t p1 = ctx_->io[GB_IO_P1];
    if ((!(p1 & 0x10) && dpad_pressed) || (!(p1 & 0x20) && buttons_pressed)) {
        ctx_->io[GB_IO_IF] |= GB_INT_JOYPAD;
        ctx_->halted = 0;
    }
    applied_ = held_;
    g_joypad_dpad = new_dpad;
    g_joypad_buttons = new_buttons;
}

void CartridgeBench::run_frame(const std::function<uint8_t(uint64_t)>& decide) {
    gb_reset_frame(ctx_);
    ctx_->stopped = 0;
    while (!ctx_->frame_done) {
        // The machine runs before the poll, so a frame's new buttons reach the program only after
        // this first call returns.
        gb_run_cycles(ctx_, GB_CYCLES_PER_FRAME);
        poll(decide);
    }
    ++frame_;
}

void CartridgeBench::press(uint8_t buttons, int frames) {
    hold(buttons);
    run_frames(frames);
    hold(0);
}

// Entries read F<start>:<letters>:<length>, with frames counted from the bench's first: F100:S:2
// holds Start in frames 100 and 101. Malformed entries are skipped, overlapping ones combine, and
// frame `until` itself is not run.
void CartridgeBench::play(const std::string& script, uint64_t until) {
    struct Entry {
        uint64_t start, length;
        uint8_t buttons;
    };
    std::vector<Entry> entries;
    std::istringstream in(script);
    std::string token;
    while (std::getline(in, token, ',')) {
        size_t a = token.find(':'), b = token.rfind(':');
        if (token.empty() || token[0] != 'F' || a == std::string::npos || b == a) continue;
        Entry e{std::stoull(token.substr(1, a - 1)), std::stoull(token.substr(b + 1)), 0};
        for (char c : token.substr(a + 1, b - a - 1)) {
            static const char kLetters[] = "RLUDABTS";  // J_* bit order
            const char* at = std::strchr(kLetters, c);
            if (at) e.buttons |= (uint8_t)(1 << (at - kLetters));
        }
        entries.push_back(e);
    }
    auto decide = [&](uint64_t f) {
        uint8_t b = 0;
        for (const Entry& e : entries)
            if (f >= e.start && f < e.start + e.length) b |= e.buttons;
        return b;
    };
    while (frame_ < until) run_frame(decide);
}

uint8_t CartridgeBench::read_address(uint16_t address) { return gb_read8(ctx_, address); }

uint8_t CartridgeBench::read8(const std::string& symbol, uint16_t offset) {
    return read_address((uint16_t)(symbols_[symbol] + offset));
}

uint16_t CartridgeBench::read16(const std::string& symbol, uint16_t offset) {
    // Low byte first: 0x34 then 0x12 gives 0x1234.
    return (uint16_t)(read8(symbol, offset) | read8(symbol, (uint16_t)(offset + 1)) << 8);
}

std::string CartridgeBench::script() const {
    static const struct {
        uint8_t bit;
        char letter;
    } kLetters[] = {{kUp, 'U'}, {kDown, 'D'}, {kLeft, 'L'}, {kRight, 'R'},
                    {kA, 'A'},  {kB, 'B'},    {kStart, 'S'}, {kSelect, 'T'}};
    std::string out;
    size_t f = 0;
    while (f < history_.size()) {
        uint8_t b = history_[f];
        size_t end = f + 1;
        while (end < history_.size() && history_[end] == b) ++end;
        // Idle stretches are left out, yet f still moves past them, so start frames stay absolute.
        if (b) {
            std::string letters;
            for (const auto& l : kLetters)
                if (b & l.bit) letters += l.letter;
            char entry[64];
            std::snprintf(entry, sizeof entry, "%sF%zu:%s:%zu", out.empty() ? "" : ",", f, letters.c_str(), end - f);
            out += entry;
        }
        f = end;
    }
    return out;
}

const uint32_t* CartridgeBench::picture() { return gb_get_framebuffer(ctx_); }

namespace {

std::string map_text(GBContext* ctx, uint16_t map, int row, int columns) {
    std::string text;
    for (int c = 0; c < columns; ++c) {
        uint8_t tile = ctx->vram[map - 0x8000 + row * 32 + c];
        // Tiles 0x80-0xBA map to ASCII 0x20-0x5A, so 0xA1 becomes 'A'; others show as '.', as does
        // tile 0x8E.
        text += (tile >= 0x80 && tile <= 0xBA) ? (char)(tile - 0x60) : '.';
    }
    return text;
}

}  // namespace

std::string CartridgeBench::bg_text(int row, int columns) { return map_text(ctx_, 0x9800, row, columns); }

std::string CartridgeBench::window_text(int row, int columns) { return map_text(ctx_, 0x9C00, row, columns); }

const char* mossvale_map_path() { return MOSSVALE_MAP_FILE; }
