// Data mods: patches over ROM bytes. Until the data-mod loader lands no mod
// can be active, so every read is the plain image byte.
#include "diagnostics/diagnostics.h"

uint8_t lumo_data_mod_read_rom_slow(GBContext* ctx, uint64_t offset, bool) {
    if (!ctx || !ctx->rom || offset >= ctx->rom_length) return 0xFF;
    return ctx->rom[offset];
}

void lumo_data_mod_unload(GBContext* ctx) {
    if (ctx) ctx->data_mod = nullptr;
}
