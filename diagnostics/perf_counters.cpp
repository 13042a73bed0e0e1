// The performance-counter report. The counters live in the context and are
// zeroed by its reset; nothing in the system counts into them, so the report
// states available=0.
#include <cstdio>

#include "diagnostics/diagnostics.h"

// Writes the counters of one context to standard error as a single key=value line; a null context
// produces no line at all. The function itself clears nothing, so calling it again prints another
// full line.
void lumo_report_performance_counters(GBContext* ctx) {
    if (!ctx) return;
    // Runs ahead of the print, so whatever the sync changes in the context is settled before the
    // counters are read.
    lumo_audio_sync(ctx);
    const GBPerfCounters& p = ctx->perf;
    // Values pair with keys by position alone, so a new counter needs its key and its argument at
    // the same place in both lists. The casts make each argument match %llu whatever the field's
    // integer width.
    std::fprintf(stderr,
                 "[PERF-COUNTERS] available=0 tick_commits=%llu tick_cycles=%llu generated_safepoints=%llu "
                 "direct_transitions=%llu indirect_dispatches=%llu generic_reads=%llu specialized_reads=%llu "
                 "generic_writes=%llu specialized_writes=%llu interpreter_fallbacks=%llu ppu_tick_calls=%llu "
                 "ppu_dots=%llu ppu_draw_dots=%llu ppu_rendered_pixels=%llu ppu_stable_spans=%llu "
                 "ppu_stable_span_dots=%llu audio_samples=%llu\n",
                 (unsigned long long)p.tick_commits, (unsigned long long)p.tick_cycles,
                 (unsigned long long)p.generated_safepoints, (unsigned long long)p.direct_transitions,
                 (unsigned long long)p.indirect_dispatches, (unsigned long long)p.generic_reads,
                 (unsigned long long)p.specialized_reads, (unsigned long long)p.generic_writes,
                 (unsigned long long)p.specialized_writes, (unsigned long long)p.interpreter_fallbacks,
                 (unsigned long long)p.ppu_tick_calls, (unsigned long long)p.ppu_dots,
                 (unsigned long long)p.ppu_draw_dots, (unsigned long long)p.ppu_rendered_pixels,
                 (unsigned long long)p.ppu_stable_spans, (unsigned long long)p.ppu_stable_span_dots,
                 (unsigned long long)p.audio_samples);
}
