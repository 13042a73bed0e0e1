// The SM83 interpreter, the native stubs for recognised code in RAM, high RAM
// and the I/O page, and the dispatch fallback with its statistics.
#pragma once

#include <cstdint>

#include "core/gb.h"

// ---- Process-wide switches ---------------------------------------------------

// 1 turns LD B,B into a yield (test breakpoint).
extern uint8_t lumo_test_breakpoint_enabled;
// 1 keeps the fallback fields and the site inventory.
extern uint8_t lumo_dispatch_fallback_tracking_enabled;

// The armed exit summary: the context it reports on, whether it is armed, and
// how many hotspot lines it prints (8 unless the driver says otherwise).
extern GBContext* lumo_interpreter_summary_ctx;
extern uint8_t lumo_interpreter_summary_enabled;
extern uint32_t lumo_interpreter_summary_limit;

// ---- Interpreter ---------------------------------------------------------------

// gb_interpret (context, pc) is declared in core/gb.h.

// T-cycles of every unprefixed opcode (conditional transfers at their
// not-taken cost, unused opcodes at 4) and of every CB-prefixed instruction
// including the prefix.
extern const uint8_t OPCODE_CYCLES[256];
extern const uint8_t CB_OPCODE_CYCLES[256];

// The 16-bit operand of JP, JP cc, CALL and CALL cc at pc: reads after 7 and
// 11 of 12 cycles, pc advanced past it.
uint16_t interpreter_read_imm16_timed(GBContext* ctx);

// ---- Native stubs ----------------------------------------------------------------
// Each executes one instruction completely (all cycles ticked, pc updated) and
// returns true, or declines with no effect but untimed opcode/operand reads.

// The OAM-DMA wait routine in high RAM, RET included (FF80-FFFE).
bool lumo_try_execute_hram_stub(GBContext* ctx, uint16_t addr);
// Control flow, DI, EI and NOP in the I/O page (FF00-FF7F).
bool lumo_try_execute_highmem_stub(GBContext* ctx, uint16_t addr);
// Common forms in work RAM and its echo (C000-FDFF) and high RAM (FF80-FFFE).
bool lumo_try_execute_ram_stub(GBContext* ctx, uint16_t addr);

// The first bytes of the forms of the high-RAM wait routine.
constexpr bool lumo_hram_routine_starts_with(uint8_t op) { return op == 0xE0 || op == 0x3E || op == 0x3D; }

// Work RAM and its echo (C000-FDFF) and high RAM (FF80-FFFE): where the RAM
// stub runs code.
constexpr bool lumo_ram_stub_address(uint16_t addr) {
    return (addr >= 0xC000 && addr < 0xFE00) || (addr >= 0xFF80 && addr != 0xFFFF);
}

// Where the RAM stub executes code now: high RAM always, work RAM and its
// echo while no OAM DMA runs.
inline bool lumo_ram_stub_accepts(const GBContext* ctx, uint16_t addr) {
    if (addr >= 0xFF80) return addr != 0xFFFF;
    return addr >= 0xC000 && addr < 0xFE00 && !ctx->dma.active;
}

// The I/O-page family with the opcode already read at addr and the address
// already accepted (while no OAM DMA runs): true when it executed it, false
// with no effect.
bool lumo_highmem_stub_execute(GBContext* ctx, uint16_t addr, uint8_t op);

// A jump to its own address (JR e with e = -2, taken) that the RAM stub has
// just executed at pc, `op` being its opcode: how many further turns may pass
// as one tick of 12 cycles each. While the clock stays quiet, each turn finds
// the same machine, counts nothing but its cycles and writes no trace, so
// those turns differ from one longer tick in nothing. 0 when pc moved, with
// an instruction limit, a trace or single-stepping, or when the next turn
// would not be quiet.
inline uint32_t lumo_idle_jump_turns(const GBContext* ctx, uint16_t pc, uint8_t op) {
    if (ctx->pc != pc || !(op == 0x18 || (op & 0xE7) == 0x20)) return 0;
    if (lumo_instruction_limit != 0 || lumo_trace_enabled == 1 || ctx->entry_trace_enabled == 1) return 0;
    if (ctx->single_step || ctx->quiet_cycles <= 12) return 0;
    return (ctx->quiet_cycles - 1) / 12;
}

// True when the `length` bytes at addr (inside FF80-FFFE) read through the
// bus equal the pattern.
bool lumo_match_hram_bytes(GBContext* ctx, uint16_t addr, const uint8_t* pattern, uint8_t length);
// Runs the recognised OAM-DMA wait routine at addr in one step.
void lumo_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t addr, bool starts_with_ldh, bool has_ld_a);
// Condition code 0 NZ, 1 Z, 2 NC, 3 C; anything else is false.
inline bool lumo_condition_true(const GBContext* ctx, uint8_t condition) {
    switch (condition) {
        case 0: return ctx->f_z == 0;
        case 1: return ctx->f_z != 0;
        case 2: return ctx->f_c == 0;
        case 3: return ctx->f_c != 0;
        default: return false;
    }
}
uint8_t lumo_stub_final_read8(GBContext* ctx, uint16_t addr, uint8_t cycles);
void lumo_stub_final_write8(GBContext* ctx, uint16_t addr, uint8_t value, uint8_t cycles);

// ---- Dispatch fallback and statistics --------------------------------------------

// Fallback reasons passed by the dispatchers.
enum : uint32_t {
    GB_FALLBACK_ADDRESS_NOT_COMPILED = 1,
    GB_FALLBACK_BANK_NOT_COMPILED = 2,
    GB_FALLBACK_PAGE_NOT_COMPILED = 3,
    GB_FALLBACK_WRITABLE_HRAM = 4,
};

constexpr uint16_t GB_FALLBACK_SITE_CAPACITY = 256;
constexpr uint32_t GB_HOTSPOT_COUNT = 16;

void lumo_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t addr, uint32_t reason,
                                    uint16_t compiled_bank_variants);
const char* lumo_dispatch_fallback_reason_name(uint32_t reason);
void lumo_note_interpreter_session(GBContext* ctx, uint16_t entry_bank, uint16_t entry_pc, uint32_t instructions,
                                   uint32_t cycles);
// -1 when a sorts before b, +1 when after, 0 when equal: used entries first,
// then more cycles, more entries, more instructions, lower bank, lower pc.
int lumo_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b);
// Prints the armed summary to standard error once and disarms it.
void lumo_flush_interpreter_summary(void);
