// The picture unit's state machine: reset, registers, the STAT interrupt
// line, line and mode timing with the separate visible and interrupt-source
// modes, LCD switch-off and switch-on, and the timing of the pixel transfer
// (fetch delay, window-start stall, object-fetch penalties). What each pixel
// shows lives in ppu_render.cpp.
//
// The unit runs lazily: the clock and the bus hand it the dots that passed
// since the last catch-up. Every mode branch jumps straight to its next
// event, so the state after an interval does not depend on how the interval
// was split into calls.
#include "ppu/ppu.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/gb.h"
#include "diagnostics/diagnostics.h"
#include "ppu/ppu_internal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "GBPpu is stored little-endian byte for byte");

uint8_t lumo_rgb_framebuffer_enabled = 1;
uint8_t lumo_ppu_line_renderer_enabled = 1;
uint8_t lumo_ppu_shuffled_rows_enabled = 1;
uint8_t lumo_ppu_quiet_gaps_enabled = 1;
uint8_t lumo_ppu_wide_rows_enabled = 1;

namespace {

constexpr uint32_t DOTS_PER_LINE = 456;
constexpr uint32_t OAM_SCAN_DOTS = 80;
constexpr uint32_t STARTUP_LINE_DRAW_DOT = 79;

inline bool tracing(const GBContext* ctx) { return ctx->ppu_trace_file != nullptr; }

// Plain STAT rewrite: mode bits from the visible mode, coincidence from LY.
inline void stat_rewrite(GBPpu* ppu, GBContext* ctx) {
    const uint8_t ly = ppu->ly;
    const uint8_t stat = (uint8_t)((ppu->stat & 0xF8) | (ppu->visible_mode & 3) | (ly == ppu->lyc ? 0x04 : 0));
    ppu->stat = stat;
    uint8_t* const io = ctx->io;
    io[GB_IO_STAT] = stat;
    io[GB_IO_LY] = ly;
}

// The STAT interrupt sources that are on: H-blank, V-blank, OAM scan and
// the LY=LYC coincidence, bits 0-3.
inline uint8_t stat_sources(const GBPpu* ppu) {
    const unsigned mode = ppu->irq_mode;
    const unsigned mode_source = mode < 3 ? 1u << mode : 0;
    return (uint8_t)(mode_source | (ppu->vblank_oam_source ? 0x04 : 0) | (ppu->stat & 0x04) << 1);
}

// STAT line evaluation: the sources of the interrupt that are on, those of
// them that STAT enables, and a request on the rise of the line. The traced
// form logs every evaluation and request.
[[gnu::noinline, gnu::cold]] void check_stat_interrupt_traced(GBPpu* ppu, GBContext* ctx, const char* reason) {
    const uint8_t sources = stat_sources(ppu);
    const uint8_t enables = (uint8_t)((ppu->stat >> 3) & 0x0F);
    const uint8_t active = sources & enables;
    lumo_log_stat_irq_check(ctx, reason, ppu->ly, (uint8_t)ppu->mode, ppu->stat, sources, enables, active,
                            ppu->stat_irq_state, active != 0);
    if (active && !ppu->stat_irq_state) {
        const uint8_t before = ctx->io[GB_IO_IF];
        ctx->io[GB_IO_IF] |= GB_INT_STAT;
        lumo_log_stat_irq_request(ctx, reason, ppu->ly, (uint8_t)ppu->mode, ppu->stat, active, before,
                                  ctx->io[GB_IO_IF]);
    }
    ppu->stat_irq_state = active != 0;
}

}  // namespace

void check_stat_interrupt(GBPpu* ppu, GBContext* ctx, const char* reason) {
    if (tracing(ctx)) {
        check_stat_interrupt_traced(ppu, ctx, reason);
        return;
    }
    const uint8_t active = stat_sources(ppu) & (uint8_t)((ppu->stat >> 3) & 0x0F);
    if (active && !ppu->stat_irq_state) ctx->io[GB_IO_IF] |= GB_INT_STAT;
    ppu->stat_irq_state = active != 0;
}

namespace {

void frame_end(GBPpu* ppu, GBContext* ctx) {
    if (!ppu->frame_ready) {
        if (lumo_rgb_framebuffer_enabled) ppu_convert_frame(ppu);
        ppu->frame_ready = 1;
        ctx->frame_done = 1;
    }
    ctx->io[GB_IO_IF] |= GB_INT_VBLANK;
}

[[gnu::always_inline]] inline void end_pixel_transfer(GBPpu* ppu, GBContext* ctx) {
    ppu->mode3_dots = (uint16_t)ppu->mode_cycles;
    if (ppu->lcd_startup_phase == 2) {
        ppu->hblank_dots = (uint16_t)(ppu->mode3_dots >= 373 ? 0 : 373 - ppu->mode3_dots);
        ppu->lcd_startup_phase = 3;
    } else {
        ppu->hblank_dots = (uint16_t)(ppu->mode3_dots >= 376 ? 0 : 376 - ppu->mode3_dots);
    }
    if (ppu->window_drawn) ppu->window_line++;
    if (tracing(ctx)) {
        if (ppu->ly == 0) lumo_log_oam_snapshot(ctx, "scanline-0");
        lumo_log_ppu_scanline(ctx, ppu->ly, (uint8_t)ppu->mode, ppu->lcdc, ppu->stat, ppu->scx, ppu->scy, ppu->wx,
                              ppu->wy, ppu->bgp, ppu->obp0, ppu->obp1, ppu->window_line, ppu->window_triggered);
    }
    ppu->mode = 0;
    // Without objects STAT keeps showing mode 3 for one more dot.
    if (ppu->sprites != 0) ppu->visible_mode = 0;
    ppu->irq_mode = 0;
    ppu->mode_cycles = 0;
    stat_rewrite(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "draw->hblank");
    lumo_hdma_hblank(ctx);
}

// Window-start test of the pixel transfer: the column at which the window
// would start on this line, or -1 when it cannot start.
inline int window_start_column(const GBPpu* ppu, bool cgb_mode) {
    if (ppu->window_active || !ppu->window_wy_matched || !(ppu->lcdc & 0x20)) return -1;
    if (!cgb_mode && !(ppu->lcdc & 0x01)) return -1;
    if (ppu->wx > 166) return -1;
    return std::max<int>(ppu->wx, 7) - 7;
}

// Column inside the window of its first pixel, and the stall that its start
// costs after the dot that starts it.
inline uint8_t window_first_x(const GBPpu* ppu) { return (uint8_t)(ppu->wx < 7 ? 7 - ppu->wx : 0); }
inline uint8_t window_start_stall(const GBPpu* ppu) { return (ppu->wx == 0 && (ppu->scx & 7)) ? 4 : 5; }

// Column at which selected object i is fetched, or -1 when it never is.
inline int object_fetch_column(const GBPpu* ppu, int i) {
    const int x = ppu->sprite_x[i];
    return x > 167 ? -1 : std::max(x - 8, 0);
}

// The fetch of selected object i with the window state given: marks it
// fetched and the tile column that paid the first-object penalty, and
// returns the penalty in dots.
inline uint32_t fetch_object(const GBPpu* ppu, bool cgb_mode, int i, bool window_active, uint8_t window_x,
                             uint16_t* fetched, uint64_t* penalty_tiles) {
    *fetched = (uint16_t)(*fetched | 1u << i);
    if (!cgb_mode && !(ppu->lcdc & 0x02)) return 0;
    uint32_t penalty = 6;
    const uint32_t pos = window_active ? window_x : (uint8_t)(ppu->sprite_x[i] - 8 + ppu->scx);
    const uint64_t tile_bit = 1ull << (pos / 8 + (window_active ? 32 : 0));
    if (!(*penalty_tiles & tile_bit)) {
        *penalty_tiles |= tile_bit;
        if (pos % 8 <= 4) penalty += 5 - pos % 8;
    }
    return penalty;
}

// Object fetches at `column` with the window state given, in scan order;
// returns their penalty in dots.
uint32_t fetch_objects(const GBPpu* ppu, bool cgb_mode, unsigned column, bool window_active, uint8_t window_x,
                       uint16_t* fetched, uint64_t* penalty_tiles) {
    uint32_t penalty = 0;
    const int count = std::min<int>(ppu->sprites, 10);
    for (int i = 0; i < count; i++) {
        if (*fetched & (1u << i)) continue;
        if (object_fetch_column(ppu, i) != (int)column) continue;
        penalty += fetch_object(ppu, cgb_mode, i, window_active, window_x, fetched, penalty_tiles);
    }
    return penalty;
}

// One dot of the pixel transfer.
void transfer_dot(GBPpu* ppu, GBContext* ctx) {
    ppu->mode_cycles++;
    if (ppu->visible_mode != 3 && ppu->mode_cycles >= 3) {
        ppu->visible_mode = 3;
        stat_rewrite(ppu, ctx);
    }
    if (ppu->fetch_delay) {
        ppu->fetch_delay--;
        return;
    }
    if (ppu->stall_dots) {
        ppu->stall_dots--;
        return;
    }
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    if (window_start_column(ppu, cgb_mode) == ppu->pixel_x) {
        ppu->window_active = 1;
        ppu->window_drawn = 1;
        ppu->window_triggered = 1;
        ppu->window_x = window_first_x(ppu);
        ppu->stall_dots = window_start_stall(ppu);
        return;
    }
    if (ppu->sprites) {
        const uint32_t penalty = fetch_objects(ppu, cgb_mode, ppu->pixel_x, ppu->window_active, ppu->window_x,
                                               &ppu->sprite_fetched, &ppu->penalty_tiles);
        if (penalty) {
            ppu->stall_dots = (uint8_t)(penalty - 1);
            return;
        }
    }
    ppu_render_pixel(ppu, ctx);
    ppu->pixel_x++;
    if (ppu->window_active) ppu->window_x++;
    if (ppu->pixel_x >= GB_SCREEN_WIDTH) end_pixel_transfer(ppu, ctx);
}

// Fine x of the tile under the next pixel.
inline uint32_t fine_x(const GBPpu* ppu) {
    return ppu->window_active ? (ppu->window_x & 7u) : ((ppu->scx + ppu->pixel_x) & 7u);
}

// Length of the background run that may be drawn from the current dot, span
// by span (a span ends at each tile end), or 0 when the next dot has to run
// on its own: no stall, no objects, no window start, and never the last
// column, whose dot ends the transfer.
uint32_t background_run_length(const GBPpu* ppu, const GBContext* ctx, uint32_t dots_left) {
    if (dots_left < 2 || ppu->fetch_delay || ppu->stall_dots || ppu->visible_mode != 3 || ppu->sprites ||
        ppu->pixel_x > 158 || tracing(ctx))
        return 0;
    uint32_t n = std::min<uint32_t>(dots_left, 159u - ppu->pixel_x);
    const int start = window_start_column(ppu, gb_is_cgb_mode(ctx));
    if (start >= 0) {
        if (start == ppu->pixel_x) return 0;
        if (start > ppu->pixel_x) n = std::min<uint32_t>(n, (uint32_t)start - ppu->pixel_x);
    }
    return n;
}

// After a run of n pixel dots drawn in one step.
inline void pass_pixel_dots(GBPpu* ppu, uint32_t n) {
    ppu->pixel_x = (uint16_t)(ppu->pixel_x + n);
    if (ppu->window_active) ppu->window_x = (uint8_t)(ppu->window_x + n);
    ppu->mode_cycles += n;
}

// Length of a run of plain pixel dots on a line with objects that may be
// drawn in one step from the current dot: no stall, no window start and no
// object fetch at any of its columns, all inside one tile; 0 when the next
// dot has to run on its own.
uint32_t object_run_length(const GBPpu* ppu, const GBContext* ctx, uint32_t dots_left) {
    if (dots_left < 2 || ppu->fetch_delay || ppu->stall_dots || ppu->visible_mode != 3 || ppu->pixel_x > 158 ||
        tracing(ctx))
        return 0;
    uint32_t n = std::min<uint32_t>({dots_left, 159u - ppu->pixel_x, 8u - fine_x(ppu)});
    const int start = window_start_column(ppu, gb_is_cgb_mode(ctx));
    if (start >= 0) {
        if (start == ppu->pixel_x) return 0;
        if (start > ppu->pixel_x) n = std::min<uint32_t>(n, (uint32_t)start - ppu->pixel_x);
    }
    const int count = std::min<int>(ppu->sprites, 10);
    for (int i = 0; i < count; i++) {
        if (ppu->sprite_fetched & (1u << i)) continue;
        const int column = object_fetch_column(ppu, i);
        if (column < 0) continue;
        if (column == ppu->pixel_x) return 0;
        if (column > ppu->pixel_x) n = std::min<uint32_t>(n, (uint32_t)column - ppu->pixel_x);
    }
    return n >= 2 ? n : 0;
}

// Passes up to `left` dots in which the fetcher only waits (the start delay,
// then a stall), as single dots would once STAT shows mode 3; returns them.
uint32_t pass_waiting_dots(GBPpu* ppu, uint32_t left) {
    if (ppu->visible_mode != 3) return 0;
    const uint32_t delay = std::min<uint32_t>(left, ppu->fetch_delay);
    const uint32_t stall = std::min<uint32_t>(left - delay, ppu->stall_dots);
    ppu->fetch_delay = (uint8_t)(ppu->fetch_delay - delay);
    ppu->stall_dots = (uint8_t)(ppu->stall_dots - stall);
    ppu->mode_cycles += delay + stall;
    return delay + stall;
}

// Catch-ups shorter than this run the pixel transfer through the dot machine,
// whose few dots cost less than the setting up of the event steps below.
constexpr uint32_t EVENT_STEPS_MIN_DOTS = 8;

// Runs up to `left` dots of the pixel transfer from one event to the next,
// with the dot machine's rules and result: the start delay and stalls left,
// one dot for every pixel, the window start with its stall, and the fetches
// of the objects column by column (each column's objects together, in scan
// order) with their penalties. The registers, OAM and video RAM stay as they
// stand for the whole of one catch-up: the bus catches the unit up before it
// reaches any of them, and register writes land between catch-ups. The pixels
// of the columns passed come from the line renderer. Returns the dots used
// (fewer than `left` only when the transfer ended).
uint32_t run_transfer_by_events(GBPpu* ppu, GBContext* ctx, uint32_t left) {
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    uint32_t budget = left;
    const auto wait = [&](uint8_t* dots) {
        const uint32_t n = std::min<uint32_t>(budget, *dots);
        *dots = (uint8_t)(*dots - n);
        budget -= n;
    };
    wait(&ppu->fetch_delay);
    wait(&ppu->stall_dots);

    const unsigned first = ppu->pixel_x;
    // Where the window's pixels begin on this stretch and the column inside
    // the window there.
    unsigned window_column = ppu->window_active ? first : GB_SCREEN_WIDTH;
    uint8_t window_x = ppu->window_x;
    int window_start = ppu->window_active ? -1 : window_start_column(ppu, cgb_mode);
    if (window_start < (int)first) window_start = -1;  // passed: it cannot start any more
    // The objects still to be fetched by column, each column's in scan
    // order: column << 4 | index.
    unsigned fetches[10];
    int count = 0;
    for (int i = 0; i < std::min<int>(ppu->sprites, 10); i++) {
        const int at = object_fetch_column(ppu, i);
        if ((ppu->sprite_fetched & (1u << i)) || at < (int)first) continue;
        const unsigned key = (unsigned)at << 4 | (unsigned)i;
        int k = count++;
        for (; k > 0 && fetches[k - 1] > key; k--) fetches[k] = fetches[k - 1];
        fetches[k] = key;
    }

    unsigned column = first;
    int next_fetch = 0;
    while (budget) {
        unsigned next = GB_SCREEN_WIDTH;
        if (window_start >= 0) next = (unsigned)window_start;
        if (next_fetch < count) next = std::min(next, fetches[next_fetch] >> 4);
        const uint32_t pixels = std::min<uint32_t>(budget, next - column);
        column += pixels;
        budget -= pixels;
        if (column < next || next == GB_SCREEN_WIDTH || !budget) break;
        // A free dot at an event column: the window starts first, then the
        // column's objects are fetched.
        if (window_start == (int)column) {
            budget--;
            window_start = -1;
            ppu->window_active = 1;
            ppu->window_drawn = 1;
            ppu->window_triggered = 1;
            window_column = column;
            window_x = window_first_x(ppu);
            ppu->stall_dots = window_start_stall(ppu);
        } else {
            const bool window_active = column >= window_column;
            const uint8_t x = window_active ? (uint8_t)(window_x + (column - window_column)) : ppu->window_x;
            uint32_t penalty = 0;
            for (; next_fetch < count && fetches[next_fetch] >> 4 == column; next_fetch++) {
                penalty += fetch_object(ppu, cgb_mode, (int)(fetches[next_fetch] & 15), window_active, x,
                                        &ppu->sprite_fetched, &ppu->penalty_tiles);
            }
            if (!penalty) continue;  // the same dot outputs the pixel
            budget--;
            ppu->stall_dots = (uint8_t)(penalty - 1);
        }
        wait(&ppu->stall_dots);
    }

    if (column > first) ppu_render_line(ppu, ctx, first, column, window_column, window_x);
    ppu->pixel_x = (uint16_t)column;
    if (window_column < GB_SCREEN_WIDTH) ppu->window_x = (uint8_t)(window_x + (column - window_column));
    const uint32_t used = left - budget;
    ppu->mode_cycles += used;
    if (ppu->visible_mode != 3 && ppu->mode_cycles >= 3) {
        ppu->visible_mode = 3;
        // Where the transfer ends here, its end rewrites STAT in its turn.
        if (column != GB_SCREEN_WIDTH) stat_rewrite(ppu, ctx);
    }
    if (column == GB_SCREEN_WIDTH) end_pixel_transfer(ppu, ctx);
    return used;
}

// Runs the pixel transfer for up to `dots`; returns the dots it used (fewer
// only when the transfer ended).
uint32_t run_transfer(GBPpu* ppu, GBContext* ctx, uint32_t dots) {
    // The LCD start-up line, an open trace and a restored record whose pixel
    // column lies past the line keep the dot machine.
    if (lumo_ppu_line_renderer_enabled && dots >= EVENT_STEPS_MIN_DOTS && ppu->lcd_startup_phase == 0 &&
        !tracing(ctx) && ppu->pixel_x < GB_SCREEN_WIDTH) {
        return run_transfer_by_events(ppu, ctx, dots);
    }
    uint32_t left = dots;
    while (left && ppu->mode == 3) {
        if (const uint32_t waited = pass_waiting_dots(ppu, left)) {
            left -= waited;
            continue;
        }
        if (!ppu->sprites) {
            // Background spans of at least 2 dots, tile by tile.
            const uint32_t run = background_run_length(ppu, ctx, left);
            uint32_t drawn = 0;
            while (run - drawn >= 2) {
                const uint32_t n = std::min<uint32_t>(run - drawn, 8u - fine_x(ppu));
                if (n < 2) break;
                ppu_render_background_span(ppu, ctx, n);
                pass_pixel_dots(ppu, n);
                drawn += n;
            }
            if (drawn) {
                left -= drawn;
                continue;
            }
        } else if (const uint32_t n = object_run_length(ppu, ctx, left)) {
            ppu_render_pixel_run(ppu, ctx, n);
            pass_pixel_dots(ppu, n);
            left -= n;
            continue;
        }
        transfer_dot(ppu, ctx);
        left--;
    }
    return dots - left;
}

// Advances `mode_cycles` toward `event` by at most `*left` dots; true when
// the event is reached.
inline bool advance_to(GBPpu* ppu, uint32_t event, uint32_t* left) {
    if (ppu->mode_cycles < event) {
        const uint32_t step = std::min(*left, event - ppu->mode_cycles);
        ppu->mode_cycles += step;
        *left -= step;
    }
    return ppu->mode_cycles >= event;
}

void run_oam_scan(GBPpu* ppu, GBContext* ctx, uint32_t* left) {
    // After each event the next one follows in the same call while dots
    // are left, as the next turn of ppu_tick's loop would run it.
    if (ppu->visible_mode == 0 && ppu->mode_cycles < 4) {
        // Lines 1-143 enter the scan still showing mode 0.
        if (ppu->irq_mode != 2) {
            if (!advance_to(ppu, 3, left)) return;
            ppu->irq_mode = 2;
            check_stat_interrupt(ppu, ctx, "oam-irq-early");
            if (!*left) return;
        }
        if (!advance_to(ppu, 4, left)) return;
        ppu->visible_mode = 2;
        stat_rewrite(ppu, ctx);
        if (!*left) return;
    }
    if (!advance_to(ppu, OAM_SCAN_DOTS, left)) return;
    ppu->mode = 3;
    ppu->irq_mode = 3;
    ppu_begin_dot_transfer(ppu, ctx);
    stat_rewrite(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "oam->draw");
}

void end_hblank_line(GBPpu* ppu, GBContext* ctx) {
    ppu->mode_cycles = 0;
    ppu->line_counter++;
    ppu->ly = ppu->line_counter;
    if (ppu->lcd_startup_phase == 3) {
        ppu->mode = 2;
        ppu->visible_mode = 0;
        ppu->irq_mode = 0;
        ppu->lcd_startup_phase = 0;
        update_stat_deferring_lyc_rise(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "lcd-startup-line1");
    } else if (ppu->line_counter >= 144) {
        ppu->mode = 1;
        ppu->visible_mode = 1;
        ppu->irq_mode = 1;
        ppu->vblank_oam_source = gb_is_cgb_hardware(ctx) ? 0 : 1;
        frame_end(ppu, ctx);
        stat_rewrite(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "hblank->next");
        if (ppu->vblank_oam_source) {
            ppu->vblank_oam_source = 0;
            check_stat_interrupt(ppu, ctx, "vblank-oam-dmg-end");
        }
    } else {
        ppu->mode = 2;
        ppu->visible_mode = 0;
        if (ppu->irq_mode != 2) ppu->irq_mode = 0;
        update_stat_deferring_lyc_rise(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "hblank->next");
    }
}

void run_hblank(GBPpu* ppu, GBContext* ctx, uint32_t* left) {
    // After each event the next one follows in the same call while dots
    // are left, as the next turn of ppu_tick's loop would run it.
    // Two tests, not one: a single wide load of both fields, just stored
    // apart by the end of the transfer, would stall.
    if (ppu->mode_cycles == 0) {
        if (ppu->visible_mode == 3) {
            ppu->mode_cycles = 1;
            (*left)--;
            ppu->visible_mode = 0;
            stat_rewrite(ppu, ctx);
            if (!*left) return;
        }
    }
    if (ppu->lcd_startup_phase == 1) {
        if (!advance_to(ppu, STARTUP_LINE_DRAW_DOT, left)) return;
        ppu->mode = 3;
        ppu->visible_mode = 3;
        ppu->irq_mode = 3;
        ppu->mode_cycles = 0;
        ppu->lcd_startup_phase = 2;
        ppu_begin_dot_transfer(ppu, ctx);
        stat_rewrite(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "lcd-startup-draw");
        return;
    }
    const uint32_t h = ppu->hblank_dots;
    // The early OAM step of lines 0-142 has run once LY shows the next line;
    // the early VBlank OAM step of line 143 once the source mode is 2.
    const bool early_oam = ppu->lcd_startup_phase == 0 && ppu->line_counter != 143 && h >= 2 &&
                           ppu->ly == ppu->line_counter && ppu->mode_cycles <= h - 1;
    const bool early_vblank_oam = ppu->line_counter == 143 && gb_is_cgb_hardware(ctx) && h >= 4 &&
                                  ppu->irq_mode != 2 && ppu->mode_cycles <= h - 4;
    if (early_oam) {
        if (!advance_to(ppu, h - 1, left)) return;
        ppu->ly = (uint8_t)(ppu->line_counter + 1);
        update_stat_deferring_lyc_rise(ppu, ctx);
        ppu->irq_mode = 2;
        check_stat_interrupt(ppu, ctx, "oam-irq-early");
        // LY shows the next line now: neither early step is due any more.
        if (!*left) return;
    } else if (early_vblank_oam) {
        if (!advance_to(ppu, h - 4, left)) return;
        ppu->irq_mode = 2;
        check_stat_interrupt(ppu, ctx, "vblank-oam-cgb-early");
        return;
    }
    if (!advance_to(ppu, h, left)) return;
    end_hblank_line(ppu, ctx);
}

void run_vblank(GBPpu* ppu, GBContext* ctx, uint32_t* left) {
    if (ppu->line_counter == 153 && ppu->mode_cycles < 4) {
        if (!advance_to(ppu, 4, left)) return;
        ppu->ly = 0;
        stat_rewrite(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "ly153-dot4");
        return;
    }
    if (!advance_to(ppu, DOTS_PER_LINE, left)) return;
    ppu->mode_cycles = 0;
    if (ppu->line_counter >= 153) {
        ppu->line_counter = 0;
        ppu->ly = 0;
        ppu->window_line = 0;
        ppu->window_triggered = 0;
        ppu->window_wy_matched = 0;
        ppu->window_active = 0;
        ppu->window_drawn = 0;
        ppu->mode = 2;
        ppu->visible_mode = 2;
        ppu->irq_mode = 2;
    } else {
        ppu->line_counter++;
        ppu->ly = ppu->line_counter;
        ppu->visible_mode = 1;
        ppu->irq_mode = 1;
    }
    stat_rewrite(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "vblank->next");
}

// The stretch between two pixel transfers of the visible lines in one step:
// from anywhere in the H-blank of lines 0-142 or in an OAM scan to the start
// of the next transfer, when the dots left reach that far and the STAT line
// stays low on the way. It does when no mode source is enabled, and the
// coincidence source either is not or cannot rise: LYC is not the line the
// stretch leads to, and a scan entered does not show the flag (an H-blank
// clears it with the LY change before any evaluation of the line). Then the
// steps on the way request nothing and leave the line low, and the last of
// their rewrites of STAT (at the start of the transfer, showing mode 2)
// overwrites the others: only the line count, the modes, that rewrite and
// the start of the transfer remain. Returns false, having done nothing,
// where the steps must run one by one.
[[gnu::always_inline]] inline bool run_quiet_gap(GBPpu* ppu, GBContext* ctx, uint32_t* left) {
    const uint8_t enables = ppu->stat & 0x78;
    if ((enables & 0x38) || ppu->lcd_startup_phase != 0 || !lumo_ppu_quiet_gaps_enabled || tracing(ctx))
        return false;
    const bool coincidence_enabled = enables & 0x40;
    const uint32_t mode_cycles = ppu->mode_cycles;
    uint32_t dots;
    if (ppu->mode == 0) {
        // The H-blank runs to its end, which is not that of line 143.
        const uint32_t h = ppu->hblank_dots;
        if (ppu->line_counter > 142 || mode_cycles >= h) return false;
        const uint8_t next_line = (uint8_t)(ppu->line_counter + 1);
        if (coincidence_enabled && ppu->lyc == next_line) return false;
        dots = h - mode_cycles + OAM_SCAN_DOTS;
        if (*left < dots) return false;
        ppu->line_counter = next_line;
        ppu->ly = next_line;
        ppu->visible_mode = 2;
    } else {
        if (mode_cycles >= OAM_SCAN_DOTS) return false;
        if (coincidence_enabled && (ppu->lyc == ppu->ly || (ppu->stat & 0x04))) return false;
        dots = OAM_SCAN_DOTS - mode_cycles;
        if (*left < dots) return false;
        // Lines 1-143 show mode 2 from dot 4 of the scan.
        if (ppu->visible_mode == 0 && mode_cycles < 4) ppu->visible_mode = 2;
    }
    *left -= dots;
    ppu->mode = 3;
    ppu->irq_mode = 3;
    ppu->stat_irq_state = 0;
    ppu_begin_dot_transfer(ppu, ctx);
    stat_rewrite(ppu, ctx);
    return true;
}

void lcd_switch_off(GBPpu* ppu, GBContext* ctx, uint8_t old_lcdc) {
    ppu->ly = 0;
    ppu->line_counter = 0;
    ppu->mode = 0;
    ppu->visible_mode = 0;
    ppu->irq_mode = 0;
    ppu->lcd_startup_phase = 0;
    ppu->mode_cycles = 0;
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->window_wy_matched = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->frame_ready = 0;
    ppu->stat &= 0xFC;
    ctx->io[GB_IO_STAT] = ppu->stat;
    ctx->io[GB_IO_LY] = 0;
    lumo_note_lcd_transition(ctx, false, old_lcdc, ppu->lcdc, ppu->ly, (uint8_t)ppu->mode);
}

void lcd_switch_on(GBPpu* ppu, GBContext* ctx, uint8_t old_lcdc) {
    ppu->ly = 0;
    ppu->line_counter = 0;
    ppu->mode = 0;
    ppu->visible_mode = 0;
    ppu->irq_mode = 0;
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->window_wy_matched = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->lcd_startup_phase = 1;
    ppu->mode_cycles = 0;
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;
    ppu->frame_ready = 0;
    stat_rewrite(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "lcd-enable-lyc");
    lumo_note_lcd_transition(ctx, true, old_lcdc, ppu->lcdc, ppu->ly, (uint8_t)ppu->mode);
}

void write_palette_data(uint8_t* index, uint8_t* palette_ram, uint32_t mode, uint8_t value) {
    if (mode != 3) palette_ram[*index & 0x3F] = value;
    if (*index & 0x80) *index = (uint8_t)(0x80 | ((*index + 1) & 0x3F));
}

}  // namespace

void update_stat_deferring_lyc_rise(GBPpu* ppu, GBContext* ctx) {
    const uint8_t ly = ppu->ly;
    const uint8_t coincidence = (ly == ppu->lyc ? 0x04 : 0) & (ppu->stat & 0x04);
    const uint8_t stat = (uint8_t)((ppu->stat & 0xF8) | (ppu->visible_mode & 3) | coincidence);
    ppu->stat = stat;
    uint8_t* const io = ctx->io;
    io[GB_IO_STAT] = stat;
    io[GB_IO_LY] = ly;
}

void ppu_begin_dot_transfer(GBPpu* ppu, GBContext* ctx) {
    // lcdc, scy and scx (bytes 0, 2, 3 of the record), then bgp, obp0, obp1,
    // wy and wx (bytes 8-12), gathered from two 8-byte loads.
    static_assert(offsetof(GBPpu, scy) == 2 && offsetof(GBPpu, scx) == 3 && offsetof(GBPpu, bgp) == 8 &&
                  offsetof(GBPpu, obp0) == 9 && offsetof(GBPpu, obp1) == 10 && offsetof(GBPpu, wy) == 11);
    uint64_t registers[2];
    std::memcpy(registers, ppu, sizeof(registers));
    const uint64_t latch = (registers[0] & 0xFF) | (registers[0] >> 8 & 0xFFFF00) | registers[1] << 24;
    std::memcpy(ppu->draw_latch, &latch, sizeof(latch));

    const int height = (ppu->lcdc & 0x04) ? 16 : 8;
    ppu->sprite_height = (uint8_t)height;
    const unsigned line = ppu->ly;
    const uint8_t* oam = ctx->oam;
    // The entries on the line (y - 16 <= line < y - 16 + height), one bit
    // each, several entries at a time as the lanes of a vector; then the
    // first ten of them in OAM order.
    const unsigned top = line + 16;
    uint64_t on_line = 0;
    bool scanned = false;
#if defined(__SSE2__)
    if (top <= 0xFF) {
        // The Y bytes of sixteen entries gathered into the bytes of a vector:
        // an entry is on the line when (top - y) mod 256 < height, since
        // top - y cannot fall below -255 + 16.
        const __m128i y_byte = _mm_set1_epi32(0xFF);
        const auto y_of_four = [&](unsigned i) {
            return _mm_and_si128(_mm_loadu_si128((const __m128i*)(oam + i * 4)), y_byte);
        };
        const __m128i tops = _mm_set1_epi8((char)top), last_row = _mm_set1_epi8((char)(height - 1));
        for (unsigned i = 0; i < 40; i += 16) {
            const __m128i first_eight = _mm_packs_epi32(y_of_four(i), y_of_four(i + 4));
            const __m128i next_eight =
                i + 8 < 40 ? _mm_packs_epi32(y_of_four(i + 8), y_of_four(i + 12)) : _mm_setzero_si128();
            const __m128i rows = _mm_sub_epi8(tops, _mm_packus_epi16(first_eight, next_eight));
            const __m128i hit = _mm_cmpeq_epi8(_mm_subs_epu8(rows, last_row), _mm_setzero_si128());
            on_line |= (uint64_t)(uint32_t)_mm_movemask_epi8(hit) << i;
        }
        on_line &= (1ull << 40) - 1;
        scanned = true;
    }
#endif
    if (!scanned) {
        typedef uint32_t Entries __attribute__((vector_size(16)));
        constexpr Entries entry_bits = {1, 2, 4, 8};
        for (unsigned i = 0; i < 40; i += 4) {
            Entries entries;
            std::memcpy(&entries, oam + i * 4, sizeof(entries));
            const Entries hit = (Entries)(((Entries{} + top) - (entries & 0xFF)) < (unsigned)height) & entry_bits;
            on_line |= (uint64_t)(hit[0] | hit[1] | hit[2] | hit[3]) << i;
        }
    }
    int taken = 0;
    for (; on_line && taken < 10; on_line &= on_line - 1, taken++) {
        const int i = __builtin_ctzll(on_line);
        ppu->sprite_oam_index[taken] = (uint8_t)i;
        ppu->sprite_x[taken] = oam[i * 4 + 1];
        ppu->sprite_y[taken] = oam[i * 4];
    }
    ppu->sprites = (uint8_t)taken;

    ppu->mode_cycles = 0;
    ppu->mode3_dots = 0;
    ppu->pixel_x = 0;
    ppu->fetch_delay = (uint8_t)(12 + (ppu->scx & 7));
    ppu->stall_dots = 0;
    ppu->sprite_fetched = 0;
    ppu->penalty_tiles = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->window_x = 0;
    if (ppu->ly == ppu->wy) ppu->window_wy_matched = 1;
}

void ppu_init(GBPpu* ppu) {
    std::memset(ppu, 0, sizeof(*ppu));
    ppu_reset(ppu, nullptr);
}

void ppu_reset(GBPpu* ppu, GBContext* ctx) {
    const bool cgb_hardware = ctx && gb_is_cgb_hardware(ctx);
    const bool cgb_mode = ctx && gb_is_cgb_mode(ctx);

    ppu_reset_buffers(ppu, ctx);

    ppu->lcdc = 0x91;
    ppu->stat = 0x81;
    ppu->scy = 0;
    ppu->scx = 0;
    ppu->ly = 145;
    ppu->line_counter = 145;
    ppu->lyc = 0;
    ppu->dma = cgb_hardware ? 0x00 : 0xFF;
    ppu->bgp = 0xFC;
    ppu->obp0 = 0xFF;
    ppu->obp1 = 0xFF;
    ppu->wy = 0;
    ppu->wx = 0;
    ppu->bgpi = 0xC0;
    ppu->obpi = 0xC0;
    ppu->opri = cgb_mode ? 0 : 1;
    const uint8_t latch[8] = {0x91, 0, 0, 0xFC, 0xFF, 0xFF, 0, 0};
    std::memcpy(ppu->draw_latch, latch, sizeof(latch));

    ppu->stat_irq_state = 0;
    ppu->mode = 1;
    ppu->visible_mode = 1;
    ppu->irq_mode = 1;
    ppu->vblank_oam_source = 0;
    ppu->lcd_startup_phase = 0;
    ppu->mode_cycles = 4;
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;
    ppu->pixel_x = 0;
    ppu->fetch_delay = 0;
    ppu->stall_dots = 0;
    ppu->sprites = 0;
    ppu->sprite_height = 8;
    ppu->sprite_fetched = 0;
    ppu->penalty_tiles = 0;
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->window_wy_matched = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->window_x = 0;
    ppu->frame_ready = 0;

    if (ctx) {
        uint8_t* io = ctx->io;
        io[0x40] = ppu->lcdc;
        io[0x41] = ppu->stat;
        io[0x42] = ppu->scy;
        io[0x43] = ppu->scx;
        io[0x44] = ppu->ly;
        io[0x45] = ppu->lyc;
        io[0x46] = ppu->dma;
        io[0x47] = ppu->bgp;
        io[0x48] = ppu->obp0;
        io[0x49] = ppu->obp1;
        io[0x4A] = ppu->wy;
        io[0x4B] = ppu->wx;
        io[0x68] = ppu->bgpi | 0x40;
        io[0x6A] = ppu->obpi | 0x40;
        io[0x6C] = ppu->opri | 0xFE;
    }
}

uint32_t ppu_dots_to_next_event(const GBPpu* ppu) {
    if (!(ppu->lcdc & 0x80)) return 0xFFFFFFFFu;
    uint32_t event;
    switch (ppu->mode) {
    case 0:
        if (ppu->visible_mode == 3 && ppu->mode_cycles == 0) return 0;
        if (ppu->lcd_startup_phase == 1) {
            event = STARTUP_LINE_DRAW_DOT;
        } else {
            // The same order of events as run_hblank.
            const uint32_t h = ppu->hblank_dots;
            if (ppu->lcd_startup_phase == 0 && ppu->line_counter != 143 && h >= 2 && ppu->ly == ppu->line_counter &&
                ppu->mode_cycles <= h - 1) {
                event = h - 1;
            } else if (ppu->line_counter == 143 && ppu->irq_mode != 2 && h >= 4 && ppu->mode_cycles <= h - 4) {
                return 0;  // the CGB's early VBlank OAM step may come first: step every dot
            } else {
                event = h;
            }
        }
        break;
    case 1: event = (ppu->line_counter == 153 && ppu->mode_cycles < 4) ? 4 : DOTS_PER_LINE; break;
    case 2:
        if (ppu->visible_mode == 0 && ppu->mode_cycles < 4) {
            event = ppu->irq_mode != 2 ? 3 : 4;
        } else {
            event = OAM_SCAN_DOTS;
        }
        break;
    default: return 0;  // the pixel transfer goes dot by dot
    }
    return event > ppu->mode_cycles ? event - ppu->mode_cycles : 0;
}

namespace {

// The next step that evaluates the STAT line or starts an H-blank (the
// transfer's end: H-blank HDMA), in dots from now: at least 1, and never
// beyond the step itself. In the transfer it is the earliest dot at which it
// can end: every pixel left takes a dot, and so do the wait and stall dots
// owed.
uint32_t dots_to_next_check(const GBPpu* ppu, const GBContext* ctx) {
    uint32_t event;
    switch (ppu->mode) {
    case 0: {
        if (ppu->lcd_startup_phase == 1) {
            event = STARTUP_LINE_DRAW_DOT;
            break;
        }
        const uint32_t h = ppu->hblank_dots;
        if (ppu->lcd_startup_phase == 0 && ppu->line_counter != 143 && h >= 2 && ppu->ly == ppu->line_counter &&
            ppu->mode_cycles <= h - 1) {
            event = h - 1;
        } else if (ppu->line_counter == 143 && gb_is_cgb_hardware(ctx) && h >= 4 && ppu->irq_mode != 2 &&
                   ppu->mode_cycles <= h - 4) {
            event = h - 4;
        } else {
            event = h;
        }
        break;
    }
    case 1: event = (ppu->line_counter == 153 && ppu->mode_cycles < 4) ? 4 : DOTS_PER_LINE; break;
    case 2: event = (ppu->visible_mode == 0 && ppu->mode_cycles < 3 && ppu->irq_mode != 2) ? 3 : OAM_SCAN_DOTS; break;
    default: return ppu_min_transfer_dots(ppu);
    }
    return event > ppu->mode_cycles ? event - ppu->mode_cycles : 1;
}

// Dots from now to the start of line `target` (0-153), counting whole
// lines of 456 dots from the dot `dot` of line `line`: no line is shorter,
// so the line starts no sooner. A line's own start lies a frame ahead.
inline uint32_t dots_to_line_start(uint32_t line, uint32_t dot, uint32_t target) {
    const uint32_t lines = target > line ? target - line : 154 - line + target;
    return lines * DOTS_PER_LINE - dot;
}

}  // namespace

uint32_t ppu_min_transfer_dots(const GBPpu* ppu) {
    if (ppu->mode != 3 || ppu->pixel_x >= GB_SCREEN_WIDTH) return 1;
    return ppu->fetch_delay + ppu->stall_dots + (GB_SCREEN_WIDTH - ppu->pixel_x);
}

uint32_t ppu_dots_to_observable_event(const GBPpu* ppu, const GBContext* ctx) {
    if (!(ppu->lcdc & 0x80)) return 0xFFFFFFFFu;
    // Traced runs write a line at every step: they stop at each one.
    if (tracing(ctx)) return ppu_dots_to_next_event(ppu);
    const uint8_t enables = ppu->stat & 0x78;
    // The H-blank and OAM sources and H-blank HDMA act at steps on every
    // line, and the LCD start-up line has steps of its own.
    if ((enables & 0x28) || ctx->hdma.hblank_mode || ppu->lcd_startup_phase != 0 || ppu->line_counter > 153 ||
        ppu->mode > 3)
        return dots_to_next_check(ppu, ctx);
    // Otherwise the line can rise only at the start of V-blank (with the
    // V-blank interrupt and the end of the frame, which always stop the
    // stretch) and, with the coincidence source, on the line before LY shows
    // LYC (its last dot shows the next line) or on that line.
    uint32_t dot;
    switch (ppu->mode) {
    case 0: dot = OAM_SCAN_DOTS + ppu->mode3_dots + ppu->mode_cycles; break;
    case 3: dot = OAM_SCAN_DOTS + ppu->mode_cycles; break;
    default: dot = ppu->mode_cycles; break;
    }
    if (dot >= DOTS_PER_LINE) return dots_to_next_check(ppu, ctx);
    const uint32_t line = ppu->line_counter;
    uint32_t dots = dots_to_line_start(line, dot, 144);
    if ((enables & 0x40) && ppu->lyc <= 153) {
        const uint32_t before = ppu->lyc == 0 ? 153 : ppu->lyc - 1u;
        if (line == before || line == ppu->lyc) return dots_to_next_check(ppu, ctx);
        dots = std::min(dots, dots_to_line_start(line, dot, before));
    }
    return dots;
}

void ppu_tick(GBPpu* ppu, GBContext* ctx, uint32_t dots) {
    if (dots == 0 || !(ppu->lcdc & 0x80)) return;
    // A damaged record restored from outside runs on as if in H-blank.
    if (ppu->mode > 3) ppu->mode = 0;
    uint32_t left = dots;
    while (left) {
        switch (ppu->mode) {
        case 0:
            if (!run_quiet_gap(ppu, ctx, &left)) run_hblank(ppu, ctx, &left);
            break;
        case 1: run_vblank(ppu, ctx, &left); break;
        case 2:
            if (!run_quiet_gap(ppu, ctx, &left)) run_oam_scan(ppu, ctx, &left);
            break;
        default: left -= run_transfer(ppu, ctx, left); break;
        }
    }
}

uint8_t ppu_read_register(GBPpu* ppu, uint16_t addr) {
    switch (addr) {
    case 0xFF40: return ppu->lcdc;
    case 0xFF41: return ppu->stat | 0x80;
    case 0xFF42: return ppu->scy;
    case 0xFF43: return ppu->scx;
    case 0xFF44: return ppu->ly;
    case 0xFF45: return ppu->lyc;
    case 0xFF46: return ppu->dma;
    case 0xFF47: return ppu->bgp;
    case 0xFF48: return ppu->obp0;
    case 0xFF49: return ppu->obp1;
    case 0xFF4A: return ppu->wy;
    case 0xFF4B: return ppu->wx;
    case 0xFF68: return ppu->bgpi | 0x40;
    case 0xFF69: return ppu->visible_mode == 3 ? 0xFF : ppu->bg_palette_ram[ppu->bgpi & 0x3F];
    case 0xFF6A: return ppu->obpi | 0x40;
    case 0xFF6B: return ppu->visible_mode == 3 ? 0xFF : ppu->obj_palette_ram[ppu->obpi & 0x3F];
    default: return 0xFF;
    }
}

void ppu_write_register(GBPpu* ppu, GBContext* ctx, uint16_t addr, uint8_t value) {
    const bool handled = (addr >= 0xFF40 && addr <= 0xFF4B) || (addr >= 0xFF68 && addr <= 0xFF6B);
    if (!handled) return;
    const uint8_t old_value = ppu_read_register(ppu, addr);
    const bool lcd_on = (ppu->lcdc & 0x80) != 0;

    switch (addr) {
    case 0xFF40: {
        const uint8_t old_lcdc = ppu->lcdc;
        ppu->lcdc = value;
        if ((old_lcdc & 0x80) && !(value & 0x80)) lcd_switch_off(ppu, ctx, old_lcdc);
        if (!(old_lcdc & 0x80) && (value & 0x80)) lcd_switch_on(ppu, ctx, old_lcdc);
        break;
    }
    case 0xFF41:
        ppu->stat = (uint8_t)((ppu->stat & 0x07) | (value & 0x78));
        if (lcd_on) {
            stat_rewrite(ppu, ctx);
            check_stat_interrupt(ppu, ctx, "stat-write");
        }
        break;
    case 0xFF42: ppu->scy = value; break;
    case 0xFF43: ppu->scx = value; break;
    case 0xFF44: break;
    case 0xFF45:
        ppu->lyc = value;
        if (lcd_on) {
            stat_rewrite(ppu, ctx);
            check_stat_interrupt(ppu, ctx, "lyc-write");
        }
        break;
    case 0xFF46: ppu->dma = value; break;
    case 0xFF47: ppu->bgp = value; break;
    case 0xFF48: ppu->obp0 = value; break;
    case 0xFF49: ppu->obp1 = value; break;
    case 0xFF4A: ppu->wy = value; break;
    case 0xFF4B: ppu->wx = value; break;
    case 0xFF68: ppu->bgpi = value & 0xBF; break;
    case 0xFF69: write_palette_data(&ppu->bgpi, ppu->bg_palette_ram, ppu->mode, value); break;
    case 0xFF6A: ppu->obpi = value & 0xBF; break;
    case 0xFF6B: write_palette_data(&ppu->obpi, ppu->obj_palette_ram, ppu->mode, value); break;
    default: break;
    }

    if (addr <= 0xFF4B || addr == 0xFF68 || addr == 0xFF6A) {
        ctx->io[addr - 0xFF00] = ppu_read_register(ppu, addr);
    } else if (addr == 0xFF69) {
        ctx->io[0x68] = ppu->bgpi | 0x40;
    } else if (addr == 0xFF6B) {
        ctx->io[0x6A] = ppu->obpi | 0x40;
    }

    if (tracing(ctx)) {
        lumo_log_ppu_register_write(ctx, addr, old_value, ppu_read_register(ppu, addr), ppu->ly, (uint8_t)ppu->mode);
    }
}

void ppu_clear_frame_ready(GBPpu* ppu) { ppu->frame_ready = 0; }

uint32_t* ppu_get_framebuffer(GBPpu* ppu) { return ppu->rgb_framebuffer; }
