// A test stand-in for the code runners (gb_dispatch, gb_interpret): a tiny
// table-driven SM83 executor for a handful of opcodes, built on the core's
// primitives, so that the run loop can be driven honestly in tests. It reads
// its opcode and operand bytes untimed through the bus, like the interpreter.
//
// Opcodes: 00 NOP, 3C INC A, 3E LD A,n, E0 LDH (n),A, F0 LDH A,(n),
// EA LD (nn),A, 18 JR e, C3 JP nn, CD CALL nn, C9 RET, D9 RETI, C5 PUSH BC,
// F3 DI, FB EI, 76 HALT, 10 STOP, and ED, a test hook that marks the frame
// done (no such opcode exists on the CPU). Any other byte fails the test.
#pragma once

#include <cstdint>
#include <vector>

#include "core/gb.h"

namespace gbtest {

struct MiniCpuStep {
    uint16_t pc;
    uint8_t opcode;
    bool interpreted;  // run by the gb_interpret stand-in
};

// Every instruction the stand-ins executed, in order. Cleared by tests.
std::vector<MiniCpuStep>& mini_cpu_trace();

}  // namespace gbtest
