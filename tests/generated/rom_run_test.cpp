// A hand-assembled cartridge program run from reset through gb_run_cycles on
// the null translation, so that every instruction runs on the native stubs
// and the interpreter: calls and returns in ROM, a routine copied to work RAM
// and called there, the OAM-DMA wait routine copied to high RAM, and the
// timer interrupt about every 4,096 cycles, for over two thousand frames.
//
// The program (addresses in ROM):
//   0050 timer interrupt: count the interrupts in D000/D001.
//   0150 start-up: copy the RAM routine to C000, the DMA source bytes to C100
//        and the wait routine to FF80; clear the counters; start the timer
//        (16 cycles per step, TIMA from 0), enable its interrupt only.
//   0200 main loop, until the interrupt count reaches kStopHigh x 256:
//          CALL 0300 (BC + 1, stored in D002/D003);
//          CALL C000 (adds 2 to the 16-bit counter D010/D011);
//          every 256th time round, CALL FF80 with A = C1 (OAM DMA from C100)
//          and count the block of 256 turns in D030/D031.
//   0280 done: timer and interrupts off, D020 = 42, HALT.
// Nothing depends on the picture unit: no LY, STAT or VBlank.
#include <gtest/gtest.h>

#include <vector>

#include "interpreter/interpreter.h"
#include "tests/support/rom_builder.h"

namespace {

constexpr uint8_t kStopHigh = 150;  // 150 x 256 interrupts, about 2,240 frames

std::vector<uint8_t> program() {
    gbtest::RomBuilder rom(2);
    rom.code(0x0050, {
                         0xF5,              // PUSH AF
                         0xE5,              // PUSH HL
                         0x21, 0x00, 0xD0,  // LD HL,D000
                         0x34,              // INC (HL)
                         0x20, 0x02,        // JR NZ,+2
                         0x2C,              // INC L
                         0x34,              // INC (HL)
                         0xE1,              // POP HL
                         0xF1,              // POP AF
                         0xD9,              // RETI
                     });
    rom.code(0x0100, {0x00, 0xC3, 0x50, 0x01});  // NOP; JP 0150
    rom.code(0x0150, {
                         0xF3,                    // DI
                         0x31, 0xF0, 0xDF,        // LD SP,DFF0
                         0x21, 0x00, 0x04,        // LD HL,0400
                         0x11, 0x00, 0xC0,        // LD DE,C000
                         0x01, 0x20, 0x00,        // LD BC,0020
                         0xCD, 0x80, 0x03,        // CALL copy
                         0x21, 0x00, 0x05,        // LD HL,0500
                         0x11, 0x00, 0xC1,        // LD DE,C100
                         0x01, 0xA0, 0x00,        // LD BC,00A0
                         0xCD, 0x80, 0x03,        // CALL copy
                         0x21, 0x00, 0x06,        // LD HL,0600
                         0x11, 0x80, 0xFF,        // LD DE,FF80
                         0x01, 0x08, 0x00,        // LD BC,0008
                         0xCD, 0x80, 0x03,        // CALL copy
                         0xAF,                    // XOR A
                         0xEA, 0x00, 0xD0,        // LD (D000),A
                         0xEA, 0x01, 0xD0,        // LD (D001),A
                         0xEA, 0x10, 0xD0,        // LD (D010),A
                         0xEA, 0x11, 0xD0,        // LD (D011),A
                         0xEA, 0x30, 0xD0,        // LD (D030),A
                         0xEA, 0x31, 0xD0,        // LD (D031),A
                         0x01, 0x00, 0x00,        // LD BC,0000
                         0xE0, 0x06,              // LDH (TMA),A
                         0xE0, 0x05,              // LDH (TIMA),A
                         0x3E, 0x05,              // LD A,05
                         0xE0, 0x07,              // LDH (TAC),A: on, 16 cycles per step
                         0x3E, 0x04,              // LD A,04
                         0xE0, 0xFF,              // LDH (IE),A: timer
                         0xAF,                    // XOR A
                         0xE0, 0x0F,              // LDH (IF),A
                         0xFB,                    // EI
                         0xC3, 0x00, 0x02,        // JP main
                     });
    rom.code(0x0200, {
                         0xFA, 0x01, 0xD0,  // main: LD A,(D001)
                         0xFE, kStopHigh,   // CP kStopHigh
                         0x30, 0x79,        // JR NC,done (0280)
                         0xCD, 0x00, 0x03,  // CALL 0300
                         0xCD, 0x00, 0xC0,  // CALL C000
                         0x79,              // LD A,C
                         0xB7,              // OR A
                         0x20, 0xEF,        // JR NZ,main
                         0x3E, 0xC1,        // LD A,C1
                         0xCD, 0x80, 0xFF,  // CALL FF80
                         0x21, 0x30, 0xD0,  // LD HL,D030: count the blocks of 256 turns
                         0x34,              // INC (HL)
                         0x20, 0x02,        // JR NZ,+2
                         0x2C,              // INC L
                         0x34,              // INC (HL)
                         0x18, 0xE0,        // JR main
                     });
    rom.code(0x0280, {
                         0xF3,              // done: DI
                         0xAF,              // XOR A
                         0xE0, 0x07,        // LDH (TAC),A
                         0xE0, 0xFF,        // LDH (IE),A
                         0xE0, 0x0F,        // LDH (IF),A
                         0x3E, 0x42,        // LD A,42
                         0xEA, 0x20, 0xD0,  // LD (D020),A
                         0x76,              // HALT
                         0x18, 0xFD,        // JR -3 (to the HALT)
                     });
    rom.code(0x0300, {
                         0x03,              // INC BC
                         0x21, 0x02, 0xD0,  // LD HL,D002
                         0x70,              // LD (HL),B
                         0x2C,              // INC L
                         0x71,              // LD (HL),C
                         0xC9,              // RET
                     });
    rom.code(0x0380, {
                         0x2A,        // copy: LD A,(HL+)
                         0x12,        // LD (DE),A
                         0x13,        // INC DE
                         0x0B,        // DEC BC
                         0x78,        // LD A,B
                         0xB1,        // OR C
                         0x20, 0xF8,  // JR NZ,copy
                         0xC9,        // RET
                     });
    // The RAM routine: stub forms (LD A,(HL), LD (HL+),A, LD (HL),A, RET) mixed
    // with forms only the interpreter runs (LD HL,nn, ADD A,n, ADC A,n).
    rom.code(0x0400, {
                         0x21, 0x10, 0xD0,  // LD HL,D010
                         0x7E,              // LD A,(HL)
                         0xC6, 0x02,        // ADD A,2
                         0x22,              // LD (HL+),A
                         0x7E,              // LD A,(HL)
                         0xCE, 0x00,        // ADC A,0
                         0x77,              // LD (HL),A
                         0xC9,              // RET
                     });
    for (uint16_t i = 0; i < 0xA0; ++i) rom.set(0x0500 + i, (uint8_t)(i * 7 + 3));
    rom.code(0x0600, {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    return rom.build();
}

struct TrackingOn {
    uint8_t saved = lumo_dispatch_fallback_tracking_enabled;
    TrackingOn() { lumo_dispatch_fallback_tracking_enabled = 1; }
    ~TrackingOn() { lumo_dispatch_fallback_tracking_enabled = saved; }
};

uint16_t word_at(GBContext* ctx, uint16_t low, uint16_t high) {
    return (uint16_t)(gb_read8(ctx, low) | gb_read8(ctx, high) << 8);
}

TEST(RomRun, AProgramOfCallsRamCodeDmaAndTimerInterruptsRunsOnTheInterpreterAlone) {
    TrackingOn tracking;
    GBConfig config{};
    GBContext* ctx = gb_context_create(&config);
    const std::vector<uint8_t> image = program();
    ASSERT_TRUE(gb_context_load_rom(ctx, image.data(), image.size()));
    gb_context_reset(ctx, true);

    // The driver's frame loop, until the program reports that it is done.
    const uint64_t start_cycles = ctx->total_cycles;
    int frames = 0;
    while (gb_read8(ctx, 0xD020) != 0x42 && frames < 3000) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        gb_run_cycles(ctx, GB_CYCLES_PER_FRAME);
        ++frames;
    }
    ASSERT_EQ(gb_read8(ctx, 0xD020), 0x42) << "not done after " << frames << " frames";
    const uint64_t run_cycles = ctx->total_cycles - start_cycles;
    EXPECT_GT(frames, 2000);

    // A few more frames: the program rests halted.
    const uint16_t bc = ctx->bc;
    for (int i = 0; i < 5; ++i) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        gb_run_cycles(ctx, GB_CYCLES_PER_FRAME);
    }
    EXPECT_EQ(ctx->halted, 1);
    EXPECT_EQ(ctx->pc, 0x028E);
    EXPECT_EQ(ctx->bc, bc);

    // Interrupts: the loop stops at kStopHigh x 256; one more may land before DI.
    const uint32_t interrupts = word_at(ctx, 0xD000, 0xD001);
    EXPECT_GE(interrupts, kStopHigh * 256u);
    EXPECT_LE(interrupts, kStopHigh * 256u + 1);
    EXPECT_NEAR((double)run_cycles / 4096.0, (double)interrupts, 0.01 * interrupts);

    // Both calls ran once per turn of the loop (BC and the counters wrap at
    // 16 bits; the blocks of 256 turns give the full count).
    const uint32_t turns = word_at(ctx, 0xD030, 0xD031) * 256u + ctx->c;
    EXPECT_EQ(ctx->bc, (uint16_t)turns);
    EXPECT_EQ(word_at(ctx, 0xD003, 0xD002), (uint16_t)turns);
    EXPECT_EQ(word_at(ctx, 0xD010, 0xD011), (uint16_t)(2 * turns));

    // The time each turn takes fixes how many turns fit between the
    // interrupts: 232 cycles a turn, 748 more every 256th (the DMA call and
    // the block count), 128 per interrupt (dispatch and handler).
    const double expected_turns = interrupts * (4096.0 - 128.0) / (232.0 + 748.0 / 256.0);
    EXPECT_NEAR((double)turns, expected_turns, 0.0005 * expected_turns);  // one cycle a turn is 0.4 %

    // The OAM DMA copied C100-C19F.
    for (uint16_t i = 0; i < 0xA0; ++i) ASSERT_EQ(ctx->oam[i], (uint8_t)(i * 7 + 3)) << "OAM byte " << i;

    // Everything outside the stubs went through the fallback: ROM addresses
    // with reason 1, the routine in work RAM with reason 3 (at its start, and
    // where an interrupt's return resumes it on a form no stub covers).
    EXPECT_GT(ctx->interpreter_entries, 100000u);
    bool ram_site = false;
    for (uint16_t i = 0; i < ctx->fallback_site_count; ++i) {
        const GBFallbackSite& site = ctx->fallback_sites[i];
        if (site.pc >= 0xC000 && site.pc < 0xC00C) {
            ram_site = ram_site || site.pc == 0xC000;
            EXPECT_EQ(site.reason, GB_FALLBACK_PAGE_NOT_COMPILED) << site.pc;
        } else {
            EXPECT_LT(site.pc, 0x8000) << site.pc;
            EXPECT_EQ(site.reason, GB_FALLBACK_ADDRESS_NOT_COMPILED) << site.pc;
        }
    }
    EXPECT_TRUE(ram_site);
    EXPECT_EQ(ctx->fallback_sites_dropped, 0u);

    gb_context_destroy(ctx);
}

}  // namespace
