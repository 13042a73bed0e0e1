// The serial port. No partner is ever connected: a transfer on the internal
// clock shifts out SB and shifts in ones; one on the external clock never
// starts (the FF02 write decides that).
#include "core/gb.h"

void gb_serial_tick(GBContext* ctx, uint32_t cycles) {
    if (ctx->serial_cycles_remaining > cycles) {
        ctx->serial_cycles_remaining -= cycles;
        return;
    }
    const uint8_t sent = ctx->io[GB_IO_SB];
    ctx->serial_active = 0;
    ctx->serial_cycles_remaining = 0;
    ctx->io[GB_IO_SC] &= 0x7F;
    ctx->io[GB_IO_SB] = 0xFF;
    ctx->io[GB_IO_IF] |= GB_INT_SERIAL;
    if (ctx->callbacks.serial_byte) ctx->callbacks.serial_byte(ctx, sent);
}
