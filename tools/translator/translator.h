// The ahead-of-time translator: turns the SM83 code of a cartridge image
// into C++ for the runtime (entry functions, region bodies, page
// dispatchers), with the image itself, a manifest and a coverage summary.
//
// The pieces, in the order a run uses them:
//   decoder    one instruction from bytes: length, legality, flow, text
//   inputs     the image, the hints file, entries/symbol files, entry traces
//   discovery  which instructions are code, in which bank, and how each
//              transfer leaves (in its region, directly, or to the dispatcher)
//   emitter    regions, units, dispatchers, header, image, manifest
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace xlat {

// ---- Errors ---------------------------------------------------------------------

// A bad input: the message names the file, the line (0 when the whole file is
// at fault) and the problem, as "file:line: problem".
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& file, int line, const std::string& problem);

// ---- Decoder ----------------------------------------------------------------------

// How an instruction leaves.
enum class Flow {
    Next,      // falls through to the next instruction
    Jump,      // JP nn, JR e
    JumpCond,  // JP cc,nn, JR cc,e
    Call,      // CALL nn
    CallCond,  // CALL cc,nn
    Rst,       // RST n
    Ret,       // RET
    RetCond,   // RET cc
    Reti,      // RETI
    JumpHl,    // JP (HL)
    Halt,      // HALT
    Stop,      // STOP (two bytes)
};

struct Instr {
    uint16_t addr = 0;
    uint8_t length = 1;
    uint8_t op = 0;
    uint8_t cb = 0;          // the second byte of a CB instruction
    uint8_t b1 = 0, b2 = 0;  // operand bytes
    bool legal = false;
    Flow flow = Flow::Next;
    uint16_t target = 0;  // Jump/JumpCond/Call/CallCond/Rst

    uint16_t next() const { return (uint16_t)(addr + length); }
    uint16_t imm16() const { return (uint16_t)(b1 | b2 << 8); }
    bool is_transfer() const { return flow != Flow::Next; }
    // Execution never continues at next() on this path.
    bool ends_flow() const {
        return flow == Flow::Jump || flow == Flow::Ret || flow == Flow::Reti || flow == Flow::JumpHl;
    }
};

// Length of the unprefixed opcode (CB counts 2, STOP 2); legality.
int opcode_length(uint8_t op);
bool opcode_legal(uint8_t op);
// Decodes the instruction at addr from `avail` bytes (the bytes left in its
// window). An instruction longer than `avail` comes back with legal = false.
Instr decode(const uint8_t* bytes, size_t avail, uint16_t addr);
// "LD A,(HL)", "JR NZ,$0150", "CALL $2000", "SET 3,(HL)".
std::string disassemble(const Instr& in);

// ---- Inputs -------------------------------------------------------------------------

// A code location: bank 0 is 0000-3FFF (and high RAM translated with no bank
// context); banks 1.. are 4000-7FFF; a high-RAM address with a non-zero bank
// is high RAM translated in the context of that bank.
struct Loc {
    uint16_t bank = 0;
    uint16_t addr = 0;
    auto operator<=>(const Loc&) const = default;
};
std::string loc_text(Loc loc);  // "00:0150"

// Cartridge controllers as far as bank switching goes.
enum class Controller { RomOnly, Mbc1, Mbc2, Mbc3, Mbc5, Generic };
Controller controller_of(uint8_t cartridge_type);

struct Image {
    std::string path;
    std::vector<uint8_t> bytes;
    uint8_t cartridge_type = 0;
    size_t banks() const { return bytes.size() / 0x4000; }
};
// Reads and checks an image: a regular file of a whole number of 16 KiB
// banks, at least two, and at most 32 MiB.
Image load_image(const std::string& path);

// One high-RAM translation: the bytes it is valid for, from `start`, the
// bank context, its entry, and whether its transfers inside the block return
// to the dispatcher.
struct HramHint {
    uint16_t start = 0;
    std::vector<uint8_t> bytes;
    uint16_t bank = 0;
    uint16_t entry = 0;
    bool indirect_branches = false;
    int line = 0;
};

struct Hints {
    std::string path;
    std::vector<std::pair<Loc, int>> entries;            // with their lines
    std::vector<std::pair<Loc, uint16_t>> data;          // [first, last] within one bank
    std::set<Loc> noreturn;
    std::map<Loc, int> inline_bytes;
    std::vector<std::pair<Loc, int>> jumptables;         // location, word count
    std::map<Loc, std::pair<uint16_t, int>> bank_at;     // site -> bank, line
    std::vector<HramHint> hram;
};
Hints parse_hints(const std::string& path, const std::string& text, const Image& image);

// An entries or symbol file: "BB:AAAA [name]" lines (see docs/translator.md).
struct Symbol {
    Loc loc;
    std::string name;
};
std::vector<Symbol> parse_entries(const std::string& path, const std::string& text, const Image& image);
// An entry-trace file: "%d:%04x" lines; only ROM locations are kept.
std::vector<Loc> parse_trace(const std::string& path, const std::string& text, const Image& image);

// The largest hints, entries or trace file the translator reads (an entry
// trace of the cartridge program grows by about 40 KB a second of play), and
// the largest cartridge image.
constexpr size_t kMaxTextFileBytes = size_t{256} << 20;
constexpr size_t kMaxImageBytes = size_t{32} << 20;

// Reads a whole input file of at most `max_bytes`, `kind` naming what it is
// ("hints file"). What cannot be opened or read, what is not a regular file
// (a folder, a device, a FIFO, a socket) and a larger file are refused as
// "path:0: problem"; nothing is read from what is refused.
std::string read_input_file(const std::string& path, size_t max_bytes, const std::string& kind);
// A hints, entries or trace file: read_input_file with kMaxTextFileBytes.
std::string read_text_file(const std::string& path, const std::string& kind);

// ---- Discovery ----------------------------------------------------------------------

struct Options {
    bool allow_bank_switch_in_banked_code = false;
    int region_size = 400;   // instructions per region before a cut is sought
    int units = 4;           // translation units written
    bool count_executed = false;
    // Also decode the targets in 4000-7FFF of bank-0 transfers whose bank is
    // not known, as code of bank 1 (mapped there from reset). The transfers
    // stay indirect; the dispatcher runs that code only while bank 1 is mapped.
    bool decode_reset_bank = false;
};

struct Decoded {
    Instr in;
    bool ends_region = false;  // a constant store that remaps ROM: return after it
    std::string why;           // for the manifest, when something was decided
};

struct Program {
    Image image;
    Options options;
    std::map<Loc, Decoded> code;                 // every translated instruction
    std::set<Loc> seeds_named;                   // locations that must get an entry function
    std::map<Loc, std::string> symbol_names;     // from the entries files
    std::map<Loc, Loc> direct_target;            // site -> target location (direct when in code)
    std::vector<HramHint> hram;
    std::map<Loc, std::string> refused;          // seed or successor left to the interpreter, and why
    std::vector<Loc> indirect_sites;             // transfers whose target the translation does not know
};

// Discovers the code from every input. Throws InputError.
Program discover(const Image& image, const Hints& hints, const std::vector<Symbol>& symbols,
                 const std::vector<Loc>& traces, const Options& options);

// ---- Regions and output ------------------------------------------------------------

struct Region {
    Loc first;                  // lowest instruction, names the body
    std::vector<Loc> members;   // in address order
    std::set<Loc> entries;      // locations with an entry function
    std::set<Loc> cases;
    bool indirect_branches = false;
};

struct Layout {
    std::vector<Region> regions;          // bank and address order
    std::map<Loc, size_t> region_of;      // instruction -> region index
    std::vector<std::vector<size_t>> units;
};
Layout form_regions(const Program& program);

std::string entry_name(Loc loc);
std::string body_name(Loc loc);
bool is_hram(Loc loc);

// The generated files, by name, in a fixed order.
using Files = std::vector<std::pair<std::string, std::string>>;
Files emit(const Program& program, const Layout& layout);

// The image as a source that defines rom_data and rom_size.
std::string image_source(const std::vector<uint8_t>& bytes, const std::string& origin);

// Writes a file only when its contents differ; true when written.
bool write_if_changed(const std::string& path, const std::string& text);

}  // namespace xlat
