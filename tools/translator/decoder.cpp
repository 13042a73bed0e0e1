// The SM83 decoder: length, legality and flow of every opcode, and the
// instruction text used in the manifest and in comments of the output. Its
// tables are its own; the conformance tests check them against the
// interpreter.
#include <cstdio>

#include "tools/translator/translator.h"

namespace xlat {

namespace {

const char* const kReg[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
const char* const kPair[4] = {"BC", "DE", "HL", "SP"};
const char* const kPairStack[4] = {"BC", "DE", "HL", "AF"};
const char* const kCond[4] = {"NZ", "Z", "NC", "C"};
const char* const kAlu[8] = {"ADD A,", "ADC A,", "SUB ", "SBC A,", "AND ", "XOR ", "OR ", "CP "};
const char* const kRot[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SWAP", "SRL"};

std::string hex8(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "$%02X", v & 0xFF);
    return buf;
}
std::string hex16(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "$%04X", v & 0xFFFF);
    return buf;
}

}  // namespace

bool opcode_legal(uint8_t op) {
    switch (op) {
    case 0xD3: case 0xDB: case 0xDD: case 0xE3: case 0xE4: case 0xEB: case 0xEC: case 0xED: case 0xF4: case 0xFC:
    case 0xFD:
        return false;
    default:
        return true;
    }
}

int opcode_length(uint8_t op) {
    if (!opcode_legal(op)) return 1;
    switch (op) {
    case 0x01: case 0x11: case 0x21: case 0x31:  // LD rr,nn
    case 0x08:                                   // LD (nn),SP
    case 0xC2: case 0xC3: case 0xCA: case 0xD2: case 0xDA:
    case 0xC4: case 0xCC: case 0xCD: case 0xD4: case 0xDC:
    case 0xEA: case 0xFA:
        return 3;
    case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x36: case 0x3E:
    case 0x10:  // STOP and the byte after it
    case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:
    case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
    case 0xCB:
    case 0xE0: case 0xF0: case 0xE8: case 0xF8:
        return 2;
    default:
        return 1;
    }
}

Instr decode(const uint8_t* bytes, size_t avail, uint16_t addr) {
    Instr in;
    in.addr = addr;
    if (avail == 0) return in;
    in.op = bytes[0];
    in.length = (uint8_t)opcode_length(in.op);
    if (!opcode_legal(in.op) || in.length > avail) return in;
    in.legal = true;
    if (in.length >= 2) in.b1 = bytes[1];
    if (in.length >= 3) in.b2 = bytes[2];
    if (in.op == 0xCB) in.cb = in.b1;
    const uint8_t op = in.op;
    if (op == 0x18 || (op & 0xE7) == 0x20) {  // JR e, JR cc,e
        in.flow = op == 0x18 ? Flow::Jump : Flow::JumpCond;
        in.target = (uint16_t)(in.next() + (int8_t)in.b1);
    } else if (op == 0xC3 || (op & 0xE7) == 0xC2) {
        in.flow = op == 0xC3 ? Flow::Jump : Flow::JumpCond;
        in.target = in.imm16();
    } else if (op == 0xCD || (op & 0xE7) == 0xC4) {
        in.flow = op == 0xCD ? Flow::Call : Flow::CallCond;
        in.target = in.imm16();
    } else if ((op & 0xC7) == 0xC7) {
        in.flow = Flow::Rst;
        in.target = op & 0x38;
    } else if (op == 0xC9) {
        in.flow = Flow::Ret;
    } else if ((op & 0xE7) == 0xC0) {
        in.flow = Flow::RetCond;
    } else if (op == 0xD9) {
        in.flow = Flow::Reti;
    } else if (op == 0xE9) {
        in.flow = Flow::JumpHl;
    } else if (op == 0x76) {
        in.flow = Flow::Halt;
    } else if (op == 0x10) {
        in.flow = Flow::Stop;
    }
    return in;
}

std::string disassemble(const Instr& in) {
    const uint8_t op = in.op;
    if (!in.legal) return "DB " + hex8(op);
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    if (op == 0xCB) {
        const int cx = in.cb >> 6, cy = (in.cb >> 3) & 7, cz = in.cb & 7;
        if (cx == 0) return std::string(kRot[cy]) + " " + kReg[cz];
        static const char* const kBitOps[4] = {"", "BIT", "RES", "SET"};
        return std::string(kBitOps[cx]) + " " + std::to_string(cy) + "," + kReg[cz];
    }
    if (x == 1) return op == 0x76 ? "HALT" : std::string("LD ") + kReg[y] + "," + kReg[z];
    if (x == 2) return std::string(kAlu[y]) + kReg[z];
    switch (op) {
    case 0x00: return "NOP";
    case 0x07: return "RLCA";
    case 0x0F: return "RRCA";
    case 0x17: return "RLA";
    case 0x1F: return "RRA";
    case 0x27: return "DAA";
    case 0x2F: return "CPL";
    case 0x37: return "SCF";
    case 0x3F: return "CCF";
    case 0x08: return "LD (" + hex16(in.imm16()) + "),SP";
    case 0x10: return "STOP";
    case 0x18: return "JR " + hex16(in.target);
    case 0x02: return "LD (BC),A";
    case 0x12: return "LD (DE),A";
    case 0x22: return "LD (HL+),A";
    case 0x32: return "LD (HL-),A";
    case 0x0A: return "LD A,(BC)";
    case 0x1A: return "LD A,(DE)";
    case 0x2A: return "LD A,(HL+)";
    case 0x3A: return "LD A,(HL-)";
    case 0xC3: return "JP " + hex16(in.target);
    case 0xCD: return "CALL " + hex16(in.target);
    case 0xC9: return "RET";
    case 0xD9: return "RETI";
    case 0xE9: return "JP (HL)";
    case 0xF9: return "LD SP,HL";
    case 0xF3: return "DI";
    case 0xFB: return "EI";
    case 0xE0: return "LDH (" + hex8(in.b1) + "),A";
    case 0xF0: return "LDH A,(" + hex8(in.b1) + ")";
    case 0xE2: return "LD (C),A";
    case 0xF2: return "LD A,(C)";
    case 0xEA: return "LD (" + hex16(in.imm16()) + "),A";
    case 0xFA: return "LD A,(" + hex16(in.imm16()) + ")";
    case 0xE8: return "ADD SP," + std::to_string((int8_t)in.b1);
    case 0xF8: return "LD HL,SP" + std::string((int8_t)in.b1 < 0 ? "" : "+") + std::to_string((int8_t)in.b1);
    default: break;
    }
    if (x == 0) {
        switch (z) {
        case 0: return std::string("JR ") + kCond[y - 4] + "," + hex16(in.target);
        case 1: return q == 0 ? std::string("LD ") + kPair[p] + "," + hex16(in.imm16()) : std::string("ADD HL,") + kPair[p];
        case 3: return std::string(q == 0 ? "INC " : "DEC ") + kPair[p];
        case 4: return std::string("INC ") + kReg[y];
        case 5: return std::string("DEC ") + kReg[y];
        case 6: return std::string("LD ") + kReg[y] + "," + hex8(in.b1);
        default: break;
        }
    } else {
        switch (z) {
        case 0: return std::string("RET ") + kCond[y];
        case 1: return std::string("POP ") + kPairStack[p];
        case 2: return std::string("JP ") + kCond[y] + "," + hex16(in.target);
        case 4: return std::string("CALL ") + kCond[y] + "," + hex16(in.target);
        case 5: return std::string("PUSH ") + kPairStack[p];
        case 6: return std::string(kAlu[y]) + hex8(in.b1);
        case 7: return "RST " + hex8(y * 8);
        default: break;
        }
    }
    return "DB " + hex8(op);
}

}  // namespace xlat
