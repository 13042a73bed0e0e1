// Presentation and pacing without a window: the viewport of each scaling
// mode, the palettes (on the colours the picture unit really produces), the
// effective speed, the period arithmetic with its carried remainder (also for
// calls far longer than 44 emulated seconds) and the pacing wait on a clock
// that the test drives.
#include <gtest/gtest.h>

#include <vector>

#include "core/gb.h"
#include "platform/platform_internal.h"
#include "ppu/ppu.h"
#include "tests/core/core_fixture.h"
#include "user_folders.h"

namespace {

TEST(Viewport, EachScalingModeCentresThePicture) {
    struct Case {
        int mode, w, h;
        GBViewport expected;
    };
    const Case cases[] = {
        {0, 400, 300, {40, 6, 320, 288}},
        {0, 100, 100, {-30, -22, 160, 144}},  // never below 1x
        {0, 800, 720, {0, 0, 800, 720}},
        {0, 0, 0, {0, 0, 160, 144}},          // a window reporting 0 x 0
        {2, 1000, 500, {0, -200, 1000, 900}},
        {1, 1000, 500, {222, 0, 556, 500}},
        {1, 0, -4, {0, 0, 160, 144}},
        {3, 1000, 500, {0, 0, 1000, 500}},
        {7, 1000, 500, {0, 0, 1000, 500}},    // an unknown mode stretches
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        GBViewport v = compute_game_viewport(c.mode, c.w, c.h);
        EXPECT_EQ(v.x, c.expected.x);
        EXPECT_EQ(v.y, c.expected.y);
        EXPECT_EQ(v.w, c.expected.w);
        EXPECT_EQ(v.h, c.expected.h);
    }
}

TEST(Palettes, ExactOriginalColoursAreRecolouredAndOthersPassUnchanged) {
    std::vector<uint32_t> in(kScreenPixels, 0xFF123456u), out(kScreenPixels);
    in[0] = 0xFF88C070u;
    in[1] = 0xFF88C071u;
    in[2] = 0xFFE0F8D0u;
    in[3] = 0xFF081820u;
    palette_remap_frame(in.data(), out.data(), 2);
    EXPECT_EQ(out[0], 0xFFCB4F0Eu);
    EXPECT_EQ(out[1], 0xFF88C071u);
    EXPECT_EQ(out[2], 0xFFFFB000u);
    EXPECT_EQ(out[3], 0xFF330000u);
    EXPECT_EQ(out[4], 0xFF123456u);  // a colour-model colour
    palette_remap_frame(in.data(), out.data(), 0);
    EXPECT_EQ(out, in);
}

// A DMG program that shows all four shades: every background tile row reads
// colours 0, 1, 2, 3, 0, 1, 2, 3 through BGP E4.
std::vector<uint8_t> four_shades_program() {
    return gbtest::RomBuilder(2)
        .code(0x0100, {0x00, 0xC3, 0x50, 0x01})                     // JP 0150
        .code(0x0150, {0x3E, 0x00, 0xE0, 0x40,                      // LCD off
                       0x21, 0x00, 0x80, 0x06, 0x08,                // HL = 8000, B = 8
                       0x3E, 0x55, 0x22, 0x3E, 0x33, 0x22,          // a tile row: low 55, high 33
                       0x05, 0x20, 0xF7,                            // DEC B; JR NZ
                       0x3E, 0xE4, 0xE0, 0x47,                      // BGP = E4
                       0x3E, 0x91, 0xE0, 0x40,                      // LCD on
                       0x18, 0xFE})                                 // JR -2
        .build();
}

TEST(Palettes, EveryPaletteRecoloursThePictureUnitsDmgFrames) {
    gbtest::ContextPtr ctx = gbtest::make_machine(gbtest::Model::dmg, four_shades_program());
    for (int frame = 0; frame < 4; ++frame) {
        gb_reset_frame(ctx.get());
        ctx->stopped = 0;
        while (!ctx->frame_done) gb_run_cycles(ctx.get(), GB_CYCLES_PER_FRAME);
    }
    const uint32_t* picture = gb_get_framebuffer(ctx.get());
    ASSERT_NE(picture, nullptr);
    for (int x = 0; x < 8; ++x) ASSERT_EQ(picture[x], ppu_dmg_shade_argb8888(x & 3)) << x;

    std::vector<uint32_t> out(kScreenPixels);
    for (int p = 1; p < kPaletteCount; ++p) {
        SCOPED_TRACE(g_palette_names[p]);
        palette_remap_frame(picture, out.data(), p);
        for (int i = 0; i < kScreenPixels; ++i) ASSERT_EQ(out[i], g_palettes[p][(i % kScreenWidth) & 3]) << i;
    }
}

TEST(Speed, EffectiveSpeedFollowsSpeedFastForwardAndMaxSpeed) {
    struct Case {
        int speed;
        bool fast_forward, max_speed;
        int effective;
    };
    const Case cases[] = {{100, false, false, 100}, {0, false, false, 100},  {-3, false, false, 100},
                          {100, true, false, 250},  {300, true, false, 300}, {100, true, true, 500},
                          {10, false, true, 500},   {40, false, false, 40}};
    for (const Case& c : cases) {
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        EXPECT_EQ(effective_speed_percent(), c.effective) << c.speed << " " << c.fast_forward << c.max_speed;
    }
    g_speed_percent = 100;
    g_fast_forward_active = g_max_speed_mode = false;
}

TEST(PacingPeriod, TheRemainderIsCarriedSoRoundingNeverAccumulates) {
    GBPacingPeriod p = pacing_period(70224, 10000000, 100, 0);
    EXPECT_EQ(p.ticks, 167427u);
    EXPECT_EQ(p.carry, 26419200u);
    p = pacing_period(70224, 10000000, 100, p.carry);
    EXPECT_EQ(p.ticks, 167427u);
    EXPECT_EQ(p.carry, 52838400u);
    EXPECT_EQ(pacing_period(70224, 10000000, 250, 0).ticks, 66970u);
    EXPECT_EQ(pacing_period(70224, 10000000, 500, 0).ticks, 33485u);
    EXPECT_EQ(pacing_period(70224, 10000000, 0, 0).ticks, 167427u);  // 0 counts as 100 %

    // A whole emulated second of frames adds up to exactly one second.
    uint64_t total = 0, carry = 0;
    for (int i = 0; i < 4194304 / 4096; ++i) {
        p = pacing_period(4096, 1000000000, 100, carry);
        total += p.ticks;
        carry = p.carry;
    }
    EXPECT_EQ(total, 1000000000u);
    EXPECT_EQ(carry, 0u);

    // Less than a tick is one tick, with everything carried.
    p = pacing_period(1, 1000, 100, 0);
    EXPECT_EQ(p.ticks, 1u);
    EXPECT_EQ(p.carry, 100000u);
}

TEST(PacingPeriod, CallsOfMoreThan44EmulatedSecondsOnAGigahertzCounter) {
    // 50 emulated seconds in one call: cycles * 10^9 * 100 is far beyond 64 bits.
    GBPacingPeriod p = pacing_period(50u * 4194304u, 1000000000, 100, 0);
    EXPECT_EQ(p.ticks, 50000000000u);
    EXPECT_EQ(p.carry, 0u);
    // The longest call there is, at 100 % and at 10 %.
    p = pacing_period(0xFFFFFFFFu, 1000000000, 100, 0);
    EXPECT_EQ(p.ticks, 1023999999761u);
    EXPECT_EQ(p.carry, 243865600u);
    EXPECT_EQ(pacing_period(0xFFFFFFFFu, 1000000000, 10, 0).ticks, 10239999997615u);
}

// A clock that only moves when the pacing step sleeps or reads it.
struct FakeClock {
    uint64_t now = 1000;
    uint64_t step_per_read = 1000;  // the spin's progress per reading: 1 us
    uint64_t slept_ms = 0;
    int sleeps = 0;
    GBPacingClock clock(uint64_t frequency) {
        return {[](void* u) {
                    auto* c = static_cast<FakeClock*>(u);
                    c->now += c->step_per_read;
                    return c->now;
                },
                frequency,
                [](void* u, uint32_t ms) {
                    auto* c = static_cast<FakeClock*>(u);
                    c->slept_ms += ms;
                    ++c->sleeps;
                    c->now += (uint64_t)ms * 1000000;  // a 1 GHz counter
                },
                this};
    }
};

TEST(PacingStep, WaitsUntilTheDeadlineSleepingCoarselyThenSpinning) {
    FakeClock fake;
    GBPacingState state = {0, 0};
    const GBPacingClock clock = fake.clock(1000000000);
    GBPacingOutcome o = pacing_step(&state, 70224, 100, false, clock);
    EXPECT_TRUE(o.waited);
    EXPECT_FALSE(o.resynced);
    EXPECT_EQ(o.period, 16742706u);
    EXPECT_EQ(state.deadline, 1000 + 1000 + 16742706u);  // from the first reading
    EXPECT_GE(fake.now, state.deadline);
    EXPECT_LT(fake.now, state.deadline + 1500000);  // sleeping stopped 1.5 ms before, then the spin
    EXPECT_GE(fake.slept_ms, 13u);

    // The next period starts at the last deadline, not at "now".
    const uint64_t last = state.deadline;
    pacing_step(&state, 70224, 100, false, clock);
    EXPECT_EQ(state.deadline, last + 16742706u);
    EXPECT_EQ(state.carry, 250675200u);
}

TEST(PacingStep, RunsAheadWithoutWaitingWhenTheSoundRingIsLow) {
    FakeClock fake;
    GBPacingState state = {0, 0};
    GBPacingOutcome o = pacing_step(&state, 70224, 100, true, fake.clock(1000000000));
    EXPECT_FALSE(o.waited);
    EXPECT_EQ(fake.sleeps, 0);
    EXPECT_EQ(fake.now, 2000u);  // read once
}

TEST(PacingStep, AStallOfMoreThanThreePeriodsResynchronisesInsteadOfCatchingUp) {
    FakeClock fake;
    GBPacingState state = {0, 0};
    const GBPacingClock clock = fake.clock(1000000000);
    pacing_step(&state, 70224, 100, false, clock);
    fake.now += 1000000000;  // one second paused (about 60 periods)
    fake.sleeps = 0;
    GBPacingOutcome o = pacing_step(&state, 70224, 100, false, clock);
    EXPECT_TRUE(o.resynced);
    EXPECT_EQ(fake.sleeps, 0);
    EXPECT_EQ(state.deadline, fake.now);
    EXPECT_EQ(state.carry, 0u);
    // The next call waits a whole period again instead of returning at once.
    const uint64_t before = fake.now;
    o = pacing_step(&state, 70224, 100, false, clock);
    EXPECT_FALSE(o.resynced);
    EXPECT_GE(fake.now - before, 16742706u);
    EXPECT_GT(fake.sleeps, 0);

    // Three periods behind is still caught up.
    fake.now = state.deadline + 3 * 16742706u - 16742706u;
    o = pacing_step(&state, 70224, 100, false, clock);
    EXPECT_FALSE(o.resynced);
}

TEST(PacingStep, AFiftySecondCallWaitsFiftySeconds) {
    FakeClock fake;
    GBPacingState state = {0, 0};
    const uint64_t start = fake.now;
    GBPacingOutcome o = pacing_step(&state, 50u * 4194304u, 100, false, fake.clock(1000000000));
    EXPECT_EQ(o.period, 50000000000u);
    EXPECT_GE(fake.now - start, 50000000000u);
    EXPECT_LT(fake.now - start, 50002000000u);
}

class BenchmarkFrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        gb_platform_set_benchmark_mode(true);
        ASSERT_TRUE(gb_platform_init(5));
    }
    void TearDown() override { gb_platform_shutdown(); }
};

TEST_F(BenchmarkFrontEnd, InBetweenPresentsShowTheLastCompletedFrame) {
    std::vector<uint32_t> first(kScreenPixels, 0xFF000001u), second(kScreenPixels, 0xFF000002u);
    gb_platform_present_framebuffer(first.data());  // before any completed frame: the argument
    EXPECT_FALSE(g_last_guest_framebuffer_valid);
    EXPECT_EQ(g_present_count, 1u);
    gb_platform_render_frame(first.data());
    gb_platform_present_framebuffer(second.data());
    EXPECT_EQ(g_last_guest_framebuffer[0], 0xFF000001u);
    EXPECT_EQ(g_frame_count, 1);
    EXPECT_EQ(g_present_count, 3u);
    gb_platform_render_lcd_off_frame();
    EXPECT_EQ(g_present_count, 4u);
    EXPECT_EQ(g_frame_count, 1);
    gb_platform_render_frame(nullptr);  // nothing at all
    EXPECT_EQ(g_present_count, 4u);
}

TEST_F(BenchmarkFrontEnd, StartUpClampsTheScale) {
    gb_platform_shutdown();
    for (int scale : {0, -3, 1, 4, 8, 12}) {
        ASSERT_TRUE(gb_platform_init(scale));
        const int expected = scale < 1 ? 1 : scale > 8 ? 8 : scale;
        EXPECT_EQ(g_scale, expected);
        EXPECT_EQ(g_game_viewport.w, 160 * expected);
        EXPECT_EQ(g_game_viewport.h, 144 * expected);
        gb_platform_shutdown();
    }
    ASSERT_TRUE(gb_platform_init(5));
}

}  // namespace
