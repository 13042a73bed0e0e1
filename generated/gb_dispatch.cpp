// The dispatch loop: the door from the run loop into the translated program.
// Every pass looks the program counter up and hands it to a native stub, a
// page dispatcher of the translation or the dispatch fallback, then goes on
// with the program counter that the callee left, until a yield, HALT, the
// HALT bug or single-step mode sends it back to the run loop.
#include <cstdio>
#include <cstdlib>

#include "diagnostics/diagnostics.h"
#include "generated/generated.h"
#include "interpreter/interpreter.h"
#include "interpreter/stub_forms.h"

#define GB_PAGE_DISPATCHER_ENTRY(page) Mossvale__USA__dispatch_##page,
static const GBPageDispatcher g_rom_page_dispatchers[0x80] = {GB_FOR_EACH_ROM_PAGE(GB_PAGE_DISPATCHER_ENTRY)};
#undef GB_PAGE_DISPATCHER_ENTRY

// True when pc starts a translated instruction of a high-RAM block and high
// RAM still holds every byte that block was translated from. High RAM stays
// readable during OAM DMA, but then only through the bus.
static bool hram_translation_valid(GBContext* ctx, uint16_t pc) {
    for (uint32_t b = 0; b < Mossvale__USA__hram_block_count; ++b) {
        const GBHramBlock& block = Mossvale__USA__hram_blocks[b];
        const unsigned offset = (unsigned)(pc - block.start);
        if (pc < block.start || offset >= block.length) continue;
        if (!((block.admitted[offset / 8] >> (offset % 8)) & 1)) continue;
        bool same = true;
        for (uint16_t i = 0; i < block.length && same; ++i) {
            const uint16_t addr = (uint16_t)(block.start + i);
            const uint8_t byte = ctx->dma.active ? gb_read8(ctx, addr) : ctx->hram[addr - 0xFF80];
            same = byte == block.bytes[i];
        }
        if (same) return true;
    }
    return false;
}

static void count_pass_against_limit(void) {
    if (lumo_instruction_limit == 0) return;
    if (lumo_instruction_count >= lumo_instruction_limit) {
        fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n", (unsigned long long)lumo_instruction_limit);
        exit(0);
    }
    ++lumo_instruction_count;
}

// Offers pc to the native stubs in the order high-RAM routine, I/O page,
// RAM; true when one ran the instruction. Each stub declines addresses
// outside its range with no effect; in work RAM and high RAM the opcode is
// read (without effect) once and decoded by the RAM family's forms.
// `ram_op` receives the opcode when the RAM family ran it.
static inline bool run_native_stub(GBContext* ctx, uint16_t pc, int* ram_op) {
    if (pc < 0xC000) return false;
    if (pc >= 0xFF00 && pc <= 0xFF7F) return lumo_try_execute_highmem_stub(ctx, pc);
    if (!lumo_ram_stub_accepts(ctx, pc)) return false;
    const uint8_t op = gb_read8_inline(ctx, pc);
    if (!stub_forms::run_ram_stubs(ctx, pc, op)) return false;
    *ram_op = op;
    return true;
}

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    ctx->pc = pc;
    if (ctx->stopped || ctx->halted) return;

    for (;;) {
        pc = ctx->pc;
        const uint16_t bank = pc >= 0x8000 ? 0 : gb_resolve_rom_bank(ctx, pc);
        count_pass_against_limit();
        if (ctx->entry_trace_enabled == 1) lumo_log_trace(ctx, bank, pc);
        if (lumo_trace_enabled == 1) fprintf(stderr, "[TRACE] Dispatch 0x%04X (Bank %d)\n", (unsigned)pc, (int)bank);

        int ram_op = -1;
        if (run_native_stub(ctx, pc, &ram_op)) {
            // executed natively
        } else if (pc >= 0xFF80 && pc <= 0xFFFE && hram_translation_valid(ctx, pc)) {
            Mossvale__USA__dispatch_ff(ctx, pc, bank);
        } else if (pc >= 0xFF80 && pc <= 0xFFFE) {
            lumo_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_WRITABLE_HRAM, 0);
        } else if (pc < 0x8000) {
            g_rom_page_dispatchers[pc >> 8](ctx, pc, bank);
        } else if (pc >= 0xFF00) {
            Mossvale__USA__dispatch_ff(ctx, pc, bank);  // the I/O page and IE
        } else {
            lumo_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_PAGE_NOT_COMPILED, 0);
        }

        if (ctx->single_step || ctx->stopped || ctx->halted || ctx->halt_bug) return;
        // Further passes over a jump to itself that would each only count
        // their cycles pass as one tick.
        if (ram_op >= 0) {
            if (const uint32_t turns = lumo_idle_jump_turns(ctx, pc, (uint8_t)ram_op)) gb_tick(ctx, 12 * turns);
        }
    }
}
