// Compatibility palettes: the colours a CGB gives a DMG cartridge, chosen by
// the CGB boot ROM from the cartridge header (licensee and title checksum).
//
// The tables are made at build time from compat_palettes.txt (the boot ROM's
// published tables, one line per title-checksum entry with the first colours
// of its three palettes, then the colours) by tools/compat_palette_tables.
#include <cstring>

#include "core/gb.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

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
