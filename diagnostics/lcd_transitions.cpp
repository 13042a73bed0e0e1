// LCD on/off accounting: the picture unit reports every switch of LCDC bit 7
// here; the context keeps statistics about the stretches with the LCD off and,
// when asked for, an "[LCD]" line describes each transition.
#include <cstdio>

#include "diagnostics/diagnostics.h"

uint8_t lumo_log_lcd_transitions = 0;

namespace {

const char* lcd_mode_name(uint8_t mode) {
    switch (mode) {
    case 0: return "HBLANK";
    case 1: return "VBLANK";
    case 2: return "OAM";
    case 3: return "DRAW";
    default: return "UNKNOWN";
    }
}

}  // namespace

void lumo_note_lcd_transition(GBContext* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t line, uint8_t mode) {
    if (!ctx) return;
    ctx->lcd_transitions += 1;
    ctx->total_lcd_transitions += 1;

    if (!on) {
        // A second off transition restarts the stretch.
        ctx->lcd_off = 1;
        ctx->lcd_off_start_cycles = ctx->cycles;
        ctx->lcd_off_start_frame_cycles = ctx->frame_cycles;
        if (lumo_log_lcd_transitions == 1)
            std::fprintf(stderr, "[LCD] OFF cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X transition=%llu\n",
                         ctx->cycles, ctx->frame_cycles, line, lcd_mode_name(mode), old_lcdc, new_lcdc,
                         (unsigned long long)ctx->total_lcd_transitions);
        return;
    }

    uint32_t span = 0, span_frame = 0;
    if (ctx->lcd_off) {
        span = ctx->cycles - ctx->lcd_off_start_cycles;
        span_frame = ctx->frame_cycles - ctx->lcd_off_start_frame_cycles;
        ctx->lcd_off = 0;
        ctx->last_lcd_off_span = span;
        ctx->lcd_spans += 1;
        ctx->lcd_span_index += 1;
    }
    if (lumo_log_lcd_transitions == 1)
        std::fprintf(stderr,
                     "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=%u "
                     "span_frame_cycles=%u frame_lcd_off_cycles=%u span_index=%llu\n",
                     ctx->cycles, ctx->frame_cycles, line, lcd_mode_name(mode), old_lcdc, new_lcdc, span,
                     span_frame, ctx->frame_lcd_off_cycles, (unsigned long long)ctx->lcd_span_index);
}
