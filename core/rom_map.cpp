// The ROM bank and image offset behind a CPU address, for the other areas
// (dispatch, interpreter, traces, differential tester). A file of its own so
// that a unit which only names locations does not pull in the whole bus.
#include "core/core_internal.h"

uint16_t gb_resolve_rom_bank(GBContext* ctx, uint16_t addr) { return gb_rom_bank_at(ctx, addr); }

bool gb_resolve_rom_offset(GBContext* ctx, uint16_t addr, uint64_t* offset) {
    return gb_rom_offset_at(ctx, addr, offset);
}
