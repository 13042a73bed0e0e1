// A bench for the cartridge program Mossvale in-process: one machine with the
// linked image, run frame by frame exactly as the program's frame loop runs it
// (slices of one frame's cycles, an input step after each, frames counted as
// they are presented), with the joypad driven from here, and the program's
// variables read by name from the linker's map file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/gb.h"

// Joypad bits as the cartridge program keeps them (J_* in mossvale.h).
enum : uint8_t {
    kRight = 0x01, kLeft = 0x02, kUp = 0x04, kDown = 0x08,
    kA = 0x10, kB = 0x20, kSelect = 0x40, kStart = 0x80,
};

// Addresses of the program's global symbols, from the map file.
class CartridgeSymbols {
public:
    bool load(const std::string& map_path);
    bool has(const std::string& name) const { return addresses_.count(name) != 0; }
    // Address of a global ("_player"); aborts the test program when unknown.
    uint16_t operator[](const std::string& name) const;

private:
    std::map<std::string, uint32_t> addresses_;
};

class CartridgeBench {
public:
    // A machine with the linked image after the start-up routine. Sound is
    // off unless asked for (it does not change what the program does).
    explicit CartridgeBench(const CartridgeSymbols& symbols, bool sound = false);
    ~CartridgeBench();
    CartridgeBench(const CartridgeBench&) = delete;
    CartridgeBench& operator=(const CartridgeBench&) = delete;

    GBContext* ctx() { return ctx_; }
    // Frames presented so far (the number an input script's "F" counts).
    uint64_t frame() const { return frame_; }

    // The buttons held from the next input step on (J_* bits).
    void hold(uint8_t buttons) { held_ = buttons; }
    // Runs one frame. `decide`, when given, chooses the buttons at the input
    // steps of this frame (it is asked once per frame, with the frame number).
    void run_frame(const std::function<uint8_t(uint64_t)>& decide = {});
    void run_frames(int n) {
        for (int i = 0; i < n; ++i) run_frame();
    }
    // Holds `buttons` for `frames` frames, then lets go.
    void press(uint8_t buttons, int frames = 2);
    // Runs frames with the buttons of a frame-anchored input script
    // ("F120:S:2,..."), as the program's --input would press them, until the
    // frame count reaches `until`.
    void play(const std::string& script, uint64_t until);

    // Program variables.
    uint8_t read8(const std::string& symbol, uint16_t offset = 0);
    uint16_t read16(const std::string& symbol, uint16_t offset = 0);
    uint8_t read_address(uint16_t address);

    // The buttons each frame of this run held, as an input script ("F120:S:2,...").
    std::string script() const;

    // The 160 x 144 picture of the last completed frame.
    const uint32_t* picture();
    // Text of background map row `row` (the font's tiles 0x80-0xBA as ASCII,
    // anything else as '.'): what a screen shows in text.
    std::string bg_text(int row, int columns = 20);
    std::string window_text(int row, int columns = 20);

private:
    void poll(const std::function<uint8_t(uint64_t)>& decide);

    const CartridgeSymbols& symbols_;
    GBContext* ctx_ = nullptr;
    uint64_t frame_ = 0;
    uint8_t held_ = 0;
    uint8_t applied_ = 0;         // buttons of the last input step
    uint64_t decided_frame_ = ~0ull;
    std::vector<uint8_t> history_;  // buttons per frame number
};

// The map file of the linked image (set by the build).
const char* mossvale_map_path();
