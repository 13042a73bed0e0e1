// Interrupt dispatch, HALT and the HALT bug, STOP and the CGB speed switch,
// and the frame bookkeeping.
#include "core/core_internal.h"
#include "diagnostics/diagnostics.h"
#include "ppu/ppu.h"

namespace {

struct InterruptSource {
    const char* name;
    uint16_t vector;
};
constexpr InterruptSource k_interrupts[5] = {
    {"VBLANK", 0x40}, {"STAT", 0x48}, {"TIMER", 0x50}, {"SERIAL", 0x58}, {"JOYPAD", 0x60},
};

}  // namespace

void gb_handle_interrupts(GBContext* ctx) {
    if (!ctx->ime || !gb_interrupt_pending(ctx)) return;
    const uint8_t if_before = ctx->io[GB_IO_IF];
    const uint8_t ie_before = ctx->io[GB_IO_IE];

    ctx->ime = 0;
    gb_clock_changed(ctx);
    ctx->halted = 0;
    ctx->stop_mode_active = 0;
    const uint16_t pc = ctx->pc;

    gb_tick(ctx, 11);
    ctx->sp--;
    lumo_write8_impl(ctx, ctx->sp, (uint8_t)(pc >> 8), true);
    gb_tick(ctx, 1);
    // The high byte may have landed in IE.
    const uint8_t ie = ctx->io[GB_IO_IE];
    gb_tick(ctx, 3);
    ctx->sp--;
    uint8_t flags = ctx->io[GB_IO_IF];
    lumo_write8_impl(ctx, ctx->sp, (uint8_t)(pc & 0xFF), true);
    if (ctx->sp != 0xFF0F) flags = ctx->io[GB_IO_IF];
    gb_tick(ctx, 1);

    gb_clock_settle(ctx);  // the service trace reads the frame's cycles
    const uint8_t selected = ie & flags & 0x1F;
    const uint16_t pushed_sp = (uint16_t)(ctx->sp + 2);
    if (selected) {
        unsigned index = 0;
        while (!(selected & (1u << index))) ++index;
        const uint8_t mask = (uint8_t)(1u << index);
        lumo_log_interrupt_service(ctx, k_interrupts[index].name, k_interrupts[index].vector, if_before, ie_before,
                                   mask, pc, pushed_sp);
        ctx->io[GB_IO_IF] &= (uint8_t)~mask;
        gb_tick(ctx, 3);
        ctx->pc = k_interrupts[index].vector;
    } else {
        // The push changed IE or IF: the dispatch is cancelled and lands at 0000.
        lumo_log_interrupt_service(ctx, "CANCELLED", 0, if_before, ie_before, 0, pc, pushed_sp);
        gb_tick(ctx, 3);
        ctx->pc = 0x0000;
    }
    gb_tick(ctx, 1);
    ctx->stopped = 1;
}

void lumo_execute_halt(GBContext* ctx, uint16_t next_pc, uint32_t cycles) {
    ctx->pc = next_pc;
    if (ctx->ime) {
        ctx->halt_bug = 0;
        ctx->halted = 1;
    } else {
        // The HALT logic sees the interrupt lines themselves, not the bus: a
        // running OAM DMA, which blocks FF0F and FFFF for the CPU on the DMG,
        // must not turn every HALT into the HALT bug.
        if (gb_interrupt_pending(ctx)) {
            ctx->halted = 0;
            ctx->halt_bug = 1;
        } else {
            ctx->halt_bug = 0;
            ctx->halted = 1;
        }
    }
    gb_tick(ctx, cycles);
}

void gb_stop(GBContext* ctx) {
    if (gb_is_cgb_mode(ctx) && (ctx->io[GB_IO_KEY1] & 1)) {
        lumo_audio_sync(ctx);
        ctx->io[GB_IO_KEY1] &= (uint8_t)~1u;
        ctx->cgb_double_speed = ctx->cgb_double_speed ? 0 : 1;
        gb_clock_changed(ctx);
    } else {
        ctx->stop_mode_active = 1;
    }
    ctx->stopped = 1;
}

bool gb_stop_should_resume(GBContext* ctx) {
    if (!ctx->stop_mode_active) return false;
    if (gb_interrupt_pending(ctx)) return true;
    return (lumo_read8_impl(ctx, 0xFF00, true) & 0x0F) != 0x0F;
}

void gb_reset_frame(GBContext* ctx) {
    gb_clock_settle(ctx);
    if (ctx->frame_done || ctx->frame_cycles != 0) ctx->completed_frames++;
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    ctx->frame_fallbacks = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->lcd_transitions = 0;
    ctx->lcd_spans = 0;
    ctx->first_fallback_bank = 0;
    ctx->first_fallback_pc = 0;
    ctx->last_fallback_bank = 0;
    ctx->last_fallback_pc = 0;
    ctx->frame_interpreter_instructions = 0;
    ctx->frame_interpreter_cycles = 0;
    if (ctx->ppu) ppu_clear_frame_ready(ctx->ppu);
}
