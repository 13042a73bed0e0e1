// The machine that a test ROM runs on, set up as the hardware's start-up sets
// it. Shared by the test-ROM suite and the identity guard, so that both run a
// ROM on the same machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gb.h"

// On the CGB a cartridge whose header (byte 0x143 bit 7) does not claim CGB
// support runs in compatibility mode.
enum class RomModel { Dmg, Cgb };

// Sets the model of `config` (cleared beforehand) for the image and returns
// what the ROM runs on: "DMG", "CGB" or "CGB compat".
inline const char* rom_set_model(GBConfig& config, const uint8_t* image, size_t size, RomModel model) {
    if (model != RomModel::Cgb) return "DMG";
    const bool cgb_cartridge = size > 0x143 && (image[0x143] & 0x80) != 0;
    config.model = 1;
    config.cgb_compatibility_mode = cgb_cartridge ? 0 : 1;
    return cgb_cartridge ? "CGB" : "CGB compat";
}
