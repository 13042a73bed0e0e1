// The cartridge-specific side of the program: the dispatch loop, the page
// dispatchers of the translation, the default configuration, the start-up
// routine and the linked cartridge image.
#pragma once

#include <cstdint>

#include "core/gb.h"

// gb_dispatch (context, pc) is declared in core/gb.h.

// The linked cartridge image.
extern const uint8_t rom_data[];
extern const uint64_t rom_size;

const GBConfig* Mossvale__USA__default_config(void);
void Mossvale__USA__init(GBContext* ctx);
