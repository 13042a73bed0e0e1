// Prints how many steps per second the differential tester compares, with
// and without the memories (about 211,000 bytes a step: the picture unit's
// buffers, work RAM, video RAM, OAM, high RAM and the I/O block), and what
// the two machines alone take for the same steps. The program is the
// program's own: its linked cartridge image and its translation (the test
// cartridge, translated, unless the build chose otherwise). A measurement,
// not a test: it passes or fails nothing.
#include <chrono>
#include <cstdio>

#include "diagnostics/diagnostics.h"
#include "generated/generated.h"

namespace {

constexpr uint64_t kSteps = 2000000;

struct Pair {
    GBContext* gen = gb_context_create(Mossvale__USA__default_config());
    GBContext* interp = gb_context_create(Mossvale__USA__default_config());
    Pair() {
        Mossvale__USA__init(gen);
        Mossvale__USA__init(interp);
    }
    ~Pair() {
        gb_context_destroy(gen);
        gb_context_destroy(interp);
    }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* what, double seconds) {
    std::printf("%-34s %8.3f s %12.0f steps/s %8.3f us/step\n", what, seconds, kSteps / seconds,
                seconds * 1e6 / kSteps);
}

}  // namespace

int main() {
    std::printf("%llu steps of the linked cartridge program\n", (unsigned long long)kSteps);
    {
        Pair p;
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < kSteps; ++i) {
            gb_debug_step(p.gen, false);
            gb_debug_step(p.interp, true);
            if (p.gen->frame_done && p.interp->frame_done) {
                gb_reset_frame(p.gen);
                gb_reset_frame(p.interp);
            }
        }
        report("two machines stepped, no compare", seconds_since(t0));
    }
    for (uint8_t memory : {0, 1}) {
        Pair p;
        GBDiffOptions options;
        options.max_steps = kSteps;
        options.compare_memory = memory;
        const auto t0 = std::chrono::steady_clock::now();
        const bool matched = gb_run_differential(p.gen, p.interp, &options, nullptr);
        const double s = seconds_since(t0);
        report(memory ? "differential, memories compared" : "differential, registers only", s);
        if (!matched) return 1;
    }
    return 0;
}
