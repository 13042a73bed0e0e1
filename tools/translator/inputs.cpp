// The translator's inputs: the cartridge image, the hints file, entries or
// symbol files and entry traces. Every problem is an InputError naming the
// file, the line and what is wrong.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tools/translator/translator.h"

namespace xlat {

// Reads the translator's input files into memory and turns their text into checked locations,
// hints, symbols and traced entries. read_input_file does the bounded read for both load_image and
// read_text_file. The caller then passes the text to parse_hints, parse_entries or parse_trace
// along with the loaded Image, which has to exist first because its bank count limits the banks a
// line may name. The hints and entries parsers share split_lines and rom_loc, while the trace
// parser checks its stricter lines itself. Problems go through fail, whose exception ends the
// parse at the first bad line, so a caller gets a complete result or none.
void fail(const std::string& file, int line, const std::string& problem) {
    throw InputError(file + ":" + std::to_string(line) + ": " + problem);
}

std::string loc_text(Loc loc) {
    char buf[16];
    // %02X is a minimum width, so bank 0x100 prints as "100:4000". The longest text, "FFFF:FFFF",
    // needs 10 bytes with its terminator and fits the buffer.
    std::snprintf(buf, sizeof buf, "%02X:%04X", (unsigned)loc.bank, (unsigned)loc.addr);
    return buf;
}

// Types that differ only in extras such as RAM or a battery share a controller, since only the
// bank switching matters here. An unlisted type is not an error: it becomes Generic.
Controller controller_of(uint8_t type) {
    switch (type) {
    case 0x00: case 0x08: case 0x09: return Controller::RomOnly;
    case 0x01: case 0x02: case 0x03: return Controller::Mbc1;
    case 0x05: case 0x06: return Controller::Mbc2;
    case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13: return Controller::Mbc3;
    case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: return Controller::Mbc5;
    default: return Controller::Generic;
    }
}

namespace {

// What a file that is not a regular file is, for the message (null when
// there is no plainer name).
const char* file_type_name(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISSOCK(mode)) return "a socket";
    return nullptr;
}

// "a hints file", "an entries file".
std::string with_article(const std::string& kind) {
    // Looks at the first letter only: find_first_of returns 0 just when the word starts with a
    // lower-case vowel.
    return (kind.find_first_of("aeiou") == 0 ? "an " : "a ") + kind;
}

std::string size_text(uint64_t bytes) {
    // Whole multiples of 1 MiB are shortened, so 33554432 becomes "32 MiB"; a limit of 1000 stays
    // "1000 bytes".
    if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Closes the descriptor on every way out of read_input_file, including the exceptions thrown by
// fail. It owns fd, so it must not be copied: each copy would close the same number again.
struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

}  // namespace

std::string read_input_file(const std::string& path, size_t max_bytes, const std::string& kind) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; the type
    // of what was opened is checked on the descriptor before anything is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) fail(path, 0, std::string("cannot open: ") + std::strerror(errno));
    // Created only after open has succeeded, so the destructor never sees a negative descriptor.
    const Descriptor file{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) fail(path, 0, std::string("cannot read: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) {
        const char* type = file_type_name(st.st_mode);
        fail(path, 0, type ? std::string("is ") + type + ", not " + with_article(kind) : "is not a regular file");
    }
    // Refuses an oversized file before memory is reserved for it. The size is only a snapshot,
    // which is why the read loop checks the bound again.
    if ((uint64_t)st.st_size > max_bytes)
        fail(path, 0, "has " + std::to_string(st.st_size) + " bytes, more than the " + size_text(max_bytes) + " " +
                          with_article(kind) + " may have");
    // O_NONBLOCK was needed only for the open. Now that the file is known to be regular, the flag
    // is cleared and the other status flags are kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        fail(path, 0, std::string("cannot read: ") + std::strerror(errno));

    std::string text;
    text.reserve((size_t)st.st_size);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read before any data arrives is no failure; the same read
        // is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(path, 0, std::string("cannot read: ") + std::strerror(errno));
        if (n == 0) break;
        // A file that grows while it is read is held to the same bound.
        if ((size_t)n > max_bytes - text.size())
            fail(path, 0, "grew while it was read, past the " + size_text(max_bytes) + " " + with_article(kind) +
                              " may have");
        text.append(buffer, (size_t)n);
    }
    return text;
}

std::string read_text_file(const std::string& path, const std::string& kind) {
    return read_input_file(path, kMaxTextFileBytes, kind);
}

Image load_image(const std::string& path) {
    Image image;
    image.path = path;
    const std::string text = read_input_file(path, kMaxImageBytes, "cartridge image");
    image.bytes.assign(text.begin(), text.end());
    // This check must come before the header byte at 0x147 is indexed below, since a short file
    // would not reach that far. Size 0x8000 is two banks, so banks() is at least 2 in every image
    // returned.
    if (image.bytes.size() < 0x8000)
        fail(path, 0, "a cartridge image has at least 32768 bytes (two 16 KiB banks); this one has " +
                          std::to_string(image.bytes.size()));
    if (image.bytes.size() % 0x4000 != 0)
        fail(path, 0, "the image is " + std::to_string(image.bytes.size()) +
                          " bytes, not a whole number of 16 KiB banks");
    image.cartridge_type = image.bytes[0x147];
    return image;
}

namespace {

// One line split into whitespace-separated words, comments removed.
struct Line {
    // Counted from 1 over all lines of the file, blank and comment lines included, so that
    // messages match what an editor shows.
    int number;
    std::vector<std::string> words;
};

// Lines left without words are dropped, so every Line returned has a words[0] that callers may use
// unchecked. A carriage return before the newline counts as whitespace and disappears in the word
// split.
std::vector<Line> split_lines(const std::string& path, const std::string& text, const char* comment_chars) {
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        // Runs before the comment is cut off, so a non-ASCII byte is refused even inside a
        // comment. The unsigned type makes the 0x80 comparison work where plain char is signed.
        for (unsigned char c : raw) {
            if (c == 0 || (c >= 0x80)) fail(path, number, "the line holds a byte that is not plain text");
        }
        const size_t cut = raw.find_first_of(comment_chars);
        if (cut != std::string::npos) raw.resize(cut);
        std::istringstream words(raw);
        Line line{number, {}};
        std::string word;
        while (words >> word) line.words.push_back(word);
        if (!line.words.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

// Accepts one to max_digits digits of either case, without a prefix or sign. Callers pass at most
// 4 digits, so the result stays below 0x10000. After a false return, out may hold a partial value
// and must not be used.
bool parse_hex(const std::string& s, unsigned max_digits, unsigned long& out) {
    if (s.empty() || s.size() > max_digits) return false;
    out = 0;
    for (char c : s) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return false;
        out = out * 16 + (unsigned long)v;
    }
    return true;
}

bool parse_dec(const std::string& s, unsigned long max, unsigned long& out) {
    // Nine digits reach at most 999999999, which fits even a 32-bit unsigned long, so the sum
    // below cannot wrap before it is compared with max.
    if (s.empty() || s.size() > 9) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (unsigned long)(c - '0');
    }
    return out <= max;
}

// "BB:AAAA", both hexadecimal.
bool split_loc(const std::string& word, unsigned long& bank, unsigned long& addr) {
    // Splits at the first colon; a second one lands in the address part and fails there as a
    // non-hexadecimal character. Leading zeros are optional: "1:4000" and "01:4000" give the same
    // location.
    const size_t colon = word.find(':');
    return colon != std::string::npos && parse_hex(word.substr(0, colon), 4, bank) &&
           parse_hex(word.substr(colon + 1), 4, addr);
}

// A ROM location of the image: bank 0 at 0000-3FFF, banks 1.. at 4000-7FFF.
Loc rom_loc(const std::string& path, int line, const std::string& word, const Image& image) {
    unsigned long bank, addr;
    if (!split_loc(word, bank, addr)) fail(path, line, "'" + word + "' is not a location BB:AAAA (hexadecimal)");
    // Banks count from 0, so a 4-bank image accepts 0 to 3. The image is at most 32 MiB, or 2048
    // banks, which also keeps the cast to uint16_t below lossless.
    if (bank >= image.banks())
        fail(path, line, "bank " + std::to_string(bank) + " of '" + word + "' is beyond the image's " +
                             std::to_string(image.banks()) + " banks");
    if (bank == 0 && addr >= 0x4000) fail(path, line, "'" + word + "': bank 0 lies at 0000-3FFF");
    if (bank != 0 && (addr < 0x4000 || addr >= 0x8000))
        fail(path, line, "'" + word + "': banks 1 and up lie at 4000-7FFF");
    return Loc{(uint16_t)bank, (uint16_t)addr};
}

unsigned long number(const std::string& path, int line, const std::string& word, unsigned long max,
                     const char* what) {
    unsigned long v;
    if (!parse_dec(word, max, v)) fail(path, line, std::string(what) + " '" + word + "' is not a number from 0 to " +
                                                       std::to_string(max));
    return v;
}

// Counts include the directive itself. Once this returns, the words up to min may be indexed
// without further checks.
void expect_words(const std::string& path, const Line& line, size_t min, size_t max, const char* usage) {
    if (line.words.size() < min || line.words.size() > max)
        fail(path, line.number, "'" + line.words[0] + "' takes the form: " + usage);
}

}  // namespace

Hints parse_hints(const std::string& path, const std::string& text, const Image& image) {
    Hints hints;
    hints.path = path;
    for (const Line& line : split_lines(path, text, "#")) {
        const std::string& directive = line.words[0];
        const int n = line.number;
        if (directive == "entry") {
            expect_words(path, line, 2, 2, "entry BB:AAAA");
            hints.entries.push_back({rom_loc(path, n, line.words[1], image), n});
        } else if (directive == "data") {
            expect_words(path, line, 2, 2, "data BB:AAAA-AAAA");
            const std::string& word = line.words[1];
            const size_t dash = word.find('-');
            // For "01:4000-40FF" the dash splits off last = 0x40FF, and "01:4000" goes through
            // rom_loc. The end is inclusive and takes its bank from the start.
            unsigned long last;
            if (dash == std::string::npos || !parse_hex(word.substr(dash + 1), 4, last))
                fail(path, n, "'" + word + "' is not a range BB:AAAA-AAAA");
            const Loc first = rom_loc(path, n, word.substr(0, dash), image);
            // The top two address bits select a 16 KiB window, so 4000-7FFF passes with 0x4000 on
            // both sides, while 4000-8000 fails because its end has 0x8000 there.
            if (last < first.addr || (last & 0xC000) != (first.addr & 0xC000) || (first.bank == 0) != (last < 0x4000))
                fail(path, n, "the range '" + word + "' is empty or leaves its bank");
            hints.data.push_back({first, (uint16_t)last});
        } else if (directive == "noreturn") {
            expect_words(path, line, 2, 2, "noreturn BB:AAAA");
            hints.noreturn.insert(rom_loc(path, n, line.words[1], image));
        } else if (directive == "inline") {
            expect_words(path, line, 3, 3, "inline BB:AAAA N");
            const Loc loc = rom_loc(path, n, line.words[1], image);
            const unsigned long count = number(path, n, line.words[2], 255, "the inline byte count");
            if (count == 0) fail(path, n, "an inline routine takes at least one byte");
            // A later line for the same location replaces the earlier count, unlike bank-at, where
            // a repeat is an error.
            hints.inline_bytes[loc] = (int)count;
        } else if (directive == "jumptable") {
            expect_words(path, line, 3, 3, "jumptable BB:AAAA COUNT");
            const Loc loc = rom_loc(path, n, line.words[1], image);
            // 8192 two-byte words fill exactly one 16 KiB bank, so no larger count could fit.
            const unsigned long count = number(path, n, line.words[2], 8192, "the jump table's word count");
            // One past the table's last byte, so it may equal the bank's limit: a table at 01:7FFE
            // with one word ends at 0x8000 and is accepted, with two words it ends at 0x8002 and
            // is refused.
            const unsigned long end = loc.addr + 2 * count;
            if (count == 0 || end > (loc.bank == 0 ? 0x4000ul : 0x8000ul))
                fail(path, n, "the jump table is empty or runs past the end of its bank");
            hints.jumptables.push_back({loc, (int)count});
        } else if (directive == "bank-at") {
            expect_words(path, line, 3, 3, "bank-at 00:AAAA BB");
            const Loc site = rom_loc(path, n, line.words[1], image);
            if (site.bank != 0) fail(path, n, "bank-at names a site in bank 0 (0000-3FFF)");
            unsigned long bank;
            if (!parse_hex(line.words[2], 4, bank) || bank == 0 || bank >= image.banks())
                fail(path, n, "the asserted bank '" + line.words[2] + "' is not a bank from 1 to " +
                                  std::to_string(image.banks() - 1) + " (hexadecimal)");
            // Two assertions for one site could contradict each other, so the repeat is refused
            // instead of letting the last one win.
            if (hints.bank_at.count(site)) fail(path, n, "a second bank-at for " + loc_text(site));
            hints.bank_at[site] = {(uint16_t)bank, n};
        } else if (directive == "hram") {
            // hram AAAA HEXBYTES bank BB entry AAAA [indirect-branches]
            expect_words(path, line, 7, 8, "hram AAAA HEXBYTES bank BB entry AAAA [indirect-branches]");
            HramHint h;
            h.line = n;
            unsigned long start, bank, entry;
            if (!parse_hex(line.words[1], 4, start) || start < 0xFF80 || start > 0xFFFE)
                fail(path, n, "the high-RAM start '" + line.words[1] + "' is not an address FF80-FFFE");
            const std::string& hex = line.words[2];
            // An even length is needed for the loop below to cut full pairs, because parse_hex
            // would also accept a single leftover digit.
            if (hex.size() % 2 != 0) fail(path, n, "the high-RAM bytes '" + hex + "' are not whole bytes");
            for (size_t i = 0; i < hex.size(); i += 2) {
                unsigned long byte;
                if (!parse_hex(hex.substr(i, 2), 2, byte)) fail(path, n, "'" + hex + "' is not hexadecimal bytes");
                h.bytes.push_back((uint8_t)byte);
            }
            // The sum is one past the last byte. From FF80, 127 bytes give 0xFFFF and end at FFFE,
            // which fits; 128 bytes would cover FFFF and are refused.
            if (h.bytes.empty() || start + h.bytes.size() > 0xFFFF)
                fail(path, n, "the high-RAM bytes must lie within FF80-FFFE");
            if (line.words[3] != "bank" || !parse_hex(line.words[4], 2, bank))
                fail(path, n, "expected 'bank BB' (two hexadecimal digits) after the bytes");
            if (line.words[5] != "entry") fail(path, n, "expected 'entry AAAA' after the bank");
            // The eighth word is optional, but when present it must be this one option; its mere
            // presence then sets the flag.
            if (line.words.size() == 8 && line.words[7] != "indirect-branches")
                fail(path, n, "unknown high-RAM option '" + line.words[7] + "' (known: indirect-branches)");
            h.indirect_branches = line.words.size() == 8;
            // The entry must hit one of the listed bytes: with start FF80 and 10 bytes, FF80 to
            // FF89 are accepted.
            if (!parse_hex(line.words[6], 4, entry) || entry < start || entry >= start + h.bytes.size())
                fail(path, n, "the entry '" + line.words[6] + "' does not lie within the high-RAM bytes");
            h.start = (uint16_t)start;
            h.bank = (uint16_t)bank;
            h.entry = (uint16_t)entry;
            hints.hram.push_back(h);
        } else {
            fail(path, n, "unknown directive '" + directive +
                              "' (known: entry, data, noreturn, inline, jumptable, bank-at, hram)");
        }
    }
    return hints;
}

// Symbols keep the order of the file, and repeated locations are kept too. Both ';' and '#' start
// a comment here, whereas hints files know only '#'.
std::vector<Symbol> parse_entries(const std::string& path, const std::string& text, const Image& image) {
    std::vector<Symbol> symbols;
    for (const Line& line : split_lines(path, text, ";#")) {
        if (line.words.size() > 2)
            fail(path, line.number, "expected 'BB:AAAA [name]', found " + std::to_string(line.words.size()) + " words");
        const std::string name = line.words.size() == 2 ? line.words[1] : "";
        unsigned long bank, addr;
        if (!split_loc(line.words[0], bank, addr))
            fail(path, line.number, "'" + line.words[0] + "' is not a location BB:AAAA (hexadecimal)");
        // Symbols of RAM, and the linker's section lengths, name no code.
        if (addr >= 0x8000 || name.rfind("l__", 0) == 0 || name.rfind(".", 0) == 0) continue;
        // The linker writes code outside any bank at 4000-7FFF as bank 0:
        // that is the bank mapped there from reset, bank 1.
        if (bank == 0 && addr >= 0x4000) bank = 1;
        // The location is written out again because bank may just have been changed: "00:4000"
        // reaches rom_loc as "1:4000". rom_loc then applies the same bank and window checks as for
        // hints, and its messages quote this rewritten text.
        char loc[16];
        std::snprintf(loc, sizeof loc, "%lX:%04lX", bank, addr);
        symbols.push_back({rom_loc(path, line.number, loc, image), name});
    }
    return symbols;
}

// Reads lines directly instead of through split_lines: the format has no comments, and spaces are
// tolerated only at the end of a line. Locations are returned in file order with repeats.
std::vector<Loc> parse_trace(const std::string& path, const std::string& text, const Image& image) {
    std::vector<Loc> locs;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\r' || raw.back() == '\t')) raw.pop_back();
        if (raw.empty()) continue;
        const size_t colon = raw.find(':');
        unsigned long bank, addr;
        // The size test demands exactly four characters after the colon. In "12:4a3f" the colon is
        // at 2 and the length is 7; the bank is decimal 12, not 0x12, and the address is 0x4a3f.
        const bool lower_hex = colon != std::string::npos && raw.size() == colon + 5 &&
                               raw.find_first_not_of("0123456789abcdef", colon + 1) == std::string::npos;
        if (!lower_hex || !parse_dec(raw.substr(0, colon), 0xFFFF, bank) ||
            !parse_hex(raw.substr(colon + 1), 4, addr))
        {
            std::string problem = "'";
            // Quotes at most the first 40 characters, so a very long bad line does not flood the
            // message.
            problem.append(raw, 0, 40);
            problem += "' is not an entry-trace line (bank in decimal, ':', four lower-case hex digits)";
            fail(path, number, problem);
        }
        // Tested before the window filter below, so even a RAM address with too high a bank
        // exposes a trace that does not belong to this image.
        if (bank >= image.banks())
            fail(path, number, "bank " + std::to_string(bank) + " is beyond the image's " +
                                   std::to_string(image.banks()) + " banks: the trace was made with another image");
        // Only ROM code in its usual window; RAM, and a bank mapped outside
        // its window, are the interpreter's.
        if (addr < 0x4000 && bank == 0) locs.push_back({0, (uint16_t)addr});
        else if (addr >= 0x4000 && addr < 0x8000 && bank != 0) locs.push_back({(uint16_t)bank, (uint16_t)addr});
    }
    return locs;
}

}  // namespace xlat
