// Prints how fast the sound unit runs: all four channels playing, stepped in
// batches of a frame's cycles (as the clock drives it between register
// accesses) and, for comparison, in batches that end at sample points and once
// per 4-cycle tick. Not a test: it only prints figures.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "apu/apu.h"
#include "core/gb.h"

namespace {

uint64_t g_sum = 0;
void sink(GBContext*, int16_t left, int16_t right) { g_sum += (uint16_t)left + (uint16_t)right; }

void setup(GBContext* ctx) {
    const uint16_t regs[][2] = {
        {0xFF26, 0x80}, {0xFF25, 0xFF}, {0xFF24, 0x77}, {0xFF10, 0x00}, {0xFF11, 0x80}, {0xFF12, 0xF0},
        {0xFF13, 0x00}, {0xFF14, 0x87}, {0xFF16, 0x40}, {0xFF17, 0xF0}, {0xFF18, 0x80}, {0xFF19, 0x87},
        {0xFF30, 0x01}, {0xFF31, 0x23}, {0xFF1A, 0x80}, {0xFF1C, 0x20}, {0xFF1D, 0x00}, {0xFF1E, 0x87},
        {0xFF21, 0xF0}, {0xFF22, 0x00}, {0xFF23, 0x80},
    };
    for (const auto& r : regs) gb_audio_write(ctx, r[0], (uint8_t)r[1]);
}

enum class Batches { frames, samples, ticks };

double run(Batches batches, uint32_t seconds) {
    GBContext* ctx = static_cast<GBContext*>(std::calloc(1, sizeof(GBContext)));
    ctx->apu = gb_audio_create();
    gb_audio_reset(ctx->apu);
    ctx->callbacks.audio_sample = sink;
    setup(ctx);
    uint64_t total = (uint64_t)seconds * GB_CYCLES_PER_SECOND;
    uint16_t div = 0;
    auto start = std::chrono::steady_clock::now();
    for (uint64_t done = 0; done < total;) {
        const uint32_t n = batches == Batches::ticks     ? 4
                           : batches == Batches::samples ? gb_audio_cycles_until_sample(ctx->apu)
                                                         : GB_CYCLES_PER_FRAME;
        gb_audio_step_timed(ctx, div, n, false, 0);
        div = (uint16_t)(div + n);
        done += n;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gb_audio_destroy(ctx->apu);
    std::free(ctx);
    return secs;
}

}  // namespace

int main() {
    const uint32_t seconds = 120;
    const struct {
        Batches batches;
        const char* name;
    } runs[] = {{Batches::frames, "batched by frames:"},
                {Batches::samples, "batched to samples:"},
                {Batches::ticks, "stepped per tick:"}};
    for (const auto& r : runs) {
        double secs = run(r.batches, seconds);
        double samples = (double)seconds * 44100.0;
        std::printf("%-22s %u emulated s in %.3f s: %.0fx real time, %.1f ns per sample\n", r.name, seconds, secs,
                    seconds / secs, secs * 1e9 / samples);
    }
    std::printf("(checksum %llu)\n", (unsigned long long)g_sum);
    return 0;
}
