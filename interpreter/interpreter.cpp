// The SM83 interpreter: runs code that has no usable translation, one
// instruction at a time, on the same bus and clock as the translated code.
//
// Timing: opcode and operand bytes are fetched untimed at the start of an
// instruction. An instruction's one data access falls one T-cycle before its
// end; instructions carried out by a timed primitive let it tick everything;
// all others tick their table value in one call after their effect. Inside
// the clock's quiet stretch, instructions that touch nothing but registers
// and plain work RAM and high RAM owe their cycles instead, and the session
// ticks their sum as one quiet tick before anything else can see the clock
// (OwedClock below).
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/diagnostics.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_internal.h"
#include "interpreter/stub_forms.h"

// clang-format off
const uint8_t OPCODE_CYCLES[256] = {
//   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     4, 12,  8,  8,  4,  4,  8,  4, 20,  8,  8,  8,  4,  4,  8,  4,  // 0x
     4, 12,  8,  8,  4,  4,  8,  4, 12,  8,  8,  8,  4,  4,  8,  4,  // 1x
     8, 12,  8,  8,  4,  4,  8,  4,  8,  8,  8,  8,  4,  4,  8,  4,  // 2x
     8, 12,  8,  8, 12, 12, 12,  4,  8,  8,  8,  8,  4,  4,  8,  4,  // 3x
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 4x
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 5x
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 6x
     8,  8,  8,  8,  8,  8,  4,  8,  4,  4,  4,  4,  4,  4,  8,  4,  // 7x
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 8x
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 9x
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // Ax
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // Bx
     8, 12, 12, 16, 12, 16,  8, 16,  8, 16, 12,  4, 12, 24,  8, 16,  // Cx
     8, 12, 12,  4, 12, 16,  8, 16,  8, 16, 12,  4, 12,  4,  8, 16,  // Dx
    12, 12,  8,  4,  4, 16,  8, 16, 16,  4, 16,  4,  4,  4,  8, 16,  // Ex
    12, 12,  8,  4,  4, 16,  8, 16, 12,  8, 16,  4,  4,  4,  8, 16,  // Fx
};

const uint8_t CB_OPCODE_CYCLES[256] = {
//   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // 0x RLC RRC
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // 1x RL RR
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // 2x SLA SRA
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // 3x SWAP SRL
     8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8,  // 4x BIT
     8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8,  // 5x
     8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8,  // 6x
     8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8,  // 7x
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // 8x RES
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // 9x
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // Ax
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // Bx
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // Cx SET
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // Dx
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // Ex
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // Fx
};
// clang-format on

// ---- Timed helpers ----------------------------------------------------------

uint16_t interpreter_read_imm16_timed(GBContext* ctx) {
    gb_tick(ctx, 7);
    uint8_t lo = gb_read8_inline(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    gb_tick(ctx, 1);
    gb_tick(ctx, 3);
    uint8_t hi = gb_read8_inline(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    gb_tick(ctx, 1);
    return (uint16_t)(lo | hi << 8);
}

namespace {

using stub_forms::final_read8;
using stub_forms::final_write8;

// The session's clock (see ImmediateClock in stub_forms.h): the cycles of
// instructions that touched nothing but registers and plain RAM inside the
// quiet stretch are owed and pass later as one quiet tick of their sum, before
// anything else can see the clock: before an instruction or a fetch that does
// anything else, before the limit or trace of an instruction, and at the end
// of the session.
//
// It also keeps the fetch window: the 4 KiB half of work RAM (C000-CFFF, or
// D000-DFFF in its bank), or the 16 KiB ROM region (0000-3FFF, or 4000-7FFF
// in the bank mapped there), that pc was last fetched from on the plain bus.
// What decides where an opcode comes from (OAM DMA, the bus observer, the
// HALT bug, the work-RAM bank, the bank controller, a data mod) changes only
// on a path that settles, as only registers and plain RAM change while
// cycles are owed; so settling closes the window, and while it is open an
// opcode or operand inside it is read straight from memory, which also sees
// every write to work RAM at once. A ROM fetch on the plain bus reads nothing
// that depends on the clock, so code in ROM owes its cycles as code in work
// RAM does.
struct OwedClock {
    GBContext* ctx;
    uint32_t owed = 0;
    uint32_t window_start = 0;
    uint32_t window_length = 0;  // 0: closed
    const uint8_t* window = nullptr;

    bool fits(uint32_t cycles) const { return owed + cycles < ctx->quiet_cycles; }
    void pass(uint32_t cycles) { owed += cycles; }
    void settle() {
        window_length = 0;
        if (owed != 0) {
            gb_tick_quiet(ctx, owed);
            owed = 0;
        }
    }
    // The opcode at addr through the open window: true with it in *op.
    bool fetch_in_window(uint16_t addr, uint8_t* op) const {
        const uint32_t offset = (uint32_t)addr - window_start;
        if (offset >= window_length) return false;
        *op = window[offset];
        return true;
    }
    // An operand byte: through the open window where it lies inside, else
    // read untimed from the bus.
    uint8_t operand(uint16_t addr) const {
        const uint32_t offset = (uint32_t)addr - window_start;
        return offset < window_length ? window[offset] : gb_read8_inline(ctx, addr);
    }
    uint16_t operand16(uint16_t addr) const {
        const uint8_t low = operand(addr);
        return (uint16_t)(low | operand((uint16_t)(addr + 1)) << 8);
    }
    // The plain RAM byte at addr (see gb_plain_ram_byte): while the window is
    // open the bus is known to be plain.
    uint8_t* plain_byte(uint16_t addr) const {
        return window_length != 0 ? gb_plain_ram(ctx, addr) : gb_plain_ram_byte(ctx, addr);
    }
    // Opens the window on the half of work RAM around addr (C000-DFFF, read
    // on the plain bus with no HALT bug pending).
    void open_window(uint16_t addr) {
        window_start = addr & 0xF000u;
        window = gb_plain_ram_byte(ctx, (uint16_t)window_start);
        window_length = 0x1000;
    }
    // Opens the window on the ROM region around addr (0000-7FFF, read on the
    // plain bus with no HALT bug pending and no data mod) as far as the image
    // reaches; beyond it the bus reads FF.
    void open_rom_window(uint16_t addr) {
        const uint16_t start = addr & 0xC000;
        uint64_t offset;
        if (!gb_resolve_rom_offset(ctx, start, &offset)) return;
        window_start = start;
        window = ctx->rom + offset;
        window_length = (uint32_t)(ctx->rom_length - offset < 0x4000 ? ctx->rom_length - offset : 0x4000);
    }
    void tick(uint32_t cycles) {
        if (fits(cycles)) {
            pass(cycles);
            return;
        }
        settle();
        gb_tick(ctx, cycles);
    }
};

// 16-bit pair by the two pair bits of an opcode: 0 BC, 1 DE, 2 HL, 3 SP.
inline uint16_t* reg16(GBContext* ctx, uint8_t index) {
    static constexpr uint8_t offsets[4] = {offsetof(GBContext, bc), offsetof(GBContext, de),
                                           offsetof(GBContext, hl), offsetof(GBContext, sp)};
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(ctx) + offsets[index & 3]);
}

// The bank that accompanies an entry-trace line for a jump or call target.
inline uint16_t trace_bank(const GBContext* ctx, uint16_t target) {
    return target >= 0x4000 ? ctx->rom_bank : 0;
}

// The operand byte at pc (see OwedClock::operand), pc advanced past it.
inline uint8_t fetch8(const OwedClock& clock, GBContext* ctx) {
    const uint8_t value = clock.operand(ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    return value;
}

inline uint16_t fetch16(const OwedClock& clock, GBContext* ctx) {
    const uint8_t low = fetch8(clock, ctx);
    return (uint16_t)(low | fetch8(clock, ctx) << 8);
}

// The condition in bits 3-4 of a conditional opcode.
inline bool condition_of(const GBContext* ctx, uint8_t op) { return lumo_condition_true(ctx, (op >> 3) & 3); }

// Read-modify-write of the byte at addr: tick lead, read, tick 1, write the
// modified byte, tick 4, with `closing` a tick of nothing after that (as in
// final_read8).
template <class Modify>
[[gnu::always_inline]] inline void read_modify_write(OwedClock& clock, GBContext* ctx, uint16_t addr,
                                                     uint32_t lead, bool closing, Modify modify) {
    if (clock.fits(lead + 5)) {
        if (uint8_t* byte = clock.plain_byte(addr)) {
            *byte = modify(*byte);
            clock.pass(lead + 5);
            return;
        }
    }
    clock.settle();
    gb_tick(ctx, lead);
    const uint8_t value = gb_read8_inline(ctx, addr);
    gb_tick(ctx, 1);
    gb_write8_inline(ctx, addr, modify(value));
    gb_tick(ctx, 4);
    if (closing) gb_tick(ctx, 0);
}

using AluOperation = void (*)(GBContext*, uint8_t);

// ALU A,r and ALU A,(HL), the operand by the low three bits.
template <AluOperation operation>
[[gnu::always_inline]] inline void alu_a_r(OwedClock& clock, GBContext* ctx, uint8_t op, uint16_t next) {
    ctx->pc = next;
    if ((op & 7) == 6) {
        operation(ctx, final_read8(clock, ctx, ctx->hl, 8, true));
        return;
    }
    operation(ctx, *gb_operand_register(ctx, op));
    clock.tick(4);
}

// ALU A,n (the RAM family's forms of AND, XOR, OR and CP n act alike).
template <AluOperation operation>
[[gnu::always_inline]] inline void alu_a_n(OwedClock& clock, GBContext* ctx, uint16_t next) {
    operation(ctx, clock.operand(next));
    ctx->pc = (uint16_t)(next + 1);
    clock.tick(8);
}

inline uint8_t shift_op(GBContext* ctx, uint8_t operation, uint8_t v) {
    switch (operation & 7) {
        case 0: return gb_rlc(ctx, v);
        case 1: return gb_rrc(ctx, v);
        case 2: return gb_rl(ctx, v);
        case 3: return gb_rr(ctx, v);
        case 4: return gb_sla(ctx, v);
        case 5: return gb_sra(ctx, v);
        case 6: return gb_swap(ctx, v);
        default: return gb_srl(ctx, v);
    }
}

// ---- CB-prefixed instructions ---------------------------------------------------
// Registers: 8 cycles. BIT n,(HL): 12, the read at the end. The others on
// (HL): 16, the read after 11, the write after 12.

void execute_cb(OwedClock& clock, GBContext* ctx, uint16_t next) {
    const uint8_t cb = clock.operand(next);
    ctx->pc = (uint16_t)(next + 1);
    const uint8_t operand = cb & 7;
    const uint8_t bit = (cb >> 3) & 7;
    const uint8_t group = cb >> 6;
    auto modify = [ctx, group, bit](uint8_t value) -> uint8_t {
        switch (group) {
            case 0: return shift_op(ctx, bit, value);
            case 2: return (uint8_t)(value & ~(1u << bit));
            default: return (uint8_t)(value | (1u << bit));
        }
    };

    if (operand != 6) {
        uint8_t* r = gb_operand_register(ctx, operand);
        if (group == 1) {
            gb_bit(ctx, bit, *r);
        } else {
            *r = modify(*r);
        }
        clock.tick(8);
    } else if (group == 1) {
        gb_bit(ctx, bit, final_read8(clock, ctx, ctx->hl, 12, true));
    } else {
        read_modify_write(clock, ctx, ctx->hl, 11, false, modify);
    }
}

// ---- The limit and the trace of an instruction ----------------------------------

void count_instruction_against_limit(void) {
    if (lumo_instruction_limit == 0) [[likely]] return;
    if (lumo_instruction_count >= lumo_instruction_limit) {
        fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n", (unsigned long long)lumo_instruction_limit);
        if (lumo_instruction_limit_callback) lumo_instruction_limit_callback();
        exit(0);
    }
    ++lumo_instruction_count;
}

void trace_registers(const GBContext* ctx) {
    fprintf(stderr,
            "[GB] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X SP=%04X HL=%04X\n",
            (unsigned)ctx->pc, (unsigned)ctx->a, (unsigned)ctx->b, (unsigned)ctx->c, (unsigned)ctx->d,
            (unsigned)ctx->e, (unsigned)ctx->h, (unsigned)ctx->l, (unsigned)ctx->sp, (unsigned)ctx->hl);
}

}  // namespace

// ---- Sessions ---------------------------------------------------------------------
// A session runs instructions from pc until one ends it (an interpreted
// control transfer or HALT), the machine stops, or after one with
// single-stepping. Each instruction is fetched and handed to its handler: in
// work RAM, its echo and high RAM (where lumo_ram_stub_accepts holds) the
// high-RAM routine and the RAM family's forms (stub_forms.h) run what they
// take, with their own timing; their transfers keep the session going.
// Everything else runs in the interpreter's own form, which sets pc past the
// opcode first. Instructions that touch more than registers and plain RAM
// settle the clock first.
//
// Every handler ends with its own dispatch of the next instruction
// (NEXT_INSTRUCTION): from the open fetch window straight to the next
// handler, else through the full fetch. While the window is open nothing has
// settled since the full fetch that opened it, so nothing has stopped the
// machine; the window opens only without single-stepping, an instruction
// limit or a trace, which need the full fetch before every instruction.

[[gnu::flatten]] void gb_interpret(GBContext* ctx, uint16_t pc) {
    ctx->pc = pc;
    const uint16_t entry_pc = pc;
    const uint16_t entry_bank = pc >= 0x8000 ? 0 : gb_resolve_rom_bank(ctx, pc);
    const uint32_t start_cycles = gb_cycles_now(ctx);
    lumo_log_trace(ctx, entry_bank, entry_pc);

    // The instruction limit, the register trace and single-stepping are set
    // before a session and stay as they are during it.
    const bool watched = lumo_instruction_limit != 0 || lumo_trace_enabled == 1;
    const bool single_step = ctx->single_step != 0;
    const bool windowed = !watched && !single_step;
    OwedClock clock{ctx};
    // Instructions run, including the further turns of an idle jump.
    uint32_t instructions = 0;
    // The instruction: its address, the address past its opcode, the opcode,
    // and whether the RAM family runs code at addr.
    uint16_t addr;
    uint16_t next;
    uint8_t op;
    bool ram;

    // clang-format off
    static const void* const handlers[256] = {
        &&nop, &&ld_rr_nn, &&ld_bc_de_a, &&inc_rr, &&inc_dec_r, &&inc_dec_r, &&ld_r_n, &&accumulator,  // 0x
        &&ld_nn_sp, &&add_hl_rr, &&ld_a_bc_de, &&dec_rr, &&inc_dec_r, &&inc_dec_r, &&ld_r_n, &&accumulator,
        &&stop, &&ld_rr_nn, &&ld_bc_de_a, &&inc_rr, &&inc_dec_r, &&inc_dec_r, &&ld_r_n, &&accumulator,  // 1x
        &&jr, &&add_hl_rr, &&ld_a_bc_de, &&dec_rr, &&inc_dec_r, &&inc_dec_r, &&ld_r_n, &&accumulator,
        &&jr, &&ld_rr_nn, &&ld_hl_auto, &&inc_rr, &&inc_dec_r, &&inc_dec_r, &&ld_r_n, &&accumulator,  // 2x
        &&jr, &&add_hl_rr, &&ld_hl_auto, &&dec_rr, &&inc_dec_r, &&inc_dec_r, &&ld_r_n, &&accumulator,
        &&jr, &&ld_rr_nn, &&ld_hl_auto, &&inc_rr, &&inc_dec_hl, &&inc_dec_hl, &&ld_hl_n, &&accumulator,  // 3x
        &&jr, &&add_hl_rr, &&ld_hl_auto, &&dec_rr, &&inc_dec_r, &&inc_dec_r, &&ld_r_n, &&accumulator,
        &&ld_b_b, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_hl, &&ld_r_r,  // 4x
        &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_hl, &&ld_r_r,
        &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_hl, &&ld_r_r,  // 5x
        &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_hl, &&ld_r_r,
        &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_hl, &&ld_r_r,  // 6x
        &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_hl, &&ld_r_r,
        &&ld_hl_r, &&ld_hl_r, &&ld_hl_r, &&ld_hl_r, &&ld_hl_r, &&ld_hl_r, &&halt, &&ld_hl_a,  // 7x
        &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_r_r, &&ld_a_hl, &&ld_r_r,
        &&add_r, &&add_r, &&add_r, &&add_r, &&add_r, &&add_r, &&add_r, &&add_r,  // 8x
        &&adc_r, &&adc_r, &&adc_r, &&adc_r, &&adc_r, &&adc_r, &&adc_r, &&adc_r,
        &&sub_r, &&sub_r, &&sub_r, &&sub_r, &&sub_r, &&sub_r, &&sub_r, &&sub_r,  // 9x
        &&sbc_r, &&sbc_r, &&sbc_r, &&sbc_r, &&sbc_r, &&sbc_r, &&sbc_r, &&sbc_r,
        &&and_r, &&and_r, &&and_r, &&and_r, &&and_r, &&and_r, &&and_r, &&and_r,  // Ax
        &&xor_r, &&xor_r, &&xor_r, &&xor_r, &&xor_r, &&xor_r, &&xor_r, &&xor_r,
        &&or_r, &&or_r, &&or_r, &&or_r, &&or_r, &&or_r, &&or_r, &&or_r,  // Bx
        &&cp_r, &&cp_r, &&cp_r, &&cp_r, &&cp_r, &&cp_r, &&cp_r, &&cp_r,
        &&ret, &&pop, &&jp, &&jp, &&call, &&push, &&add_n, &&rst,  // Cx
        &&ret, &&ret, &&jp, &&prefix_cb, &&call, &&call, &&adc_n, &&rst,
        &&ret, &&pop, &&jp, &&unused, &&call, &&push, &&sub_n, &&rst,  // Dx
        &&ret, &&ret, &&jp, &&unused, &&call, &&unused, &&sbc_n, &&rst,
        &&ldh, &&pop, &&ldh, &&unused, &&unused, &&push, &&and_n, &&rst,  // Ex
        &&sp_offset, &&jp_hl, &&ld_nn_a, &&unused, &&unused, &&unused, &&xor_n, &&rst,
        &&ldh, &&pop, &&ldh, &&di, &&unused, &&push, &&or_n, &&rst,  // Fx
        &&sp_offset, &&ld_sp_hl, &&ld_nn_a, &&ei, &&unused, &&unused, &&cp_n, &&rst,
    };
    // clang-format on

#define NEXT_INSTRUCTION()                                   \
    do {                                                     \
        ++instructions;                                      \
        addr = ctx->pc;                                      \
        if (clock.fetch_in_window(addr, &op)) [[likely]] {   \
            next = (uint16_t)(addr + 1);                     \
            ram = clock.window_start >= 0xC000;              \
            goto* handlers[op];                              \
        }                                                    \
        goto check_session;                                  \
    } while (0)
#define END_SESSION()       \
    do {                    \
        ++instructions;     \
        goto done;          \
    } while (0)

    using namespace stub_forms;
    if (ctx->stopped) goto done;
    goto fetch;

    // -- The full fetch ------------------------------------------------------------
    // Where the next opcode is not in the open fetch window: the end of the
    // session, the limit and the trace, then the opcode by where pc is.
check_session:
    if (ctx->stopped || single_step) goto done;
fetch:
    if (watched) [[unlikely]] {
        clock.settle();
        count_instruction_against_limit();
        if (lumo_trace_enabled == 1) trace_registers(ctx);
    }
    addr = ctx->pc;
    next = (uint16_t)(addr + 1);
    ram = true;
    if (addr >= 0xC000 && addr < 0xE000 && gb_bus_plain_access(ctx) && !ctx->halt_bug) [[likely]] {
        // Work RAM on the plain bus: the fetch touches nothing else.
        if (windowed) clock.open_window(addr);
        op = *gb_plain_ram_byte(ctx, addr);
    } else if (addr < 0x8000 && gb_bus_plain_access(ctx) && !ctx->halt_bug && !ctx->data_mod && ctx->rom) {
        // ROM on the plain bus: the fetch touches nothing else either.
        ram = false;
        if (windowed) clock.open_rom_window(addr);
        op = gb_read8_inline(ctx, addr);
    } else {
        clock.settle();
        if (ctx->halt_bug) {
            // The HALT bug: the byte after HALT is fetched without advancing pc.
            op = gb_read8_inline(ctx, addr);
            ctx->halt_bug = 0;
            next = addr;
            ram = false;
        } else if (addr >= 0xFF00 && addr <= 0xFF7F) {
            if (lumo_try_execute_highmem_stub(ctx, addr)) NEXT_INSTRUCTION();
            op = gb_read8_inline(ctx, addr);
            ram = false;
        } else {
            op = gb_read8_inline(ctx, addr);
            ram = lumo_ram_stub_accepts(ctx, addr);
            if (ram && addr >= 0xFF80 && lumo_hram_routine_starts_with(op) && lumo_try_execute_hram_stub(ctx, addr)) {
                NEXT_INSTRUCTION();
            }
        }
    }
    goto *handlers[op];

    // -- Loads between registers and immediates -------------------------------
    nop:  // NOP
        ctx->pc = next;
        clock.tick(4);
        NEXT_INSTRUCTION();
    ld_b_b:  // LD B,B: the test breakpoint
        clock.settle();
        if (ram) {
            ram_ld_b_b(ctx, addr);
            NEXT_INSTRUCTION();
        }
        ctx->pc = next;
        if (lumo_test_breakpoint_enabled == 1) ctx->stopped = 1;
        gb_tick(ctx, 4);
        NEXT_INSTRUCTION();
    ld_r_r:  // LD r,r'
        ctx->pc = next;
        *gb_operand_register(ctx, op >> 3) = *gb_operand_register(ctx, op);
        clock.tick(4);
        NEXT_INSTRUCTION();
    ld_r_n:  // LD r,n
        ld_r_n(clock, ctx, op, next);
        NEXT_INSTRUCTION();
    ld_rr_nn:  // LD rr,nn
        ctx->pc = next;
        *reg16(ctx, op >> 4) = fetch16(clock, ctx);
        clock.tick(12);
        NEXT_INSTRUCTION();
    ld_sp_hl:  // LD SP,HL
        ctx->pc = next;
        ctx->sp = ctx->hl;
        clock.tick(8);
        NEXT_INSTRUCTION();

    // -- Memory loads and stores: the access at the end ------------------------
    ld_a_hl:
        if (ram) {
            ram_hl_a(clock, ctx, addr, op);
            NEXT_INSTRUCTION();
        }
    ld_r_hl:  // LD r,(HL)
        ctx->pc = next;
        *gb_operand_register(ctx, op >> 3) = final_read8(clock, ctx, ctx->hl, 8, true);
        NEXT_INSTRUCTION();
    ld_hl_a:
        if (ram) {
            ram_hl_a(clock, ctx, addr, op);
            NEXT_INSTRUCTION();
        }
    ld_hl_r:  // LD (HL),r
        ctx->pc = next;
        final_write8(clock, ctx, ctx->hl, *gb_operand_register(ctx, op), 8, true);
        NEXT_INSTRUCTION();
    ld_hl_n:  // LD (HL),n
        ctx->pc = next;
        final_write8(clock, ctx, ctx->hl, fetch8(clock, ctx), 12, true);
        NEXT_INSTRUCTION();
    ld_bc_de_a:  // LD (BC),A and LD (DE),A
        ctx->pc = next;
        final_write8(clock, ctx, *reg16(ctx, op >> 4), ctx->a, 8, true);
        NEXT_INSTRUCTION();
    ld_a_bc_de:  // LD A,(BC) and LD A,(DE)
        ctx->pc = next;
        ctx->a = final_read8(clock, ctx, *reg16(ctx, op >> 4), 8, true);
        NEXT_INSTRUCTION();
    ld_hl_auto:  // LD (HL+/-),A and LD A,(HL+/-)
        if (ram) {
            ram_hl_auto(clock, ctx, addr, op);
            NEXT_INSTRUCTION();
        }
        ctx->pc = next;
        hl_auto(clock, ctx, op, true);
        NEXT_INSTRUCTION();
    ldh: {  // LDH (n),A, LDH A,(n), LD (C),A, LD A,(C)
        if (ram) {
            ram_ldh(clock, ctx, addr, op);
            NEXT_INSTRUCTION();
        }
        ctx->pc = next;
        const bool with_n = (op & 0x02) == 0;
        const uint16_t target = (uint16_t)(0xFF00 + (with_n ? fetch8(clock, ctx) : ctx->c));
        const uint8_t cycles = with_n ? 12 : 8;
        if (op & 0x10) {
            ctx->a = final_read8(clock, ctx, target, cycles, true);
        } else {
            final_write8(clock, ctx, target, ctx->a, cycles, true);
        }
        NEXT_INSTRUCTION();
    }
    ld_nn_a: {  // LD (nn),A and LD A,(nn)
        if (ram && ram_ld_nn(clock, ctx, addr, op)) NEXT_INSTRUCTION();
        ctx->pc = next;
        const uint16_t nn = fetch16(clock, ctx);
        if (op == 0xFA) {
            ctx->a = final_read8(clock, ctx, nn, 16, true);
        } else {
            final_write8(clock, ctx, nn, ctx->a, 16, true);
        }
        NEXT_INSTRUCTION();
    }
    ld_nn_sp: {  // LD (nn),SP: untimed writes, 20 cycles
        clock.settle();
        ctx->pc = next;
        const uint16_t nn = fetch16(clock, ctx);
        gb_write8_inline(ctx, nn, (uint8_t)(ctx->sp & 0xFF));
        gb_write8_inline(ctx, (uint16_t)(nn + 1), (uint8_t)(ctx->sp >> 8));
        gb_tick(ctx, 20);
        NEXT_INSTRUCTION();
    }

    // -- 8-bit arithmetic -------------------------------------------------------
    inc_dec_r:  // INC r and DEC r
        inc_dec_r(clock, ctx, op, next);
        NEXT_INSTRUCTION();
    inc_dec_hl:  // INC (HL) and DEC (HL): 12 cycles, the read after 7
        ctx->pc = next;
        read_modify_write(clock, ctx, ctx->hl, 7, true,
                          [ctx, op](uint8_t v) { return op == 0x34 ? gb_inc8(ctx, v) : gb_dec8(ctx, v); });
        NEXT_INSTRUCTION();
    add_r: alu_a_r<gb_add8>(clock, ctx, op, next); NEXT_INSTRUCTION();
    adc_r: alu_a_r<gb_adc8>(clock, ctx, op, next); NEXT_INSTRUCTION();
    sub_r: alu_a_r<gb_sub8>(clock, ctx, op, next); NEXT_INSTRUCTION();
    sbc_r: alu_a_r<gb_sbc8>(clock, ctx, op, next); NEXT_INSTRUCTION();
    and_r: alu_a_r<gb_and8>(clock, ctx, op, next); NEXT_INSTRUCTION();
    xor_r: alu_a_r<gb_xor8>(clock, ctx, op, next); NEXT_INSTRUCTION();  // the RAM family's XOR A acts alike
    or_r: alu_a_r<gb_or8>(clock, ctx, op, next); NEXT_INSTRUCTION();
    cp_r: alu_a_r<gb_cp8>(clock, ctx, op, next); NEXT_INSTRUCTION();
    add_n: alu_a_n<gb_add8>(clock, ctx, next); NEXT_INSTRUCTION();
    adc_n: alu_a_n<gb_adc8>(clock, ctx, next); NEXT_INSTRUCTION();
    sub_n: alu_a_n<gb_sub8>(clock, ctx, next); NEXT_INSTRUCTION();
    sbc_n: alu_a_n<gb_sbc8>(clock, ctx, next); NEXT_INSTRUCTION();
    and_n: alu_a_n<gb_and8>(clock, ctx, next); NEXT_INSTRUCTION();
    xor_n: alu_a_n<gb_xor8>(clock, ctx, next); NEXT_INSTRUCTION();
    or_n: alu_a_n<gb_or8>(clock, ctx, next); NEXT_INSTRUCTION();
    cp_n: alu_a_n<gb_cp8>(clock, ctx, next); NEXT_INSTRUCTION();
    accumulator:
        ctx->pc = next;
        switch (op) {
            case 0x07: gb_rlca(ctx); break;
            case 0x0F: gb_rrca(ctx); break;
            case 0x17: gb_rla(ctx); break;
            case 0x1F: gb_rra(ctx); break;
            case 0x27: gb_daa(ctx); break;
            case 0x2F:  // CPL
                ctx->a = (uint8_t)~ctx->a;
                ctx->f_n = 1;
                ctx->f_h = 1;
                break;
            case 0x37:  // SCF
                ctx->f_n = 0;
                ctx->f_h = 0;
                ctx->f_c = 1;
                break;
            default:  // CCF
                ctx->f_n = 0;
                ctx->f_h = 0;
                ctx->f_c = (uint8_t)(ctx->f_c ^ 1);
                break;
        }
        clock.tick(4);
        NEXT_INSTRUCTION();

    // -- 16-bit arithmetic: INC rr, DEC rr and the SP offsets timed --------------
    inc_rr:
        clock.settle();
        ctx->pc = next;
        lumo_timed_inc16(ctx, reg16(ctx, op >> 4));
        gb_tick(ctx, 0);
        NEXT_INSTRUCTION();
    dec_rr:
        clock.settle();
        ctx->pc = next;
        lumo_timed_dec16(ctx, reg16(ctx, op >> 4));
        gb_tick(ctx, 0);
        NEXT_INSTRUCTION();
    add_hl_rr:  // ADD HL,rr
        ctx->pc = next;
        gb_add16(ctx, *reg16(ctx, op >> 4));
        clock.tick(8);
        NEXT_INSTRUCTION();
    sp_offset:  // ADD SP,e and LD HL,SP+e
        clock.settle();
        if (ram) {
            ram_sp_offset(ctx, addr, op);
            NEXT_INSTRUCTION();
        }
        ctx->pc = (uint16_t)(next + 1);
        if (op == 0xE8) {
            lumo_timed_add_sp(ctx, next);
        } else {
            lumo_timed_ld_hl_sp_n(ctx, next);
        }
        gb_tick(ctx, 0);
        NEXT_INSTRUCTION();

    // -- Stack: timed ---------------------------------------------------------------
    pop: {  // POP rr: 12 cycles
        ctx->pc = next;
        uint16_t v;
        if (!pass_pop16(clock, ctx, 12, &v)) {
            clock.settle();
            v = lumo_timed_pop16(ctx);
            gb_tick(ctx, 0);
        }
        if (op == 0xF1) {
            ctx->af = (uint16_t)(v & 0xFFF0);
            gb_unpack_flags(ctx, (uint8_t)v);
        } else {
            *reg16(ctx, op >> 4) = v;
        }
        NEXT_INSTRUCTION();
    }
    push: {  // PUSH rr: 16 cycles
        ctx->pc = next;
        if (op == 0xF5) ctx->f = gb_pack_flags(ctx);
        const uint16_t v = op == 0xF5 ? (uint16_t)(ctx->af & 0xFFF0) : *reg16(ctx, op >> 4);
        if (!pass_push16(clock, ctx, v, 16)) {
            clock.settle();
            lumo_timed_push16(ctx, v);
            gb_tick(ctx, 0);
        }
        NEXT_INSTRUCTION();
    }

    // -- Control transfers: an interpreted one that is taken ends the session ---------
    jr: {  // JR e, JR cc,e: 12 taken, 8 not
        if (ram) {
            execute_jr(clock, ctx, addr, op);
            // Further turns of a jump to itself that would each only
            // count their cycles pass as one tick.
            if (ctx->pc == addr && !ctx->stopped) {
                clock.settle();
                if (const uint32_t turns = lumo_idle_jump_turns(ctx, addr, op)) {
                    gb_tick(ctx, 12 * turns);
                    instructions += turns;
                }
            }
            NEXT_INSTRUCTION();
        }
        ctx->pc = next;
        const int8_t e = (int8_t)fetch8(clock, ctx);
        if (op != 0x18 && !condition_of(ctx, op)) {
            clock.tick(8);
            NEXT_INSTRUCTION();
        }
        const uint16_t target = (uint16_t)(ctx->pc + e);
        lumo_log_trace(ctx, trace_bank(ctx, target), target);
        ctx->pc = target;
        clock.tick(12);
        END_SESSION();
    }
    jp: {  // JP nn, JP cc,nn
        if (ram && ram_jp(clock, ctx, addr, op)) NEXT_INSTRUCTION();
        clock.settle();
        ctx->pc = next;
        const uint16_t nn = interpreter_read_imm16_timed(ctx);
        if (op != 0xC3 && !condition_of(ctx, op)) {
            gb_tick(ctx, 0);
            NEXT_INSTRUCTION();
        }
        lumo_log_trace(ctx, trace_bank(ctx, nn), nn);
        lumo_timed_jump(ctx, nn, 4);
        gb_tick(ctx, 0);
        END_SESSION();
    }
    call: {  // CALL nn, CALL cc,nn
        if (ram && ram_call(clock, ctx, addr, op)) NEXT_INSTRUCTION();
        clock.settle();
        ctx->pc = next;
        const uint16_t nn = interpreter_read_imm16_timed(ctx);
        if (op != 0xCD && !condition_of(ctx, op)) {
            gb_tick(ctx, 0);
            NEXT_INSTRUCTION();
        }
        lumo_log_trace(ctx, trace_bank(ctx, nn), nn);
        lumo_timed_call_after_imm16(ctx, nn, ctx->pc);
        gb_tick(ctx, 0);
        END_SESSION();
    }
    jp_hl:  // JP HL
        if (ram) {
            jump(clock, ctx, ctx->hl, 4);
            NEXT_INSTRUCTION();
        }
        clock.settle();
        ctx->pc = next;
        lumo_log_trace(ctx, trace_bank(ctx, ctx->hl), ctx->hl);
        lumo_timed_jump(ctx, ctx->hl, 4);
        gb_tick(ctx, 0);
        END_SESSION();
    ret:  // RET, RETI, RET cc
        if (ram) {
            execute_ret_family(clock, ctx, addr, op);
            NEXT_INSTRUCTION();
        }
        clock.settle();
        ctx->pc = next;
        if (op == 0xC9) {
            lumo_timed_ret(ctx);
        } else if (op == 0xD9) {
            lumo_timed_reti(ctx);
        } else if (condition_of(ctx, op)) {
            lumo_timed_ret_cc(ctx);
        } else {
            gb_tick(ctx, 8);
            NEXT_INSTRUCTION();
        }
        gb_tick(ctx, 0);
        END_SESSION();
    rst:  // RST
        clock.settle();
        ctx->pc = next;
        lumo_timed_rst(ctx, (uint16_t)(op & 0x38), ctx->pc);
        gb_tick(ctx, 0);
        END_SESSION();

    // -- CPU control ------------------------------------------------------------
    halt:  // HALT
        clock.settle();
        ctx->pc = next;
        lumo_execute_halt(ctx, ctx->pc, 4);
        gb_tick(ctx, 0);
        END_SESSION();
    stop:  // STOP: gb_stop sets the yield flag
        clock.settle();
        ctx->pc = next;
        gb_stop(ctx);
        ctx->pc = (uint16_t)(ctx->pc + 1);
        gb_tick(ctx, 4);
        NEXT_INSTRUCTION();
    di:  // DI
        clock.settle();
        ctx->pc = next;
        ctx->ime = 0;
        ctx->ime_pending = 0;
        gb_tick(ctx, 4);
        NEXT_INSTRUCTION();
    ei:  // EI
        clock.settle();
        ctx->pc = next;
        ctx->ime_pending = 1;
        gb_clock_changed(ctx);  // the enable completes at the end of the next tick
        gb_tick(ctx, 4);
        NEXT_INSTRUCTION();

    prefix_cb:
        execute_cb(clock, ctx, next);
        NEXT_INSTRUCTION();

    unused:  // opcodes without an instruction
        clock.settle();
        ctx->pc = next;
        fprintf(stderr, "[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\n",
                (unsigned)(uint16_t)(next - 1), (unsigned)op);
        gb_tick(ctx, 4);
        NEXT_INSTRUCTION();

#undef NEXT_INSTRUCTION
#undef END_SESSION

done:
    clock.settle();
    lumo_note_interpreter_session(ctx, entry_bank, entry_pc, instructions, gb_cycles_now(ctx) - start_cycles);
}
