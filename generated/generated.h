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

// ---- Page dispatchers ----------------------------------------------------------
// One per 256-byte page that can hold translated code (00-7F and FF). Each maps
// (pc, bank) to a translated entry or reports a dispatch fallback; only
// gb_dispatch calls them. The translation in use provides them.

typedef void (*GBPageDispatcher)(GBContext* ctx, uint16_t pc, uint16_t bank);

// X(page) for each page 00-7F, two lower-case hexadecimal digits.
#define GB_FOR_EACH_ROM_PAGE(X)                                                                                  \
    X(00) X(01) X(02) X(03) X(04) X(05) X(06) X(07) X(08) X(09) X(0a) X(0b) X(0c) X(0d) X(0e) X(0f)             \
    X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(1a) X(1b) X(1c) X(1d) X(1e) X(1f)             \
    X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(2a) X(2b) X(2c) X(2d) X(2e) X(2f)             \
    X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(3a) X(3b) X(3c) X(3d) X(3e) X(3f)             \
    X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(4a) X(4b) X(4c) X(4d) X(4e) X(4f)             \
    X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(5a) X(5b) X(5c) X(5d) X(5e) X(5f)             \
    X(60) X(61) X(62) X(63) X(64) X(65) X(66) X(67) X(68) X(69) X(6a) X(6b) X(6c) X(6d) X(6e) X(6f)             \
    X(70) X(71) X(72) X(73) X(74) X(75) X(76) X(77) X(78) X(79) X(7a) X(7b) X(7c) X(7d) X(7e) X(7f)

#define GB_DECLARE_PAGE_DISPATCHER(page) void Mossvale__USA__dispatch_##page(GBContext* ctx, uint16_t pc, uint16_t bank);
GB_FOR_EACH_ROM_PAGE(GB_DECLARE_PAGE_DISPATCHER)
GB_DECLARE_PAGE_DISPATCHER(ff)
#undef GB_DECLARE_PAGE_DISPATCHER

// A block of high RAM that holds translated code: the bytes the translation
// was made from, from `start`, and the offsets from `start` at which its
// translated instructions begin (bit n of admitted[n / 8] for offset n). The
// translation defines the list, with its length (0 when it translates no
// high RAM).
struct GBHramBlock {
    uint16_t start;
    uint8_t length;
    uint8_t bytes[0x7F];
    uint8_t admitted[16];
};
extern const GBHramBlock Mossvale__USA__hram_blocks[];
extern const uint32_t Mossvale__USA__hram_block_count;
