// Helpers shared by the interpreter and the native stubs.
#pragma once

#include <cstdint>

#include "core/gb.h"

// Register by the three operand bits of an opcode (0 B, 1 C, 2 D, 3 E, 4 H,
// 5 L, 7 A); 6, the byte at HL, is the callers' to handle.
inline uint8_t* gb_operand_register(GBContext* ctx, uint8_t index) {
    switch (index & 7) {
        case 0: return &ctx->b;
        case 1: return &ctx->c;
        case 2: return &ctx->d;
        case 3: return &ctx->e;
        case 4: return &ctx->h;
        case 5: return &ctx->l;
        default: return &ctx->a;
    }
}
