// Build utility: turns the compatibility-palette data (ppu/compat_palettes.txt)
// into the five tables the picture unit looks a DMG cartridge's colours up in
// on a CGB.
//
//   compat_palette_tables DATA.txt OUTPUT.cpp
//
// The data holds one line per title-checksum entry, in search order:
//   ENTRY CHECKSUM LETTER OBJ0 OBJ1 BG
// (CHECKSUM in hexadecimal with 0x; LETTER '*' where no fourth title letter is
// required, '_' for a space; OBJ0, OBJ1 and BG the first-colour indexes of the
// three palettes), then one line per colour:
//   INDEX 0xRGB555
// '#' starts a comment. The distinct (OBJ 0, OBJ 1, BG) triples become the
// combinations, numbered in the order they first occur.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The shapes of the tables (ppu/ppu_internal.h).
constexpr int kEntries = 94;
constexpr int kFirstLetterEntry = 65;  // entries 65-93 also need the fourth title letter
constexpr int kOffsetBytes = 176;
constexpr int kCombinations = kOffsetBytes / 3;
constexpr int kWords = 128;

std::string g_path;

[[noreturn]] void fail(int line, const std::string& problem) {
    std::fprintf(stderr, "compat_palette_tables: %s:%d: %s\n", g_path.c_str(), line, problem.c_str());
    std::exit(1);
}

// A whole word as a number: decimal, or hexadecimal with 0x.
long number(int line, const std::string& word, long max, const char* what) {
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    char* end = nullptr;
    const long v = std::strtol(word.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    if (word.empty() || *end || word[hex ? 2 : 0] == '-' || word[hex ? 2 : 0] == '+' || v < 0 || v > max)
        fail(line, std::string(what) + " '" + word + "' is not a number from 0 to " + std::to_string(max));
    return v;
}

struct Entry {
    uint8_t checksum;
    char letter;  // 0 where none is required
    uint8_t first[3];
};

std::string hex_list(const std::vector<unsigned>& values, int digits, int per_line) {
    std::string out;
    char buf[16];
    for (size_t i = 0; i < values.size(); ++i) {
        if (i % per_line == 0) out += "\n   ";
        std::snprintf(buf, sizeof buf, " 0x%0*X,", digits, values[i]);
        out += buf;
    }
    return out + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: compat_palette_tables DATA.txt OUTPUT.cpp\n");
        return 2;
    }
    g_path = argv[1];
    std::ifstream in(g_path);
    if (!in) fail(0, "cannot open");

    std::vector<Entry> entries;
    std::vector<unsigned> words;
    std::string raw;
    for (int n = 1; std::getline(in, raw); ++n) {
        const size_t hash = raw.find('#');
        if (hash != std::string::npos) raw.resize(hash);
        std::istringstream split(raw);
        std::vector<std::string> w;
        for (std::string word; split >> word;) w.push_back(word);
        if (w.empty()) continue;
        if (w.size() == 6) {
            if (!words.empty()) fail(n, "a title-checksum entry after the colours");
            if (number(n, w[0], kEntries - 1, "the entry number") != (long)entries.size())
                fail(n, "entry " + w[0] + " out of order: expected " + std::to_string(entries.size()));
            Entry e{};
            e.checksum = (uint8_t)number(n, w[1], 255, "the checksum");
            const bool lettered = (int)entries.size() >= kFirstLetterEntry;
            if (w[2].size() != 1 || (w[2] == "*") == lettered)
                fail(n, lettered ? "entries 65-93 need a fourth title letter" : "only entries 65-93 take a letter: '*'");
            e.letter = lettered ? (w[2][0] == '_' ? ' ' : w[2][0]) : 0;
            if (lettered && (e.letter < 0x20 || e.letter > 0x7E)) fail(n, "the fourth title letter is not plain text");
            for (int p = 0; p < 3; ++p) e.first[p] = (uint8_t)number(n, w[3 + p], kWords - 4, "the first-colour index");
            entries.push_back(e);
        } else if (w.size() == 2) {
            if (number(n, w[0], kWords - 1, "the colour index") != (long)words.size())
                fail(n, "colour " + w[0] + " out of order: expected " + std::to_string(words.size()));
            words.push_back((unsigned)number(n, w[1], 0x7FFF, "the RGB555 colour"));
        } else {
            fail(n, "expected 'ENTRY CHECKSUM LETTER OBJ0 OBJ1 BG' or 'INDEX COLOUR'");
        }
    }
    if ((int)entries.size() != kEntries) fail(0, "the data has " + std::to_string(entries.size()) + " entries, not 94");
    for (const Entry& e : entries) {
        for (uint8_t first : e.first) {
            if (first + 4u > words.size())
                fail(0, "a palette starts at colour " + std::to_string(first) + ", beyond the " +
                            std::to_string(words.size()) + " colours");
        }
    }

    // Combinations in the order they first occur.
    std::vector<unsigned> offsets, per_checksum, checksums, letters;
    for (const Entry& e : entries) {
        size_t combination = 0;
        while (combination < offsets.size() / 3 &&
               !(offsets[3 * combination] == e.first[0] && offsets[3 * combination + 1] == e.first[1] &&
                 offsets[3 * combination + 2] == e.first[2]))
            ++combination;
        if (combination == offsets.size() / 3) {
            if ((int)combination == kCombinations) fail(0, "more than 58 distinct combinations");
            offsets.insert(offsets.end(), {e.first[0], e.first[1], e.first[2]});
        }
        per_checksum.push_back((unsigned)combination);
        checksums.push_back(e.checksum);
        if (e.letter) letters.push_back((unsigned char)e.letter);
    }
    const size_t combinations = offsets.size() / 3;
    offsets.resize(kOffsetBytes, 0);
    words.resize(kWords, 0);

    std::string letter_text;
    for (unsigned c : letters) letter_text += (char)c;
    std::string out =
        "// Made at build time by compat_palette_tables from compat_palettes.txt.\n"
        "#include \"ppu/ppu_internal.h\"\n\n"
        "// Title checksums, in search order.\n"
        "const uint8_t compat_title_checksums[94] = {" +
        hex_list(checksums, 2, 16) +
        "};\n\n"
        "// The fourth title letter entries 65-93 also need: \"" + letter_text + "\".\n"
        "const char compat_dup_fourth_letters[29] = {" +
        hex_list(letters, 2, 16) +
        "};\n\n"
        "// The combination of each entry (" + std::to_string(combinations) +
        " combinations, numbered as they first occur).\n"
        "const uint8_t compat_palette_per_checksum[94] = {" +
        hex_list(per_checksum, 2, 16) +
        "};\n\n"
        "// First-colour indexes of OBJ 0, OBJ 1 and BG of combination n at 3n.\n"
        "const uint8_t compat_palette_combo_offsets[176] = {" +
        hex_list(offsets, 2, 12) +
        "};\n\n"
        "// Colours, RGB555; a palette is four consecutive colours.\n"
        "const uint16_t compat_palette_words[128] = {" +
        hex_list(words, 4, 8) + "};\n";
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out;
    file.close();
    if (!file) {
        std::fprintf(stderr, "compat_palette_tables: %s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
