// Compatibility palettes: the colours a CGB gives a DMG cartridge, chosen by
// the CGB boot ROM from the cartridge header (licensee and title checksum).
//
// Only the default combination (0) is checked against reference pictures
// taken on the hardware. The per-title choices of the published table are
// not filled in yet: every title gets combination 0 until they are, so the
// other colour words below are not used.
#include <cstring>

#include "core/gb.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

// Title checksums. Entries 65-78 are ambiguous and are told apart by the
// fourth title letter; entries 79-93 repeat them for the next letters.
const uint8_t compat_title_checksums[94] = {
    0x00, 0x88, 0x16, 0x36, 0xD1, 0xDB, 0xF2, 0x3C, 0x8C, 0x92, 0x3D, 0x5C, 0x58, 0xC9, 0x3E, 0x70,
    0x1D, 0x59, 0x69, 0x19, 0x35, 0xA8, 0x14, 0xAA, 0x75, 0x95, 0x99, 0x34, 0x6F, 0x15, 0xFF, 0x97,
    0x4B, 0x90, 0x17, 0x10, 0x39, 0xF7, 0xF6, 0xA2, 0x49, 0x4E, 0x43, 0x68, 0xE0, 0x8B, 0xF0, 0xCE,
    0x0C, 0x29, 0xE8, 0xB7, 0x86, 0x9A, 0x52, 0x01, 0x9D, 0x71, 0x9C, 0xBD, 0x5D, 0x6D, 0x67, 0x3F,
    0x6B,
    // 65-78
    0xB3, 0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4,
    // 79-92: second letter choice of 65-78
    0xB3, 0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4,
    // 93: third letter choice of 65
    0xB3,
};

// Fourth title letter required by checksum entries 65-93, in that order.
const char compat_dup_fourth_letters[29] = {'B', 'E', 'F', 'A', 'A', 'R', 'B', 'E', 'K', 'E',
                                            'K', ' ', 'R', '-', 'U', 'R', 'A', 'R', ' ', 'I',
                                            'N', 'A', 'I', 'L', 'I', 'C', 'E', ' ', 'R'};

// Combination number (bits 0-6) of each checksum entry; all 0 until the
// published per-title choices are filled in.
const uint8_t compat_palette_per_checksum[94] = {};

// For combination n: first-colour indexes of OBJ 0, OBJ 1 and BG at 3n.
const uint8_t compat_palette_combo_offsets[176] = {
    0x10, 0x10, 0x74,
};

// Palette colours, RGB555; a palette is four consecutive colours.
const uint16_t compat_palette_words[128] = {
    0x7FFF, 0x32BF, 0x00D0, 0x0000, 0x639F, 0x4279, 0x15B0, 0x04CB,
    0x7FFF, 0x6E31, 0x454A, 0x0000, 0x7FFF, 0x1BEF, 0x0200, 0x0000,
    0x7FFF, 0x421F, 0x1CF2, 0x0000, 0x7FFF, 0x5294, 0x294A, 0x0000,
    0x7FFF, 0x03FF, 0x012F, 0x0000, 0x7FFF, 0x03EF, 0x01D6, 0x0000,
    0x7FFF, 0x42B5, 0x3DC8, 0x0000, 0x7E74, 0x03FF, 0x0180, 0x0000,
    0x67FF, 0x77AC, 0x1A13, 0x2D6B, 0x7ED6, 0x4BFF, 0x2175, 0x0000,
    0x53FF, 0x4A5F, 0x7E52, 0x0000, 0x4FFF, 0x7ED2, 0x3A4C, 0x1CE0,
    0x03ED, 0x7FFF, 0x255F, 0x0000, 0x036A, 0x021F, 0x03FF, 0x7FFF,
    0x7FFF, 0x01DF, 0x0112, 0x0000, 0x231F, 0x035F, 0x00F2, 0x0009,
    0x7FFF, 0x03EA, 0x011F, 0x0000, 0x299F, 0x001A, 0x000C, 0x0000,
    0x7FFF, 0x027F, 0x001F, 0x0000, 0x7FFF, 0x03E0, 0x0206, 0x0120,
    0x7FFF, 0x7EEB, 0x001F, 0x7C00, 0x7FFF, 0x3FFF, 0x7E00, 0x001F,
    0x7FFF, 0x03FF, 0x001F, 0x0000, 0x03FF, 0x001F, 0x000C, 0x0000,
    0x7FFF, 0x033F, 0x0193, 0x0000, 0x0000, 0x4200, 0x037F, 0x7FFF,
    0x7FFF, 0x7E8C, 0x7C00, 0x0000, 0x7FFF, 0x1BEF, 0x6180, 0x0000,
};

namespace {

constexpr int COMBINATIONS = 176 / 3;
constexpr int FIRST_AMBIGUOUS_ENTRY = 65;

bool licensee_is_nintendo(const uint8_t* rom) {
    if (rom[0x14B] == 0x01) return true;
    return rom[0x14B] == 0x33 && rom[0x144] == '0' && rom[0x145] == '1';
}

void load_palette(uint8_t* ram, unsigned palette, unsigned first_color) {
    for (unsigned c = 0; c < 4; c++) {
        const uint16_t word = compat_palette_words[(first_color + c) & 127];
        ram[palette * 8 + c * 2] = (uint8_t)(word & 0xFF);
        ram[palette * 8 + c * 2 + 1] = (uint8_t)(word >> 8);
    }
}

}  // namespace

int ppu_compat_title_entry(const GBContext* ctx) {
    if (!ctx || !ctx->rom || ctx->rom_length < 0x14C) return -1;
    const uint8_t* rom = ctx->rom;
    if (!licensee_is_nintendo(rom)) return -1;
    uint8_t sum = 0;
    for (int i = 0x134; i <= 0x143; i++) sum = (uint8_t)(sum + rom[i]);
    for (int i = 0; i < 94; i++) {
        if (compat_title_checksums[i] != sum) continue;
        if (i >= FIRST_AMBIGUOUS_ENTRY && (uint8_t)compat_dup_fourth_letters[i - FIRST_AMBIGUOUS_ENTRY] != rom[0x137])
            continue;
        return i;
    }
    return -1;
}

uint8_t ppu_compat_palette_combination(const GBContext* ctx) {
    const int entry = ppu_compat_title_entry(ctx);
    if (entry < 0) return 0;
    const uint8_t combination = compat_palette_per_checksum[entry] & 0x7F;
    return combination < COMBINATIONS ? combination : 0;
}

void ppu_load_compat_palettes(GBPpu* ppu, uint8_t combination) {
    std::memset(ppu->bg_palette_ram, 0, sizeof(ppu->bg_palette_ram));
    std::memset(ppu->obj_palette_ram, 0, sizeof(ppu->obj_palette_ram));
    const unsigned n = combination < COMBINATIONS ? combination : 0;
    load_palette(ppu->obj_palette_ram, 0, compat_palette_combo_offsets[3 * n]);
    load_palette(ppu->obj_palette_ram, 1, compat_palette_combo_offsets[3 * n + 1]);
    load_palette(ppu->bg_palette_ram, 0, compat_palette_combo_offsets[3 * n + 2]);
}
