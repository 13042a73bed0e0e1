// The performance-counter report prints the seventeen counters in field order.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/diagnostics.h"

namespace {

// Checks the report's text for a filled context and its silence for a null one. The counters are
// written through a plain uint64_t pointer, which relies on ctx.perf starting with seventeen
// adjacent 64-bit fields; a field added among them shifts the expected values.
TEST(PerfCounterReport, PrintsEveryCounterInFieldOrder) {
    GBContext ctx = {};
    uint64_t* counters = reinterpret_cast<uint64_t*>(&ctx.perf);
    // Each counter gets its own value, so swapped fields show up, and even the smallest,
    // 1000000000000, exceeds 32 bits, so a truncated print would show too.
    for (int i = 0; i < 17; ++i) counters[i] = (uint64_t)(i + 1) * 1000000000000ull;
    testing::internal::CaptureStderr();
    lumo_report_performance_counters(&ctx);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[PERF-COUNTERS] available=0 tick_commits=1000000000000 tick_cycles=2000000000000 "
              "generated_safepoints=3000000000000 direct_transitions=4000000000000 "
              "indirect_dispatches=5000000000000 generic_reads=6000000000000 specialized_reads=7000000000000 "
              "generic_writes=8000000000000 specialized_writes=9000000000000 interpreter_fallbacks=10000000000000 "
              "ppu_tick_calls=11000000000000 ppu_dots=12000000000000 ppu_draw_dots=13000000000000 "
              "ppu_rendered_pixels=14000000000000 ppu_stable_spans=15000000000000 "
              "ppu_stable_span_dots=16000000000000 audio_samples=17000000000000\n");
}

TEST(PerfCounterReport, NothingWithoutAContext) {
    testing::internal::CaptureStderr();
    lumo_report_performance_counters(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
