// The SM83 interpreter, the native stubs for recognised code in RAM, high RAM
// and the I/O page, and the dispatch fallback with its statistics.
#pragma once

#include <cstdint>

#include "core/gb.h"

// 1 turns LD B,B into a yield (test breakpoint).
extern uint8_t lumo_test_breakpoint_enabled;
// 1 keeps the fallback fields and the site inventory.
extern uint8_t lumo_dispatch_fallback_tracking_enabled;

// gb_interpret (context, pc) is declared in core/gb.h.

bool lumo_try_execute_hram_stub(GBContext* ctx, uint16_t addr);
bool lumo_try_execute_highmem_stub(GBContext* ctx, uint16_t addr);
bool lumo_try_execute_ram_stub(GBContext* ctx, uint16_t addr);

void lumo_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t addr, uint32_t reason,
                                    uint16_t compiled_bank_variants);
const char* lumo_dispatch_fallback_reason_name(uint32_t reason);
void lumo_note_interpreter_session(GBContext* ctx, uint16_t entry_bank, uint16_t entry_pc, uint32_t instructions,
                                   uint32_t cycles);
void lumo_flush_interpreter_summary(void);
