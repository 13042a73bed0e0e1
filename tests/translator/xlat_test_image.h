// The translator test image: where its pieces lie, shared by the program
// that writes it and the tests that run its translation.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/translator/translator.h"

namespace xlat_test {

constexpr uint16_t kFormBase = 0x0400;     // one opcode form every 4 bytes
constexpr uint16_t kFormTarget = 0x3F00;   // JP/CALL target of the forms
constexpr uint16_t kJrLoop = 0x1010;       // JR -2
constexpr uint16_t kNopSlide = 0x1020;     // 5 NOPs, HALT
constexpr uint16_t kOverlap = 0x1040;      // LD A,3C; HALT (3C is INC A)
constexpr uint16_t kCallee = 0x1100;       // INC A; RET
constexpr uint16_t kBankedCall = 0x4200;   // bank 1: CALL kCallee; HALT
constexpr uint16_t kBankVariant = 0x4100;  // banks 2 and 4
constexpr uint16_t kChain = 0x3000;        // bank 0 half of the chain
constexpr uint16_t kChainEnd = 0x3010;     // HALT
constexpr uint16_t kChainBanked = 0x4000;  // bank 1 half of the chain

constexpr uint16_t kAccessors = 0x1060;    // LDH A,(44); LD A,(D123); LD (FF80),A; LD (FFFF),A; HALT

// Operands of the forms.
constexpr uint16_t kDataAddr = 0x8123;   // LD A,(nn), LD (nn),A: video RAM
constexpr uint16_t kSpStore = 0x8456;    // LD (nn),SP
constexpr uint8_t kHighOperand = 0x06;   // LDH (n): TMA

struct Form {
    uint16_t addr;
    bool cb;
    uint8_t bytes[3];
    uint8_t length;
};

// Every legal opcode form with its operands, in opcode order (unprefixed
// first, then CB).
inline std::vector<Form> all_forms() {
    std::vector<Form> forms;
    uint16_t addr = kFormBase;
    for (int op = 0; op < 256; ++op) {
        if (op == 0xCB || !xlat::opcode_legal((uint8_t)op)) continue;
        Form f{addr, false, {(uint8_t)op, 0x00, 0x00}, (uint8_t)xlat::opcode_length((uint8_t)op)};
        const bool absolute_transfer = op == 0xC3 || op == 0xCD || (op & 0xE7) == 0xC2 || (op & 0xE7) == 0xC4;
        if (absolute_transfer) {
            f.bytes[1] = kFormTarget & 0xFF;
            f.bytes[2] = kFormTarget >> 8;
        } else if (op == 0xEA || op == 0xFA) {
            f.bytes[1] = kDataAddr & 0xFF;
            f.bytes[2] = kDataAddr >> 8;
        } else if (op == 0x08) {
            f.bytes[1] = kSpStore & 0xFF;
            f.bytes[2] = kSpStore >> 8;
        } else if (op == 0xE0 || op == 0xF0) {
            f.bytes[1] = kHighOperand;
        } else if (op == 0x18 || (op & 0xE7) == 0x20) {
            f.bytes[1] = 0x02;  // to the next form
        } else if (op == 0xE8) {
            f.bytes[1] = 0x85;
        } else if (op == 0xF8) {
            f.bytes[1] = 0x07;
        } else if (f.length == 3) {
            f.bytes[1] = 0x34;
            f.bytes[2] = 0x12;
        } else if (f.length == 2) {
            f.bytes[1] = 0x5A;
        }
        forms.push_back(f);
        addr = (uint16_t)(addr + 4);
    }
    for (int cb = 0; cb < 256; ++cb) {
        forms.push_back(Form{addr, true, {0xCB, (uint8_t)cb, 0x00}, 2});
        addr = (uint16_t)(addr + 4);
    }
    return forms;
}

}  // namespace xlat_test
