// Runs a cartridge image on the machine the way the program's headless and
// benchmark loops run it and digests everything it produced: the pictures,
// the sound samples, the serial bytes, the state JSON and the savestate at
// the end. Two builds whose digests agree behave the same, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "roms/rom_model.h"

enum class IdentityMode {
    Headless,   // sound on, frames in slices of one frame's cycles, ARGB output
    Benchmark,  // as --benchmark: the benchmark clock paths, no sound, no ARGB output
};

struct IdentityDigest {
    std::string artifact;  // "frames", "argb@N", "audio", "serial", "state.json", "savestate"
    std::string sha256;    // lower-case hexadecimal
};

// Runs `frames` frames of the image from reset (fewer when the LCD stays off
// for long) on `model`, set up as the test-ROM suite sets it up, and returns
// the digests in a fixed order. `scratch` is a folder for the state files.
std::vector<IdentityDigest> identity_run(const std::vector<uint8_t>& image, IdentityMode mode, uint32_t frames,
                                         const std::string& scratch, RomModel model = RomModel::Dmg);

const char* identity_mode_name(IdentityMode mode);
