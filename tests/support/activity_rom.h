// A small cartridge program that keeps every part of the machine busy, for
// tests of saving and restoring the whole machine: all four sound channels
// play and change pitch every frame, the background scrolls and its map
// changes, the timer interrupt counts in work RAM, and the main loop writes
// a running counter through the cartridge RAM (A000-A1FF) and work RAM bank 1.
//
//   auto rom = gbtest::activity_rom(0x06);        // MBC2 with battery
//   auto rom = gbtest::activity_rom(0x10, 0x02);  // MBC3 with clock, 8 KiB RAM
//
// Memory it uses: C000 timer interrupts, C001 main-loop counter, C002 frame
// counter, D100 a copy of the main-loop counter.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "tests/support/rom_builder.h"

namespace gbtest {

// Bytes at consecutive addresses, with labels for backward relative jumps.
class CodeBlock {
public:
    explicit CodeBlock(uint16_t origin) : origin_(origin) {}
    CodeBlock& op(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) bytes_.push_back(b);
        return *this;
    }
    CodeBlock& label(const std::string& name) {
        labels_[name] = pc();
        return *this;
    }
    // JR (opcode 0x18) or JR cc back to a label defined earlier.
    CodeBlock& jr_back(uint8_t opcode, const std::string& name) {
        const int offset = (int)labels_.at(name) - (int)(pc() + 2);
        return op({opcode, (uint8_t)(int8_t)offset});
    }
    uint16_t pc() const { return (uint16_t)(origin_ + bytes_.size()); }
    void place(RomBuilder& rom) const {
        for (size_t i = 0; i < bytes_.size(); ++i) rom.set(origin_ + i, bytes_[i]);
    }

private:
    uint16_t origin_;
    std::vector<uint8_t> bytes_;
    std::map<std::string, uint16_t> labels_;
};

inline std::vector<uint8_t> activity_rom(uint8_t type, uint8_t ram_size_code = 0x00) {
    RomBuilder rom(2);
    rom.type(type).ram_size_code(ram_size_code).title("ACTIVITY");
    rom.code(0x0040, {0xC3, 0x00, 0x02});        // VBlank: JP 0200
    rom.code(0x0050, {0xC3, 0x80, 0x02});        // timer: JP 0280
    rom.code(0x0100, {0x00, 0xC3, 0x50, 0x01});  // NOP; JP 0150

    CodeBlock start(0x0150);
    start.op({0xF3})                     // DI
        .op({0x31, 0xF0, 0xDF})          // LD SP,DFF0
        .op({0x3E, 0x0A})                // LD A,0A
        .op({0xEA, 0x00, 0x00})          // LD (0000),A: cartridge RAM on
        .label("wait")
        .op({0xF0, 0x44})                // LDH A,(LY)
        .op({0xFE, 0x90})                // CP 144
        .jr_back(0x20, "wait")           // JR NZ,wait
        .op({0xAF})                      // XOR A
        .op({0xE0, 0x40})                // LDH (LCDC),A: LCD off
        .op({0x21, 0x10, 0x80})          // LD HL,8010: tile 1
        .op({0x06, 0x08})                // LD B,8
        .label("tile")
        .op({0x3E, 0xAA, 0x22})          // LD A,AA; LD (HL+),A
        .op({0x3E, 0x55, 0x22})          // LD A,55; LD (HL+),A
        .op({0x05})                      // DEC B
        .jr_back(0x20, "tile")           // JR NZ,tile
        .op({0x21, 0x00, 0x98})          // LD HL,9800
        .label("map")
        .op({0x7D, 0xE6, 0x01, 0x22})    // LD A,L; AND 1; LD (HL+),A
        .op({0x7C, 0xFE, 0x9C})          // LD A,H; CP 9C
        .jr_back(0x20, "map")            // JR NZ,map
        .op({0x3E, 0x80, 0xE0, 0x26})    // NR52: sound on
        .op({0x3E, 0x77, 0xE0, 0x24})    // NR50
        .op({0x3E, 0xFF, 0xE0, 0x25})    // NR51
        .op({0x3E, 0x80, 0xE0, 0x11})    // NR11: 50 % duty
        .op({0x3E, 0xF3, 0xE0, 0x12})    // NR12
        .op({0x3E, 0x00, 0xE0, 0x13})    // NR13
        .op({0x3E, 0x86, 0xE0, 0x14})    // NR14: trigger
        .op({0x3E, 0x40, 0xE0, 0x16})    // NR21
        .op({0x3E, 0xA1, 0xE0, 0x17})    // NR22
        .op({0x3E, 0x20, 0xE0, 0x18})    // NR23
        .op({0x3E, 0x87, 0xE0, 0x19})    // NR24: trigger
        .op({0x21, 0x30, 0xFF})          // LD HL,FF30: wave RAM
        .op({0x06, 0x10, 0x3E, 0x13})    // LD B,16; LD A,13
        .label("wave")
        .op({0x22, 0xC6, 0x22, 0x05})    // LD (HL+),A; ADD A,22; DEC B
        .jr_back(0x20, "wave")           // JR NZ,wave
        .op({0x3E, 0x80, 0xE0, 0x1A})    // NR30: DAC on
        .op({0x3E, 0x00, 0xE0, 0x1B})    // NR31
        .op({0x3E, 0x20, 0xE0, 0x1C})    // NR32: full level
        .op({0x3E, 0x40, 0xE0, 0x1D})    // NR33
        .op({0x3E, 0x85, 0xE0, 0x1E})    // NR34: trigger
        .op({0x3E, 0xF2, 0xE0, 0x21})    // NR42
        .op({0x3E, 0x43, 0xE0, 0x22})    // NR43
        .op({0x3E, 0x80, 0xE0, 0x23})    // NR44: trigger
        .op({0x3E, 0x91, 0xE0, 0x40})    // LCDC: on, background, tiles at 8000
        .op({0xAF, 0xE0, 0x06})          // TMA = 0
        .op({0x3E, 0x05, 0xE0, 0x07})    // TAC: on, 16 cycles a step
        .op({0x3E, 0x05, 0xE0, 0xFF})    // IE: VBlank and timer
        .op({0xAF, 0xE0, 0x0F})          // IF = 0
        .op({0xFB})                      // EI
        .label("restart")
        .op({0x21, 0x00, 0xA0})          // LD HL,A000
        .label("main")
        .op({0xFA, 0x01, 0xC0})          // LD A,(C001)
        .op({0x3C})                      // INC A
        .op({0xEA, 0x01, 0xC0})          // LD (C001),A
        .op({0xEA, 0x00, 0xD1})          // LD (D100),A
        .op({0x22})                      // LD (HL+),A
        .op({0x7C, 0xFE, 0xA2})          // LD A,H; CP A2
        .jr_back(0x20, "main")           // JR NZ,main
        .jr_back(0x18, "restart");       // JR restart
    start.place(rom);

    CodeBlock vblank(0x0200);
    vblank.op({0xF5, 0xE5})              // PUSH AF; PUSH HL
        .op({0xF0, 0x43, 0x3C, 0xE0, 0x43})  // SCX + 1
        .op({0xFA, 0x02, 0xC0, 0x3C})    // LD A,(C002); INC A
        .op({0xEA, 0x02, 0xC0})          // LD (C002),A
        .op({0xE0, 0x13})                // NR13: the pitch follows the frame count
        .op({0xE6, 0x1F})                // AND 1F
        .op({0x20, 0x0C})                // JR NZ,+12: retrigger every 32 frames
        .op({0x3E, 0x86, 0xE0, 0x14})    // NR14: trigger
        .op({0x3E, 0x87, 0xE0, 0x19})    // NR24: trigger
        .op({0x3E, 0x80, 0xE0, 0x23})    // NR44: trigger
        .op({0xFA, 0x02, 0xC0, 0xE6, 0x1F})  // LD A,(C002); AND 1F
        .op({0x6F, 0x26, 0x98})          // LD L,A; LD H,98
        .op({0xFA, 0x02, 0xC0, 0xE6, 0x01})  // LD A,(C002); AND 1
        .op({0x77})                      // LD (HL),A: a map entry of row 0
        .op({0xE1, 0xF1, 0xD9});         // POP HL; POP AF; RETI
    vblank.place(rom);

    CodeBlock timer(0x0280);
    timer.op({0xF5})                     // PUSH AF
        .op({0xFA, 0x00, 0xC0, 0x3C})    // LD A,(C000); INC A
        .op({0xEA, 0x00, 0xC0})          // LD (C000),A
        .op({0xF0, 0x04, 0xE0, 0x22})    // NR43 = DIV
        .op({0xF1, 0xD9});               // POP AF; RETI
    timer.place(rom);

    return rom.build();
}

}  // namespace gbtest
