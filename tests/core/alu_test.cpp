// ALU and flag functions: edge cases from a table, then exhaustive checks of
// the 8-bit arithmetic against wide integer arithmetic and of DAA against
// decimal arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/gb.h"

namespace {

// Four flags as separate bytes, in the order Z, N, H, C that every brace list in the table relies
// on. Equality compares the raw bytes, so a flag stored as 2 would not equal one stored as 1.
struct Flags {
    uint8_t z, n, h, c;
    bool operator==(const Flags& o) const { return z == o.z && n == o.n && h == o.h && c == o.c; }
};
// GoogleTest uses this to print flags in failure messages. The casts to int matter because a
// uint8_t would be streamed as a character.
std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << "Z" << (int)f.z << " N" << (int)f.n << " H" << (int)f.h << " C" << (int)f.c;
}

// The ALU touches only registers, so one zeroed context serves every case.
GBContext& machine(uint8_t a, Flags in) {
    // Every call returns this same object, so a new call overwrites the registers of the previous
    // case. A caller that needs an earlier outcome must copy it out first, as run does.
    static GBContext ctx;
    static bool cleared = false;
    // The whole context is cleared only on the first call. Later calls reset just AF, HL and the
    // four flag bytes, so a primitive that starts to use other state would see leftovers from
    // earlier cases.
    if (!cleared) {
        std::memset(&ctx, 0, sizeof(ctx));
        cleared = true;
    }
    // Clearing af gives the packed f byte the 0 that AluEdgeCases expects to find afterwards. It
    // comes before a is set so that the operand is not wiped.
    ctx.af = 0;
    ctx.hl = 0;
    ctx.a = a;
    ctx.f_z = in.z;
    ctx.f_n = in.n;
    ctx.f_h = in.h;
    ctx.f_c = in.c;
    return ctx;
}

// A snapshot by value, which stays valid when the shared context is reused. It holds the packed f
// byte as well as the four separate flag bytes, so a test can tell which of them an operation
// changed.
struct Result {
    uint8_t a, f;
    uint8_t f_z, f_n, f_h, f_c;
};

Flags flags_of(const Result& r) { return {r.f_z, r.f_n, r.f_h, r.f_c}; }
Flags flags_of(const GBContext& ctx) { return {ctx.f_z, ctx.f_n, ctx.f_h, ctx.f_c}; }

// The trailing underscores are needed because and, or and xor are operator tokens in C++.
// FlagBytesStayZeroOrOne prints the position in this list on failure, counting from 0, so add is 0
// and daa is 23.
enum class Op { add, adc, sub, sbc, and_, or_, xor_, cp, inc, dec, rlc, rrc, rl, rr, sla, sra, swap, srl, bit3, rlca,
                rrca, rla, rra, daa };

// Runs an operation on A (for the CB and INC/DEC forms: on the operand,
// result into A) and returns the machine.
Result run(Op op, uint8_t a, uint8_t n, Flags in) {
    GBContext* c = &machine(a, in);
    switch (op) {
    case Op::add: gb_add8(c, n); break;
    case Op::adc: gb_adc8(c, n); break;
    case Op::sub: gb_sub8(c, n); break;
    case Op::sbc: gb_sbc8(c, n); break;
    case Op::and_: gb_and8(c, n); break;
    case Op::or_: gb_or8(c, n); break;
    case Op::xor_: gb_xor8(c, n); break;
    // CP returns nothing and leaves its outcome in the flags, so the A in the result is still the
    // input, which the table checks.
    case Op::cp: gb_cp8(c, n); break;
    // From here to srl the operand is n and the returned value replaces A, so the a passed in has
    // no influence on the result.
    case Op::inc: c->a = gb_inc8(c, n); break;
    case Op::dec: c->a = gb_dec8(c, n); break;
    case Op::rlc: c->a = gb_rlc(c, n); break;
    case Op::rrc: c->a = gb_rrc(c, n); break;
    case Op::rl: c->a = gb_rl(c, n); break;
    case Op::rr: c->a = gb_rr(c, n); break;
    case Op::sla: c->a = gb_sla(c, n); break;
    case Op::sra: c->a = gb_sra(c, n); break;
    case Op::swap: c->a = gb_swap(c, n); break;
    case Op::srl: c->a = gb_srl(c, n); break;
    // BIT only reports through the flags, so A keeps its input value. The forms below it work on A
    // alone and ignore n.
    case Op::bit3: gb_bit(c, 3, n); break;
    case Op::rlca: gb_rlca(c); break;
    case Op::rrca: gb_rrca(c); break;
    case Op::rla: gb_rla(c); break;
    case Op::rra: gb_rra(c); break;
    case Op::daa: gb_daa(c); break;
    }
    return {c->a, c->f, c->f_z, c->f_n, c->f_h, c->f_c};
}

// One table row: the starting A, operand and flags, then the expected A and flags. Rows are
// written positionally, so reordering the fields would silently change their meaning.
struct AluCase {
    const char* name;
    Op op;
    uint8_t a, n;
    Flags in;
    uint8_t result;
    Flags out;
};

}  // namespace

namespace {
// GoogleTest finds this through the namespace of AluCase, so it has to live in the same unnamed
// namespace. It makes failures show the case name in place of a dump of the struct's bytes.
void PrintTo(const AluCase& c, std::ostream* os) { *os << c.name; }
}  // namespace

class AluEdgeCases : public ::testing::TestWithParam<AluCase> {};

TEST_P(AluEdgeCases, ResultAndFlags) {
    const AluCase& c = GetParam();
    const Result r = run(c.op, c.a, c.n, c.in);
    EXPECT_EQ(r.a, c.result);
    EXPECT_EQ(flags_of(r), c.out);
    EXPECT_EQ(r.f, 0) << "the packed flag byte is left alone";
}

// Many rows start with flags opposite to the expected ones, so an operation that forgets to write
// a flag fails. For DAA, 45 + 38 leaves 7D in binary; the low digit is above 9, so adding 06 gives
// 83. For 99 + 01, 9A plus 66 wraps to 00 with carry. After a subtraction the correction is
// subtracted: 44 with carry becomes 44 - 60 = E4. The names become test names, so they must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, AluEdgeCases,
    ::testing::Values(
        AluCase{"AddHalfCarry", Op::add, 0x0F, 0x01, {0, 1, 0, 1}, 0x10, {0, 0, 1, 0}},
        AluCase{"AddCarryToZero", Op::add, 0xFF, 0x01, {0, 0, 0, 0}, 0x00, {1, 0, 1, 1}},
        AluCase{"AdcUsesCarry", Op::adc, 0x0E, 0x01, {0, 0, 0, 1}, 0x10, {0, 0, 1, 0}},
        AluCase{"AdcCarryOut", Op::adc, 0xFF, 0x00, {0, 0, 0, 1}, 0x00, {1, 0, 1, 1}},
        AluCase{"SubBorrow", Op::sub, 0x10, 0x01, {0, 0, 0, 0}, 0x0F, {0, 1, 1, 0}},
        AluCase{"SubUnderflow", Op::sub, 0x00, 0x01, {0, 0, 0, 0}, 0xFF, {0, 1, 1, 1}},
        AluCase{"SubEqual", Op::sub, 0x42, 0x42, {0, 0, 0, 1}, 0x00, {1, 1, 0, 0}},
        AluCase{"SbcZeroMinusCarry", Op::sbc, 0x00, 0x00, {0, 0, 0, 1}, 0xFF, {0, 1, 1, 1}},
        AluCase{"SbcHalfFromCarry", Op::sbc, 0x10, 0x0F, {0, 0, 0, 1}, 0x00, {1, 1, 1, 0}},
        AluCase{"AndSetsH", Op::and_, 0xF0, 0x0F, {0, 1, 0, 1}, 0x00, {1, 0, 1, 0}},
        AluCase{"Or", Op::or_, 0xF0, 0x0F, {1, 1, 1, 1}, 0xFF, {0, 0, 0, 0}},
        AluCase{"XorSelf", Op::xor_, 0x5A, 0x5A, {0, 1, 1, 1}, 0x00, {1, 0, 0, 0}},
        AluCase{"CpKeepsA", Op::cp, 0x3C, 0x2F, {0, 0, 0, 0}, 0x3C, {0, 1, 1, 0}},
        AluCase{"CpEqual", Op::cp, 0x3C, 0x3C, {0, 0, 0, 1}, 0x3C, {1, 1, 0, 0}},
        AluCase{"CpGreater", Op::cp, 0x3C, 0x40, {0, 0, 0, 0}, 0x3C, {0, 1, 0, 1}},
        AluCase{"IncWrapKeepsCarry", Op::inc, 0x00, 0xFF, {0, 1, 0, 0}, 0x00, {1, 0, 1, 0}},
        AluCase{"IncKeepsCarrySet", Op::inc, 0x00, 0x0F, {1, 1, 0, 1}, 0x10, {0, 0, 1, 1}},
        AluCase{"DecToZero", Op::dec, 0x00, 0x01, {0, 0, 1, 1}, 0x00, {1, 1, 0, 1}},
        AluCase{"DecHalfBorrow", Op::dec, 0x00, 0x10, {0, 0, 0, 0}, 0x0F, {0, 1, 1, 0}},
        AluCase{"Rlc", Op::rlc, 0x00, 0x85, {0, 1, 1, 0}, 0x0B, {0, 0, 0, 1}},
        AluCase{"RlcZero", Op::rlc, 0x00, 0x00, {0, 0, 0, 1}, 0x00, {1, 0, 0, 0}},
        AluCase{"Rrc", Op::rrc, 0x00, 0x01, {0, 0, 0, 0}, 0x80, {0, 0, 0, 1}},
        AluCase{"RlThroughCarry", Op::rl, 0x00, 0x80, {0, 0, 0, 0}, 0x00, {1, 0, 0, 1}},
        AluCase{"RlCarryIn", Op::rl, 0x00, 0x11, {0, 0, 0, 1}, 0x23, {0, 0, 0, 0}},
        AluCase{"RrCarryIn", Op::rr, 0x00, 0x01, {0, 0, 0, 1}, 0x80, {0, 0, 0, 1}},
        AluCase{"Sla", Op::sla, 0x00, 0xFF, {0, 0, 0, 0}, 0xFE, {0, 0, 0, 1}},
        AluCase{"SraKeepsBit7", Op::sra, 0x00, 0x81, {0, 0, 0, 0}, 0xC0, {0, 0, 0, 1}},
        AluCase{"Swap", Op::swap, 0x00, 0xF1, {0, 1, 1, 1}, 0x1F, {0, 0, 0, 0}},
        AluCase{"SwapZero", Op::swap, 0x00, 0x00, {0, 0, 0, 1}, 0x00, {1, 0, 0, 0}},
        AluCase{"Srl", Op::srl, 0x00, 0x01, {0, 0, 0, 0}, 0x00, {1, 0, 0, 1}},
        AluCase{"BitClearKeepsCarry", Op::bit3, 0x77, 0xF7, {0, 1, 0, 1}, 0x77, {1, 0, 1, 1}},
        AluCase{"BitSet", Op::bit3, 0x77, 0x08, {1, 1, 0, 0}, 0x77, {0, 0, 1, 0}},
        AluCase{"RlcaClearsZ", Op::rlca, 0x80, 0x00, {1, 1, 1, 0}, 0x01, {0, 0, 0, 1}},
        AluCase{"RlcaOfZeroClearsZ", Op::rlca, 0x00, 0x00, {1, 0, 0, 0}, 0x00, {0, 0, 0, 0}},
        AluCase{"Rrca", Op::rrca, 0x01, 0x00, {0, 0, 0, 0}, 0x80, {0, 0, 0, 1}},
        AluCase{"Rla", Op::rla, 0x80, 0x00, {0, 0, 0, 1}, 0x01, {0, 0, 0, 1}},
        AluCase{"Rra", Op::rra, 0x01, 0x00, {0, 0, 0, 0}, 0x00, {0, 0, 0, 1}},
        AluCase{"Daa45Plus38", Op::daa, 0x7D, 0x00, {0, 0, 0, 0}, 0x83, {0, 0, 0, 0}},
        AluCase{"Daa99Plus01", Op::daa, 0x9A, 0x00, {0, 0, 0, 0}, 0x00, {1, 0, 0, 1}},
        AluCase{"DaaAfterSubKeepsCarry", Op::daa, 0x44, 0x00, {0, 1, 0, 1}, 0xE4, {0, 1, 0, 1}},
        AluCase{"DaaAfterSubHalf", Op::daa, 0x0F, 0x00, {0, 1, 1, 0}, 0x09, {0, 1, 0, 0}},
        AluCase{"DaaAddKeepsCarry", Op::daa, 0x00, 0x00, {0, 0, 0, 1}, 0x60, {0, 0, 0, 1}}),
    [](const ::testing::TestParamInfo<AluCase>& info) { return std::string(info.param.name); });

// Covers all 131072 combinations of A, operand and carry. The ASSERT forms stop at the first
// mismatch, which keeps a broken primitive from flooding the output.
TEST(Alu, ArithmeticMatchesWideIntegerArithmetic) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned n = 0; n < 256; ++n) {
            for (unsigned carry = 0; carry < 2; ++carry) {
                const Flags in = {0, 0, 0, (uint8_t)carry};
                const unsigned cin_add = carry;
                Result r = run(Op::adc, (uint8_t)a, (uint8_t)n, in);
                const unsigned sum = a + n + cin_add;
                ASSERT_EQ(r.a, sum & 0xFF);
                // H is the carry out of the low four bits, including the carry in: 0F + 00 + 1
                // gives 16 there, so H is set while C is not. The parentheses around Flags are
                // needed because the macro would otherwise split its arguments at the commas.
                ASSERT_EQ(flags_of(r), (Flags{(sum & 0xFF) == 0, 0, ((a & 15) + (n & 15) + cin_add) > 15, sum > 255}))
                    << a << "+" << n << "+" << carry;

                r = run(Op::sbc, (uint8_t)a, (uint8_t)n, in);
                // The difference is signed so that a borrow shows as a negative number: 00 - 00 -
                // 1 is -1, which gives FF with both H and C set.
                const int diff = (int)a - (int)n - (int)carry;
                ASSERT_EQ(r.a, (uint8_t)diff);
                ASSERT_EQ(flags_of(r),
                          (Flags{(uint8_t)diff == 0, 1, ((int)(a & 15) - (int)(n & 15) - (int)carry) < 0, diff < 0}))
                    << a << "-" << n << "-" << carry;

                // Without carry in, ADD and SUB agree with ADC and SBC; CP
                // sets SUB's flags and keeps A.
                if (carry == 0) {
                    // The carry is set on entry here and for SUB and CP below, so an operation
                    // that wrongly took it in would differ from the ADC or SBC result computed
                    // with carry 0.
                    const Result add = run(Op::add, (uint8_t)a, (uint8_t)n, {1, 1, 1, 1});
                    const Result adc = run(Op::adc, (uint8_t)a, (uint8_t)n, in);
                    ASSERT_EQ(add.a, adc.a);
                    ASSERT_EQ(flags_of(add), flags_of(adc));
                    const Result sub = run(Op::sub, (uint8_t)a, (uint8_t)n, {1, 0, 1, 1});
                    const Result cp = run(Op::cp, (uint8_t)a, (uint8_t)n, {0, 0, 0, 1});
                    const Result sbc = run(Op::sbc, (uint8_t)a, (uint8_t)n, in);
                    ASSERT_EQ(sub.a, sbc.a);
                    ASSERT_EQ(flags_of(sub), flags_of(sbc));
                    ASSERT_EQ(cp.a, a);
                    ASSERT_EQ(flags_of(cp), flags_of(sbc));
                }
            }
        }
    }
}

TEST(Alu, DaaProducesDecimalSumsAndDifferences) {
    for (int x = 0; x < 100; ++x) {
        for (int y = 0; y < 100; ++y) {
            // Packs two decimal digits into one byte, so 45 becomes 0x45.
            const uint8_t bx = (uint8_t)((x / 10) << 4 | (x % 10));
            const uint8_t by = (uint8_t)((y / 10) << 4 | (y % 10));
            GBContext& ctx = machine(bx, {0, 0, 0, 0});
            gb_add8(&ctx, by);
            gb_daa(&ctx);
            const int sum = x + y;
            // For 99 + 1 the sum is 100, so both digits are 0 and the hundred appears only as the
            // carry checked next.
            ASSERT_EQ(ctx.a, (uint8_t)((sum % 100 / 10) << 4 | (sum % 10))) << x << "+" << y;
            ASSERT_EQ(ctx.f_c, sum >= 100 ? 1 : 0) << x << "+" << y;
            ASSERT_EQ(ctx.f_z, sum % 100 == 0 ? 1 : 0);
            ASSERT_EQ(ctx.f_h, 0);

            // The returned reference is dropped because ctx already refers to the same shared
            // context, now reloaded with the first operand.
            machine(bx, {0, 0, 0, 0});
            gb_sub8(&ctx, by);
            gb_daa(&ctx);
            // Adding 100 keeps the remainder from going negative. For 3 - 5 the subtraction leaves
            // FE with H and C set, DAA takes off 66 to give 98, and the carry stays set as the
            // borrow.
            const int diff = (x - y + 100) % 100;
            ASSERT_EQ(ctx.a, (uint8_t)((diff / 10) << 4 | (diff % 10))) << x << "-" << y;
            ASSERT_EQ(ctx.f_c, x < y ? 1 : 0) << x << "-" << y;
            ASSERT_EQ(ctx.f_n, 1);
        }
    }
}

TEST(Alu, Add16CarriesFromBits11And15AndKeepsZ) {
    struct Case {
        uint16_t hl, v;
        uint8_t z_in;
        uint16_t result;
        Flags out;
    };
    const Case cases[] = {
        {0x0FFF, 0x0001, 1, 0x1000, {1, 0, 1, 0}},
        {0xFFFF, 0x0001, 0, 0x0000, {0, 0, 1, 1}},
        {0x8000, 0x8000, 1, 0x0000, {1, 0, 0, 1}},
        {0x1234, 0x0000, 0, 0x1234, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // N starts at 1 so that clearing it is observed, and Z starts at the row's own value. The
        // FFFF + 0001 row shows that a zero result does not set Z.
        GBContext& ctx = machine(0, {c.z_in, 1, 0, 0});
        ctx.hl = c.hl;
        gb_add16(&ctx, c.v);
        EXPECT_EQ(ctx.hl, c.result);
        EXPECT_EQ(flags_of(ctx), c.out) << std::hex << c.hl << "+" << c.v;
    }
}

// Every primitive leaves each flag byte at exactly 0 or 1.
TEST(Alu, FlagBytesStayZeroOrOne) {
    // A hand-kept list: an operation added to Op is not checked here until it is added to this
    // array too.
    const Op ops[] = {Op::add, Op::adc, Op::sub, Op::sbc, Op::and_, Op::or_, Op::xor_, Op::cp, Op::inc, Op::dec,
                      Op::rlc, Op::rrc, Op::rl, Op::rr, Op::sla, Op::sra, Op::swap, Op::srl, Op::bit3, Op::rlca,
                      Op::rrca, Op::rla, Op::rra, Op::daa};
    for (Op op : ops) {
        for (unsigned v = 0; v < 256; v += 7) {
            for (unsigned f = 0; f < 16; ++f) {
                // Spreads the four bits of f over the flags, so all 16 starting combinations are
                // tried. The last shift needs no mask because f stays below 16.
                const Flags in = {(uint8_t)(f & 1), (uint8_t)(f >> 1 & 1), (uint8_t)(f >> 2 & 1), (uint8_t)(f >> 3)};
                const Result r = run(op, (uint8_t)(v * 3), (uint8_t)v, in);
                // The OR of the four bytes keeps any higher bit that one of them has, so a single
                // comparison with 1 covers them all.
                ASSERT_LE(r.f_z | r.f_n | r.f_h | r.f_c, 1) << (int)op;
            }
        }
    }
}
