// Prints how long the picture unit takes per frame, for frames with and
// without objects and for catch-ups of different lengths (the clock catches
// the unit up every few dots; the bus and the idle skip in longer runs).
// A measurement, not a test: it passes or fails nothing.
#include <chrono>
#include <cstdio>
#include <random>

#include "ppu_fixture.h"

int main() {
    std::printf("%-8s %-8s %12s %10s\n", "objects", "chunk", "us/frame", "frames/s");
    for (int objects : {0, 1}) {
        for (uint32_t chunk : {4u, 12u, 456u, 70224u}) {
            PpuMachine gb;
            std::mt19937 rng(1);
            for (size_t i = 0; i < GB_VRAM_SIZE; i++) gb.ctx->vram[i] = (uint8_t)rng();
            for (int i = 0; i < 40; i++) {
                gb.ctx->oam[i * 4] = objects ? (uint8_t)(16 + rng() % 150) : 0;
                gb.ctx->oam[i * 4 + 1] = (uint8_t)(rng() % 168);
            }
            gb.write(0xFF40, 0xF3);
            gb.write(0xFF4A, 60);
            gb.write(0xFF4B, 80);
            gb.write(0xFF43, 3);
            const int frames = 600;
            const uint64_t total = (uint64_t)frames * 70224;
            const auto t0 = std::chrono::steady_clock::now();
            for (uint64_t done = 0; done < total; done += chunk) {
                gb.tick(chunk);
                if (gb.ctx->frame_done) {
                    gb.ctx->frame_done = 0;
                    ppu_clear_frame_ready(gb.ppu);
                }
            }
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("%-8s %-8u %12.1f %10.0f\n", objects ? "yes" : "no", chunk, s * 1e6 / frames, frames / s);
        }
    }
    return 0;
}
