// Build utility: turns the linker's output for the cartridge program into the
// cartridge image, and checks the link on the way.
//
//   cartridge_image --ihx FILE --map FILE --out IMAGE --title TEXT
//                   [--entries FILE [--functions FILE.asm]...] [--ram-end HEX]
//
// - The map file: every ROM bank must hold its areas. The linker places an
//   area that outgrows its bank over the start of the next one without a
//   word, so each bank's size is checked here and an overflow fails the
//   build, naming the bank and its size. Work-RAM areas must end below
//   --ram-end (the stack lives above it).
// - The Intel hex file: its addresses are image offsets (bank n of the
//   switchable window at n * 0x4000). Bytes outside the image or written
//   twice fail the build. Unused ROM reads 0xFF.
// - The header (0104-014F): title, MBC2 with battery, 256 KiB of ROM, no
//   RAM-size code (the MBC2 has its RAM inside), DMG only, and the header
//   and global checksums.
// - The entries file: one "BB:AAAA name" line (bank and address in
//   hexadecimal) for every function of the program, the routines named by
//   "; Function NAME" comments in the given assembly listings, for the
//   translator.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "persistence/staged_file.h"
#include "tools/sdcc_map.h"

namespace {

constexpr uint32_t kBankSize = 0x4000;
constexpr uint32_t kBankCount = 16;
constexpr uint32_t kImageSize = kBankSize * kBankCount;  // 262,144 bytes

using sdcc_map::Area;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "cartridge_image: %s\n", message.c_str());
    std::exit(1);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read '" + path + "'");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<Area> read_map_areas(const std::string& path) {
    std::string bad;
    std::vector<Area> areas = sdcc_map::areas(read_text(path), &bad);
    if (!bad.empty()) fail("unreadable area line in '" + path + "': " + bad);
    std::vector<Area> kept;
    for (const Area& a : areas)
        if (a.name.rfind("_HEADER", 0) != 0) kept.push_back(a);  // the vectors and header, at fixed addresses
    if (kept.empty()) fail("no areas in the map file '" + path + "'");
    return kept;
}

// Checks that each bank holds its areas and that the variables fit below
// ram_end. Prints a line per bank with its use.
void check_banks(const std::vector<Area>& areas, uint32_t ram_end) {
    uint32_t used[kBankCount] = {};
    bool ok = true;
    for (const Area& a : areas) {
        if (a.size == 0) continue;
        uint32_t bank = a.address >> 16;
        uint32_t low = a.address & 0xFFFF;
        if (low >= 0xC000 && low < 0xE000 && bank == 0) {
            if (a.address + a.size > ram_end) {
                std::fprintf(stderr, "cartridge_image: variables overflow: area %s ends at %04X, past %04X\n",
                             a.name.c_str(), a.address + a.size, ram_end);
                ok = false;
            }
            continue;
        }
        if (bank == 0 && low < kBankSize) {
            used[0] += a.size;
            if (a.address + a.size > kBankSize) {
                std::fprintf(stderr, "cartridge_image: bank 0 overflows: area %s ends at %04X, past 3FFF\n",
                             a.name.c_str(), a.address + a.size);
                ok = false;
            }
            continue;
        }
        if (low < kBankSize || low >= 2 * kBankSize || bank == 0 || bank >= kBankCount) {
            std::fprintf(stderr, "cartridge_image: area %s at %X lies in no ROM bank of the image\n", a.name.c_str(),
                         a.address);
            ok = false;
            continue;
        }
        used[bank] += a.size;
        if (low + a.size > 2 * kBankSize) {
            std::fprintf(stderr, "cartridge_image: bank %u overflows: area %s ends at %X, past %X\n", bank,
                         a.name.c_str(), a.address + a.size, (bank << 16) | 0x7FFF);
            ok = false;
        }
    }
    for (uint32_t bank = 0; bank < kBankCount; ++bank) {
        if (used[bank] > kBankSize) {
            std::fprintf(stderr, "cartridge_image: bank %u overflows: it holds %u bytes, a bank has %u\n", bank,
                         used[bank], kBankSize);
            ok = false;
        }
    }
    if (!ok) std::exit(1);
    for (uint32_t bank = 0; bank < kBankCount; ++bank)
        std::printf("cartridge_image: bank %2u: %5u of %u bytes\n", bank, used[bank], kBankSize);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads the Intel hex records into the image; bytes never written stay 0xFF.
std::vector<uint8_t> read_ihx(const std::string& path) {
    std::vector<uint8_t> image(kImageSize, 0xFF);
    std::vector<bool> written(kImageSize, false);
    std::istringstream in(read_text(path));
    std::string line;
    uint32_t upper = 0;
    int number = 0;
    bool ended = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (ended) fail(path + ":" + std::to_string(number) + ": record after the end record");
        if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2 != 0)
            fail(path + ":" + std::to_string(number) + ": not an Intel hex record");
        std::vector<uint8_t> bytes;
        for (size_t i = 1; i < line.size(); i += 2) {
            int hi = hex_value(line[i]), lo = hex_value(line[i + 1]);
            if (hi < 0 || lo < 0) fail(path + ":" + std::to_string(number) + ": bad hexadecimal digit");
            bytes.push_back((uint8_t)(hi << 4 | lo));
        }
        uint8_t sum = 0;
        for (uint8_t b : bytes) sum = (uint8_t)(sum + b);
        if (sum != 0) fail(path + ":" + std::to_string(number) + ": bad record checksum");
        uint32_t count = bytes[0];
        if (bytes.size() != count + 5) fail(path + ":" + std::to_string(number) + ": wrong record length");
        uint32_t address = (uint32_t)bytes[1] << 8 | bytes[2];
        uint8_t type = bytes[3];
        if (type == 0x00) {
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t at = upper + address + i;
                if (at >= kImageSize)
                    fail(path + ":" + std::to_string(number) + ": byte at image offset " + std::to_string(at) +
                         " lies beyond the 262,144-byte image");
                if (written[at] && image[at] != bytes[4 + i])
                    fail(path + ":" + std::to_string(number) + ": two areas overlap at image offset " +
                         std::to_string(at));
                image[at] = bytes[4 + i];
                written[at] = true;
            }
        } else if (type == 0x01) {
            ended = true;
        } else if (type == 0x04 && count == 2) {
            upper = ((uint32_t)bytes[4] << 8 | bytes[5]) << 16;
        } else {
            fail(path + ":" + std::to_string(number) + ": unsupported record type " + std::to_string(type));
        }
    }
    if (!ended) fail(path + ": no end record");
    return image;
}

void write_header(std::vector<uint8_t>& image, const std::string& title) {
    if (title.empty() || title.size() > 11) fail("the title must have 1 to 11 characters");
    // 0104-0133 (the boot logo) stays empty: nothing of another program's is
    // copied into the image.
    std::fill(image.begin() + 0x104, image.begin() + 0x150, 0x00);
    for (size_t i = 0; i < title.size(); ++i) {
        char c = title[i];
        if (c < 0x20 || c > 0x5F) fail("the title must be upper-case printable ASCII");
        image[0x134 + i] = (uint8_t)c;
    }
    image[0x143] = 0x00;  // DMG only
    image[0x146] = 0x00;  // no SGB functions
    image[0x147] = 0x06;  // MBC2 with battery
    image[0x148] = 0x03;  // 256 KiB: 16 banks
    image[0x149] = 0x00;  // the MBC2 RAM is built in: no RAM-size code
    image[0x14A] = 0x01;  // destination: outside Japan
    image[0x14B] = 0x00;
    image[0x14C] = 0x00;  // version
    uint8_t header_sum = 0;
    for (int i = 0x134; i <= 0x14C; ++i) header_sum = (uint8_t)(header_sum - image[i] - 1);
    image[0x14D] = header_sum;
    uint16_t global = 0;
    for (uint32_t i = 0; i < kImageSize; ++i)
        if (i != 0x14E && i != 0x14F) global = (uint16_t)(global + image[i]);
    image[0x14E] = (uint8_t)(global >> 8);
    image[0x14F] = (uint8_t)global;
}

// The function names of an assembly listing: "; Function NAME" comments, the
// compiler's mark above each routine (hand-written sources use the same
// mark). The routine's label is NAME with a leading underscore, or NAME
// itself for local labels of hand-written code.
void read_function_names(const std::string& path, std::set<std::string>& names) {
    std::istringstream in(read_text(path));
    std::string line;
    const std::string mark = "; Function ";
    while (std::getline(in, line)) {
        if (line.rfind(mark, 0) != 0) continue;
        std::string name = line.substr(mark.size());
        while (!name.empty() && (name.back() == ' ' || name.back() == '\r' || name.back() == '\t')) name.pop_back();
        if (!name.empty()) names.insert(name);
    }
}

// Local labels of hand-written code do not reach the map file; their
// addresses come from the listing's own symbol table ("name  ADDR" under
// "Symbol Table") only when global. So hand-written routines are global or
// reached from a global one.
void write_entries(const std::string& path, const std::map<std::string, uint32_t>& symbols,
                   const std::set<std::string>& functions) {
    std::vector<std::pair<uint32_t, std::string>> entries;
    for (const std::string& f : functions) {
        auto it = symbols.find("_" + f);
        if (it == symbols.end()) continue;  // a local routine of hand-written code
        entries.emplace_back(it->second, it->first);
    }
    std::sort(entries.begin(), entries.end());
    std::ofstream out(path, std::ios::binary);
    if (!out) fail("cannot write '" + path + "'");
    for (const auto& [address, name] : entries) {
        char line[96];
        std::snprintf(line, sizeof line, "%02X:%04X %s\n", address >> 16, address & 0xFFFF, name.c_str());
        out << line;
    }
    if (!out) fail("cannot write '" + path + "'");
}

}  // namespace

int main(int argc, char** argv) {
    std::string ihx, map, out, title, entries;
    std::vector<std::string> listings;
    uint32_t ram_end = 0xE000;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("option " + arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--ihx") ihx = value();
        else if (arg == "--map") map = value();
        else if (arg == "--out") out = value();
        else if (arg == "--title") title = value();
        else if (arg == "--entries") entries = value();
        else if (arg == "--functions") listings.push_back(value());
        else if (arg == "--ram-end") ram_end = (uint32_t)std::stoul(value(), nullptr, 16);
        else fail("unknown option " + arg);
    }
    if (ihx.empty() || map.empty() || out.empty() || title.empty())
        fail("usage: cartridge_image --ihx FILE --map FILE --out IMAGE --title TEXT [--entries FILE "
             "[--functions FILE.asm]...] [--ram-end HEX]");

    check_banks(read_map_areas(map), ram_end);
    std::vector<uint8_t> image = read_ihx(ihx);
    write_header(image, title);

    // Through a stage beside the image that never writes through what is
    // planted at its name.
    const GBByteSpan part = {image.data(), image.size()};
    const GBStagedResult staged = gb_staged_replace(out.c_str(), &part, 1, ".tmp");
    if (staged.outcome == GB_STAGED_OPEN_FAILED || staged.outcome == GB_STAGED_WRITE_FAILED)
        fail("cannot write '" + out + ".tmp'");
    if (staged.outcome != GB_STAGED_OK) fail("cannot write '" + out + "'");

    if (!entries.empty()) {
        std::set<std::string> functions;
        for (const std::string& l : listings) read_function_names(l, functions);
        write_entries(entries, sdcc_map::symbols(read_text(map)), functions);
    }
    return 0;
}
