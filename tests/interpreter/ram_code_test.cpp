// Code in work RAM and high RAM: the interpreter and the dispatch loop hand
// an instruction to the native stubs exactly when the stubs take it, and an
// instruction that a stub executes neither ends the session nor costs a
// second read of its opcode. Every opcode, at each kind of RAM address, with
// and without a running OAM DMA, is compared with the reference order:
// the high-RAM routine, then the RAM family on its own, then the
// interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "interpreter/interpreter.h"
#include "tests/interpreter/bus_log.h"
#include "tests/interpreter/test_machine.h"

namespace {

struct BreakpointOn {
    uint8_t saved = lumo_test_breakpoint_enabled;
    BreakpointOn() { lumo_test_breakpoint_enabled = 1; }
    ~BreakpointOn() { lumo_test_breakpoint_enabled = saved; }
};

struct Place {
    const char* name;
    uint16_t addr;
    bool dma;  // an OAM DMA transfer from work RAM runs
};

const Place kPlaces[] = {
    {"work RAM", 0xC100, false},      {"banked work RAM", 0xD800, false}, {"echo", 0xE100, false},
    {"high RAM", 0xFF90, false},      {"FFFC", 0xFFFC, false},            {"FFFD", 0xFFFD, false},
    {"FFFE", 0xFFFE, false},          {"work RAM during DMA", 0xC100, true},
    {"high RAM during DMA", 0xFF90, true},
};

// Every byte of the image and of work RAM is LD B,B, a breakpoint with the
// switch on, so whatever runs after the instruction under test stops the
// session there.
GBTestImage breakpoint_image() {
    GBTestImage image;
    std::fill(image.bytes.begin(), image.bytes.end(), 0x40);
    image.bytes[0x147] = 0x00;
    return image;
}

struct Machine : GBTestMachine {
    Machine(const Place& p, uint8_t op, bool flags) : GBTestMachine(breakpoint_image()) {
        std::fill(ctx->wram, ctx->wram + GB_WRAM_SIZE, 0x40);
        std::fill(ctx->hram, ctx->hram + GB_HRAM_SIZE, 0x40);
        ctx->a = 0x3C;
        ctx->bc = 0xC086;
        ctx->de = 0xD0F1;
        ctx->hl = 0xC230;
        ctx->sp = 0xCF00;
        ctx->f_z = flags;
        ctx->f_n = 0;
        ctx->f_h = flags;
        ctx->f_c = flags;
        // The opcode and two operand bytes (a jump or call target in work RAM).
        const uint8_t code[] = {op, 0x45, 0xC3};
        for (uint16_t i = 0; i < 3 && p.addr + i <= 0xFFFF; ++i) {
            uint16_t addr = (uint16_t)(p.addr + i);
            if (addr == 0xFFFF) break;  // IE stays off
            gb_write8(ctx, addr, code[i]);
        }
        ctx->pc = p.addr;
        if (p.dma) {
            ctx->dma.active = 1;
            ctx->dma.source_high = 0xC0;
            ctx->dma.active_source_high = 0xC0;
            ctx->dma.progress = 2;
            ctx->dma.cycles_remaining = 600;
        }
    }
};

// What the machine shows after a run: registers, flags, interrupt state,
// clock, memories and the I/O page.
std::string state_of(const GBContext* c) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X SP=%04X PC=%04X Z%uN%uH%uC%u ime=%u/%u "
                  "halted=%u stopped=%u cycles=%u dma=%u/%u",
                  c->a, c->b, c->c, c->d, c->e, c->h, c->l, c->sp, c->pc, c->f_z, c->f_n, c->f_h, c->f_c, c->ime,
                  c->ime_pending, c->halted, c->stopped, c->cycles, c->dma.active, c->dma.progress);
    return text;
}

bool same_memories(const GBContext* a, const GBContext* b) {
    return std::memcmp(a->wram, b->wram, GB_WRAM_SIZE) == 0 && std::memcmp(a->hram, b->hram, GB_HRAM_SIZE) == 0 &&
           std::memcmp(a->io, b->io, GB_IO_SIZE) == 0 && std::memcmp(a->oam, b->oam, GB_OAM_SIZE) == 0;
}

// The reference: the high-RAM routine and the RAM family offered the
// instruction on their own, the interpreter only when both decline; after a
// stub, the session that the interpreter would have continued runs on.
struct Reference {
    bool by_stub = false;
    uint64_t instructions = 0;
};

Reference run_reference(GBContext* ctx, bool single_step) {
    Reference r;
    const uint16_t pc = ctx->pc;
    ctx->single_step = single_step;
    r.by_stub = (pc >= 0xFF80 && lumo_try_execute_hram_stub(ctx, pc)) || lumo_try_execute_ram_stub(ctx, pc);
    const uint64_t before = ctx->interpreter_instructions;
    if (!r.by_stub) {
        gb_interpret(ctx, pc);
    } else if (!single_step && !ctx->stopped) {
        gb_interpret(ctx, ctx->pc);
    }
    r.instructions = (r.by_stub ? 1 : 0) + (ctx->interpreter_instructions - before);
    return r;
}

// The accesses with every repeated untimed read dropped: a read of the same
// address at the same cycle as an earlier one, with no write between. The
// reference reads an opcode once for each runner that it offers it to; such
// reads of RAM have no effect, and the runners under test make each once.
std::string timed_accesses(const std::vector<GBBusAccess>& log) {
    std::vector<GBBusAccess> kept;
    size_t since_write = 0;
    for (const GBBusAccess& a : log) {
        if (a.kind == 'w') {
            since_write = kept.size() + 1;
        } else if (std::find(kept.begin() + (long)since_write, kept.end(), a) != kept.end()) {
            continue;
        }
        kept.push_back(a);
    }
    return gb_bus_log_text(kept);
}

std::string label(const Place& p, uint8_t op, bool flags, bool logged) {
    char text[96];
    std::snprintf(text, sizeof text, "%s, opcode %02X, flags %s%s", p.name, op, flags ? "set" : "clear",
                  logged ? ", bus logged" : "");
    return text;
}

enum class Runner { interpreter, dispatch };

// The runner against the reference from the same machine, with the bus
// accesses when logged (the inline accesses then go through the logged entry
// points) and without (the inline paths themselves). The interpreter runs one
// session, which holds the stub's instruction and what followed it;
// gb_dispatch, single-stepping, one pass: the stub's when it takes the
// instruction, else a one-instruction fallback session.
void compare_run(Runner runner, const Place& p, uint8_t op, bool flags, bool logged) {
    const bool dispatch = runner == Runner::dispatch;
    const std::string what = std::string(dispatch ? "dispatch: " : "interpreter: ") + label(p, op, flags, logged);
    Machine ref(p, op, flags), run(p, op, flags);

    if (logged) gb_bus_log_start(ref.ctx);
    const Reference expected = run_reference(ref.ctx, dispatch);
    const std::string ref_log = logged ? timed_accesses(gb_bus_log_stop()) : "";

    if (logged) gb_bus_log_start(run.ctx);
    if (dispatch) {
        run.ctx->single_step = 1;
        gb_dispatch(run.ctx, p.addr);
    } else {
        gb_interpret(run.ctx, p.addr);
    }
    const std::string run_log = logged ? timed_accesses(gb_bus_log_stop()) : "";

    EXPECT_EQ(state_of(run.ctx), state_of(ref.ctx)) << what;
    EXPECT_TRUE(same_memories(run.ctx, ref.ctx)) << what;
    EXPECT_EQ(run_log, ref_log) << what;
    if (dispatch) {
        EXPECT_EQ(run.ctx->interpreter_entries, expected.by_stub ? 0u : 1u) << what;
    } else {
        EXPECT_EQ(run.ctx->interpreter_entries, 1u) << what;
        EXPECT_EQ(run.ctx->interpreter_instructions, expected.instructions) << what;
    }
}

TEST(RamCode, TheInterpreterHandsTheStubsExactlyWhatTheyTake) {
    BreakpointOn breakpoint;
    for (const Place& p : kPlaces) {
        for (int op = 0; op < 256; ++op) {
            // The conditions both ways with the bus logged; once more
            // unlogged, through the inline accesses themselves.
            compare_run(Runner::interpreter, p, (uint8_t)op, false, true);
            compare_run(Runner::interpreter, p, (uint8_t)op, true, true);
            compare_run(Runner::interpreter, p, (uint8_t)op, false, false);
        }
    }
}

// The forms the RAM family takes keep the session going; an interpreted
// transfer ends it. Checked on a few forms by name, so that a fault in the
// reference above cannot hide one in both. Work RAM and ROM hold LD B,B
// wherever the code leads.
TEST(RamCode, AStubTransferKeepsTheSessionWhileAnInterpretedOneEndsIt) {
    BreakpointOn breakpoint;
    const struct {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint64_t instructions;  // in the session, the breakpoint included
        bool stopped;
    } cases[] = {
        {"JP nn (stub)", {0xC3, 0x00, 0xC2}, 2, true},
        {"CALL nn (stub)", {0xCD, 0x00, 0xC2}, 2, true},
        {"JR e (stub)", {0x18, 0x10}, 2, true},
        {"RET (stub)", {0xC9}, 2, true},
        {"RST 38 (interpreted)", {0xFF}, 1, false},
        {"PUSH BC (interpreted, no transfer)", {0xC5, 0x40}, 2, true},
    };
    for (const auto& c : cases) {
        Machine m(kPlaces[0], 0x00, false);
        m.poke(kPlaces[0].addr, c.code);
        gb_interpret(m.ctx, kPlaces[0].addr);
        EXPECT_EQ(m.ctx->interpreter_entries, 1u) << c.name;
        EXPECT_EQ(m.ctx->interpreter_instructions, c.instructions) << c.name;
        EXPECT_EQ(m.ctx->stopped, c.stopped ? 1 : 0) << c.name;
    }
}

TEST(RamCode, TheDispatchLoopHandsTheStubsExactlyWhatTheyTake) {
    BreakpointOn breakpoint;
    for (const Place& p : kPlaces) {
        for (int op = 0; op < 256; ++op) {
            // Logged only: the interpreter's run above takes the inline
            // accesses unlogged too.
            compare_run(Runner::dispatch, p, (uint8_t)op, false, true);
        }
    }
}

}  // namespace

namespace {

// The timer interrupting every 4,096 cycles (its handler's stack in work
// RAM) and the picture unit running.
void start_timer_interrupt_and_lcd(GBContext* ctx) {
    ctx->sp = 0xCF00;
    gb_write8(ctx, 0xFF06, 0x00);  // TMA
    gb_write8(ctx, 0xFF07, 0x05);  // timer on, 16 cycles a step
    gb_write8(ctx, 0xFFFF, 0x04);  // the timer interrupt only
    gb_write8(ctx, 0xFF40, 0x91);  // LCD on
}

// Waits in `JR $` in work RAM for the timer interrupt, whose handler in ROM
// counts in A; the picture unit runs. An entry trace without a file writes
// nothing but makes every pass over the jump a pass of its own.
struct IdleLoopMachine : GBTestMachine {
    explicit IdleLoopMachine(bool pass_by_pass) : GBTestMachine(image()) {
        poke(0xC000, {0xFB, 0x18, 0xFE});  // EI; JR $
        ctx->a = 0;
        start_timer_interrupt_and_lcd(ctx);
        ctx->pc = 0xC000;
        ctx->entry_trace_enabled = pass_by_pass ? 1 : 0;
        ctx->entry_trace_file = nullptr;
    }
    static GBTestImage image() {
        GBTestImage image;
        image.at(0x0050, {0x3C, 0xD9});  // INC A; RETI
        return image;
    }
};

std::string machine_after(GBContext* c) {
    char text[192];
    std::snprintf(text, sizeof text, "%s div=%04X tima=%02X if=%02X ly=%02X stat=%02X instructions=%llu",
                  state_of(c).c_str(), c->div_counter, c->io[GB_IO_TIMA], c->io[GB_IO_IF], c->io[GB_IO_LY],
                  c->io[GB_IO_STAT], (unsigned long long)c->interpreter_instructions);
    return text;
}

// The turns of a jump to itself that pass as one tick leave the machine as
// turn-by-turn passes do, on the full clock and on the benchmark clock, and
// they do pass as one (far fewer opcode reads).
TEST(RamCode, AnIdleJumpToItselfPassesAsOneTickWithTheSameResult) {
    const uint8_t saved_fast = lumo_benchmark_fast_tick_enabled;
    for (uint8_t fast : {0, 1}) {
        lumo_benchmark_fast_tick_enabled = fast;
        IdleLoopMachine batched(false), stepped(true);
        gb_bus_log_start(batched.ctx);
        gb_run_cycles(batched.ctx, 3 * GB_CYCLES_PER_FRAME + 1000);
        const std::vector<GBBusAccess> batched_log = gb_bus_log_stop();
        gb_bus_log_start(stepped.ctx);
        gb_run_cycles(stepped.ctx, 3 * GB_CYCLES_PER_FRAME + 1000);
        const std::vector<GBBusAccess> stepped_log = gb_bus_log_stop();

        const std::string what = fast ? "benchmark clock" : "full clock";
        EXPECT_EQ(machine_after(batched.ctx), machine_after(stepped.ctx)) << what;
        EXPECT_GT(batched.ctx->a, 10) << what << ": the timer interrupt ran";
        auto jump_fetches = [](const std::vector<GBBusAccess>& log) {
            return std::count_if(log.begin(), log.end(), [](const GBBusAccess& a) {
                return a.kind == 'r' && a.addr == 0xC001;
            });
        };
        // The full clock's quiet stretches end at every picture-unit event,
        // the benchmark clock's at every 1,024 cycles.
        const long factor = fast ? 10 : 2;
        EXPECT_LT(jump_fetches(batched_log) * factor, jump_fetches(stepped_log)) << what;
    }
    lumo_benchmark_fast_tick_enabled = saved_fast;
}

}  // namespace

namespace {

// A loop of every form whose data accesses may pass with the instruction's
// cycles as one quiet tick (work RAM, banked work RAM, high RAM, the stack),
// with reads of LY and DIV stored along, an interrupt handler that counts
// timer interrupts and the picture unit running: in work RAM, where the RAM
// family's forms run, or in ROM, where the interpreter's do.
struct QuietAccessMachine : GBTestMachine {
    // The loop for `base`, its subroutine after it.
    static std::vector<uint8_t> code(uint16_t base) {
        std::vector<uint8_t> loop = {
            0xFB,              // EI
            0x3C,              // INC A
            0x77, 0x7E,        // LD (HL),A; LD A,(HL)
            0x46, 0x70,        // LD B,(HL); LD (HL),B
            0x86, 0xAE,        // ADD A,(HL); XOR (HL)
            0x34, 0x35, 0x34,  // INC (HL); DEC (HL); INC (HL)
            0xCB, 0x46,        // BIT 0,(HL)
            0xCB, 0x16,        // RL (HL)
            0xCB, 0xFE,        // SET 7,(HL)
            0xCB, 0x86,        // RES 0,(HL)
            0xE0, 0x90,        // LDH (90),A
            0xF0, 0x90,        // LDH A,(90)
            0x0E, 0x91,        // LD C,91
            0xE2, 0xF2,        // LD (C),A; LD A,(C)
            0xEA, 0x00, 0xD4,  // LD (D400),A
            0xFA, 0x01, 0xD4,  // LD A,(D401)
            0x12, 0x1A,        // LD (DE),A; LD A,(DE)
            0x06, 0xC9,        // LD B,C9
            0x02, 0x0A,        // LD (BC),A; LD A,(BC)
            0x36, 0x5A,        // LD (HL),5A
            0x2A, 0x32,        // LD A,(HL+); LD (HL-),A
            0x22, 0x3A,        // LD (HL+),A; LD A,(HL-)
            0xC5, 0xD5, 0xE5,  // PUSH BC; PUSH DE; PUSH HL
            0xF5, 0xF1,        // PUSH AF; POP AF
            0xE1, 0xD1, 0xC1,  // POP HL; POP DE; POP BC
            0xCD, 0x00, 0x00,  // CALL the subroutine (below)
            0xF0, 0x44,        // LDH A,(44): LY
            0xEA, 0x02, 0xD4,  // LD (D402),A
            0xF0, 0x04,        // LDH A,(04): DIV
            0x77, 0x23,        // LD (HL),A; INC HL
            0x18, 0x00,        // JR to the INC A
        };
        const size_t call = loop.size() - 14;
        loop[call + 1] = (uint8_t)((base + loop.size()) & 0xFF);
        loop[call + 2] = (uint8_t)((base + loop.size()) >> 8);
        loop.back() = (uint8_t)(1 - (int)loop.size());
        for (uint8_t op : {0xC0, 0xC8, 0xC9}) loop.push_back(op);  // RET NZ; RET Z; RET
        return loop;
    }

    explicit QuietAccessMachine(uint16_t at) : GBTestMachine(image()) {
        const std::vector<uint8_t> loop = code(0xC000);
        for (size_t i = 0; i < loop.size(); ++i) gb_write8(ctx, (uint16_t)(0xC000 + i), loop[i]);
        ctx->a = 0;
        ctx->hl = 0xC800;
        ctx->de = 0xD123;
        start_timer_interrupt_and_lcd(ctx);
        ctx->pc = at;
    }
    static GBTestImage image() {
        GBTestImage image;
        image.at(0x0050, {0x1C, 0xD9});  // INC E; RETI
        const std::vector<uint8_t> loop = code(0x0200);
        std::memcpy(&image.bytes[0x0200], loop.data(), loop.size());
        return image;
    }
};

TEST(RamCode, AccessesThatPassWithTheirInstructionsCyclesLeaveTheMachineAsSplitTicksDo) {
    const uint8_t saved_fast = lumo_benchmark_fast_tick_enabled;
    for (uint8_t fast : {0, 1}) {
        lumo_benchmark_fast_tick_enabled = fast;
        for (const uint16_t at : {0xC000, 0x0200}) {
            // The bus log sends every access through the bus, where the
            // cycles are ticked split around it.
            QuietAccessMachine quiet(at), split(at);
            gb_run_cycles(quiet.ctx, 3 * GB_CYCLES_PER_FRAME + 1000);
            gb_bus_log_start(split.ctx);
            gb_run_cycles(split.ctx, 3 * GB_CYCLES_PER_FRAME + 1000);
            gb_bus_log_stop();

            const std::string what = std::string(fast ? "benchmark clock, " : "full clock, ") +
                                     (at == 0xC000 ? "work RAM" : "ROM");
            EXPECT_EQ(machine_after(quiet.ctx), machine_after(split.ctx)) << what;
            EXPECT_TRUE(same_memories(quiet.ctx, split.ctx)) << what;
            EXPECT_GT(quiet.ctx->e, 0x23 + 10) << what << ": the timer interrupt ran";
            EXPECT_GT(quiet.ctx->hl, 0xC800 + 100) << what << ": the loop ran";
        }
    }
    lumo_benchmark_fast_tick_enabled = saved_fast;
}

}  // namespace

namespace {

// A loop in work RAM that rewrites the instruction two bytes ahead of its
// store each turn (INC B and DEC B in turn) and runs on over the boundary
// between C000-CFFF and D000-DFFF, with the timer interrupt (handler in ROM)
// and the picture unit running.
struct SelfModifyingMachine : GBTestMachine {
    SelfModifyingMachine() : GBTestMachine(image()) {
        poke(0xCFEF, {
                         0xFB,                          // EI
                         0x21, 0xF9, 0xCF,              // CFF0: LD HL,CFF9
                         0x7E,                          // LD A,(HL)
                         0xEE, 0x01,                    // XOR 01: INC B <-> DEC B
                         0x77,                          // LD (HL),A
                         0x00, 0x00,                    // NOP; NOP
                         0x04,                          // CFF9: INC B, rewritten every turn
                         0x00, 0x00, 0x00, 0x00, 0x00,  // NOPs up to CFFF
                         0x00,                          // NOP at CFFF
                         0x00,                          // NOP at D000
                         0xC3, 0xF0, 0xCF,              // JP CFF0
                     });
        ctx->b = 0;
        ctx->e = 0;
        start_timer_interrupt_and_lcd(ctx);
        ctx->pc = 0xCFEF;
    }
    static GBTestImage image() {
        GBTestImage image;
        image.at(0x0050, {0x1C, 0xD9});  // INC E; RETI
        return image;
    }
};

// Run quietly, the instructions read their opcodes straight from work RAM;
// every write to it shows in the next fetch, also across the halves of work
// RAM, as with every access through the bus.
TEST(RamCode, CodeThatRewritesItselfRunsAsWithEveryAccessThroughTheBus) {
    const uint8_t saved_fast = lumo_benchmark_fast_tick_enabled;
    for (uint8_t fast : {0, 1}) {
        lumo_benchmark_fast_tick_enabled = fast;
        SelfModifyingMachine quiet, split;
        gb_run_cycles(quiet.ctx, 3 * GB_CYCLES_PER_FRAME + 1000);
        gb_bus_log_start(split.ctx);
        gb_run_cycles(split.ctx, 3 * GB_CYCLES_PER_FRAME + 1000);
        gb_bus_log_stop();

        const std::string what = fast ? "benchmark clock" : "full clock";
        EXPECT_EQ(machine_after(quiet.ctx), machine_after(split.ctx)) << what;
        EXPECT_TRUE(same_memories(quiet.ctx, split.ctx)) << what;
        EXPECT_TRUE(quiet.ctx->b == 0x00 || quiet.ctx->b == 0xFF) << what << ": DEC B and INC B took turns";
        EXPECT_GT(quiet.ctx->e, 10) << what << ": the timer interrupt ran";
        EXPECT_GT(quiet.ctx->interpreter_instructions, 10000u) << what << ": the loop ran";
    }
    lumo_benchmark_fast_tick_enabled = saved_fast;
}

}  // namespace

namespace {

// Code in the switchable ROM region that maps another bank under itself:
// the next instruction comes from the new bank, run quietly as with every
// access through the bus.
TEST(RamCode, CodeInRomThatSwitchesItsOwnBankGoesOnInTheNewBank) {
    GBTestImage image(4, 0x01);  // four banks behind the first bank controller
    image.at_offset(0x4000, {
                                0x3E, 0x02,        // LD A,2
                                0xEA, 0x00, 0x20,  // LD (2000),A: bank 2 at 4000-7FFF
                                0x06, 0x11,        // LD B,11 (bank 1)
                                0x18, 0xFE,        // JR $
                            });
    image.at_offset(0x8005, {
                                0x06, 0x22,  // LD B,22 (bank 2)
                                0x18, 0xFE,  // JR $
                            });
    for (uint8_t fast : {0, 1}) {
        const uint8_t saved_fast = lumo_benchmark_fast_tick_enabled;
        lumo_benchmark_fast_tick_enabled = fast;
        GBTestMachine quiet(image), split(image);
        for (GBTestMachine* m : {&quiet, &split}) {
            m->ctx->b = 0;
            m->ctx->pc = 0x4000;
        }
        gb_run_cycles(quiet.ctx, 2000);
        gb_bus_log_start(split.ctx);
        gb_run_cycles(split.ctx, 2000);
        gb_bus_log_stop();
        lumo_benchmark_fast_tick_enabled = saved_fast;

        const std::string what = fast ? "benchmark clock" : "full clock";
        EXPECT_EQ(quiet.ctx->b, 0x22) << what;
        EXPECT_EQ(machine_after(quiet.ctx), machine_after(split.ctx)) << what;
        EXPECT_TRUE(same_memories(quiet.ctx, split.ctx)) << what;
    }
}

}  // namespace
