// ALU and flag functions of the CPU: no ticks, no bus. Every flag byte is
// written as exactly 0 or 1.
#include "core/gb.h"

namespace {
// Carry is used as a number elsewhere: gb_adc8 adds it, gb_rl ORs it into bit 0 and gb_rr shifts
// it to bit 7, so any value but 0 or 1 would corrupt results.
inline uint8_t flag(bool value) { return value ? 1 : 0; }

// Overwrites all four flags. Operations that must keep one, such as gb_inc8 or gb_add16, write the
// fields themselves.
inline void set_flags(GBContext* ctx, bool z, bool n, bool h, bool c) {
    ctx->f_z = flag(z);
    ctx->f_n = flag(n);
    ctx->f_h = flag(h);
    ctx->f_c = flag(c);
}
}  // namespace

void gb_add8(GBContext* ctx, uint8_t n) {
    const unsigned sum = (unsigned)ctx->a + n;
    // Half carry needs the old A, so the flags are set before A is written. 0x3A + 0xC6 = 0x100
    // leaves A = 0 with Z, H and C all 1.
    set_flags(ctx, (uint8_t)sum == 0, false, (ctx->a & 0xF) + (n & 0xF) > 0xF, sum > 0xFF);
    ctx->a = (uint8_t)sum;
}

void gb_adc8(GBContext* ctx, uint8_t n) {
    // Read before set_flags replaces it.
    const unsigned carry = ctx->f_c;
    const unsigned sum = (unsigned)ctx->a + n + carry;
    set_flags(ctx, (uint8_t)sum == 0, false, (ctx->a & 0xF) + (n & 0xF) + carry > 0xF, sum > 0xFF);
    ctx->a = (uint8_t)sum;
}

void gb_sub8(GBContext* ctx, uint8_t n) {
    const uint8_t result = (uint8_t)(ctx->a - n);
    set_flags(ctx, result == 0, true, (n & 0xF) > (ctx->a & 0xF), n > ctx->a);
    ctx->a = result;
}

void gb_sbc8(GBContext* ctx, uint8_t n) {
    const int carry = ctx->f_c;
    const int difference = (int)ctx->a - (int)n - carry;
    const uint8_t result = (uint8_t)difference;
    // The borrow counts in both tests, and the sign is taken from the int, not the byte: 0x00 -
    // 0xFF - 1 = -256 gives result 0 with Z and C both set.
    set_flags(ctx, result == 0, true, (n & 0xF) + carry > (ctx->a & 0xF), difference < 0);
    ctx->a = result;
}

void gb_and8(GBContext* ctx, uint8_t n) {
    ctx->a &= n;
    // AND sets half carry, unlike OR and XOR.
    set_flags(ctx, ctx->a == 0, false, true, false);
}

void gb_or8(GBContext* ctx, uint8_t n) {
    ctx->a |= n;
    set_flags(ctx, ctx->a == 0, false, false, false);
}

void gb_xor8(GBContext* ctx, uint8_t n) {
    ctx->a ^= n;
    set_flags(ctx, ctx->a == 0, false, false, false);
}

// The flags of gb_sub8, with A left unchanged.
void gb_cp8(GBContext* ctx, uint8_t n) {
    set_flags(ctx, ctx->a == n, true, (n & 0xF) > (ctx->a & 0xF), n > ctx->a);
}

// Carry is left as it was, so a loop counter can step between the parts of a multi-byte addition.
// The caller stores the returned value.
uint8_t gb_inc8(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)(v + 1);
    ctx->f_z = flag(result == 0);
    ctx->f_n = 0;
    ctx->f_h = flag((v & 0xF) == 0xF);
    return result;
}

uint8_t gb_dec8(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)(v - 1);
    ctx->f_z = flag(result == 0);
    ctx->f_n = 1;
    // A borrow from the high nibble happens only when the low one is 0: 0x10 becomes 0x0F.
    ctx->f_h = flag((v & 0xF) == 0);
    return result;
}

uint8_t gb_rlc(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)((v << 1) | (v >> 7));
    set_flags(ctx, result == 0, false, false, (v & 0x80) != 0);
    return result;
}

uint8_t gb_rrc(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)((v >> 1) | (v << 7));
    set_flags(ctx, result == 0, false, false, (v & 0x01) != 0);
    return result;
}

// A nine-bit rotation through carry: the old carry enters bit 0 and bit 7 becomes the new one.
uint8_t gb_rl(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)((v << 1) | ctx->f_c);
    set_flags(ctx, result == 0, false, false, (v & 0x80) != 0);
    return result;
}

uint8_t gb_rr(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)((ctx->f_c << 7) | (v >> 1));
    set_flags(ctx, result == 0, false, false, (v & 0x01) != 0);
    return result;
}

uint8_t gb_sla(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)(v << 1);
    set_flags(ctx, result == 0, false, false, (v & 0x80) != 0);
    return result;
}

uint8_t gb_sra(GBContext* ctx, uint8_t v) {
    // Bit 7 is copied back, which keeps the sign: 0x81 becomes 0xC0, with carry 1.
    const uint8_t result = (uint8_t)((v >> 1) | (v & 0x80));
    set_flags(ctx, result == 0, false, false, (v & 0x01) != 0);
    return result;
}

uint8_t gb_swap(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)((v << 4) | (v >> 4));
    set_flags(ctx, result == 0, false, false, false);
    return result;
}

uint8_t gb_srl(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)(v >> 1);
    set_flags(ctx, result == 0, false, false, (v & 0x01) != 0);
    return result;
}

void gb_bit(GBContext* ctx, uint8_t bit, uint8_t v) {
    // Z is the inverse of the tested bit; carry is not touched.
    ctx->f_z = flag(((v >> (bit & 7)) & 1) == 0);
    ctx->f_n = 0;
    ctx->f_h = 1;
}

void gb_rlca(GBContext* ctx) {
    const uint8_t a = ctx->a;
    ctx->a = (uint8_t)((a << 1) | (a >> 7));
    // Z is cleared even when A becomes 0, unlike in gb_rlc.
    set_flags(ctx, false, false, false, (a & 0x80) != 0);
}

void gb_rrca(GBContext* ctx) {
    const uint8_t a = ctx->a;
    ctx->a = (uint8_t)((a >> 1) | (a << 7));
    set_flags(ctx, false, false, false, (a & 0x01) != 0);
}

void gb_rla(GBContext* ctx) {
    const uint8_t a = ctx->a;
    ctx->a = (uint8_t)((a << 1) | ctx->f_c);
    set_flags(ctx, false, false, false, (a & 0x80) != 0);
}

void gb_rra(GBContext* ctx) {
    const uint8_t a = ctx->a;
    ctx->a = (uint8_t)((ctx->f_c << 7) | (a >> 1));
    set_flags(ctx, false, false, false, (a & 0x01) != 0);
}

// Corrects A to two decimal digits after an addition or subtraction, told apart by N. 0x45 + 0x38
// = 0x7D becomes 0x83.
void gb_daa(GBContext* ctx) {
    int value = ctx->a;
    if (!ctx->f_n) {
        if (ctx->f_h || (value & 0x0F) > 9) value += 0x06;
        // Tested after the low correction, in an int that can pass 0xFF: 0x9A becomes 0xA0, then
        // 0x100, so A = 0 with carry set.
        if (ctx->f_c || value >= 0xA0) value += 0x60;
        if (value > 0xFF) ctx->f_c = 1;
    } else {
        if (ctx->f_h) value -= 0x06;
        // Carry stays set here, so a borrow reaches the next pair of digits.
        if (ctx->f_c) value -= 0x60;
    }
    ctx->f_h = 0;
    ctx->a = (uint8_t)value;
    ctx->f_z = flag(ctx->a == 0);
}

void gb_add16(GBContext* ctx, uint16_t v) {
    const uint32_t hl = ctx->hl;
    const uint32_t sum = hl + v;
    ctx->f_n = 0;
    // Half carry comes out of bit 11: 0x0FFF + 1 sets it. Z keeps its old value.
    ctx->f_h = flag((hl & 0xFFF) + (v & 0xFFF) > 0xFFF);
    ctx->f_c = flag(sum > 0xFFFF);
    ctx->hl = (uint16_t)sum;
}
