// Every opcode, unprefixed and CB-prefixed, run once by the interpreter from
// ROM: its cycle count, the cycle on which each bus access falls, and the
// program counter afterwards; conditional transfers both taken and not.
//
// Every case starts from the same state: the instruction at 0200 followed by
// the operand bytes 05 C3 (n = 05, e = +5, nn = C305), A = 3C, BC = C010,
// DE = C120, HL = C230, SP = D000 with the word 1234 on the stack, IME off and
// no interrupt enabled.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "interpreter/interpreter.h"
#include "tests/interpreter/bus_log.h"
#include "tests/interpreter/test_machine.h"

namespace {

// Executes single instructions on a freshly prepared machine and compares the elapsed cycles, the
// final PC and the logged bus accesses with table entries. Rows come from a hand-written table
// plus two generated opcode blocks, while the CB-prefixed expectations are computed in their own
// loop. check does the run for both: it builds a Machine, logs the bus around one gb_interpret
// call, and compares the log with the row's access string after expected_accesses has turned that
// into the same record type. The strings name locations symbolically, so the addresses in location
// must agree with the register values that Machine sets. The last test looks straight into the
// cycle tables without running anything.
constexpr uint16_t kPc = 0x0200;

// NONE marks an unconditional row, which is run once. The other values equal bits 3-4 of the
// conditional opcodes (JR C is 38, which gives 3), though the tests only compare the names.
enum Condition : int8_t { NONE = -1, NZ = 0, Z = 1, NC = 2, CY = 3 };

// Example, CALL nn with 24 cycles: the opcode is fetched at cycle 0, the target bytes are read at
// 7 and 11, and the return address is written high byte first, to SP-1 at 19 and SP-2 at 23.
struct Outcome {
    unsigned cycles;
    // PC after the instruction; for a transfer that is taken, its target, such as 0207 for JR
    // (0202 + 5).
    uint16_t pc;
    // Accesses in order: "O" the opcode fetch and "F" the fetch of every
    // instruction byte, both at cycle 0; otherwise r or w, a location, @ and
    // the cycle. Locations: BC DE HL, NN and NN+1 (C305, C306), N (FF05),
    // C (FF10), SP, SP+1, SP-1, SP-2 (D000 ...), PC+1, PC+2, IE, IF.
    const char* accesses;
};

struct OpcodeCase {
    uint8_t op;
    const char* name;
    // Used only to expand an F into that many fetches. STOP has length 2 but an O, so a single
    // read is expected although PC moves on by two.
    uint8_t length;
    Outcome taken;  // the only outcome of an unconditional instruction
    // The defaults let an unconditional row end after its first outcome.
    Condition condition = NONE;
    Outcome not_taken = {0, 0, ""};
};

// clang-format off
const OpcodeCase kIrregular[] = {
    {0x00, "NOP", 1, {4, 0x0201, "O"}},
    {0x01, "LD BC,nn", 3, {12, 0x0203, "F"}},
    {0x02, "LD (BC),A", 1, {8, 0x0201, "O wBC@7"}},
    {0x03, "INC BC", 1, {8, 0x0201, "O"}},
    {0x04, "INC B", 1, {4, 0x0201, "O"}},
    {0x05, "DEC B", 1, {4, 0x0201, "O"}},
    {0x06, "LD B,n", 2, {8, 0x0202, "F"}},
    {0x07, "RLCA", 1, {4, 0x0201, "O"}},
    {0x08, "LD (nn),SP", 3, {20, 0x0203, "F wNN@0 wNN+1@0"}},
    {0x09, "ADD HL,BC", 1, {8, 0x0201, "O"}},
    {0x0A, "LD A,(BC)", 1, {8, 0x0201, "O rBC@7"}},
    {0x0B, "DEC BC", 1, {8, 0x0201, "O"}},
    {0x0C, "INC C", 1, {4, 0x0201, "O"}},
    {0x0D, "DEC C", 1, {4, 0x0201, "O"}},
    {0x0E, "LD C,n", 2, {8, 0x0202, "F"}},
    {0x0F, "RRCA", 1, {4, 0x0201, "O"}},
    {0x10, "STOP", 2, {4, 0x0202, "O"}},
    {0x11, "LD DE,nn", 3, {12, 0x0203, "F"}},
    {0x12, "LD (DE),A", 1, {8, 0x0201, "O wDE@7"}},
    {0x13, "INC DE", 1, {8, 0x0201, "O"}},
    {0x14, "INC D", 1, {4, 0x0201, "O"}},
    {0x15, "DEC D", 1, {4, 0x0201, "O"}},
    {0x16, "LD D,n", 2, {8, 0x0202, "F"}},
    {0x17, "RLA", 1, {4, 0x0201, "O"}},
    {0x18, "JR e", 2, {12, 0x0207, "F"}},
    {0x19, "ADD HL,DE", 1, {8, 0x0201, "O"}},
    {0x1A, "LD A,(DE)", 1, {8, 0x0201, "O rDE@7"}},
    {0x1B, "DEC DE", 1, {8, 0x0201, "O"}},
    {0x1C, "INC E", 1, {4, 0x0201, "O"}},
    {0x1D, "DEC E", 1, {4, 0x0201, "O"}},
    {0x1E, "LD E,n", 2, {8, 0x0202, "F"}},
    {0x1F, "RRA", 1, {4, 0x0201, "O"}},
    {0x20, "JR NZ,e", 2, {12, 0x0207, "F"}, NZ, {8, 0x0202, "F"}},
    {0x21, "LD HL,nn", 3, {12, 0x0203, "F"}},
    {0x22, "LD (HL+),A", 1, {8, 0x0201, "O wHL@7"}},
    {0x23, "INC HL", 1, {8, 0x0201, "O"}},
    {0x24, "INC H", 1, {4, 0x0201, "O"}},
    {0x25, "DEC H", 1, {4, 0x0201, "O"}},
    {0x26, "LD H,n", 2, {8, 0x0202, "F"}},
    {0x27, "DAA", 1, {4, 0x0201, "O"}},
    {0x28, "JR Z,e", 2, {12, 0x0207, "F"}, Z, {8, 0x0202, "F"}},
    {0x29, "ADD HL,HL", 1, {8, 0x0201, "O"}},
    {0x2A, "LD A,(HL+)", 1, {8, 0x0201, "O rHL@7"}},
    {0x2B, "DEC HL", 1, {8, 0x0201, "O"}},
    {0x2C, "INC L", 1, {4, 0x0201, "O"}},
    {0x2D, "DEC L", 1, {4, 0x0201, "O"}},
    {0x2E, "LD L,n", 2, {8, 0x0202, "F"}},
    {0x2F, "CPL", 1, {4, 0x0201, "O"}},
    {0x30, "JR NC,e", 2, {12, 0x0207, "F"}, NC, {8, 0x0202, "F"}},
    {0x31, "LD SP,nn", 3, {12, 0x0203, "F"}},
    {0x32, "LD (HL-),A", 1, {8, 0x0201, "O wHL@7"}},
    {0x33, "INC SP", 1, {8, 0x0201, "O"}},
    {0x34, "INC (HL)", 1, {12, 0x0201, "O rHL@7 wHL@8"}},
    {0x35, "DEC (HL)", 1, {12, 0x0201, "O rHL@7 wHL@8"}},
    {0x36, "LD (HL),n", 2, {12, 0x0202, "F wHL@11"}},
    {0x37, "SCF", 1, {4, 0x0201, "O"}},
    {0x38, "JR C,e", 2, {12, 0x0207, "F"}, CY, {8, 0x0202, "F"}},
    {0x39, "ADD HL,SP", 1, {8, 0x0201, "O"}},
    {0x3A, "LD A,(HL-)", 1, {8, 0x0201, "O rHL@7"}},
    {0x3B, "DEC SP", 1, {8, 0x0201, "O"}},
    {0x3C, "INC A", 1, {4, 0x0201, "O"}},
    {0x3D, "DEC A", 1, {4, 0x0201, "O"}},
    {0x3E, "LD A,n", 2, {8, 0x0202, "F"}},
    {0x3F, "CCF", 1, {4, 0x0201, "O"}},
    // HALT looks at the interrupt lines directly, not through the bus.
    {0x76, "HALT", 1, {4, 0x0201, "O"}},
    {0xC0, "RET NZ", 1, {20, 0x1234, "O rSP@11 rSP+1@15"}, NZ, {8, 0x0201, "O"}},
    {0xC1, "POP BC", 1, {12, 0x0201, "O rSP@7 rSP+1@11"}},
    {0xC2, "JP NZ,nn", 3, {16, 0xC305, "O rPC+1@7 rPC+2@11"}, NZ, {12, 0x0203, "O rPC+1@7 rPC+2@11"}},
    {0xC3, "JP nn", 3, {16, 0xC305, "O rPC+1@7 rPC+2@11"}},
    {0xC4, "CALL NZ,nn", 3, {24, 0xC305, "O rPC+1@7 rPC+2@11 wSP-1@19 wSP-2@23"}, NZ,
                            {12, 0x0203, "O rPC+1@7 rPC+2@11"}},
    {0xC5, "PUSH BC", 1, {16, 0x0201, "O wSP-1@11 wSP-2@15"}},
    {0xC6, "ADD A,n", 2, {8, 0x0202, "F"}},
    {0xC7, "RST 00", 1, {16, 0x0000, "O wSP-1@11 wSP-2@15"}},
    {0xC8, "RET Z", 1, {20, 0x1234, "O rSP@11 rSP+1@15"}, Z, {8, 0x0201, "O"}},
    {0xC9, "RET", 1, {16, 0x1234, "O rSP@7 rSP+1@11"}},
    {0xCA, "JP Z,nn", 3, {16, 0xC305, "O rPC+1@7 rPC+2@11"}, Z, {12, 0x0203, "O rPC+1@7 rPC+2@11"}},
    {0xCC, "CALL Z,nn", 3, {24, 0xC305, "O rPC+1@7 rPC+2@11 wSP-1@19 wSP-2@23"}, Z,
                           {12, 0x0203, "O rPC+1@7 rPC+2@11"}},
    {0xCD, "CALL nn", 3, {24, 0xC305, "O rPC+1@7 rPC+2@11 wSP-1@19 wSP-2@23"}},
    {0xCE, "ADC A,n", 2, {8, 0x0202, "F"}},
    {0xCF, "RST 08", 1, {16, 0x0008, "O wSP-1@11 wSP-2@15"}},
    {0xD0, "RET NC", 1, {20, 0x1234, "O rSP@11 rSP+1@15"}, NC, {8, 0x0201, "O"}},
    {0xD1, "POP DE", 1, {12, 0x0201, "O rSP@7 rSP+1@11"}},
    {0xD2, "JP NC,nn", 3, {16, 0xC305, "O rPC+1@7 rPC+2@11"}, NC, {12, 0x0203, "O rPC+1@7 rPC+2@11"}},
    {0xD3, "unused D3", 1, {4, 0x0201, "O"}},
    {0xD4, "CALL NC,nn", 3, {24, 0xC305, "O rPC+1@7 rPC+2@11 wSP-1@19 wSP-2@23"}, NC,
                            {12, 0x0203, "O rPC+1@7 rPC+2@11"}},
    {0xD5, "PUSH DE", 1, {16, 0x0201, "O wSP-1@11 wSP-2@15"}},
    {0xD6, "SUB n", 2, {8, 0x0202, "F"}},
    {0xD7, "RST 10", 1, {16, 0x0010, "O wSP-1@11 wSP-2@15"}},
    {0xD8, "RET C", 1, {20, 0x1234, "O rSP@11 rSP+1@15"}, CY, {8, 0x0201, "O"}},
    {0xD9, "RETI", 1, {16, 0x1234, "O rSP@7 rSP+1@11"}},
    {0xDA, "JP C,nn", 3, {16, 0xC305, "O rPC+1@7 rPC+2@11"}, CY, {12, 0x0203, "O rPC+1@7 rPC+2@11"}},
    {0xDB, "unused DB", 1, {4, 0x0201, "O"}},
    {0xDC, "CALL C,nn", 3, {24, 0xC305, "O rPC+1@7 rPC+2@11 wSP-1@19 wSP-2@23"}, CY,
                           {12, 0x0203, "O rPC+1@7 rPC+2@11"}},
    {0xDD, "unused DD", 1, {4, 0x0201, "O"}},
    {0xDE, "SBC A,n", 2, {8, 0x0202, "F"}},
    {0xDF, "RST 18", 1, {16, 0x0018, "O wSP-1@11 wSP-2@15"}},
    {0xE0, "LDH (n),A", 2, {12, 0x0202, "F wN@11"}},
    {0xE1, "POP HL", 1, {12, 0x0201, "O rSP@7 rSP+1@11"}},
    {0xE2, "LD (C),A", 1, {8, 0x0201, "O wC@7"}},
    {0xE3, "unused E3", 1, {4, 0x0201, "O"}},
    {0xE4, "unused E4", 1, {4, 0x0201, "O"}},
    {0xE5, "PUSH HL", 1, {16, 0x0201, "O wSP-1@11 wSP-2@15"}},
    {0xE6, "AND n", 2, {8, 0x0202, "F"}},
    {0xE7, "RST 20", 1, {16, 0x0020, "O wSP-1@11 wSP-2@15"}},
    {0xE8, "ADD SP,e", 2, {16, 0x0202, "O rPC+1@7"}},
    {0xE9, "JP HL", 1, {4, 0xC230, "O"}},
    {0xEA, "LD (nn),A", 3, {16, 0x0203, "F wNN@15"}},
    {0xEB, "unused EB", 1, {4, 0x0201, "O"}},
    {0xEC, "unused EC", 1, {4, 0x0201, "O"}},
    {0xED, "unused ED", 1, {4, 0x0201, "O"}},
    {0xEE, "XOR n", 2, {8, 0x0202, "F"}},
    {0xEF, "RST 28", 1, {16, 0x0028, "O wSP-1@11 wSP-2@15"}},
    {0xF0, "LDH A,(n)", 2, {12, 0x0202, "F rN@11"}},
    {0xF1, "POP AF", 1, {12, 0x0201, "O rSP@7 rSP+1@11"}},
    {0xF2, "LD A,(C)", 1, {8, 0x0201, "O rC@7"}},
    {0xF3, "DI", 1, {4, 0x0201, "O"}},
    {0xF4, "unused F4", 1, {4, 0x0201, "O"}},
    {0xF5, "PUSH AF", 1, {16, 0x0201, "O wSP-1@11 wSP-2@15"}},
    {0xF6, "OR n", 2, {8, 0x0202, "F"}},
    {0xF7, "RST 30", 1, {16, 0x0030, "O wSP-1@11 wSP-2@15"}},
    {0xF8, "LD HL,SP+e", 2, {12, 0x0202, "O rPC+1@7"}},
    {0xF9, "LD SP,HL", 1, {8, 0x0201, "O"}},
    {0xFA, "LD A,(nn)", 3, {16, 0x0203, "F rNN@15"}},
    {0xFB, "EI", 1, {4, 0x0201, "O"}},
    {0xFC, "unused FC", 1, {4, 0x0201, "O"}},
    {0xFD, "unused FD", 1, {4, 0x0201, "O"}},
    {0xFE, "CP n", 2, {8, 0x0202, "F"}},
    {0xFF, "RST 38", 1, {16, 0x0038, "O wSP-1@11 wSP-2@15"}},
};
// clang-format on

// The unprefixed cases: the table above plus the two regular blocks, LD r,r'
// (40-7F) and the ALU with a register operand (80-BF), whose (HL) column reads
// or writes HL one cycle before the end.
std::vector<OpcodeCase> unprefixed_cases() {
    std::vector<OpcodeCase> cases(std::begin(kIrregular), std::end(kIrregular));
    // These 128 opcodes less HALT make 127 rows; together with the table every opcode except CB
    // appears once, which the first test below counts.
    for (int op = 0x40; op <= 0xBF; ++op) {
        if (op == 0x76) continue;  // HALT, in the table
        // The low three bits select the source operand in both blocks, and 6 stands for (HL): 46
        // is LD B,(HL), 86 is ADD A,(HL).
        const bool reads_hl = (op & 7) == 6;
        // 70-77 have (HL) as their destination. Only 76 would both read and write, and it was
        // skipped above, so the order of the branches below does not matter.
        const bool writes_hl = op >= 0x70 && op <= 0x77;
        // The names are string literals, so the pointers stored in the rows stay valid after the
        // vector is returned.
        if (writes_hl) cases.push_back({(uint8_t)op, "LD (HL),r", 1, {8, 0x0201, "O wHL@7"}});
        else if (reads_hl) cases.push_back({(uint8_t)op, op < 0x80 ? "LD r,(HL)" : "ALU A,(HL)", 1, {8, 0x0201, "O rHL@7"}});
        else cases.push_back({(uint8_t)op, op < 0x80 ? "LD r,r'" : "ALU A,r", 1, {4, 0x0201, "O"}});
    }
    return cases;
}

struct Machine : GBTestMachine {
    // The code goes into the image before the base is built, and the registers are set on the
    // finished context. check starts its log and takes its cycle count only after this
    // constructor, so the setup shows in neither.
    explicit Machine(std::initializer_list<uint8_t> code) : GBTestMachine(GBTestImage().at(kPc, code)) {
        ctx->a = 0x3C;
        ctx->bc = 0xC010;
        ctx->de = 0xC120;
        ctx->hl = 0xC230;
        ctx->sp = 0xD000;
        gb_write16(ctx, 0xD000, 0x1234);
        // With interrupts off, no interrupt entry can add cycles or stack writes to the measured
        // instruction.
        ctx->ime = 0;
        // One instruction per gb_interpret call; otherwise the operand bytes after a one-byte
        // opcode would run as code of their own.
        ctx->single_step = 1;
    }
};

uint16_t location(const std::string& name) {
    // These addresses follow from the registers in Machine: C is FF00 + 10 because BC is C010, and
    // N is FF00 + 05 from the first operand byte. A change there has to be repeated here.
    static const struct {
        const char* name;
        uint16_t addr;
    } kLocations[] = {
        {"BC", 0xC010}, {"DE", 0xC120},   {"HL", 0xC230},   {"NN", 0xC305},   {"NN+1", 0xC306},
        {"N", 0xFF05},  {"C", 0xFF10},    {"SP", 0xD000},   {"SP+1", 0xD001}, {"SP-1", 0xCFFF},
        {"SP-2", 0xCFFE}, {"PC+1", 0x0201}, {"PC+2", 0x0202}, {"IE", 0xFFFF},   {"IF", 0xFF0F},
    };
    for (const auto& l : kLocations)
        if (name == l.name) return l.addr;
    // Not a fatal failure: a misspelt name in a table is reported, and the run goes on with
    // address 0.
    ADD_FAILURE() << "unknown location " << name;
    return 0;
}

// Turns an access string into records in the order written. For LD A,(nn), "F rNN@15" with length
// 3 becomes reads of 0200, 0201 and 0202 at cycle 0, then a read of C305 at cycle 15. An empty
// string gives an empty list.
std::vector<GBBusAccess> expected_accesses(const char* text, uint8_t length) {
    std::vector<GBBusAccess> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token == "O" || token == "F") {
            // O always means the one read at 0200, whatever the length; F covers 0200 up to the
            // last byte of the instruction.
            const uint8_t count = token == "O" ? 1 : length;
            for (uint8_t i = 0; i < count; ++i) out.push_back({'r', (uint16_t)(kPc + i), 0, 0});
            continue;
        }
        // The first character is the kind, the text up to the @ is the location, and the rest is
        // the cycle in decimal. A +1 or -2 belongs to the location name, so wSP-2@23 splits into
        // w, SP-2 and 23.
        const size_t at = token.find('@');
        out.push_back({token[0], location(token.substr(1, at - 1)), 0,
                       (uint32_t)std::stoul(token.substr(at + 1))});
    }
    return out;
}

// Runs the instruction bytes once with the given flags and checks an outcome.
void check(const char* what, std::initializer_list<uint8_t> code, uint8_t length, uint8_t f_z, uint8_t f_c,
           const Outcome& expected) {
    // A new machine for each outcome, so that the taken run leaves nothing behind for the
    // not-taken one.
    Machine m(code);
    m.ctx->f_z = f_z;
    m.ctx->f_c = f_c;
    // Only the difference is compared, so the count need not start at zero.
    const uint32_t start = m.ctx->cycles;

    testing::internal::CaptureStderr();  // the unused opcodes report themselves
    // Started as late as possible, so that the log holds nothing but the accesses of the
    // instruction itself.
    gb_bus_log_start(m.ctx);
    gb_interpret(m.ctx, kPc);
    const std::vector<GBBusAccess> log = gb_bus_log_stop();
    // The captured text is dropped; the call is still needed to end the capture and give stderr
    // back.
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(m.ctx->cycles - start, expected.cycles) << what;
    EXPECT_EQ(m.ctx->pc, expected.pc) << what;
    // Compared as text, so a failure prints both access lists in readable form. The order of
    // accesses counts as well as their cycles.
    EXPECT_EQ(gb_bus_log_text(log), gb_bus_log_text(expected_accesses(expected.accesses, length))) << what;
    // Confirms that single stepping stopped after one instruction, so the cycles and accesses
    // above belong to it alone.
    EXPECT_EQ(m.ctx->interpreter_instructions, 1u) << what;
}

TEST(OpcodeTiming, EveryUnprefixedOpcode) {
    const std::vector<OpcodeCase> cases = unprefixed_cases();
    // Counts the rows per opcode, so that the loop at the end catches both a forgotten opcode (0)
    // and one listed twice (2).
    std::vector<int> seen(256, 0);
    for (const OpcodeCase& c : cases) {
        ++seen[c.op];
        char what[48];
        std::snprintf(what, sizeof what, "%02X %s", c.op, c.name);
        // The operand bytes follow every opcode; shorter instructions stop before reaching them.
        const std::initializer_list<uint8_t> code = {c.op, 0x05, 0xC3};
        if (c.condition == NONE) {
            check(what, code, c.length, 0, 0, c.taken);
            continue;
        }
        // Flag values that make the condition hold, and the opposite ones.
        const bool on_zero = c.condition == NZ || c.condition == Z;
        // The flag value that satisfies the condition: 1 for Z and CY, 0 for NZ and NC.
        const uint8_t holds = (c.condition == Z || c.condition == CY) ? 1 : 0;
        // Only the flag that the condition looks at varies; the other stays 0 in both runs. For JR
        // NC, holds is 0: the taken run has C = 0 and ends at 0207 after 12 cycles, the other has
        // C = 1 and ends at 0202 after 8.
        const uint8_t z = on_zero ? holds : 0, cy = on_zero ? 0 : holds;
        // The joined string is a temporary, but it lives until the call has returned, so the
        // pointer stays valid inside check.
        check((std::string(what) + " taken").c_str(), code, c.length, z, cy, c.taken);
        check((std::string(what) + " not taken").c_str(), code, c.length, on_zero ? (uint8_t)!holds : 0,
              on_zero ? 0 : (uint8_t)!holds, c.not_taken);
    }
    for (int op = 0; op < 256; ++op) {
        if (op == 0xCB) continue;  // the prefix, below
        EXPECT_EQ(seen[op], 1) << "opcode " << op << " is covered once";
    }
}

TEST(OpcodeTiming, EveryCbPrefixedOpcode) {
    for (int op = 0; op < 256; ++op) {
        char what[32];
        std::snprintf(what, sizeof what, "CB %02X", op);
        // The register forms: both bytes are fetched at cycle 0 and no data access follows.
        Outcome expected{8, 0x0202, "F"};
        if ((op & 7) == 6) {
            const bool bit = op >= 0x40 && op < 0x80;  // BIT b,(HL) only reads
            // The forms that modify memory read at 11 and write back at 12, within 16 cycles. BIT
            // has nothing to write back and ends after 12.
            expected = bit ? Outcome{12, 0x0202, "F rHL@11"} : Outcome{16, 0x0202, "F rHL@11 wHL@12"};
        }
        check(what, {0xCB, (uint8_t)op}, 2, 0, 0, expected);
    }
}

TEST(OpcodeTiming, CycleTablesHoldTheNotTakenCostsOfConditionalTransfers) {
    // These are the costs without the transfer. By the outcomes above, a taken JR or JP costs 4
    // more (8 to 12, 12 to 16) and a taken CALL or RET 12 more (12 to 24, 8 to 20), so those extra
    // cycles must come from elsewhere than this table.
    const struct {
        uint8_t op;
        uint8_t cycles;
    } cases[] = {
        {0x20, 8},  {0x28, 8},  {0x30, 8},  {0x38, 8},  {0xC2, 12}, {0xCA, 12}, {0xD2, 12}, {0xDA, 12},
        {0xC4, 12}, {0xCC, 12}, {0xD4, 12}, {0xDC, 12}, {0xC0, 8},  {0xC8, 8},  {0xD0, 8},  {0xD8, 8},
        {0xCB, 4},  {0x10, 4},  {0x76, 4},  {0xD3, 4},  {0xFD, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(OPCODE_CYCLES[c.op], c.cycles) << (int)c.op;
    // The CB table holds full costs, prefix included: 12 for BIT on (HL), 16 for the forms that
    // write (HL) back and 8 for a register, the same totals as in the test above.
    EXPECT_EQ(CB_OPCODE_CYCLES[0x46], 12);
    EXPECT_EQ(CB_OPCODE_CYCLES[0x7E], 12);
    EXPECT_EQ(CB_OPCODE_CYCLES[0x86], 16);
    EXPECT_EQ(CB_OPCODE_CYCLES[0x06], 16);
    EXPECT_EQ(CB_OPCODE_CYCLES[0x47], 8);
}

}  // namespace
