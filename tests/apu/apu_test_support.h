// Shared fixture for the sound-unit tests: a bare machine context that owns
// only a sound unit, a sample sink, and a clock helper that keeps the DIV
// counter the unit needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "core/gb.h"

namespace apu_test {

struct Sample {
    int16_t left;
    int16_t right;
    bool operator==(const Sample& o) const { return left == o.left && right == o.right; }
};

// Every sample that reaches the context's sound callback, per context.
struct SampleSink {
    GBContext* ctx = nullptr;
    std::vector<Sample> samples;
};

inline std::vector<SampleSink*>& sinks() {
    static std::vector<SampleSink*> list;
    return list;
}

inline void on_sample(GBContext* ctx, int16_t left, int16_t right) {
    for (SampleSink* sink : sinks()) {
        if (sink->ctx == ctx) sink->samples.push_back({left, right});
    }
}

// A context with nothing but a sound unit in post-boot state. The clock is
// modelled here: div is the 16-bit DIV counter, odd the CPU-cycle remainder
// in double speed.
struct Machine {
    GBContext* ctx = nullptr;
    GBApu* apu = nullptr;
    SampleSink sink;
    uint16_t div = 0;
    uint8_t odd = 0;
    bool double_speed = false;

    Machine() {
        ctx = static_cast<GBContext*>(std::calloc(1, sizeof(GBContext)));
        apu = gb_audio_create();
        ctx->apu = apu;
        ctx->callbacks.audio_sample = on_sample;
        gb_audio_reset(apu);
        sink.ctx = ctx;
        sinks().push_back(&sink);
    }
    ~Machine() {
        std::erase(sinks(), &sink);
        gb_audio_destroy(apu);
        std::free(ctx);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    void write(uint16_t addr, uint8_t value) { gb_audio_write(ctx, addr, value); }
    uint8_t read(uint16_t addr) { return gb_audio_read(ctx, addr); }

    // Advances the unit by n CPU cycles in one call, as the clock would.
    // The context's cycle counter already includes the cycles, as in the
    // clock.
    void run(uint32_t n) {
        ctx->cycles += n;
        gb_audio_step_timed(ctx, div, n, double_speed, odd);
        div = (uint16_t)(div + n);
        if (double_speed) odd = (uint8_t)((odd + n) & 1);
    }
    // Runs n cycles in batches that end at sample points, as the clock does,
    // so that the cycle counter seen by the unit is exact at each sample.
    void run_batched(uint32_t n) {
        while (n) {
            uint32_t c = gb_audio_cycles_until_sample(apu);
            if (c > n) c = n;
            run(c);
            n -= c;
        }
    }
    // Moves DIV to just before its next sequencer edge without time passing
    // for the sound unit (as if the unit were off meanwhile).
    void set_div(uint16_t value) { div = value; }
    // One frame-sequencer clock through the DIV-write path.
    void clock_sequencer(int times = 1) {
        for (int i = 0; i < times; ++i) gb_audio_div_reset(apu, double_speed ? 0x2000 : 0x1000, double_speed);
    }
    size_t sample_count() const { return sink.samples.size(); }
};

// Runs a test in a fresh temporary working directory (the debug files are
// written to the working directory) and switches the debug aids off after.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        char pattern[] = "/tmp/apu_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        gb_audio_set_debug(false);
        gb_audio_set_debug_trace(false);
        gb_audio_set_debug_capture_seconds(0);
        audio_debug_capture_reset();
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    std::string read_file(const char* name) {
        std::string out;
        FILE* f = std::fopen(name, "rb");
        if (!f) return out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
        std::fclose(f);
        return out;
    }
    std::filesystem::path previous_;
    std::filesystem::path dir_;
};

}  // namespace apu_test
