// Code discovery: from the vectors, the cartridge entry point, hinted and
// listed entries and traced addresses, follow every fall-through and every
// transfer whose target bank is known at translation time. Decoding is a
// pure function of the bank's bytes, so translating bytes that are really
// data only wastes space; what must never happen is code running under a
// bank the translation did not assume. Hence the bank rules here.
#include <algorithm>
#include <deque>

#include "tools/translator/translator.h"

namespace xlat {

namespace {

struct Window {
    const uint8_t* bytes = nullptr;
    size_t avail = 0;
};

class Discoverer {
public:
    Discoverer(const Image& image, const Hints& hints, const Options& options) : hints_(hints) {
        p_.image = image;
        p_.options = options;
        p_.hram = hints.hram;
        controller_ = controller_of(image.cartridge_type);
    }

    Program run(const std::vector<Symbol>& symbols, const std::vector<Loc>& traces) {
        check_hram_hints();
        for (uint16_t v = 0; v <= 0x60; v += 8) seed({0, v}, true);
        seed({0, 0x0100}, true);
        for (const auto& [loc, line] : hints_.entries) {
            const Instr in = decode_at(loc);
            if (!in.legal) fail(hints_.path, line, "the entry " + loc_text(loc) + " is not a legal instruction (" +
                                                       disassemble(in) + ") or crosses the end of its bank");
            seed(loc, true);
        }
        for (const Symbol& s : symbols) {
            if (!s.name.empty()) p_.symbol_names[s.loc] = s.name;
            seed(s.loc, true);
        }
        for (const Loc& loc : traces) seed(loc, false);
        for (const auto& [loc, count] : hints_.jumptables) jumptable(loc, count);
        for (const HramHint& h : p_.hram) seed({h.bank, h.entry}, true);
        while (!work_.empty()) {
            const Loc loc = work_.front();
            work_.pop_front();
            visit(loc);
        }
        check_remapping_stores();
        check_bank_at_hints();
        return std::move(p_);
    }

private:
    const Hints& hints_;
    Program p_;
    Controller controller_;
    std::deque<Loc> work_;
    std::set<Loc> queued_;

    static bool hram_addr(uint16_t addr) { return addr >= 0xFF80 && addr <= 0xFFFE; }

    const HramHint* hram_block(Loc loc) const {
        for (const HramHint& h : p_.hram)
            if (h.bank == loc.bank && loc.addr >= h.start && loc.addr < h.start + h.bytes.size()) return &h;
        return nullptr;
    }

    Window window(Loc loc) const {
        if (hram_addr(loc.addr)) {
            const HramHint* h = hram_block(loc);
            if (!h) return {};
            return {h->bytes.data() + (loc.addr - h->start), (size_t)(h->start + h->bytes.size() - loc.addr)};
        }
        if (loc.bank == 0 && loc.addr < 0x4000) return {p_.image.bytes.data() + loc.addr, (size_t)(0x4000 - loc.addr)};
        if (loc.bank != 0 && loc.bank < p_.image.banks() && loc.addr >= 0x4000 && loc.addr < 0x8000)
            return {p_.image.bytes.data() + loc.bank * 0x4000 + (loc.addr - 0x4000), (size_t)(0x8000 - loc.addr)};
        return {};
    }

    Instr decode_at(Loc loc) const {
        const Window w = window(loc);
        return decode(w.bytes, w.avail, loc.addr);
    }

    bool in_data(Loc loc, int length) const {
        for (const auto& [first, last] : hints_.data) {
            if (first.bank != loc.bank) continue;
            const int start = loc.addr, end = loc.addr + length - 1;
            if (start <= last && end >= first.addr) return true;
        }
        return false;
    }

    void seed(Loc loc, bool named) {
        if (named) p_.seeds_named.insert(loc);
        push(loc);
    }

    void push(Loc loc) {
        if (queued_.insert(loc).second) work_.push_back(loc);
    }

    void check_hram_hints() {
        for (size_t i = 0; i < p_.hram.size(); ++i) {
            for (size_t j = 0; j < i; ++j) {
                const HramHint& a = p_.hram[i];
                const HramHint& b = p_.hram[j];
                const int lo = std::max(a.start, b.start);
                const int hi = std::min(a.start + a.bytes.size(), b.start + b.bytes.size());
                if (lo >= hi) continue;
                if (a.bank == b.bank)
                    fail(hints_.path, a.line, "this high-RAM block overlaps the one of line " + std::to_string(b.line) +
                                                  " in the same bank context");
                if (a.start != b.start || a.bytes != b.bytes)
                    fail(hints_.path, a.line, "this high-RAM block overlaps the one of line " + std::to_string(b.line) +
                                                  " with other bytes; overlapping blocks must hold the same bytes");
            }
        }
    }

    // The bank in which a transfer from `from` to `target` lands, when the
    // translation knows it.
    std::optional<Loc> target_loc(Loc from, uint16_t target) const {
        if (hram_addr(from.addr)) {
            const HramHint* h = hram_block(from);
            if (h && target >= h->start && target < h->start + h->bytes.size()) return Loc{from.bank, target};
            if (target < 0x4000) return Loc{0, target};
            return std::nullopt;
        }
        if (target < 0x4000) return Loc{0, target};
        if (target >= 0x8000) return std::nullopt;
        if (from.bank != 0) return Loc{from.bank, target};
        const auto hinted = hints_.bank_at.find(from);
        if (hinted != hints_.bank_at.end()) return Loc{hinted->second.first, target};
        // A cartridge without a controller maps bank 1 at 4000-7FFF for good.
        if (controller_ == Controller::RomOnly) return Loc{1, target};
        return std::nullopt;
    }

    // The address after `loc` in the same window, if any.
    std::optional<Loc> following(Loc loc, int offset) const {
        const Loc next{loc.bank, (uint16_t)(loc.addr + offset)};
        if (next.addr <= loc.addr) return std::nullopt;
        const Window w = window(loc);
        if ((size_t)offset >= w.avail) return std::nullopt;
        return next;
    }

    void visit(Loc loc) {
        if (p_.code.count(loc)) return;
        const Window w = window(loc);
        if (!w.bytes) {
            p_.refused[loc] = "outside the image or the translated high RAM";
            return;
        }
        const Instr in = decode(w.bytes, w.avail, loc.addr);
        if (!opcode_legal(in.op)) {
            p_.refused[loc] = "illegal opcode " + disassemble(in).substr(3);
            return;
        }
        if (!in.legal) {
            p_.refused[loc] = "the instruction crosses the end of its window";
            return;
        }
        if (in_data(loc, in.length)) {
            p_.refused[loc] = "lies in a data range of the hints";
            return;
        }
        p_.code[loc] = Decoded{in, false, ""};

        bool falls = !in.ends_flow();
        int resume = in.length;
        if (in.flow == Flow::Jump || in.flow == Flow::JumpCond || in.flow == Flow::Call ||
            in.flow == Flow::CallCond || in.flow == Flow::Rst) {
            const std::optional<Loc> target = target_loc(loc, in.target);
            if (target) {
                p_.direct_target[loc] = *target;
                push(*target);
                if (in.flow == Flow::Call || in.flow == Flow::CallCond || in.flow == Flow::Rst) {
                    if (hints_.noreturn.count(*target) && in.flow != Flow::CallCond) falls = false;
                    const auto inl = hints_.inline_bytes.find(*target);
                    if (inl != hints_.inline_bytes.end()) {
                        if (in.flow == Flow::CallCond) {
                            if (auto after = following(loc, in.length + inl->second)) push(*after);
                        } else {
                            resume = in.length + inl->second;
                        }
                    }
                }
            } else {
                p_.indirect_sites.push_back(loc);
                reset_bank_guess(loc, in.target);
            }
        } else if (in.flow == Flow::JumpHl) {
            p_.indirect_sites.push_back(loc);
        }
        if (falls) {
            if (auto next = following(loc, resume)) push(*next);
        }
    }

    void jumptable(Loc table, int count) {
        const Window w = window(table);
        for (int i = 0; i < count; ++i) {
            const uint16_t target = (uint16_t)(w.bytes[2 * i] | w.bytes[2 * i + 1] << 8);
            if (auto loc = target_loc(table, target)) push(*loc);
            else reset_bank_guess(table, target);
        }
    }

    // With decode_reset_bank: bank-0 code's target in 4000-7FFF of unknown
    // bank is decoded as bank 1's, for the dispatcher to find when bank 1 is
    // mapped.
    void reset_bank_guess(Loc from, uint16_t target) {
        if (p_.options.decode_reset_bank && from.bank == 0 && !hram_addr(from.addr) && target >= 0x4000 &&
            target < 0x8000)
            push(Loc{1, target});
    }

    // ---- ROM remapping stores ----

    // Registers 0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 7 A: may `in` write register r?
    static bool may_write(const Instr& in, int r) {
        const uint8_t op = in.op;
        const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1;
        const int hi = (p == 3) ? -1 : p * 2, lo = (p == 3) ? -1 : p * 2 + 1;
        if (in.is_transfer()) return true;
        if (op == 0xCB) return (in.cb >> 6) != 1 && (in.cb & 7) == r;
        if (x == 1) return y == r;
        if (x == 0) {
            if (z == 6 || z == 4 || z == 5) return y == r;
            if (z == 1 || z == 3) return r == hi || r == lo || ((y & 1) && (z == 1) && (r == 4 || r == 5));
            if (op == 0x22 || op == 0x2A || op == 0x32 || op == 0x3A) return r == 4 || r == 5;
            return false;
        }
        if (x == 3) {
            if ((op & 0xCF) == 0xC1) return r == hi || r == lo;  // POP
            if (op == 0xF8) return r == 4 || r == 5;
        }
        return false;
    }

    // The constant value of a register pair (0 BC, 1 DE, 2 HL) at the start of
    // the instruction at `loc`, when the straight-line code before it loads it.
    std::optional<uint16_t> pair_before(Loc loc, int pair) const {
        Loc at = loc;
        for (int step = 0; step < 12; ++step) {
            const Decoded* before = nullptr;
            for (int length = 1; length <= 3 && !before; ++length) {
                if (at.addr < length) break;
                const auto it = p_.code.find(Loc{at.bank, (uint16_t)(at.addr - length)});
                if (it != p_.code.end() && it->second.in.length == length) before = &it->second;
            }
            if (!before) return std::nullopt;
            const Instr& in = before->in;
            if (in.op == (uint8_t)(0x01 + pair * 0x10)) return in.imm16();
            if (may_write(in, pair * 2) || may_write(in, pair * 2 + 1)) return std::nullopt;
            at = Loc{at.bank, in.addr};
        }
        return std::nullopt;
    }

    // The constant address that `in` writes, if it writes one.
    std::optional<uint16_t> store_address(Loc loc, const Instr& in) const {
        switch (in.op) {
        case 0xEA: return in.imm16();
        case 0x02: return pair_before(loc, 0);
        case 0x12: return pair_before(loc, 1);
        case 0x22: case 0x32: case 0x34: case 0x35: case 0x36:
        case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x77:
            return pair_before(loc, 2);
        case 0xCB:
            if ((in.cb & 7) == 6 && (in.cb >> 6) != 1) return pair_before(loc, 2);
            return std::nullopt;
        default: return std::nullopt;
        }
    }

    // Whether a write to addr changes the bank mapped at 4000-7FFF (high) or
    // at 0000-3FFF (low).
    void remaps(uint16_t addr, bool& high, bool& low) const {
        high = low = false;
        switch (controller_) {
        case Controller::RomOnly: return;
        case Controller::Mbc1:
            high = addr >= 0x2000 && addr < 0x8000;
            low = addr >= 0x4000 && addr < 0x8000;
            return;
        case Controller::Mbc2: high = addr < 0x4000 && (addr & 0x0100); return;
        case Controller::Mbc3:
        case Controller::Mbc5:
        case Controller::Generic: high = addr >= 0x2000 && addr < 0x4000; return;
        }
    }

    void check_remapping_stores() {
        for (auto& [loc, d] : p_.code) {
            const std::optional<uint16_t> addr = store_address(loc, d.in);
            if (!addr) continue;
            bool high, low;
            remaps(*addr, high, low);
            const bool banked = loc.bank != 0 && !hram_addr(loc.addr);
            char where[16];
            std::snprintf(where, sizeof where, "$%04X", *addr);
            if (banked && (high || low)) {
                if (!p_.options.allow_bank_switch_in_banked_code)
                    fail(p_.image.path, 0,
                         "code at " + loc_text(loc) + " (" + disassemble(d.in) + ") writes " + where +
                             ", which switches the ROM bank its own code runs from. Mark the bytes as data in the "
                             "hints file if they are not code, or translate with the option that allows bank switches "
                             "in banked code");
                d.ends_region = true;
                d.why = std::string("switches the ROM bank (") + where + "): returns to the dispatcher";
                // The bytes after it belong to whatever bank is mapped then.
            } else if (low) {
                d.ends_region = true;
                d.why = std::string("may remap 0000-3FFF (") + where + "): returns to the dispatcher";
            }
        }
    }

    void check_bank_at_hints() {
        for (const auto& [site, hint] : hints_.bank_at) {
            const auto it = p_.code.find(site);
            const bool transfer = it != p_.code.end() &&
                                  (it->second.in.flow == Flow::Jump || it->second.in.flow == Flow::JumpCond ||
                                   it->second.in.flow == Flow::Call || it->second.in.flow == Flow::CallCond) &&
                                  it->second.in.target >= 0x4000 && it->second.in.target < 0x8000;
            if (!transfer)
                fail(hints_.path, hint.second,
                     "bank-at names " + loc_text(site) + ", which is not translated code that jumps or calls into "
                     "4000-7FFF" + (it == p_.code.end() ? " (no instruction was found there)" : " (" +
                                                                                                     disassemble(it->second.in) + ")"));
        }
    }
};

}  // namespace

Program discover(const Image& image, const Hints& hints, const std::vector<Symbol>& symbols,
                 const std::vector<Loc>& traces, const Options& options) {
    return Discoverer(image, hints, options).run(symbols, traces);
}

}  // namespace xlat
