// The divider and timer: edges, the overflow reload and its window, DIV and
// TAC writes, and bulk stepping against cycle-by-cycle stepping.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core_fixture.h"

using namespace gbtest;

namespace {

// Each call gives a fresh machine, so no divider or reload state carries over between cases. Audio
// and the LCD are off because these tests drive the timer alone.
ContextPtr timer_machine(Model model = Model::dmg) {
    ContextPtr ctx = make_context(model, /*audio=*/false);
    lcd_off(ctx.get());
    return ctx;
}

// Stores straight into the register array and the divider, past gb_write8, so that setting up DIV
// or TAC makes no edge of its own. IF is cleared so that a timer bit seen later comes from the
// test. The reload state and the DIV copy in io are not touched; a test that needs a reload in
// progress sets it after this call.
void set_timer(GBContext* ctx, uint8_t tac, uint16_t div, uint8_t tima, uint8_t tma = 0) {
    ctx->io[GB_IO_TAC] = tac;
    ctx->div_counter = div;
    ctx->io[GB_IO_TIMA] = tima;
    ctx->io[GB_IO_TMA] = tma;
    ctx->io[GB_IO_IF] = 0;
}

// A snapshot for comparing two machines. It holds both the 16-bit divider and the DIV register
// byte, so a copy that lags behind the counter shows up. The reload state is signed: 4 to 1 count
// down to the reload, negative values are the window after it, 0 is idle.
struct TimerState {
    uint8_t tima, tma, tac, iflags, div_copy;
    uint16_t div;
    int8_t reload;
    bool operator==(const TimerState& o) const {
        return tima == o.tima && tma == o.tma && tac == o.tac && iflags == o.iflags && div_copy == o.div_copy &&
               div == o.div && reload == o.reload;
    }
};
// gtest prints a failed comparison through this. The casts to int matter, as a uint8_t would be
// streamed as a character.
std::ostream& operator<<(std::ostream& os, const TimerState& s) {
    return os << "TIMA " << (int)s.tima << " TMA " << (int)s.tma << " TAC " << (int)s.tac << " IF " << (int)s.iflags
              << " DIV " << (int)s.div_copy << " div " << s.div << " reload " << (int)s.reload;
}
// Filled by position, so the order must follow the struct's declaration; two swapped byte fields
// would still compile.
TimerState state_of(const GBContext* c) {
    return {c->io[GB_IO_TIMA], c->io[GB_IO_TMA], c->io[GB_IO_TAC], c->io[GB_IO_IF], c->io[GB_IO_DIV],
            c->div_counter, c->timer_reload_state};
}

}  // namespace

// The mask is the divider bit whose fall counts TIMA: bit 9 falls every 1024 cycles, bit 3 every
// 16, bit 5 every 64, bit 7 every 256. The low two bits of TAC alone choose it: 0xFF gives the
// mask of 3, and 0x00 gives one although the enable bit is clear, so a mask says nothing about
// whether the timer runs.
TEST(Timer, InputSelectMasks) {
    EXPECT_EQ(gb_timer_mask(0x00), 0x200);
    EXPECT_EQ(gb_timer_mask(0x01), 0x008);
    EXPECT_EQ(gb_timer_mask(0x02), 0x020);
    EXPECT_EQ(gb_timer_mask(0xFF), 0x080);
}

TEST(Timer, CountsFallingEdgesOfTheSelectedBit) {
    struct Case {
        uint8_t tac;
        uint16_t div;
        uint32_t cycles;
        uint8_t tima_after;
    };
    // TAC 5 watches bit 3: 0x000F + 1 = 0x0010 clears it, one edge, while 0x000E + 1 leaves it
    // set. TAC 6 falls every 64 cycles, so 640 cycles give 10 edges and 0x10 becomes 0x1A.
    const Case cases[] = {
        {0x05, 0x000F, 1, 0x11},   {0x05, 0x000E, 1, 0x10},  {0x05, 0x0000, 16, 0x11}, {0x05, 0x0000, 15, 0x10},
        {0x04, 0x0000, 1024, 0x11}, {0x06, 0x0000, 640, 0x1A}, {0x07, 0x0000, 256 * 3, 0x13},
        {0x01, 0x000F, 100, 0x10},  // timer off: no edges
    };
    for (const Case& c : cases) {
        // Both paths are held to fixed numbers here, since the bulk tests further down compare
        // them with one another and would not notice a mistake they share.
        for (bool scalar : {false, true}) {
            ContextPtr ctx = timer_machine();
            set_timer(ctx.get(), c.tac, c.div, 0x10);
            if (scalar) {
                gb_timer_tick_scalar(ctx.get(), c.cycles);
            } else {
                gb_timer_tick(ctx.get(), c.cycles);
            }
            EXPECT_EQ(ctx->io[GB_IO_TIMA], c.tima_after)
                << "TAC " << (int)c.tac << " div " << c.div << " +" << c.cycles << (scalar ? " scalar" : " bulk");
            // DIV is the upper byte of the divider and runs with the timer off too.
            EXPECT_EQ(ctx->io[GB_IO_DIV], (uint8_t)((c.div + c.cycles) >> 8));
        }
    }
}

// The first cycle moves the divider from 0x000F to 0x0010 and overflows TIMA. The next edge is 16
// cycles later, so the nine steps see one reload undisturbed.
TEST(Timer, OverflowReloadsFourCyclesLaterThenAWindow) {
    ContextPtr ctx = timer_machine();
    GBContext* c = ctx.get();
    set_timer(c, 0x05, 0x000F, 0xFF, 0x42);
    // Cycle 1 overflows; TIMA reads 0 through cycle 4; cycle 5 reloads.
    struct Step {
        uint8_t tima;
        int8_t reload;
        bool irq;
    };
    // The window states are 0x84 down to 0x81 read as int8_t: the top bit marks the window and the
    // low bits count its four cycles, so 0x84 is -0x7C.
    const Step steps[] = {
        {0x00, 4, false},    {0x00, 3, false},    {0x00, 2, false},    {0x00, 1, false},
        {0x42, -0x7C, true}, {0x42, -0x7D, true}, {0x42, -0x7E, true}, {0x42, -0x7F, true},
        {0x42, 0, true},
    };
    int cycle = 1;
    for (const Step& s : steps) {
        gb_timer_tick(c, 1);
        EXPECT_EQ(c->io[GB_IO_TIMA], s.tima) << "cycle " << cycle;
        EXPECT_EQ(c->timer_reload_state, s.reload) << "cycle " << cycle;
        // The interrupt is requested with the reload, not with the overflow four cycles before it.
        EXPECT_EQ((c->io[GB_IO_IF] & GB_INT_TIMER) != 0, s.irq) << "cycle " << cycle;
        ++cycle;
    }
}

TEST(Timer, TimaAndTmaWritesAroundTheReload) {
    // TIMA overflows on cycle 1: cycles 2-4 are the countdown (state 3..1
    // after them), cycle 5 reloads, cycles 5-8 end in the window.
    struct Case {
        const char* name;
        uint32_t cycles;  // ticked before the write, the overflow cycle included
        uint16_t addr;
        uint8_t value;
        uint8_t tima_after;
        bool irq;
    };
    // With TMA 0x42, a write after 3 cycles finds state 2, so the reload on cycle 5 picks up the
    // new 0x77. After 6 cycles the reload is done: TIMA writes are dropped, but a TMA write goes
    // through to TIMA.
    const Case cases[] = {
        {"TIMA write in countdown cancels", 2, 0xFF05, 0x33, 0x33, false},
        {"TIMA write on the last countdown cycle cancels", 4, 0xFF05, 0x33, 0x33, false},
        {"TIMA write in window ignored", 6, 0xFF05, 0x33, 0x42, true},
        {"TMA write in window loads TIMA", 6, 0xFF06, 0x77, 0x77, true},
        {"TMA write in countdown reloads the new value", 3, 0xFF06, 0x77, 0x77, true},
        {"TIMA write after the window sticks", 9, 0xFF05, 0x33, 0x33, true},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = timer_machine();
        GBContext* c = ctx.get();
        set_timer(c, 0x05, 0x000F, 0xFF, 0x42);
        gb_timer_tick(c, k.cycles);
        // Goes through the bus, because cancelling, ignoring and passing on are decided when the
        // register is written.
        gb_write8(c, k.addr, k.value);
        // The divider ends at 0x001F, one short of the fall at 0x0020.
        gb_timer_tick(c, 16 - k.cycles);  // past reload and window, before the next edge
        EXPECT_EQ(c->io[GB_IO_TIMA], k.tima_after) << k.name;
        EXPECT_EQ((c->io[GB_IO_IF] & GB_INT_TIMER) != 0, k.irq) << k.name;
        EXPECT_EQ(c->timer_reload_state, 0) << k.name;
    }
}

TEST(Timer, DivWriteResetsTheDividerAndMayTickTima) {
    struct Case {
        uint8_t tac;
        uint16_t div;
        uint8_t tima_after;
    };
    // Clearing the divider makes the selected bit fall if it was set. 0xFFF8 drops many bits at
    // once, yet just bit 3 counts, so TIMA gains one.
    const Case cases[] = {
        {0x05, 0x0008, 0x11},  // selected bit set: it falls
        {0x05, 0x0007, 0x10},
        {0x04, 0x0200, 0x11},
        {0x01, 0x0008, 0x10},  // timer off
        {0x05, 0xFFF8, 0x11},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = timer_machine();
        set_timer(ctx.get(), k.tac, k.div, 0x10);
        // The written value is ignored; the divider becomes 0 whatever is stored.
        gb_write8(ctx.get(), 0xFF04, 0x5A);
        EXPECT_EQ(ctx->io[GB_IO_TIMA], k.tima_after) << "div " << k.div;
        EXPECT_EQ(ctx->div_counter, 0);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF04), 0x00);
    }
}

TEST(Timer, TacWritesCountTheEdgesTheyMake) {
    struct Case {
        Model model;
        uint8_t old_tac, new_tac;
        uint16_t div;
        bool increments;
    };
    // What counts is the selected bit combined with the enable bit, before and after the write. At
    // 0x0208 bits 9 and 3 are both high, so going from TAC 4 to 5 makes no edge; at 0x0200 bit 3
    // is low, so the signal falls and TIMA goes up by one.
    const Case cases[] = {
        {Model::dmg, 0x05, 0x04, 0x0008, true},   // selected bit changes to a clear one
        {Model::dmg, 0x05, 0x00, 0x0008, true},   // switched off while high
        {Model::cgb, 0x05, 0x00, 0x0008, false},  // a CGB does not count switching off
        {Model::cgb_compat, 0x05, 0x01, 0x0008, false},
        {Model::cgb, 0x05, 0x04, 0x0008, true},   // but does count a select change
        {Model::dmg, 0x00, 0x05, 0x0010, true},   // switched on just after the bit fell
        {Model::cgb, 0x00, 0x05, 0x0010, true},
        {Model::dmg, 0x00, 0x05, 0x0008, false},  // switched on while high: no edge
        {Model::dmg, 0x00, 0x05, 0x0011, false},
        {Model::dmg, 0x05, 0x05, 0x0008, false},
        {Model::dmg, 0x05, 0x06, 0x0008, true},
        {Model::dmg, 0x04, 0x05, 0x0208, false},  // high before and after
        {Model::dmg, 0x04, 0x05, 0x0200, true},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = timer_machine(k.model);
        set_timer(ctx.get(), k.old_tac, k.div, 0x10);
        gb_write8(ctx.get(), 0xFF07, k.new_tac);
        EXPECT_EQ(ctx->io[GB_IO_TIMA], k.increments ? 0x11 : 0x10)
            << model_name(k.model) << " TAC " << (int)k.old_tac << "->" << (int)k.new_tac << " div " << k.div;
        EXPECT_EQ(ctx->io[GB_IO_TAC], k.new_tac);
    }
}

// ---------------------------------------------------------------------------
// Bulk stepping equals cycle-by-cycle stepping
// ---------------------------------------------------------------------------

TEST(TimerBulk, MillionCycleTickEqualsMillionSingleCycles) {
    ContextPtr bulk = timer_machine();
    ContextPtr scalar = timer_machine();
    // A million cycles give 62500 edges. The first overflow takes 128 of them and later ones 16
    // each from 0xF0, so there are 3899 overflows and TIMA ends at 0xF4.
    set_timer(bulk.get(), 0x05, 0x1234, 0x80, 0xF0);
    set_timer(scalar.get(), 0x05, 0x1234, 0x80, 0xF0);
    gb_timer_tick(bulk.get(), 1000000);
    for (int i = 0; i < 1000000; ++i) gb_timer_tick(scalar.get(), 1);
    EXPECT_EQ(state_of(bulk.get()), state_of(scalar.get()));
}

TEST(TimerBulk, RandomSchedulesMatchScalarStepping) {
    // Idle is listed three times to make it more likely; the last four are the window states,
    // negative once cast to int8_t.
    const uint8_t reload_states[] = {0, 0, 0, 4, 3, 2, 1, 0x84, 0x83, 0x82, 0x81};
    const uint16_t registers[] = {0xFF04, 0xFF05, 0xFF06, 0xFF07};
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
        const Model model = pick(2) ? Model::dmg : Model::cgb;
        ContextPtr bulk = timer_machine(model);
        ContextPtr scalar = timer_machine(model);
        // The unused upper bits are set, so code that forgets to mask TAC is caught.
        const uint8_t tac = (uint8_t)(0xF8 | pick(8));
        const uint16_t div = (uint16_t)rng();
        // Two times in three TIMA starts within 16 edges of overflowing, and half the time TMA is
        // 0xFF, so that after a reload the next edge overflows again.
        const uint8_t tima = pick(3) ? (uint8_t)(0xF0 + pick(16)) : (uint8_t)rng();
        const uint8_t tma = pick(2) ? 0xFF : (uint8_t)rng();
        const int8_t reload = (int8_t)reload_states[pick(sizeof(reload_states))];
        for (GBContext* c : {bulk.get(), scalar.get()}) {
            set_timer(c, tac, div, tima, tma);
            c->timer_reload_state = reload;
        }
        for (int step = 0; step < 60; ++step) {
            // Kind 9 comes up once in 20 steps. Otherwise kinds 0 to 8 are equally likely: two
            // write a register, five tick up to 24 cycles, two up to 5000.
            const uint32_t kind = pick(10) == 9 && pick(2) ? 9 : pick(9);
            if (kind < 2) {
                const uint16_t addr = registers[pick(4)];
                const uint8_t value = (uint8_t)rng();
                gb_write8(bulk.get(), addr, value);
                gb_write8(scalar.get(), addr, value);
            } else {
                // 70000 is more than 65536, so the longest ticks can carry the 16-bit divider
                // right round.
                const uint32_t n = kind < 7 ? 1 + pick(24) : kind < 9 ? 1 + pick(5000) : 1 + pick(70000);
                gb_timer_tick(bulk.get(), n);
                gb_timer_tick_scalar(scalar.get(), n);
            }
            // Compared after each step and stopped at the first difference, which the seed and
            // step in the message reproduce.
            ASSERT_EQ(state_of(bulk.get()), state_of(scalar.get())) << "seed " << seed << " step " << step;
        }
    }
}

TEST(TimerBulk, ScalarSwitchForcesCycleByCycleStepping) {
    SwitchGuard guard;
    // The switch is a global, so it is set before either machine ticks. From 0xFE, 312 edges
    // overflow after 2 and again after 240 more, which leaves TIMA at 0x56.
    lumo_force_scalar_timer = 1;
    ContextPtr a = timer_machine();
    ContextPtr b = timer_machine();
    set_timer(a.get(), 0x05, 0x0000, 0xFE, 0x10);
    set_timer(b.get(), 0x05, 0x0000, 0xFE, 0x10);
    gb_timer_tick(a.get(), 5000);
    gb_timer_tick_scalar(b.get(), 5000);
    EXPECT_EQ(state_of(a.get()), state_of(b.get()));
}
