// Build utility: writes the project's own small test cartridge, a 32 KiB
// ROM-only DMG image, assembled here instruction by instruction.
//
//   make_test_cartridge OUTPUT.gb
//
// What the cartridge does, so that tests can watch it from outside:
// - At start it waits for VBlank, switches the LCD off, clears video RAM,
//   makes tile 1 solid black, switches the LCD on again (BG on, tiles at
//   8000, map at 9800, BGP E4) and enables the VBlank and joypad interrupts.
// - Every VBlank it reads the joypad and draws the eight buttons as tiles in
//   map row 0, columns 0-7 (right, left, up, down, A, B, Select, Start): black
//   while pressed, white otherwise. Between reads P1 selects the d-pad only.
// - The joypad interrupt handler counts its calls; map row 2 shows the count
//   in binary, bit 0 in column 0.
// - A fresh press of Start sends "Passed\n" over the serial port.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class Assembler {
public:
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0x00);

    void org(uint16_t address) { pc_ = address; }
    void label(const std::string& name) { labels_[name] = pc_; }
    void db(std::initializer_list<int> bytes) {
        for (int b : bytes) rom[pc_++] = (uint8_t)b;
    }
    void text(const char* s) {
        while (*s) rom[pc_++] = (uint8_t)*s++;
    }
    // Instructions with a label operand: a relative jump (JR and JR cc) or an
    // absolute 16-bit operand (JP, CALL, LD rr,nn).
    void rel(int opcode, const std::string& target) {
        db({opcode});
        fixups_.push_back({pc_, target, true});
        db({0});
    }
    void abs(int opcode, const std::string& target) {
        db({opcode});
        fixups_.push_back({pc_, target, false});
        db({0, 0});
    }
    bool resolve() {
        for (const Fixup& f : fixups_) {
            auto it = labels_.find(f.label);
            if (it == labels_.end()) {
                std::fprintf(stderr, "make_test_cartridge: unknown label %s\n", f.label.c_str());
                return false;
            }
            if (f.relative) {
                int offset = (int)it->second - (int)(f.at + 1);
                if (offset < -128 || offset > 127) {
                    std::fprintf(stderr, "make_test_cartridge: jump to %s out of range\n", f.label.c_str());
                    return false;
                }
                rom[f.at] = (uint8_t)(int8_t)offset;
            } else {
                rom[f.at] = (uint8_t)(it->second & 0xFF);
                rom[f.at + 1] = (uint8_t)(it->second >> 8);
            }
        }
        return true;
    }

private:
    struct Fixup {
        uint16_t at;
        std::string label;
        bool relative;
    };
    uint16_t pc_ = 0;
    std::map<std::string, uint16_t> labels_;
    std::vector<Fixup> fixups_;
};

// Opcodes used below.
enum : int {
    NOP = 0x00, LD_BC_NN = 0x01, DEC_B = 0x05, LD_B_N = 0x06, DEC_BC = 0x0B, DEC_C = 0x0D, LD_C_N = 0x0E,
    RRCA = 0x0F, JR = 0x18, JR_NZ = 0x20, LD_HL_NN = 0x21, LD_HLI_A = 0x22, JR_Z = 0x28, LD_A_HLI = 0x2A,
    CPL = 0x2F, LD_SP_NN = 0x31, JR_C = 0x38, INC_A = 0x3C, LD_A_N = 0x3E, LD_B_A = 0x47, LD_D_A = 0x57,
    LD_E_A = 0x5F, HALT = 0x76, LD_A_B = 0x78, LD_A_D = 0x7A, AND_B = 0xA0, XOR_A = 0xAF, OR_B = 0xB0, OR_C = 0xB1,
    OR_A = 0xB7, JP_NN = 0xC3, RET = 0xC9, CB = 0xCB, CALL_NN = 0xCD, RETI = 0xD9, LDH_N_A = 0xE0,
    AND_N = 0xE6, LDH_A_N = 0xF0, POP_AF = 0xF1, DI = 0xF3, PUSH_AF = 0xF5, EI = 0xFB, CP_N = 0xFE,
};
// CB-prefixed second bytes.
enum : int { SWAP_A = 0x37, BIT7_E = 0x7B, BIT7_A = 0x7F };

// High-RAM variables.
enum : int { VBLANK_FLAG = 0x90, JOYPAD_COUNT = 0x91, PREVIOUS_BUTTONS = 0x92 };
// I/O registers (low byte of FFxx).
enum : int { P1 = 0x00, SB = 0x01, SC = 0x02, IF = 0x0F, LCDC = 0x40, SCY = 0x42, SCX = 0x43, LY = 0x44, BGP = 0x47,
             IE = 0xFF };

const uint8_t kLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

void assemble(Assembler& a) {
    // VBlank interrupt: note that a VBlank happened.
    a.org(0x0040);
    a.db({PUSH_AF, LD_A_N, 1, LDH_N_A, VBLANK_FLAG, POP_AF, RETI});
    // Joypad interrupt: count it.
    a.org(0x0060);
    a.db({PUSH_AF, LDH_A_N, JOYPAD_COUNT, INC_A, LDH_N_A, JOYPAD_COUNT, POP_AF, RETI});

    a.org(0x0100);
    a.db({NOP});
    a.abs(JP_NN, "start");

    a.org(0x0150);
    a.label("start");
    a.db({DI});
    a.db({LD_SP_NN, 0xFE, 0xFF});
    a.label("wait_vblank");  // the LCD may only be switched off in VBlank
    a.db({LDH_A_N, LY, CP_N, 144});
    a.rel(JR_C, "wait_vblank");
    a.db({XOR_A, LDH_N_A, LCDC});

    a.db({LD_HL_NN, 0x00, 0x80, LD_BC_NN, 0x00, 0x20});  // clear 8000-9FFF
    a.label("clear");
    a.db({XOR_A, LD_HLI_A, DEC_BC, LD_A_B, OR_C});
    a.rel(JR_NZ, "clear");

    a.db({LD_HL_NN, 0x10, 0x80, LD_A_N, 0xFF, LD_B_N, 16});  // tile 1: solid colour 3
    a.label("tile");
    a.db({LD_HLI_A, DEC_B});
    a.rel(JR_NZ, "tile");

    a.db({LD_A_N, 0xE4, LDH_N_A, BGP});
    a.db({XOR_A, LDH_N_A, VBLANK_FLAG, LDH_N_A, JOYPAD_COUNT, LDH_N_A, PREVIOUS_BUTTONS, LDH_N_A, SCY, LDH_N_A, SCX});
    a.db({LD_A_N, 0x20, LDH_N_A, P1});           // select the d-pad only
    a.db({LD_A_N, 0x91, LDH_N_A, LCDC});         // LCD on, BG on, tiles 8000, map 9800
    a.db({LD_A_N, 0x11, LDH_N_A, IE});           // VBlank and joypad interrupts
    a.db({XOR_A, LDH_N_A, IF, EI});

    a.label("loop");
    a.db({HALT, NOP, LDH_A_N, VBLANK_FLAG, OR_A});
    a.rel(JR_Z, "loop");
    a.db({XOR_A, LDH_N_A, VBLANK_FLAG});

    // B = pressed buttons, bit 0-3 right, left, up, down, bit 4-7 A, B, Select, Start.
    a.db({LD_A_N, 0x20, LDH_N_A, P1, LDH_A_N, P1, LDH_A_N, P1, CPL, AND_N, 0x0F, LD_B_A});
    a.db({LD_A_N, 0x10, LDH_N_A, P1, LDH_A_N, P1, LDH_A_N, P1, CPL, AND_N, 0x0F, CB, SWAP_A, OR_B, LD_B_A});
    a.db({LD_A_N, 0x20, LDH_N_A, P1});

    a.db({LD_HL_NN, 0x00, 0x98, LD_A_B});
    a.abs(CALL_NN, "draw_bits");
    a.db({LD_HL_NN, 0x40, 0x98, LDH_A_N, JOYPAD_COUNT});
    a.abs(CALL_NN, "draw_bits");

    // A fresh press of Start sends the message.
    a.db({LDH_A_N, PREVIOUS_BUTTONS, CPL, AND_B});  // newly pressed buttons
    a.db({LD_E_A, LD_A_B, LDH_N_A, PREVIOUS_BUTTONS, CB, BIT7_E});
    a.rel(JR_Z, "loop");
    a.abs(LD_HL_NN, "message");
    a.label("send");
    a.db({LD_A_HLI, OR_A});
    a.rel(JR_Z, "loop");
    a.db({LDH_N_A, SB, LD_A_N, 0x81, LDH_N_A, SC});
    a.label("wait_serial");
    a.db({LDH_A_N, SC, CB, BIT7_A});
    a.rel(JR_NZ, "wait_serial");
    a.rel(JR, "send");

    // draw_bits: A = 8 bits, HL = map address; bit 0 first, tile 1 for a set bit.
    a.label("draw_bits");
    a.db({LD_C_N, 8});
    a.label("draw_loop");
    a.db({LD_D_A, AND_N, 1, LD_HLI_A, LD_A_D, RRCA, DEC_C});
    a.rel(JR_NZ, "draw_loop");
    a.db({RET});

    a.label("message");
    a.text("Passed\n");
    a.db({0});
}

void write_header(std::vector<uint8_t>& rom) {
    for (int i = 0; i < 48; ++i) rom[0x104 + i] = kLogo[i];
    const char title[] = "MOSSVALE TEST";
    for (int i = 0; title[i]; ++i) rom[0x134 + i] = (uint8_t)title[i];
    rom[0x143] = 0x00;  // DMG
    rom[0x147] = 0x00;  // ROM only
    rom[0x148] = 0x00;  // 32 KiB
    rom[0x149] = 0x00;  // no RAM
    rom[0x14A] = 0x01;
    uint8_t check = 0;
    for (int i = 0x134; i <= 0x14C; ++i) check = (uint8_t)(check - rom[i] - 1);
    rom[0x14D] = check;
    uint16_t sum = 0;
    for (size_t i = 0; i < rom.size(); ++i)
        if (i != 0x14E && i != 0x14F) sum = (uint16_t)(sum + rom[i]);
    rom[0x14E] = (uint8_t)(sum >> 8);
    rom[0x14F] = (uint8_t)sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_cartridge OUTPUT.gb\n");
        return 2;
    }
    Assembler a;
    assemble(a);
    if (!a.resolve()) return 1;
    write_header(a.rom);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::fprintf(stderr, "make_test_cartridge: cannot write '%s'\n", argv[1]);
        return 1;
    }
    bool ok = std::fwrite(a.rom.data(), 1, a.rom.size(), f) == a.rom.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "make_test_cartridge: cannot write '%s'\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
