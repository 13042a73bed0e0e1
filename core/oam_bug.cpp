// DMG OAM corruption: CPU activity on FE00-FEFF while the picture unit scans
// OAM damages the row the scan is reading. OAM is seen as 20 rows of 8 bytes,
// each row four little-endian words; the accessed row follows the scan
// position.
#include <cstdio>
#include <cstring>

#include "core/gb.h"
#include "ppu/ppu.h"

namespace {

// Rows are handled as byte offsets into OAM, so the neighbours of row r lie at r - 8, r - 16 and r
// - 32.
constexpr size_t ROW_SIZE = 8;

inline uint16_t word_at(const uint8_t* oam, size_t offset) {
    return (uint16_t)(oam[offset] | oam[offset + 1] << 8);
}

inline void set_word(uint8_t* oam, size_t offset, uint16_t value) {
    oam[offset] = (uint8_t)(value & 0xFF);
    oam[offset + 1] = (uint8_t)(value >> 8);
}

inline void copy_row(uint8_t* oam, size_t to, size_t from) { std::memmove(oam + to, oam + from, ROW_SIZE); }

void trace_access(GBContext* ctx, const char* access, uint16_t addr, bool found, size_t row) {
    const GBPpu* ppu = ctx->ppu;
    std::fprintf(stderr,
                 "[OAM-BUG] access=%s addr=%04X model=%u ly=%u mode=%u visible=%u startup=%u dot=%u row=%s%zu "
                 "cycles=%u pc=%04X\n",
                 access, addr, ctx->config.model, ppu ? ppu->ly : 0u, ppu ? ppu->mode : 0u,
                 ppu ? ppu->visible_mode : 0u, ppu ? ppu->lcd_startup_phase : 0u, ppu ? ppu->mode_cycles : 0u,
                 found ? "" : "none/", found ? row : (size_t)0, ctx->cycles, ctx->pc);
}

// Common entry of both triggers: the accessed row, or false when the access
// does nothing.
bool corrupted_row(GBContext* ctx, const char* access, uint16_t addr, size_t* row) {
    // The address gates the effect by its page alone; the damaged row comes from the scan
    // position. This exit leaves *row unset, so callers must test the result first.
    if ((addr >> 8) != 0xFE) return false;
    *row = 0;
    const bool found = lumo_dmg_accessed_oam_row(ctx, row);
    if (lumo_trace_enabled) trace_access(ctx, access, addr, found, *row);
    return found;
}

}  // namespace

// Yields a byte offset from 8 to 0x98, never 0, so both triggers can reach back to r - 8 without a
// check.
bool lumo_dmg_accessed_oam_row(GBContext* ctx, size_t* row) {
    if (ctx->config.model == 1) return false;
    // Must come before the reads below, because the counters may lag while the clock is quiet.
    gb_clock_settle(ctx);  // the picture unit's position within its mode
    const GBPpu* ppu = ctx->ppu;
    if (!ppu || !(ppu->lcdc & 0x80) || ppu->ly >= 144) return false;
    uint32_t x;
    if (ppu->mode == 2) {
        if (ppu->mode_cycles > 75) return false;
        // The scan moves on one row every 4 dots: mode_cycles 3 gives x = 6 and row 8, 4 gives x =
        // 8 and row 0x10, 75 gives x = 150 and row 0x98.
        x = 2 * ppu->mode_cycles;
    } else if (ppu->mode == 0 && ppu->lcd_startup_phase == 1) {
        if (ppu->mode_cycles < 6 || ppu->mode_cycles > 81) return false;
        // The same positions 6 dots later: 6 gives x = 0 and 81 gives x = 150.
        x = 2 * ppu->mode_cycles - 12;
    } else {
        return false;
    }
    if (x > 151) return false;
    *row = (x & 0xF8) + 8;
    return true;
}

void lumo_trigger_oam_bug_write(GBContext* ctx, uint16_t addr) {
    size_t r;
    if (!corrupted_row(ctx, "write", addr, &r)) return;
    uint8_t* oam = ctx->oam;
    const uint16_t a = word_at(oam, r);
    const uint16_t b = word_at(oam, r - 8);
    const uint16_t c = word_at(oam, r - 4);
    // Each bit takes the value that at least two of a, b and c share: 0xC, 0xA and 0x6 give 0xE.
    set_word(oam, r, (uint16_t)(((a ^ c) & (b ^ c)) ^ c));
    // The remaining three words are taken from the preceding row as they are.
    std::memmove(oam + r + 2, oam + r - 6, 6);
}

void lumo_trigger_oam_bug_read(GBContext* ctx, uint16_t addr) {
    size_t r;
    if (!corrupted_row(ctx, "read", addr, &r)) return;
    uint8_t* oam = ctx->oam;
    const uint16_t a = word_at(oam, r);
    const uint16_t b = word_at(oam, r - 8);
    const uint16_t c = word_at(oam, r - 4);
    // The zeros only keep the reads inside OAM: formulas with d start at r = 0x10, those with e at
    // 0x20.
    const uint16_t d = r >= 16 ? word_at(oam, r - 16) : 0;
    const uint16_t e = r >= 32 ? word_at(oam, r - 32) : 0;

    switch (r & 0x18) {
    case 0x08:
    case 0x18:
        // Stored before the copy, so that both rows end up with the new word.
        set_word(oam, r - 8, (uint16_t)(b | (a & c)));
        copy_row(oam, r, r - 8);
        return;
    case 0x10:
        set_word(oam, r - 8, (uint16_t)((a & c & d) | (b & (a | c | d))));
        copy_row(oam, r - 16, r - 8);
        copy_row(oam, r, r - 8);
        return;
    default:
        break;
    }

    // Rows 0x20, 0x40, 0x60 and 0x80.
    uint16_t v;
    switch (r) {
    case 0x20: v = (uint16_t)((a & c & d & e) | (b & (a | c | d | e))); break;
    case 0x40: {
        // For r = 0x40 these are the second words of the rows at r - 16 and r - 8.
        const uint16_t f = word_at(oam, 0x30 + 2);
        const uint16_t g = word_at(oam, 0x38 + 2);
        v = (uint16_t)((c & d & e) | (b & (a | c | d | e | (f & (uint16_t)~g))));
        break;
    }
    case 0x60: v = (uint16_t)((c & d & e) | (b & (a | c | d | e))); break;
    default: v = (uint16_t)(b | (a & c & d & e)); break;  // 0x80
    }
    // Every input was read above, so the copies can overwrite its row; r - 24 is left alone.
    set_word(oam, r - 8, v);
    copy_row(oam, r - 16, r - 8);
    copy_row(oam, r - 32, r - 8);
    copy_row(oam, r, r - 8);
    if (r == 0x80) copy_row(oam, 0, 0x80);
}
