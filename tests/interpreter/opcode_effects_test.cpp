// What every opcode does to registers, memory and flags, for chosen inputs,
// family by family: each table row is run in every operand form of its family.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "interpreter/interpreter.h"
#include "tests/interpreter/test_machine.h"

namespace {

// Runs single instructions on a fresh machine each time and compares registers, flags, memory, PC
// and SP with literal expected values. A test builds its opcode from the family's base value plus
// operation and operand fields, seeds the inputs in a callback, and reads the results once the
// OneInstruction constructor returns, because the instruction has already run by then. put and get
// share one operand numbering, so the same inputs can be checked against a register or the byte at
// HL. Everything the instruction depends on must be seeded in the callback; nothing set afterwards
// can influence it.
constexpr uint16_t kPc = 0x0200;
constexpr uint16_t kHl = 0xC230;  // where (HL) points

// Flags as the packed byte Z N H C = 80 40 20 10.
uint8_t flags(const GBContext* ctx) { return gb_pack_flags(ctx); }

// Goes through gb_unpack_flags instead of writing ctx->f, because the flags live in separate
// fields; the PUSH AF case below leaves a wrong f behind and expects it to be rebuilt from them.
void set_flags(GBContext* ctx, uint8_t packed) { gb_unpack_flags(ctx, packed); }

// Runs one instruction at 0200 after `setup`.
struct OneInstruction : GBTestMachine {
    // The base class gets an image that holds the code at 0200; the body then seeds the defaults
    // and executes. The object is therefore a finished run, and its ctx is only inspected.
    OneInstruction(std::initializer_list<uint8_t> code, const std::function<void(GBContext*)>& setup)
        : GBTestMachine(GBTestImage().at(kPc, code)) {
        ctx->hl = kHl;
        ctx->sp = 0xD000;
        // Runs after the defaults so that a test can replace HL or SP, and before the interpreter
        // so that the instruction sees the values.
        setup(ctx);
        // Ends the session after one instruction. Without it the interpreter would run on into
        // whatever follows the code, and PC, SP and flags would no longer belong to the
        // instruction under test.
        ctx->single_step = 1;
        gb_interpret(ctx, kPc);
    }
};

// Operand index (0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 6 (HL), 7 A) as storage.
void put(GBContext* ctx, int index, uint8_t value) {
    switch (index) {
        case 0: ctx->b = value; break;
        case 1: ctx->c = value; break;
        case 2: ctx->d = value; break;
        case 3: ctx->e = value; break;
        case 4: ctx->h = value; break;
        case 5: ctx->l = value; break;
        // Stores through HL as it stands at this moment, so a caller that also sets H or L must do
        // that first.
        case 6: gb_write8(ctx, ctx->hl, value); break;
        default: ctx->a = value; break;
    }
}
// Index 6 is read through HL as the instruction left it. If the instruction changed H or L, this
// looks at a different location from the one that put wrote.
uint8_t get(GBContext* ctx, int index) {
    switch (index) {
        case 0: return ctx->b;
        case 1: return ctx->c;
        case 2: return ctx->d;
        case 3: return ctx->e;
        case 4: return ctx->h;
        case 5: return ctx->l;
        case 6: return gb_read8(ctx, ctx->hl);
        default: return ctx->a;
    }
}
const char* const kOperandNames[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};

std::string hex(int v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

// ---- 8-bit ALU --------------------------------------------------------------------

const char* const kAluNames[8] = {"ADD", "ADC", "SUB", "SBC", "AND", "XOR", "OR", "CP"};

struct AluCase {
    int operation;  // 0 ADD .. 7 CP, as in bits 3-5 of the opcode
    // carry_in is 0 or 1, while flags is the packed byte expected afterwards. result is A after
    // the instruction, so for CP it equals a, since the difference is thrown away.
    uint8_t a, n, carry_in, result, flags;
};

// Example: ADC with E1, 0F and carry 1 gives F1. The low nibbles make 1 + F + 1 = 11, so H is set,
// and the whole sum stays below 100, so C is clear: flags 20. The carry is also set in rows where
// it must have no influence: SUB 3E - 3E has to give 00, where SBC would give FF.
const AluCase kAluCases[] = {
    {0, 0x3A, 0xC6, 0, 0x00, 0xB0}, {0, 0x12, 0x34, 1, 0x46, 0x00},  // ADD ignores carry
    {1, 0x12, 0x34, 1, 0x47, 0x00}, {1, 0xE1, 0x0F, 1, 0xF1, 0x20},
    {2, 0x3E, 0x3E, 1, 0x00, 0xC0}, {2, 0x3E, 0x0F, 0, 0x2F, 0x60},
    {3, 0x3B, 0x2A, 1, 0x10, 0x40}, {3, 0x00, 0x00, 1, 0xFF, 0x70},
    {4, 0x5A, 0x3F, 1, 0x1A, 0x20}, {4, 0x5A, 0xA5, 0, 0x00, 0xA0},
    {5, 0x5A, 0x5A, 1, 0x00, 0x80}, {5, 0x5A, 0xFF, 1, 0xA5, 0x00},
    {6, 0x00, 0x00, 1, 0x00, 0x80}, {6, 0x5A, 0x0F, 1, 0x5F, 0x00},
    {7, 0x3C, 0x2F, 0, 0x3C, 0x60}, {7, 0x3C, 0x40, 0, 0x3C, 0x50}, {7, 0x3C, 0x3C, 1, 0x3C, 0xC0},
};

TEST(OpcodeEffects, AluWithEveryOperandForm) {
    for (const AluCase& c : kAluCases) {
        // Register and (HL) forms 80-BF (A itself below), then the immediate form.
        for (int source = 0; source <= 8; ++source) {
            // With A as the operand, a and n could not differ, because put would overwrite the A
            // that was just set.
            if (source == 7) continue;
            const bool immediate = source == 8;
            // The operation sits in bits 3-5 of both forms. SBC is 3, so SBC A,(HL) is 80 + 18 + 6
            // = 9E, and SBC A,n is C6 + 18 = DE.
            const uint8_t op = immediate ? (uint8_t)(0xC6 + 8 * c.operation) : (uint8_t)(0x80 + 8 * c.operation + source);
            // The byte n follows the opcode in every form, but only the immediate form reads it;
            // the others stop before it thanks to single stepping.
            OneInstruction r({op, c.n}, [&](GBContext* ctx) {
                set_flags(ctx, c.carry_in ? 0x10 : 0x00);
                ctx->a = c.a;
                // For H and L this moves HL, which does no harm: a run with a register operand
                // does not access memory through HL.
                if (!immediate) put(ctx, source, c.n);
            });
            const std::string what = std::string(kAluNames[c.operation]) + " " +
                                     (immediate ? "n" : kOperandNames[source]) + " a=" + hex(c.a) + " n=" + hex(c.n);
            EXPECT_EQ(r.ctx->a, c.result) << what;
            EXPECT_EQ(flags(r.ctx), c.flags) << what;
        }
    }
}

TEST(OpcodeEffects, AluWithATakesItsOwnValue) {
    // Both operands are the old A. ADD 88 + 88 = 110 leaves 10 with carries out of bits 3 and 7,
    // flags 30; SBC with carry set gives 0 - 1 = FF and borrows from both nibbles, flags 70.
    const struct {
        int operation;
        uint8_t a, carry_in, result, flags;
    } cases[] = {
        {0, 0x88, 0, 0x10, 0x30}, {1, 0x88, 1, 0x11, 0x30}, {2, 0x88, 1, 0x00, 0xC0}, {3, 0x88, 1, 0xFF, 0x70},
        {4, 0x88, 0, 0x88, 0x20}, {5, 0x88, 1, 0x00, 0x80}, {6, 0x00, 1, 0x00, 0x80}, {7, 0x88, 0, 0x88, 0xC0},
    };
    for (const auto& c : cases) {
        OneInstruction r({(uint8_t)(0x87 + 8 * c.operation)}, [&](GBContext* ctx) {
            set_flags(ctx, c.carry_in ? 0x10 : 0x00);
            ctx->a = c.a;
        });
        EXPECT_EQ(r.ctx->a, c.result) << kAluNames[c.operation];
        EXPECT_EQ(flags(r.ctx), c.flags) << kAluNames[c.operation];
    }
}

TEST(OpcodeEffects, IncAndDecOfEveryOperandKeepCarry) {
    for (int target = 0; target < 8; ++target) {
        // FF + 1 wraps to 00, which sets Z and H and clears N. C was set before and must survive,
        // hence B0; the wrap itself must not be what decides C.
        OneInstruction inc({(uint8_t)(0x04 + 8 * target)}, [&](GBContext* ctx) {
            set_flags(ctx, 0x50);  // N and C set
            put(ctx, target, 0xFF);
        });
        EXPECT_EQ(get(inc.ctx, target), 0x00) << "INC " << kOperandNames[target];
        EXPECT_EQ(flags(inc.ctx), 0xB0) << "INC " << kOperandNames[target];

        // 10 - 1 borrows from the upper nibble, so H is set along with N. Z was set beforehand and
        // has to be cleared, and C stays clear: 60.
        OneInstruction dec({(uint8_t)(0x05 + 8 * target)}, [&](GBContext* ctx) {
            set_flags(ctx, 0x80);  // Z set, C clear
            put(ctx, target, 0x10);
        });
        EXPECT_EQ(get(dec.ctx, target), 0x0F) << "DEC " << kOperandNames[target];
        EXPECT_EQ(flags(dec.ctx), 0x60) << "DEC " << kOperandNames[target];
    }
}

// ---- Loads ----------------------------------------------------------------------

TEST(OpcodeEffects, LoadsBetweenEveryPairOfOperands) {
    // Distinct values everywhere; H and L make HL point at C230.
    const uint8_t values[8] = {0x11, 0x22, 0x33, 0x44, 0xC2, 0x30, 0x77, 0x99};
    for (int dst = 0; dst < 8; ++dst) {
        for (int src = 0; src < 8; ++src) {
            if (dst == 6 && src == 6) continue;  // HALT
            // The destination is in bits 3-5 and the source in bits 0-2: LD D,(HL) is 40 + 8 * 2 +
            // 6 = 56.
            OneInstruction r({(uint8_t)(0x40 + 8 * dst + src)}, [&](GBContext* ctx) {
                set_flags(ctx, 0xA0);
                // The rising order matters: H and L (4 and 5) are in place before index 6 stores
                // 77 through HL.
                for (int i = 0; i < 8; ++i) put(ctx, i, values[i]);
            });
            const std::string what = std::string("LD ") + kOperandNames[dst] + "," + kOperandNames[src];
            EXPECT_EQ(get(r.ctx, dst), values[src]) << what;
            for (int other = 0; other < 8; ++other) {
                if (other == dst) continue;
                // After LD H,B, for example, HL is 1130, so get would read there and not the 77
                // still lying at C230.
                if (other == 6 && (dst == 4 || dst == 5)) continue;  // HL itself moved
                EXPECT_EQ(get(r.ctx, other), values[other]) << what << " keeps " << kOperandNames[other];
            }
            EXPECT_EQ(flags(r.ctx), 0xA0) << what;
        }
    }
}

TEST(OpcodeEffects, LoadImmediateIntoEveryOperand) {
    for (int dst = 0; dst < 8; ++dst) {
        // The operand is zeroed first, so 5E can only come from the immediate byte. The PC check
        // shows that both bytes were consumed, for (HL) as for a register.
        OneInstruction r({(uint8_t)(0x06 + 8 * dst), 0x5E}, [&](GBContext* ctx) { put(ctx, dst, 0x00); });
        EXPECT_EQ(get(r.ctx, dst), 0x5E) << kOperandNames[dst];
        EXPECT_EQ(r.ctx->pc, 0x0202);
    }
}

TEST(OpcodeEffects, MemoryLoadsAndStores) {
    const struct {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint16_t addr;  // the memory location involved
        bool store;     // A to memory, else memory to A
        // The stepping forms access memory at the old HL and change it afterwards, so addr stays
        // C230 while HL ends at C231 or C22F.
        uint16_t hl_after;
    } cases[] = {
        {"LD (BC),A", {0x02}, 0xC010, true, kHl},        {"LD (DE),A", {0x12}, 0xC120, true, kHl},
        {"LD A,(BC)", {0x0A}, 0xC010, false, kHl},       {"LD A,(DE)", {0x1A}, 0xC120, false, kHl},
        {"LD (HL+),A", {0x22}, kHl, true, kHl + 1},      {"LD (HL-),A", {0x32}, kHl, true, kHl - 1},
        {"LD A,(HL+)", {0x2A}, kHl, false, kHl + 1},     {"LD A,(HL-)", {0x3A}, kHl, false, kHl - 1},
        {"LDH (n),A", {0xE0, 0x85}, 0xFF85, true, kHl},  {"LDH A,(n)", {0xF0, 0x85}, 0xFF85, false, kHl},
        {"LD (C),A", {0xE2}, 0xFF86, true, kHl},         {"LD A,(C)", {0xF2}, 0xFF86, false, kHl},
        {"LD (nn),A", {0xEA, 0x45, 0xC3}, 0xC345, true, kHl},
        {"LD A,(nn)", {0xFA, 0x45, 0xC3}, 0xC345, false, kHl},
    };
    for (const auto& c : cases) {
        OneInstruction r(c.code, [&](GBContext* ctx) {
            ctx->bc = 0xC086;  // C = 86 for the (C) forms
            // The two (BC) rows need the whole pair as their address. C086 has to stay for the (C)
            // rows, whose address is FF00 + C = FF86.
            if (c.addr == 0xC010) ctx->bc = 0xC010;
            ctx->de = 0xC120;
            // The source holds 6B and the destination 00, so finding 6B on both sides afterwards
            // shows a copy in the right direction; a copy the other way would leave 00 on both.
            ctx->a = c.store ? 0x6B : 0x00;
            gb_write8(ctx, c.addr, c.store ? 0x00 : 0x6B);
        });
        EXPECT_EQ(r.ctx->a, 0x6B) << c.name;
        EXPECT_EQ(gb_read8(r.ctx, c.addr), 0x6B) << c.name;
        EXPECT_EQ(r.ctx->hl, c.hl_after) << c.name;
    }
}

TEST(OpcodeEffects, SixteenBitLoadsAndStackPointerForms) {
    {
        const struct {
            uint8_t op;
            // A pointer to member, so that one loop body can check whichever pair the row names.
            uint16_t GBContext::*pair;
        } loads[] = {{0x01, &GBContext::bc}, {0x11, &GBContext::de}, {0x21, &GBContext::hl}, {0x31, &GBContext::sp}};
        for (const auto& l : loads) {
            // The low byte comes first in the code: 34 12 loads 1234.
            OneInstruction r({l.op, 0x34, 0x12}, [](GBContext*) {});
            EXPECT_EQ(r.ctx->*l.pair, 0x1234) << (int)l.op;
        }
    }
    {
        OneInstruction r({0x08, 0x45, 0xC3}, [](GBContext* ctx) { ctx->sp = 0xBEEF; });  // LD (nn),SP
        EXPECT_EQ(gb_read16(r.ctx, 0xC345), 0xBEEF);
    }
    {
        OneInstruction r({0xF9}, [](GBContext* ctx) { ctx->hl = 0xC0DE; });  // LD SP,HL
        EXPECT_EQ(r.ctx->sp, 0xC0DE);
    }
    {
        // FFF8 + 8 wraps to 0000. H and C come from the low byte, where 8 + 8 carries out of bit 3
        // and F8 + 08 out of bit 7. Z was set and must be cleared although the result is zero,
        // hence 30.
        OneInstruction r({0xE8, 0x08}, [](GBContext* ctx) {  // ADD SP,+8
            ctx->sp = 0xFFF8;
            set_flags(ctx, 0xC0);
        });
        EXPECT_EQ(r.ctx->sp, 0x0000);
        EXPECT_EQ(flags(r.ctx), 0x30);
    }
    {
        // FE is the signed offset -2, so HL becomes D001 - 2 = CFFF while SP stays. The flags
        // still come from adding the low bytes as unsigned numbers.
        OneInstruction r({0xF8, 0xFE}, [](GBContext* ctx) { ctx->sp = 0xD001; });  // LD HL,SP-2
        EXPECT_EQ(r.ctx->hl, 0xCFFF);
        EXPECT_EQ(r.ctx->sp, 0xD001);
        EXPECT_EQ(flags(r.ctx), 0x00);  // 01 + FE: no carry out of bit 3 or 7
    }
}

TEST(OpcodeEffects, SixteenBitArithmetic) {
    using Pair = uint16_t GBContext::*;
    const Pair pairs[4] = {&GBContext::bc, &GBContext::de, &GBContext::hl, &GBContext::sp};
    for (int p = 0; p < 4; ++p) {
        // The pair is in bits 4-5 (03, 13, 23, 33). All four flags are set beforehand and must
        // stay so: a 16-bit INC touches none, even when FFFF wraps to 0000.
        OneInstruction inc({(uint8_t)(0x03 + 16 * p)}, [&](GBContext* ctx) {
            set_flags(ctx, 0xF0);
            ctx->*pairs[p] = 0xFFFF;
        });
        EXPECT_EQ(inc.ctx->*pairs[p], 0x0000) << "INC " << p;
        EXPECT_EQ(flags(inc.ctx), 0xF0) << "INC " << p;
        OneInstruction dec({(uint8_t)(0x0B + 16 * p)}, [&](GBContext* ctx) { ctx->*pairs[p] = 0x0000; });
        EXPECT_EQ(dec.ctx->*pairs[p], 0xFFFF) << "DEC " << p;

        // H is the carry out of bit 11 and C the carry out of bit 15. 8800 + 7801 = 10001 sets
        // both and leaves 0001; with HL as its own operand, 8800 + 8800 = 11000 does the same and
        // leaves 1000.
        OneInstruction add({(uint8_t)(0x09 + 16 * p)}, [&](GBContext* ctx) {
            set_flags(ctx, 0xC0);  // Z kept, N cleared
            ctx->hl = 0x8800;
            // For HL the pair is the destination itself, and writing 7801 would destroy the 8800
            // just set.
            if (p != 2) ctx->*pairs[p] = 0x7801;
        });
        if (p == 2) {
            EXPECT_EQ(add.ctx->hl, 0x1000);  // HL + HL
            EXPECT_EQ(flags(add.ctx), 0xB0);
        } else {
            EXPECT_EQ(add.ctx->hl, 0x0001) << "ADD HL," << p;
            EXPECT_EQ(flags(add.ctx), 0xB0) << "ADD HL," << p;
        }
    }
}

TEST(OpcodeEffects, PushAndPopOfEveryPair) {
    using Pair = uint16_t GBContext::*;
    const Pair pairs[3] = {&GBContext::bc, &GBContext::de, &GBContext::hl};
    for (int p = 0; p < 3; ++p) {
        // SP starts at D000 and moves down by two, so the word lies at CFFE with its low byte
        // there.
        OneInstruction push({(uint8_t)(0xC5 + 16 * p)}, [&](GBContext* ctx) { ctx->*pairs[p] = 0xA1B2; });
        EXPECT_EQ(push.ctx->sp, 0xCFFE);
        EXPECT_EQ(gb_read16(push.ctx, 0xCFFE), 0xA1B2) << p;

        OneInstruction pop({(uint8_t)(0xC1 + 16 * p)}, [&](GBContext* ctx) { gb_write16(ctx, 0xD000, 0x5A6B); });
        EXPECT_EQ(pop.ctx->*pairs[p], 0x5A6B) << p;
        EXPECT_EQ(pop.ctx->sp, 0xD002);
    }

    // AF is tested apart from the loop because its low byte is put together from the flags. A goes
    // to the upper byte of the word, which makes 4290.
    OneInstruction push_af({0xF5}, [](GBContext* ctx) {
        ctx->a = 0x42;
        ctx->f = 0x0F;  // stale packed byte
        set_flags(ctx, 0x90);
    });
    EXPECT_EQ(push_af.ctx->f, 0x90);  // rebuilt from the flag bytes
    EXPECT_EQ(gb_read16(push_af.ctx, 0xCFFE), 0x4290);

    // The low nibble of F cannot hold anything: popping FF leaves F0, in the packed byte as well
    // as in the separate flags.
    OneInstruction pop_af({0xF1}, [](GBContext* ctx) { gb_write16(ctx, 0xD000, 0x12FF); });
    EXPECT_EQ(pop_af.ctx->a, 0x12);
    EXPECT_EQ(pop_af.ctx->f, 0xF0);
    EXPECT_EQ(flags(pop_af.ctx), 0xF0);
}

// ---- Accumulator and flag operations ---------------------------------------------

TEST(OpcodeEffects, AccumulatorAndFlagOperations) {
    // DAA example: 45 + 38 leaves 7D; D is above 9, so 06 is added and 83 results. 9A needs 66,
    // which wraps to 00 and sets Z and C. The accumulator rotates clear Z even for a zero result,
    // as the RLA row shows: 80 becomes 00 with flags 10.
    const struct {
        const char* name;
        uint8_t op, a, flags_in, a_out, flags_out;
    } cases[] = {
        {"RLCA", 0x07, 0x85, 0x00, 0x0B, 0x10}, {"RLCA of 0 leaves Z clear", 0x07, 0x00, 0x80, 0x00, 0x00},
        {"RRCA", 0x0F, 0x01, 0x00, 0x80, 0x10}, {"RLA", 0x17, 0x80, 0x00, 0x00, 0x10},
        {"RRA", 0x1F, 0x01, 0x10, 0x80, 0x10},  {"DAA after 45+38", 0x27, 0x7D, 0x00, 0x83, 0x00},
        {"DAA after 99+01", 0x27, 0x9A, 0x00, 0x00, 0x90}, {"CPL", 0x2F, 0x3C, 0x90, 0xC3, 0xF0},
        {"SCF", 0x37, 0x3C, 0xE0, 0x3C, 0x90},  {"CCF sets", 0x3F, 0x3C, 0x60, 0x3C, 0x10},
        {"CCF clears", 0x3F, 0x3C, 0xF0, 0x3C, 0x80},
    };
    for (const auto& c : cases) {
        OneInstruction r({c.op}, [&](GBContext* ctx) {
            ctx->a = c.a;
            set_flags(ctx, c.flags_in);
        });
        EXPECT_EQ(r.ctx->a, c.a_out) << c.name;
        EXPECT_EQ(flags(r.ctx), c.flags_out) << c.name;
    }
}

// ---- CB-prefixed --------------------------------------------------------------------

TEST(OpcodeEffects, CbRotatesAndShiftsOnEveryOperand) {
    const char* const names[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SWAP", "SRL"};
    // Unlike the accumulator forms, these set Z from the result: RL of 80 gives 00 with flags 90.
    // SRA keeps bit 7 (8A becomes C5), whereas SRL shifts in a zero (8B becomes 45, and the 1 that
    // falls out goes to C).
    const struct {
        int operation;
        uint8_t v, carry_in, result, flags;
    } cases[] = {
        {0, 0x85, 0, 0x0B, 0x10}, {0, 0x00, 1, 0x00, 0x80}, {1, 0x01, 0, 0x80, 0x10}, {2, 0x80, 0, 0x00, 0x90},
        {2, 0x11, 1, 0x23, 0x00}, {3, 0x01, 0, 0x00, 0x90}, {3, 0x8A, 1, 0xC5, 0x00}, {4, 0xFF, 0, 0xFE, 0x10},
        {5, 0x8A, 1, 0xC5, 0x00}, {5, 0x01, 0, 0x00, 0x90}, {6, 0xF1, 1, 0x1F, 0x00}, {6, 0x00, 1, 0x00, 0x80},
        {7, 0x8B, 0, 0x45, 0x10},
    };
    for (const auto& c : cases) {
        for (int operand = 0; operand < 8; ++operand) {
            OneInstruction r({0xCB, (uint8_t)(8 * c.operation + operand)}, [&](GBContext* ctx) {
                // N and H are set in both cases, so each operation has to clear them; only C
                // follows the row.
                set_flags(ctx, c.carry_in ? 0x70 : 0x60);
                put(ctx, operand, c.v);
            });
            const std::string what = std::string(names[c.operation]) + " " + kOperandNames[operand] + " " + hex(c.v);
            EXPECT_EQ(get(r.ctx, operand), c.result) << what;
            EXPECT_EQ(flags(r.ctx), c.flags) << what;
        }
    }
}

TEST(OpcodeEffects, CbBitResAndSetOnEveryBitAndOperand) {
    for (int bit = 0; bit < 8; ++bit) {
        for (int operand = 0; operand < 8; ++operand) {
            const std::string what = "bit " + std::to_string(bit) + " of " + kOperandNames[operand];
            const uint8_t mask = (uint8_t)(1u << bit);

            // BIT sets Z to the inverse of the tested bit. The start value D0 has Z and N set and
            // H clear, so all three must change while C stays.
            OneInstruction set_bit({0xCB, (uint8_t)(0x40 + 8 * bit + operand)}, [&](GBContext* ctx) {
                set_flags(ctx, 0xD0);
                put(ctx, operand, mask);
            });
            EXPECT_EQ(flags(set_bit.ctx), 0x30) << "BIT, set: " << what;  // Z clear, N clear, H set, C kept
            EXPECT_EQ(get(set_bit.ctx, operand), mask) << "BIT leaves " << what;

            // Every bit except the tested one is set, so looking at a wrong bit would leave Z
            // clear and fail.
            OneInstruction clear_bit({0xCB, (uint8_t)(0x40 + 8 * bit + operand)}, [&](GBContext* ctx) {
                set_flags(ctx, 0x40);
                put(ctx, operand, (uint8_t)~mask);
            });
            EXPECT_EQ(flags(clear_bit.ctx), 0xA0) << "BIT, clear: " << what;

            // Starting from FF, exactly one bit may vanish: RES 3 leaves F7. Flags 50 must come
            // through unchanged.
            OneInstruction res({0xCB, (uint8_t)(0x80 + 8 * bit + operand)}, [&](GBContext* ctx) {
                set_flags(ctx, 0x50);
                put(ctx, operand, 0xFF);
            });
            EXPECT_EQ(get(res.ctx, operand), (uint8_t)~mask) << "RES " << what;
            EXPECT_EQ(flags(res.ctx), 0x50) << "RES " << what;

            OneInstruction set({0xCB, (uint8_t)(0xC0 + 8 * bit + operand)}, [&](GBContext* ctx) {
                set_flags(ctx, 0xA0);
                put(ctx, operand, 0x00);
            });
            EXPECT_EQ(get(set.ctx, operand), mask) << "SET " << what;
            EXPECT_EQ(flags(set.ctx), 0xA0) << "SET " << what;
        }
    }
}

// ---- Control transfers ----------------------------------------------------------------

TEST(OpcodeEffects, CallsAndRestartsPushTheReturnAddress) {
    const struct {
        const char* name;
        std::initializer_list<uint8_t> code;
        // The pushed address is that of the following instruction: 0200 + 3 for a three-byte CALL,
        // 0200 + 1 for RST.
        uint16_t pc, pushed;
    } cases[] = {
        {"CALL nn", {0xCD, 0x45, 0xC3}, 0xC345, 0x0203},
        {"CALL NZ,nn", {0xC4, 0x45, 0xC3}, 0xC345, 0x0203},
        {"RST 28", {0xEF}, 0x0028, 0x0201},
    };
    for (const auto& c : cases) {
        // With Z clear the NZ condition holds, so the conditional CALL is taken like the others.
        OneInstruction r(c.code, [](GBContext* ctx) { set_flags(ctx, 0x00); });
        EXPECT_EQ(r.ctx->pc, c.pc) << c.name;
        EXPECT_EQ(r.ctx->sp, 0xCFFE) << c.name;
        EXPECT_EQ(gb_read16(r.ctx, 0xCFFE), c.pushed) << c.name;
    }
}

TEST(OpcodeEffects, ReturnsPopTheAddressAndRetiEnablesInterruptsAtOnce) {
    OneInstruction ret({0xC9}, [](GBContext* ctx) { gb_write16(ctx, 0xD000, 0x4567); });
    EXPECT_EQ(ret.ctx->pc, 0x4567);
    EXPECT_EQ(ret.ctx->sp, 0xD002);
    EXPECT_EQ(ret.ctx->ime, 0);

    // EI goes through ime_pending, but RETI must set ime itself and leave nothing pending; plain
    // RET above leaves ime at 0.
    OneInstruction reti({0xD9}, [](GBContext* ctx) { gb_write16(ctx, 0xD000, 0x4567); });
    EXPECT_EQ(reti.ctx->pc, 0x4567);
    EXPECT_EQ(reti.ctx->ime, 1);
    EXPECT_EQ(reti.ctx->ime_pending, 0);

    // HL itself is the target; no word is read from the address it holds.
    OneInstruction jp_hl({0xE9}, [](GBContext* ctx) { ctx->hl = 0x5150; });
    EXPECT_EQ(jp_hl.ctx->pc, 0x5150);

    // The offset counts from the end of the instruction: 0202 - 2 = 0200.
    OneInstruction jr_back({0x18, 0xFE}, [](GBContext*) {});  // JR -2: to itself
    EXPECT_EQ(jr_back.ctx->pc, 0x0200);
}

}  // namespace
