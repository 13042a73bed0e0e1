// Native stubs: the OAM-DMA wait routine in high RAM, the I/O-page family and
// the RAM family; each executes one instruction with the interpreter's
// timing or declines without any effect.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/interpreter.h"
#include "tests/interpreter/bus_log.h"
#include "tests/interpreter/test_machine.h"

namespace {

// Decodes as LDH (46),A; LD A,28; DEC A; JR NZ,-3; RET. The jump at offset 5 goes back to the DEC
// A at offset 4, so A = 28 hex gives 40 passes: 39 of 16 cycles and a last one of 12. With 12 for
// the LDH and 8 for the load, that makes 656 cycles before the RET.
const std::initializer_list<uint8_t> kWaitRoutine = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

// Saves the global breakpoint switch on construction and puts it back on scope exit, so a test
// that changes it can't affect later tests, even when an assertion returns early.
struct BreakpointGuard {
    uint8_t saved = lumo_test_breakpoint_enabled;
    ~BreakpointGuard() { lumo_test_breakpoint_enabled = saved; }
};

// A stub call with its cycles and bus accesses.
struct StubRun {
    // The stub's own return value: false means it declined and the caller still has to execute the
    // instruction.
    bool executed;
    uint32_t cycles;
    // Entries separated by spaces, each r or w, the address in hex, then @ and the cycles since
    // the log started: "wC230@7" is a write to C230 seven cycles in.
    std::string accesses;
};

// Logging starts after the caller's setup and stops before the result is built, so the text holds
// the stub's accesses alone. Cycles are an unsigned difference, which stays right even if the
// counter wraps.
StubRun run_stub(bool (*stub)(GBContext*, uint16_t), GBContext* ctx, uint16_t addr) {
    const uint32_t start = ctx->cycles;
    gb_bus_log_start(ctx);
    const bool executed = stub(ctx, addr);
    const std::string accesses = gb_bus_log_text(gb_bus_log_stop());
    return {executed, ctx->cycles - start, accesses};
}

// ---- The OAM-DMA wait routine ---------------------------------------------------

TEST(HramStub, RunsTheFullRoutineWithItsReturnAndStartsTheTransfer) {
    // A = C0 makes C000 the source page, and each of the 160 source bytes is distinct, so a
    // shifted or partial copy shows up in OAM. SP points at a prepared return address because the
    // stub also runs the routine's RET.
    GBTestMachine m;
    GBContext* ctx = m.ctx;
    m.poke(0xFF80, kWaitRoutine);
    for (uint16_t i = 0; i < 0xA0; ++i) gb_write8(ctx, (uint16_t)(0xC000 + i), (uint8_t)(i ^ 0x5A));
    ctx->sp = 0xD000;
    gb_write16(ctx, 0xD000, 0x1234);
    ctx->a = 0xC0;
    // H starts set so that the clear H at the end is a real change: the last DEC A goes from 1 to
    // 0 without a half borrow. C starts set because DEC leaves it alone, so it must survive the
    // loop.
    gb_unpack_flags(ctx, 0x30);  // H and C set

    const StubRun run = run_stub(lumo_try_execute_hram_stub, ctx, 0xFF80);

    EXPECT_TRUE(run.executed);
    // 12 + 8 + 39 * 16 + 12 = 656 for the wait, then 16 for the RET.
    EXPECT_EQ(run.cycles, 656u + 16);
    // The pattern compared through the bus, the FF46 write at once, the RET's
    // stack reads after the routine's 656 cycles and 7 and 11 more.
    EXPECT_EQ(run.accesses,
              "rFF80@0 rFF81@0 rFF82@0 rFF83@0 rFF84@0 rFF85@0 rFF86@0 rFF87@0 wFF46@0 rD000@663 rD001@667");
    EXPECT_EQ(ctx->pc, 0x1234);
    EXPECT_EQ(ctx->sp, 0xD002);
    EXPECT_EQ(ctx->a, 0);
    EXPECT_EQ(gb_pack_flags(ctx), 0xD0);  // Z and N set, H clear, C kept
    // A transfer moves one byte every 4 cycles, 640 in all, so the 656-cycle wait covers it and
    // all of OAM must be filled by the time the stub returns.
    for (uint16_t i = 0; i < 0xA0; ++i) ASSERT_EQ(ctx->oam[i], (uint8_t)(i ^ 0x5A)) << "OAM byte " << i;
}

TEST(HramStub, AYieldDuringTheRoutineLeavesItsReturnForLater) {
    GBTestMachine m;
    GBContext* ctx = m.ctx;
    m.poke(0xFF80, kWaitRoutine);
    ctx->sp = 0xD000;
    ctx->a = 0xC0;
    // The budget runs out inside the wait, but the stub doesn't split the loop: it spends all 656
    // cycles, then reports the yield and leaves the RET unexecuted.
    ctx->cycle_budget = 100;
    ctx->budget_start_cycles = ctx->cycles;

    const StubRun run = run_stub(lumo_try_execute_hram_stub, ctx, 0xFF80);

    EXPECT_TRUE(run.executed);
    EXPECT_EQ(run.cycles, 656u);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->pc, 0xFF87);  // on the RET
    // SP hasn't moved, since the return address is still to be popped when execution resumes at
    // FF87.
    EXPECT_EQ(ctx->sp, 0xD000);
}

TEST(HramStub, RunsTheShorterFormsFromWhereExecutionEntersTheRoutine) {
    const struct {
        const char* name;
        uint16_t entry;
        // A on entry. It sets the number of passes only when execution enters at the loop; from
        // FF82 the load replaces it, which the arbitrary 77 shows.
        uint8_t a;
        // Without the RET's 16 cycles. From FF82 it is 8 + 636 = 644. With A = 1 a single pass
        // costs 4 for DEC A and 8 for the jump not taken. A = 0 wraps to FF first, so it takes 256
        // passes, not none: 255 * 16 + 12 = 4092.
        uint32_t cycles_before_return;
    } cases[] = {
        {"from LD A,28", 0xFF82, 0x77, 644},
        {"loop with A = 1", 0xFF84, 0x01, 12},
        {"loop with A = 0", 0xFF84, 0x00, 255 * 16 + 12},
        {"loop with A = 28", 0xFF84, 0x28, 39 * 16 + 12},
    };
    for (const auto& c : cases) {
        GBTestMachine m;
        GBContext* ctx = m.ctx;
        m.poke(0xFF80, kWaitRoutine);
        ctx->sp = 0xD000;
        gb_write16(ctx, 0xD000, 0x0456);
        ctx->a = c.a;
        const StubRun run = run_stub(lumo_try_execute_hram_stub, ctx, c.entry);
        EXPECT_TRUE(run.executed) << c.name;
        EXPECT_EQ(run.cycles, c.cycles_before_return + 16) << c.name;
        EXPECT_EQ(run.accesses.find("wFF46"), std::string::npos) << c.name;  // no transfer started
        EXPECT_EQ(ctx->pc, 0x0456) << c.name;
        EXPECT_EQ(ctx->a, 0) << c.name;
    }
}

// The delay constant is part of the patterns that begin at FF80 and FF82, so 10 in place of 28
// makes both decline, and the RAM family steps through those two instructions. The pattern at the
// loop contains no constant, so from FF84 the high-RAM stub takes over with whatever A holds.
TEST(HramStub, ARoutineWithAnotherDelayRunsInstructionByInstructionUntilItsLoop) {
    GBTestMachine m;
    GBContext* ctx = m.ctx;
    m.poke(0xFF80, {0xE0, 0x46, 0x3E, 0x10, 0x3D, 0x20, 0xFD, 0xC9});  // LD A,10
    // The shorter wait ends while the transfer still blocks work RAM, so the
    // stack lives in high RAM.
    ctx->sp = 0xFFFC;
    gb_write16(ctx, 0xFFFC, 0x0456);
    ctx->a = 0xC0;

    EXPECT_FALSE(lumo_try_execute_hram_stub(ctx, 0xFF80));
    EXPECT_TRUE(lumo_try_execute_ram_stub(ctx, 0xFF80));  // LDH (46),A
    EXPECT_EQ(ctx->pc, 0xFF82);
    EXPECT_FALSE(lumo_try_execute_hram_stub(ctx, 0xFF82));
    EXPECT_TRUE(lumo_try_execute_ram_stub(ctx, 0xFF82));  // LD A,10
    EXPECT_EQ(ctx->a, 0x10);

    const StubRun run = run_stub(lumo_try_execute_hram_stub, ctx, 0xFF84);
    EXPECT_TRUE(run.executed);
    // A = 10 hex is 16 passes: 15 of 16 cycles, a last one of 12, and 16 for the RET, 268 in all.
    EXPECT_EQ(run.cycles, 15u * 16 + 12 + 16);
    EXPECT_EQ(ctx->pc, 0x0456);
}

// Eight bytes from FFF7 end at FFFE, the last byte of high RAM, and match. One address higher the
// last byte would fall on FFFF, and the match is refused even though the same bytes were poked
// there.
TEST(HramStub, APatternMustFitBelowFFFF) {
    for (const uint16_t at : {0xFFF7, 0xFFF8}) {
        GBTestMachine m;
        m.poke(at, kWaitRoutine);  // from FFF8 its RET would be IE
        EXPECT_EQ(lumo_match_hram_bytes(m.ctx, at, std::data(kWaitRoutine), 8), at == 0xFFF7) << at;
    }
    GBTestMachine m;
    m.poke(0xFF80, kWaitRoutine);
    // A start below FF80, a null pattern and a null context each give false. The closing call,
    // with valid arguments on the same machine, shows that the pattern itself is in place.
    EXPECT_FALSE(lumo_match_hram_bytes(m.ctx, 0xFF7F, std::data(kWaitRoutine), 8));
    EXPECT_FALSE(lumo_match_hram_bytes(m.ctx, 0xFF80, nullptr, 8));
    EXPECT_FALSE(lumo_match_hram_bytes(nullptr, 0xFF80, std::data(kWaitRoutine), 8));
    EXPECT_TRUE(lumo_match_hram_bytes(m.ctx, 0xFF80, std::data(kWaitRoutine), 8));
}

// Codes 0 to 3 are NZ, Z, NC and C. In their rows the two flags always differ, so testing the
// wrong flag gives the wrong answer: code 0 with z = 0, c = 1 holds, but would fail if it looked
// at carry. Codes outside 0 to 3 never hold, tried with both flags set and both clear.
TEST(StubConditions, TestTheFlagsOfTheFourConditionCodes) {
    const struct {
        uint8_t condition, z, c;
        bool holds;
    } cases[] = {
        {0, 0, 1, true}, {0, 1, 0, false}, {1, 1, 0, true},  {1, 0, 1, false},
        {2, 1, 0, true}, {2, 0, 1, false}, {3, 0, 1, true},  {3, 1, 0, false},
        {4, 1, 1, false}, {255, 0, 0, false},
    };
    GBTestMachine m;
    for (const auto& c : cases) {
        m.ctx->f_z = c.z;
        m.ctx->f_c = c.c;
        EXPECT_EQ(lumo_condition_true(m.ctx, c.condition), c.holds) << (int)c.condition << " z" << (int)c.z;
    }
}

// ---- Executed forms ------------------------------------------------------------------

enum Family { RAM, IO };

struct StubCase {
    const char* name;
    Family family;
    // Where the code bytes are written and also the address handed to the stub.
    uint16_t addr;
    std::vector<uint8_t> code;
    // Only Z and C are set per row, as these are the flags that conditional jumps, calls and
    // returns test.
    uint8_t z, c;       // flags before
    uint16_t pc;        // after
    uint32_t cycles;
    // Opcode and operand reads are expected at @0, except the offset of ADD SP,e and LD HL,SP+e at
    // @7. Data accesses fall on the last clock of their 4-cycle step: LD (nn),A takes 16 cycles
    // and writes at @15. RET takes 16 too, but pops at @7 and @11 and spends 4 more on the jump; a
    // taken RET cc pops 4 later because it tests its condition first.
    const char* accesses;
};

// Common state: A = 3C, BC = C086 (C = 86), HL = C230, SP = D000 holding
// 1234, IME off.
// clang-format off
const StubCase kExecuted[] = {
    {"NOP", RAM, 0xC000, {0x00}, 0, 0, 0xC001, 4, "rC000@0"},
    {"LD B,B", RAM, 0xC000, {0x40}, 0, 0, 0xC001, 4, "rC000@0"},
    {"INC D", RAM, 0xC000, {0x14}, 0, 0, 0xC001, 4, "rC000@0"},
    {"DEC A", RAM, 0xC000, {0x3D}, 0, 0, 0xC001, 4, "rC000@0"},
    {"LD E,n", RAM, 0xC000, {0x1E, 0x42}, 0, 0, 0xC002, 8, "rC000@0 rC001@0"},
    {"JR e", RAM, 0xC000, {0x18, 0x05}, 0, 0, 0xC007, 12, "rC000@0 rC001@0"},
    {"JR NZ taken", RAM, 0xC000, {0x20, 0xFE}, 0, 0, 0xC000, 12, "rC000@0 rC001@0"},
    {"JR C not taken", RAM, 0xC000, {0x38, 0x05}, 0, 0, 0xC002, 8, "rC000@0 rC001@0"},
    {"LD (HL+),A", RAM, 0xC000, {0x22}, 0, 0, 0xC001, 8, "rC000@0 wC230@7"},
    {"LD (HL-),A", RAM, 0xC000, {0x32}, 0, 0, 0xC001, 8, "rC000@0 wC230@7"},
    {"LD A,(HL+)", RAM, 0xC000, {0x2A}, 0, 0, 0xC001, 8, "rC000@0 rC230@7"},
    {"LD A,(HL-)", RAM, 0xC000, {0x3A}, 0, 0, 0xC001, 8, "rC000@0 rC230@7"},
    {"LD (HL),A", RAM, 0xC000, {0x77}, 0, 0, 0xC001, 8, "rC000@0 wC230@7"},
    {"LD A,(HL)", RAM, 0xC000, {0x7E}, 0, 0, 0xC001, 8, "rC000@0 rC230@7"},
    {"XOR A", RAM, 0xC000, {0xAF}, 0, 0, 0xC001, 4, "rC000@0"},
    {"AND n", RAM, 0xC000, {0xE6, 0x0F}, 0, 0, 0xC002, 8, "rC000@0 rC001@0"},
    {"XOR n", RAM, 0xC000, {0xEE, 0x0F}, 0, 0, 0xC002, 8, "rC000@0 rC001@0"},
    {"OR n", RAM, 0xC000, {0xF6, 0x0F}, 0, 0, 0xC002, 8, "rC000@0 rC001@0"},
    {"CP n", RAM, 0xC000, {0xFE, 0x0F}, 0, 0, 0xC002, 8, "rC000@0 rC001@0"},
    {"LDH (n),A", RAM, 0xC000, {0xE0, 0x85}, 0, 0, 0xC002, 12, "rC000@0 rC001@0 wFF85@11"},
    {"LDH A,(n)", RAM, 0xC000, {0xF0, 0x85}, 0, 0, 0xC002, 12, "rC000@0 rC001@0 rFF85@11"},
    {"LD (C),A", RAM, 0xC000, {0xE2}, 0, 0, 0xC001, 8, "rC000@0 wFF86@7"},
    {"LD A,(C)", RAM, 0xC000, {0xF2}, 0, 0, 0xC001, 8, "rC000@0 rFF86@7"},
    {"LD (nn),A", RAM, 0xC000, {0xEA, 0x45, 0xC3}, 0, 0, 0xC003, 16, "rC000@0 rC001@0 rC002@0 wC345@15"},
    {"LD A,(nn)", RAM, 0xC000, {0xFA, 0x45, 0xC3}, 0, 0, 0xC003, 16, "rC000@0 rC001@0 rC002@0 rC345@15"},
    // The operand's high byte is IE (FFFF); the next pc wraps to 0000.
    {"LD (nn),A at FFFD", RAM, 0xFFFD, {0xEA, 0x80, 0xFF}, 0, 0, 0x0000, 16, "rFFFD@0 rFFFE@0 rFFFF@0 wFF80@15"},
    {"ADD SP,e", RAM, 0xC000, {0xE8, 0x02}, 0, 0, 0xC002, 16, "rC000@0 rC001@7"},
    {"LD HL,SP+e", RAM, 0xC000, {0xF8, 0x02}, 0, 0, 0xC002, 12, "rC000@0 rC001@7"},
    {"JP HL", RAM, 0xC000, {0xE9}, 0, 0, 0xC230, 4, "rC000@0"},
    {"JP nn", RAM, 0xC000, {0xC3, 0x45, 0xC3}, 0, 0, 0xC345, 16, "rC000@0 rC001@0 rC002@0"},
    // No end check: the operand is IE (12) and the ROM byte at 0000 (00).
    {"JP nn at FFFE", RAM, 0xFFFE, {0xC3, 0x12}, 0, 0, 0x0012, 16, "rFFFE@0 rFFFF@0 r0000@0"},
    {"JP NZ taken", RAM, 0xC100, {0xC2, 0x45, 0xC3}, 0, 0, 0xC345, 16, "rC100@0 rC101@0 rC102@0"},
    {"JP NZ not taken", RAM, 0xC100, {0xC2, 0x45, 0xC3}, 1, 0, 0xC103, 12, "rC100@0 rC101@0 rC102@0"},
    {"JP Z not taken at FFFD", RAM, 0xFFFD, {0xCA, 0x80}, 0, 0, 0x0000, 12, "rFFFD@0 rFFFE@0 rFFFF@0"},
    {"CALL nn", RAM, 0xC000, {0xCD, 0x45, 0xC3}, 0, 0, 0xC345, 24, "rC000@0 rC001@0 rC002@0 wCFFF@19 wCFFE@23"},
    {"CALL NC taken", RAM, 0xC000, {0xD4, 0x45, 0xC3}, 0, 0, 0xC345, 24, "rC000@0 rC001@0 rC002@0 wCFFF@19 wCFFE@23"},
    {"CALL C not taken", RAM, 0xC000, {0xDC, 0x45, 0xC3}, 0, 0, 0xC003, 12, "rC000@0 rC001@0 rC002@0"},
    {"CALL at FFFC", RAM, 0xFFFC, {0xCD, 0x45, 0xC3}, 0, 0, 0xC345, 24, "rFFFC@0 rFFFD@0 rFFFE@0 wCFFF@19 wCFFE@23"},
    {"RET", RAM, 0xC000, {0xC9}, 0, 0, 0x1234, 16, "rC000@0 rD000@7 rD001@11"},
    {"RET Z taken", RAM, 0xC000, {0xC8}, 1, 0, 0x1234, 20, "rC000@0 rD000@11 rD001@15"},
    {"RET Z not taken", RAM, 0xC000, {0xC8}, 0, 0, 0xC001, 8, "rC000@0"},
    {"RETI", RAM, 0xC000, {0xD9}, 0, 0, 0x1234, 16, "rC000@0 rD000@7 rD001@11"},
    {"echo RAM", RAM, 0xFDFF, {0x00}, 0, 0, 0xFE00, 4, "rFDFF@0"},

    {"NOP", IO, 0xFF78, {0x00}, 0, 0, 0xFF79, 4, "rFF78@0"},
    {"JR e", IO, 0xFF78, {0x18, 0xFE}, 0, 0, 0xFF78, 12, "rFF78@0 rFF79@0"},
    {"JR Z not taken", IO, 0xFF78, {0x28, 0x05}, 0, 0, 0xFF7A, 8, "rFF78@0 rFF79@0"},
    {"JP nn", IO, 0xFF78, {0xC3, 0x45, 0xC3}, 0, 0, 0xC345, 16, "rFF78@0 rFF79@0 rFF7A@0"},
    {"JP C taken", IO, 0xFF78, {0xDA, 0x45, 0xC3}, 0, 1, 0xC345, 16, "rFF78@0 rFF79@0 rFF7A@0"},
    {"JP C not taken", IO, 0xFF78, {0xDA, 0x45, 0xC3}, 0, 0, 0xFF7B, 12, "rFF78@0 rFF79@0 rFF7A@0"},
    {"JP HL", IO, 0xFF78, {0xE9}, 0, 0, 0xC230, 4, "rFF78@0"},
    {"CALL nn", IO, 0xFF78, {0xCD, 0x45, 0xC3}, 0, 0, 0xC345, 24, "rFF78@0 rFF79@0 rFF7A@0 wCFFF@19 wCFFE@23"},
    {"CALL Z not taken", IO, 0xFF78, {0xCC, 0x45, 0xC3}, 0, 0, 0xFF7B, 12, "rFF78@0 rFF79@0 rFF7A@0"},
    {"RET", IO, 0xFF78, {0xC9}, 0, 0, 0x1234, 16, "rFF78@0 rD000@7 rD001@11"},
    {"RET NC taken", IO, 0xFF78, {0xD0}, 0, 0, 0x1234, 20, "rFF78@0 rD000@11 rD001@15"},
    {"RET NC not taken", IO, 0xFF78, {0xD0}, 0, 1, 0xFF79, 8, "rFF78@0"},
    {"RETI", IO, 0xFF78, {0xD9}, 0, 0, 0x1234, 16, "rFF78@0 rD000@7 rD001@11"},
    {"RST 38", IO, 0xFF78, {0xFF}, 0, 0, 0x0038, 16, "rFF78@0 wCFFF@11 wCFFE@15"},
    {"DI", IO, 0xFF78, {0xF3}, 0, 0, 0xFF79, 4, "rFF78@0"},
    {"EI", IO, 0xFF78, {0xFB}, 0, 0, 0xFF79, 4, "rFF78@0"},
};
// clang-format on

struct StubMachine : GBTestMachine {
    // The base class is built first, so ctx exists here. The register values decide the addresses
    // expected in the table: C = 86 sends LD (C),A to FF86, and SP = D000 makes a call push to
    // CFFF and then CFFE.
    explicit StubMachine(const StubCase& c) {
        ctx->a = 0x3C;
        ctx->bc = 0xC086;
        ctx->hl = 0xC230;
        ctx->sp = 0xD000;
        gb_write16(ctx, 0xD000, 0x1234);
        // Written through the bus, so a row whose code reaches FFFF sets IE with its last byte. JP
        // nn at FFFE relies on this: IE supplies the low byte 12 of its target.
        for (size_t i = 0; i < c.code.size(); ++i) gb_write8(ctx, (uint16_t)(c.addr + i), c.code[i]);
        ctx->f_z = c.z;
        ctx->f_c = c.c;
    }
};

// A function that takes a Family and returns a pointer to a stub of the type run_stub accepts.
bool (*stub_of(Family family))(GBContext*, uint16_t) {
    return family == RAM ? lumo_try_execute_ram_stub : lumo_try_execute_highmem_stub;
}

TEST(StubForms, ExecuteWithTheInterpretersTiming) {
    for (const StubCase& c : kExecuted) {
        const std::string what = std::string(c.family == RAM ? "RAM " : "I/O page ") + c.name;
        // A fresh machine per row keeps memory, IE and registers changed by one instruction out of
        // the next row.
        StubMachine m(c);
        const StubRun run = run_stub(stub_of(c.family), m.ctx, c.addr);
        EXPECT_TRUE(run.executed) << what;
        EXPECT_EQ(m.ctx->pc, c.pc) << what;
        EXPECT_EQ(run.cycles, c.cycles) << what;
        EXPECT_EQ(run.accesses, c.accesses) << what;
    }
}

// Runs eleven instructions as one program, each starting from the state the last one left, and
// checks A and the flags after every step. This covers results, where the table above checks only
// pc, timing and accesses.
TEST(StubForms, ComputeLikeTheInstructionsTheyStandFor) {
    GBTestMachine m;
    GBContext* ctx = m.ctx;
    m.poke(0xC000, {0x3E, 0x0F,    // LD A,0F
                    0x3C,          // INC A: 10, H
                    0xFE, 0x20,    // CP 20: N, C
                    0xE6, 0x18,    // AND 18: 10, H
                    0xEE, 0x10,    // XOR 10: 00, Z
                    0xF6, 0x81,    // OR 81
                    0x0D,          // DEC C
                    0x26, 0xC2,    // LD H,C2
                    0x2E, 0x40,    // LD L,40
                    0x22,          // LD (HL+),A
                    0xAF});        // XOR A
    // Zero makes DEC C borrow to FF, which sets N and H. Carry is already clear from the OR, so
    // the flags become 60.
    ctx->c = 0x00;
    // One entry per instruction, with flags packed as in F: 80 is Z, 40 N, 20 H and 10 C. CP 20
    // with A = 10 borrows only from the high nibble, hence 50, and leaves A unchanged; the AND
    // after it clears that carry and sets H, hence 20.
    const struct {
        uint8_t a, flags;
    } after[] = {{0x0F, 0x00}, {0x10, 0x20}, {0x10, 0x50}, {0x10, 0x20}, {0x00, 0x80}, {0x81, 0x00},
                 {0x81, 0x60}, {0x81, 0x60}, {0x81, 0x60}, {0x81, 0x60}, {0x00, 0x80}};
    ctx->pc = 0xC000;
    gb_unpack_flags(ctx, 0x00);
    for (const auto& step : after) {
        // The stub must advance pc itself, as the next pass starts from it. A decline ends the
        // test, because every later expectation builds on this step.
        ASSERT_TRUE(lumo_try_execute_ram_stub(ctx, ctx->pc)) << std::hex << ctx->pc;
        EXPECT_EQ(ctx->a, step.a) << std::hex << ctx->pc;
        EXPECT_EQ(gb_pack_flags(ctx), step.flags) << std::hex << ctx->pc;
    }
    EXPECT_EQ(ctx->c, 0xFF);
    EXPECT_EQ(ctx->hl, 0xC241);
    // The store used the address before the increment and the value of A before the final XOR A
    // cleared it.
    EXPECT_EQ(gb_read8(ctx, 0xC240), 0x81);
}

// EI normally takes effect one instruction late. The I/O-page stub sets IME within its own call
// and leaves nothing pending, and this test pins that down.
TEST(StubForms, InterruptEnableInTheIoPageActsAtOnce) {
    GBTestMachine m;
    GBContext* ctx = m.ctx;
    m.poke(0xFF78, {0xFB, 0xF3});
    ctx->ime = 0;
    ASSERT_TRUE(lumo_try_execute_highmem_stub(ctx, 0xFF78));
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->ime_pending, 0);

    // DI disables, and also cancels an enable still pending from an EI just
    // before it, which its own tick would otherwise complete.
    ctx->ime_pending = 1;
    ASSERT_TRUE(lumo_try_execute_highmem_stub(ctx, 0xFF79));
    EXPECT_EQ(ctx->ime, 0);
    EXPECT_EQ(ctx->ime_pending, 0);
    // Second case for DI: IME is on and no enable is pending.
    ctx->ime = 1;
    ASSERT_TRUE(lumo_try_execute_highmem_stub(ctx, 0xFF79));
    EXPECT_EQ(ctx->ime, 0);
}

// LD B,B serves as the breakpoint. It completes as an ordinary instruction first, with 4 cycles
// and pc moved on, and only then sets stopped. The switch must be exactly 1: both 0 and 2 leave
// the machine running.
TEST(StubForms, TheBreakpointInRamYieldsAfterItsCycles) {
    BreakpointGuard guard;
    for (const uint8_t value : {0, 1, 2}) {
        lumo_test_breakpoint_enabled = value;
        GBTestMachine m;
        m.poke(0xC000, {0x40});
        const StubRun run = run_stub(lumo_try_execute_ram_stub, m.ctx, 0xC000);
        EXPECT_TRUE(run.executed);
        EXPECT_EQ(run.cycles, 4u);
        EXPECT_EQ(m.ctx->pc, 0xC001);
        EXPECT_EQ(m.ctx->stopped, value == 1 ? 1 : 0) << (int)value;
    }
}

// ---- Declined forms --------------------------------------------------------------

struct Decline {
    const char* name;
    bool (*stub)(GBContext*, uint16_t);
    uint16_t addr;
    // Empty where the address is OAM or ROM: nothing is written there, and the stub must refuse on
    // the address alone.
    std::vector<uint8_t> code;
    // Sets the DMA flag directly, without starting a transfer through FF46.
    bool dma_active;
};

// Rows decline for one of four reasons: the family doesn't handle the instruction, the address is
// outside its range, OAM DMA is active, or the operand runs too far. The last limit differs by
// instruction: LD (nn),A and conditional JP may end on FFFF, so FFFD works and FFFE declines,
// while CALL must end by FFFE, so FFFC works and FFFD declines.
const Decline kDeclined[] = {
    {"RST 38 in RAM", lumo_try_execute_ram_stub, 0xC000, {0xFF}, false},
    {"LD BC,nn in RAM", lumo_try_execute_ram_stub, 0xC000, {0x01, 0x34, 0x12}, false},
    {"INC HL in RAM", lumo_try_execute_ram_stub, 0xC000, {0x23}, false},
    {"LD (HL),n in RAM", lumo_try_execute_ram_stub, 0xC000, {0x36, 0x12}, false},
    {"LD B,C in RAM", lumo_try_execute_ram_stub, 0xC000, {0x41}, false},
    {"ADD A,B in RAM", lumo_try_execute_ram_stub, 0xC000, {0x80}, false},
    {"PUSH BC in RAM", lumo_try_execute_ram_stub, 0xC000, {0xC5}, false},
    {"EI in RAM", lumo_try_execute_ram_stub, 0xC000, {0xFB}, false},
    {"DI in RAM", lumo_try_execute_ram_stub, 0xC000, {0xF3}, false},
    {"HALT in RAM", lumo_try_execute_ram_stub, 0xC000, {0x76}, false},
    {"STOP in RAM", lumo_try_execute_ram_stub, 0xC000, {0x10, 0x00}, false},
    {"CB prefix in RAM", lumo_try_execute_ram_stub, 0xC000, {0xCB, 0x37}, false},
    {"CALL at FFFD", lumo_try_execute_ram_stub, 0xFFFD, {0xCD, 0x00}, false},
    {"CALL NZ at FFFD", lumo_try_execute_ram_stub, 0xFFFD, {0xC4, 0x00}, false},
    {"JP NZ at FFFE", lumo_try_execute_ram_stub, 0xFFFE, {0xC2}, false},
    {"LD (nn),A at FFFE", lumo_try_execute_ram_stub, 0xFFFE, {0xEA}, false},
    {"LD A,(nn) at FFFE", lumo_try_execute_ram_stub, 0xFFFE, {0xFA}, false},
    {"RAM while OAM DMA runs", lumo_try_execute_ram_stub, 0xC000, {0x00}, true},
    {"OAM", lumo_try_execute_ram_stub, 0xFE00, {}, false},
    {"the I/O page, for the RAM family", lumo_try_execute_ram_stub, 0xFF78, {0x00}, false},
    {"ROM, for the RAM family", lumo_try_execute_ram_stub, 0x0200, {}, false},
    {"LD A,n in the I/O page", lumo_try_execute_highmem_stub, 0xFF78, {0x3E, 0x00}, false},
    {"the I/O page while OAM DMA runs", lumo_try_execute_highmem_stub, 0xFF78, {0x00}, true},
    {"high RAM, for the I/O-page family", lumo_try_execute_highmem_stub, 0xFF80, {0x00}, false},
    {"no routine, for the high-RAM family", lumo_try_execute_hram_stub, 0xFF80, {0x00}, false},
    {"the routine in RAM, for the high-RAM family", lumo_try_execute_hram_stub, 0xC000,
     {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9}, false},
};

TEST(StubForms, DeclineWithoutAnyEffect) {
    for (const Decline& d : kDeclined) {
        GBTestMachine m;
        GBContext* ctx = m.ctx;
        for (size_t i = 0; i < d.code.size(); ++i) gb_write8(ctx, (uint16_t)(d.addr + i), d.code[i]);
        ctx->sp = 0xD000;
        // Set after the code bytes are written, since an active transfer blocks work RAM and could
        // keep them from landing.
        ctx->dma.active = d.dma_active ? 1 : 0;

        // The snapshot is taken once setup is complete, so any difference comes from the stub. It
        // is a raw byte image compared with memcmp, which catches a change in any field, including
        // cycles and pc; the contents of work RAM and high RAM are copied and compared on their
        // own.
        auto before = std::make_unique<GBContext>();
        std::memcpy(before.get(), ctx, sizeof(GBContext));
        std::vector<uint8_t> wram(ctx->wram, ctx->wram + GB_WRAM_SIZE);
        std::vector<uint8_t> hram(ctx->hram, ctx->hram + GB_HRAM_SIZE);

        EXPECT_FALSE(d.stub(ctx, d.addr)) << d.name;
        EXPECT_EQ(std::memcmp(before.get(), ctx, sizeof(GBContext)), 0) << d.name << ": the context changed";
        EXPECT_TRUE(std::equal(wram.begin(), wram.end(), ctx->wram)) << d.name;
        EXPECT_TRUE(std::equal(hram.begin(), hram.end(), ctx->hram)) << d.name;
    }
    // A null context must make all three families decline, not be dereferenced.
    EXPECT_FALSE(lumo_try_execute_ram_stub(nullptr, 0xC000));
    EXPECT_FALSE(lumo_try_execute_highmem_stub(nullptr, 0xFF78));
    EXPECT_FALSE(lumo_try_execute_hram_stub(nullptr, 0xFF80));
}

// Counterpart of the declined row at C000: the CPU can still reach high RAM during a transfer,
// which is why wait routines live there, so the RAM family must not refuse FF90 on the DMA flag.
TEST(StubForms, HighRamStillRunsWhileOamDmaRuns) {
    GBTestMachine m;
    m.poke(0xFF90, {0x00});
    m.ctx->dma.active = 1;
    EXPECT_TRUE(lumo_try_execute_ram_stub(m.ctx, 0xFF90));
    EXPECT_EQ(m.ctx->pc, 0xFF91);
}

}  // namespace
