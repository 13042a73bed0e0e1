// Regions, names and the generated sources: region bodies with their entry
// functions in translation units, the page dispatchers, the declarations
// header, the image, the manifest and the coverage summary.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "persistence/staged_file.h"
#include "tools/translator/translator.h"

namespace xlat {

namespace {

// Starts the names of the generated header, units, dispatch and image sources, and of the
// dispatchers, the high-RAM table and the fast accessors. kAccessors spells the same text out by
// hand, so a change here must be made there too or read8() and write8() would name functions that
// do not exist.
const char* const kPrefix = "Mossvale__USA__";

// The attribute lets the compiler check arguments against the format. Output beyond 511 characters
// is cut off without notice, so longer text is joined with std::string instead.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Bank 0 is left out of the text: address 0x0150 in bank 0 gives 0150, while 0x4123 in bank 3
// gives 03_4123. High RAM translated for a bank other than 0 carries that bank, so two banks'
// versions of one address get different names.
std::string suffix(Loc loc) {
    if (loc.bank == 0) return format("%04x", loc.addr);
    return format("%02x_%04x", loc.bank, loc.addr);
}

}  // namespace

bool is_hram(Loc loc) { return loc.addr >= 0xFF80; }

// Names the external function for a location. The header, the units and the dispatchers all call
// this, which is what makes their references link. Bank 0 address 0x0028 becomes rst_28; the same
// address in another bank falls through to the func_ form.
std::string entry_name(Loc loc) {
    if (loc.bank == 0 && loc.addr <= 0x0038 && loc.addr % 8 == 0) return format("rst_%02x", loc.addr);
    // Other banks are switched on 0xFFFF, which matches no case, so only bank 0 can receive the
    // interrupt and start names.
    switch (loc.bank == 0 ? loc.addr : 0xFFFF) {
    case 0x0040: return "int_vblank";
    case 0x0048: return "int_lcd_stat";
    case 0x0050: return "int_timer";
    case 0x0058: return "int_serial";
    case 0x0060: return "int_joypad";
    case 0x0100: return "gb_main";
    default: return "func_" + suffix(loc);
    }
}

// The body is a static function named after the first location of its region; the entry functions
// are thin wrappers around it.
std::string body_name(Loc loc) { return "body_" + suffix(loc); }

// ---- Regions ---------------------------------------------------------------------

Layout form_regions(const Program& program) {
    // Regions are cut first, then indexed, then given their entry functions, and last shared out
    // over the units. The later steps refer to regions by index, so the vector must not be
    // reordered after the cut.
    Layout layout;
    // Code spaces in bank and address order: the ROM of a bank first, then
    // high RAM translated in that bank's context.
    std::map<std::pair<uint16_t, bool>, std::vector<Loc>> spaces;
    // The key sorts false before true, which puts ROM ahead of high RAM within a bank. The gap
    // test below relies on ascending addresses inside each space.
    for (const auto& [loc, d] : program.code) spaces[{loc.bank, is_hram(loc)}].push_back(loc);

    // A region size of zero or less is treated as one, so the cut conditions below still make
    // sense.
    const size_t k = (size_t)std::max(1, program.options.region_size);
    for (const auto& [space, locs] : spaces) {
        // One hint with indirect branches marks every high-RAM region of its bank. ROM regions
        // keep false.
        bool indirect = false;
        if (space.second) {
            for (const HramHint& h : program.hram)
                if (h.bank == space.first) indirect = indirect || h.indirect_branches;
        }
        Region region;
        // Finishes the region being built and starts a fresh one. The empty test lets the call
        // after the loop run even if the last instruction has already closed its region.
        auto close = [&]() {
            if (region.members.empty()) return;
            region.first = region.members.front();
            region.indirect_branches = indirect;
            layout.regions.push_back(std::move(region));
            region = Region{};
        };
        for (size_t i = 0; i < locs.size(); ++i) {
            const Loc loc = locs[i];
            region.members.push_back(loc);
            const Instr& in = program.code.at(loc).in;
            // A gap means that the next translated instruction starts beyond the end of this one.
            // With three bytes at 4000, a successor at 4005 is a gap, but an overlapping one at
            // 4001 is not.
            const bool gap = i + 1 < locs.size() && locs[i + 1].addr > in.next();
            const size_t n = region.members.size();
            // From k members on, the region ends at the first natural break; at 2k it ends
            // regardless. With k = 100, instruction 100 closes it if it ends the flow or precedes
            // a gap, and instruction 200 closes it in any case. Execution running past a forced
            // cut leaves through the return that continuation() emits.
            if ((n >= k && (in.ends_flow() || gap)) || n >= 2 * k) close();
        }
        close();
    }
    for (size_t r = 0; r < layout.regions.size(); ++r) {
        Region& region = layout.regions[r];
        for (const Loc& loc : region.members) {
            layout.region_of[loc] = r;
            region.cases.insert(loc);
        }
        // The dispatchers reach every member of a region through the entry function of its first
        // location, so that one must always exist.
        region.entries.insert(region.first);
    }
    // Named seeds and the targets of direct transitions from other regions
    // get entry functions.
    for (const Loc& loc : program.seeds_named) {
        // A named seed that was not translated belongs to no region and gets no function.
        const auto it = layout.region_of.find(loc);
        if (it != layout.region_of.end()) layout.regions[it->second].entries.insert(loc);
    }
    for (const auto& [site, target] : program.direct_target) {
        const auto from = layout.region_of.find(site);
        const auto to = layout.region_of.find(target);
        // Transfers within one region become gotos and need no function. If either end is
        // untranslated there is nothing to link.
        if (from == layout.region_of.end() || to == layout.region_of.end() || from->second == to->second) continue;
        if (is_hram(target)) continue;  // never direct into 8000-FFFF
        // taken() emits a call to exactly this function, so the conditions here and there must
        // stay in step; a target skipped here but called there would fail to link.
        layout.regions[to->second].entries.insert(target);
    }

    // Units: split by size (instructions), regions kept in order.
    const size_t units = (size_t)std::max(1, program.options.units);
    // At least one unit is made, and a unit may stay empty when there are few or very large
    // regions; its file is still written.
    layout.units.assign(units, {});
    const size_t total = program.code.size();
    // A region goes to the unit in whose share its first instruction falls. With 1000 instructions
    // and 4 units the limits are 250, 500 and 750: a region of 60 starting at 240 stays in unit 0,
    // and the next one, starting at 300, opens unit 1. The last unit takes whatever is left.
    size_t done = 0, unit = 0;
    for (size_t r = 0; r < layout.regions.size(); ++r) {
        while (unit + 1 < units && done >= total * (unit + 1) / units) ++unit;
        layout.units[unit].push_back(r);
        done += layout.regions[r].members.size();
    }
    return layout;
}

// ---- Emission ----------------------------------------------------------------------

namespace {

// Indexed by the three-bit register field of an opcode. Index 6 stands for the memory at HL and
// has no register, so it must be handled before this table is used: a std::string cannot be built
// from the null pointer.
const char* const kReg[8] = {"ctx->b", "ctx->c", "ctx->d", "ctx->e", "ctx->h", "ctx->l", nullptr, "ctx->a"};
// The same two-bit field picks from both pair tables; value 3 means SP for loads and arithmetic
// but AF for push and pop.
const char* const kPair[4] = {"ctx->bc", "ctx->de", "ctx->hl", "ctx->sp"};
const char* const kPush[4] = {"ctx->bc", "ctx->de", "ctx->hl", "ctx->af"};
const char* const kCond[4] = {"!ctx->f_z", "ctx->f_z", "!ctx->f_c", "ctx->f_c"};
// In the order of opcode bits 3 to 5. For 0xA8 the field is 5 and the low three bits are 0, which
// gives gb_xor8 on ctx->b.
const char* const kAlu[8] = {"gb_add8", "gb_adc8", "gb_sub8", "gb_sbc8", "gb_and8", "gb_xor8", "gb_or8", "gb_cp8"};
const char* const kRot[8] = {"gb_rlc", "gb_rrc", "gb_rl", "gb_rr", "gb_sla", "gb_sra", "gb_swap", "gb_srl"};
// Emitted once an instruction's effect, pc and ticks are complete, so that leaving the function
// here loses nothing and execution can resume at ctx->pc.
const char* const kSafepoint = "if (ctx->stopped || ctx->single_step) return;";

// Yields an expression without a semicolon, to be placed inside a larger statement; write8()
// yields a whole statement.
std::string read8(const std::string& addr) { return std::string(kPrefix) + "fast_read8(ctx, " + addr + ")"; }
std::string write8(const std::string& addr, const std::string& value) {
    return std::string(kPrefix) + "fast_write8(ctx, " + addr + ", " + value + ");";
}
// The mask lets callers pass plain arithmetic: 0xFFFF + 1 prints as 0x0000, and in hex8() the
// complement of bit 3 prints as 0xF7.
std::string hex16(unsigned v) { return format("0x%04X", v & 0xFFFF); }
std::string hex8(unsigned v) { return format("0x%02X", v & 0xFF); }

// Turns regions into C++ text. region() sets the current region, then instruction() picks the
// statements and calls taken() and continuation() to decide where control goes next. It keeps
// references, so the program and the layout must outlive it.
class UnitWriter {
public:
    UnitWriter(const Program& p, const Layout& l) : p_(p), l_(l) {}

    // Writes one body whose switch on ctx->pc can start at any member, followed by its entry
    // functions. Inside the body control moves by fallthrough and goto, so the switch is evaluated
    // on entry and not between instructions.
    std::string region(size_t index) {
        const Region& region = l_.regions[index];
        region_ = &region;
        region_index_ = index;
        std::ostringstream out;
        out << "\n// Region " << loc_text(region.first) << ": " << region.members.size() << " instructions, "
            << region.entries.size() << " entries.\n";
        // With several entry functions the body is kept out of line, so that the compiler does not
        // copy it into each of them.
        if (region.entries.size() > 1) out << "[[gnu::noinline]] ";
        out << "static void " << body_name(region.first) << "(GBContext* ctx) {\n";
        out << "    for (;;) {\n        switch (ctx->pc) {\n";
        // Each member becomes one case with a label. The following member is passed along so that
        // continuation() can tell when falling through is enough.
        for (size_t i = 0; i < region.members.size(); ++i) {
            const Loc loc = region.members[i];
            const Decoded& d = p_.code.at(loc);
            const std::optional<Loc> following =
                i + 1 < region.members.size() ? std::optional<Loc>(region.members[i + 1]) : std::nullopt;
            // The default label on the first member gives the switch a branch for every value of
            // pc.
            out << "        " << (i == 0 ? "default:\n        " : "") << "case " << hex16(loc.addr) << ": "
                << label(loc) << ": {  // " << loc_text(loc) << " " << comment(disassemble(d.in));
            const auto name = p_.symbol_names.find(loc);
            if (name != p_.symbol_names.end()) out << " [" << comment(name->second) << "]";
            out << "\n";
            // The count is raised before the instruction's work, so an instruction that returns at
            // its safepoint is counted too.
            if (p_.options.count_executed) out << "            ++gb_translated_instructions;\n";
            out << instruction(loc, d, following);
            out << "        }\n";
        }
        out << "        }\n    }\n}\n";
        // The wrappers of a region differ only in name: none of them sets pc, so ctx->pc must
        // already hold the wanted address when one is called.
        for (const Loc& entry : region.entries)
            out << "void " << entry_name(entry) << "(GBContext* ctx) { " << body_name(region.first) << "(ctx); }\n";
        return out.str();
    }

private:
    const Program& p_;
    const Layout& l_;
    // Null until region() is called; in_region() and taken() read through it without a test.
    const Region* region_ = nullptr;
    size_t region_index_ = 0;

    // The address alone is enough, because a region lies within one bank and labels are local to
    // their function.
    static std::string label(Loc loc) { return "L_" + format("%04x", loc.addr); }

    // Keeps text on a single comment line. A control character such as a newline could end the
    // comment early, and a trailing backslash would pull the next line of code into it.
    static std::string comment(const std::string& text) {
        std::string out;
        for (char c : text) out.push_back((c >= ' ' && c <= '~' && c != '\\') ? c : '?');
        return out;
    }

    bool in_region(Loc loc) const { return region_->cases.count(loc) != 0; }

    // What follows an instruction that goes on at `next`.
    std::string continuation(Loc loc, const Decoded& d, const std::optional<Loc>& following) const {
        // Every path that gets here has already stored the next address in ctx->pc, so a plain
        // return leaves the context ready to go on from there.
        const Loc next{loc.bank, d.in.next()};
        if (d.ends_region || !in_region(next)) return "            return;\n";
        // Falling through needs the next member to be the real successor. If a three-byte
        // instruction at 4000 is followed in the list by an overlapping one at 4001, the way to
        // 4003 has to be a goto.
        if (following && *following == next) return "            [[fallthrough]];\n";
        return "            goto " + label(next) + ";\n";
    }

    // The taken path of JP, JR, CALL and RST after its timed operation `op`.
    std::string taken(Loc loc, const std::string& op) const {
        // Three outcomes: a goto inside the region, a call of the other region's entry function,
        // or a plain return after the operation when the target is unknown or may not be entered
        // directly.
        const auto target = p_.direct_target.find(loc);
        if (target != p_.direct_target.end() && p_.code.count(target->second)) {
            // Regions with indirect branches do not use gotos for their transfers; a target in
            // high RAM then leaves through the last return below.
            if (in_region(target->second) && !region_->indirect_branches)
                return op + " " + kSafepoint + " goto " + label(target->second) + ";";
            if (!is_hram(target->second))
                return op + " " + kSafepoint + " return " + entry_name(target->second) + "(ctx);";
        }
        // Drops the semicolon of the operation and adds it back behind the return, so op must end
        // in exactly one semicolon.
        return "return " + op.substr(0, op.size() - 1) + ";";
    }

    static std::string pc_store(uint16_t v) { return "ctx->pc = " + hex16(v) + ";"; }

    // Register shape: effect, pc, all ticks, safepoint.
    static std::string reg_shape(const std::string& effect, uint16_t next, int cycles) {
        // INC B at 4000 gives the gb_inc8 assignment, pc = 0x4001, gb_tick of 4 and the safepoint.
        // An empty effect, as for NOP, leaves only pc and time.
        return (effect.empty() ? "" : effect + " ") + pc_store(next) + " gb_tick(ctx, " + std::to_string(cycles) + "); " +
               kSafepoint;
    }
    // Load shape: ticks less one, the read and its use, the last tick, pc.
    static std::string load_shape(const std::string& use, uint16_t next, int cycles) {
        // The access happens one tick before the instruction ends, so it sees the hardware as it
        // stands at that moment. For 16 cycles the text is 15 ticks, the access, then 1 tick.
        return "gb_tick(ctx, " + std::to_string(cycles - 1) + "); " + use + " gb_tick(ctx, 1); " + pc_store(next) + " " +
               kSafepoint;
    }
    // Writes have the same timing as reads; the separate name only tells the two apart at the call
    // sites.
    static std::string store_shape(const std::string& write, uint16_t next, int cycles) {
        return load_shape(write, next, cycles);
    }
    // The total is lead + 1 + 4 ticks, as the timed read adds one tick after its access: a lead of
    // 7 makes 12 cycles and 11 makes 16. The compute text must refer to the value as v.
    static std::string rmw_shape(int lead, const std::string& compute, uint16_t next) {
        return "{ uint8_t v = lumo_timed_bus_read8(ctx, ctx->hl, " + std::to_string(lead) + "); v = " + compute +
               "; gb_write8(ctx, ctx->hl, v); gb_tick(ctx, 4); } " + pc_store(next) + " " + kSafepoint;
    }
    // For helpers that spend their own ticks; adding a gb_tick here would count the time twice.
    static std::string timed_shape(const std::string& op, uint16_t next) {
        return op + " " + pc_store(next) + " " + kSafepoint;
    }

    // The order of the tests matters: transfers first, then the CB page, then the breakpoint
    // opcode, which lies inside the load block, then the regular blocks, and last the single
    // opcodes.
    std::string instruction(Loc loc, const Decoded& d, const std::optional<Loc>& following) const {
        const Instr& in = d.in;
        const uint8_t op = in.op;
        const uint16_t next = in.next();
        // The usual split of the opcode into bit fields. 0x7E gives x = 1, y = 7, z = 6, which is
        // a load of A from the memory at HL; p and q split y again for the register pairs.
        const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
        std::string s;  // the statements of a non-transfer
        const std::string ind = "            ";

        // Transfers first: they decide their own ending.
        switch (in.flow) {
        // Opcode 0x18 is the relative jump, with 12 cycles; the absolute one takes 16.
        case Flow::Jump:
            return ind + taken(loc, "lumo_timed_jump(ctx, " + hex16(in.target) + ", " + (op == 0x18 ? "12" : "16") + ");") +
                   "\n";
        case Flow::Call:
            return ind + taken(loc, "lumo_timed_call(ctx, " + hex16(in.target) + ", " + hex16(next) + ");") + "\n";
        case Flow::Rst:
            return ind + taken(loc, "lumo_timed_rst(ctx, " + hex16(in.target) + ", " + hex16(next) + ");") + "\n";
        case Flow::JumpCond: {
            // The mask matches 0x20, 0x28, 0x30 and 0x38. Their y runs from 4 to 7, hence the
            // subtraction: 0x28 has y = 5 and so tests ctx->f_z. In the absolute forms y is the
            // condition itself.
            const bool jr = (op & 0xE7) == 0x20;
            const char* cond = kCond[jr ? (y - 4) : y];
            const std::string op_text =
                "lumo_timed_jump(ctx, " + hex16(in.target) + ", " + (jr ? "12" : "16") + ");";
            // The untaken side is also a timed jump, to the next address, which spends 8 or 12
            // cycles; then it goes on like an ordinary instruction.
            return ind + "if (" + cond + ") { " + taken(loc, op_text) + " }\n" + ind + "lumo_timed_jump(ctx, " +
                   hex16(next) + ", " + (jr ? "8" : "12") + "); " + kSafepoint + "\n" +
                   continuation(loc, d, following);
        }
        case Flow::CallCond:
            return ind + "if (" + kCond[y] + ") { " +
                   taken(loc, "lumo_timed_call(ctx, " + hex16(in.target) + ", " + hex16(next) + ");") + " }\n" + ind +
                   "lumo_timed_jump(ctx, " + hex16(next) + ", 12); " + kSafepoint + "\n" +
                   continuation(loc, d, following);
        // When the condition holds, the target comes from the stack and is known only at run time,
        // so the body returns without a goto; otherwise 8 cycles are spent.
        case Flow::RetCond:
            return ind + "if (" + kCond[y] + ") return lumo_timed_ret_cc(ctx);\n" + ind + "lumo_timed_jump(ctx, " +
                   hex16(next) + ", 8); " + kSafepoint + "\n" + continuation(loc, d, following);
        case Flow::Ret: return ind + "return lumo_timed_ret(ctx);\n";
        case Flow::Reti: return ind + "return lumo_timed_reti(ctx);\n";
        case Flow::JumpHl: return ind + "return lumo_timed_jump(ctx, ctx->hl, 4);\n";
        case Flow::Halt: return ind + "return lumo_execute_halt(ctx, " + hex16(next) + ", 4);\n";
        // The pc moves two bytes on, past the byte after the opcode, and is stored before gb_stop
        // runs.
        case Flow::Stop:
            return ind + pc_store((uint16_t)(in.addr + 2)) + " gb_stop(ctx); gb_tick(ctx, 4); return;\n";
        case Flow::Next: break;
        }

        // The second byte has its own fields: cx selects rotate, test, clear or set, cy is the
        // rotation or the bit number, and cz is the register, with 6 again meaning the memory at
        // HL.
        if (op == 0xCB) {
            const int cx = in.cb >> 6, cy = (in.cb >> 3) & 7, cz = in.cb & 7;
            if (cz == 6) {
                if (cx == 1) {
                    // A bit test writes nothing back, so it is only the timed read: 11 ticks, the
                    // read and one more, 12 in all.
                    s = "gb_bit(ctx, " + std::to_string(cy) + ", lumo_timed_bus_read8(ctx, ctx->hl, 11)); " +
                        pc_store(next) + " " + kSafepoint;
                } else if (cx == 0) {
                    s = rmw_shape(11, std::string(kRot[cy]) + "(ctx, v)", next);
                } else {
                    // Clearing bit 3 uses the mask 0xF7 and setting it uses 0x08. Neither calls a
                    // flag helper, since these instructions leave the flags alone.
                    s = rmw_shape(11, cx == 2 ? "(uint8_t)(v & " + hex8(~(1u << cy)) + ")" : "(uint8_t)(v | " + hex8(1u << cy) + ")",
                                  next);
                }
            } else {
                const std::string r = kReg[cz];
                if (cx == 0) s = reg_shape(r + " = " + kRot[cy] + "(ctx, " + r + ");", next, 8);
                else if (cx == 1) s = reg_shape("gb_bit(ctx, " + std::to_string(cy) + ", " + r + ");", next, 8);
                else if (cx == 2) s = reg_shape(r + " &= " + hex8(~(1u << cy)) + ";", next, 8);
                else s = reg_shape(r + " |= " + hex8(1u << cy) + ";", next, 8);
            }
        } else if (op == 0x40) {
            // Loading B into itself has no effect, so it doubles as a breakpoint: when enabled, it
            // stops with pc already past the instruction and without spending its 4 ticks. It must
            // be tested before the load block, which would otherwise take this opcode.
            s = pc_store(next) + " if (lumo_test_breakpoint_enabled == 1) { ctx->stopped = 1; return; } gb_tick(ctx, 4); " +
                kSafepoint;
        } else if (x == 1) {
            // Loads between registers. The opcode with both fields at 6 is HALT, which belongs to
            // the transfers above. A register loaded into itself gets an empty effect but still
            // costs 4 ticks.
            if (z == 6) s = load_shape(std::string(kReg[y]) + " = " + read8("ctx->hl") + ";", next, 8);
            else if (y == 6) s = store_shape(write8("ctx->hl", kReg[z]), next, 8);
            else s = reg_shape(y == z ? "" : std::string(kReg[y]) + " = " + kReg[z] + ";", next, 4);
        } else if (x == 2) {
            if (z == 6) s = load_shape(std::string(kAlu[y]) + "(ctx, " + read8("ctx->hl") + ");", next, 8);
            else s = reg_shape(std::string(kAlu[y]) + "(ctx, " + kReg[z] + ");", next, 4);
        } else if (x == 3 && z == 6) {
            s = reg_shape(std::string(kAlu[y]) + "(ctx, " + hex8(in.b1) + ");", next, 8);
        } else {
            // Opcodes outside the regular blocks. The memory forms 0x34, 0x35 and 0x36 need their
            // own cases, because the default branch would look up register 6, the null entry.
            switch (op) {
            case 0x00: s = reg_shape("", next, 4); break;
            case 0x07: s = reg_shape("gb_rlca(ctx);", next, 4); break;
            case 0x0F: s = reg_shape("gb_rrca(ctx);", next, 4); break;
            case 0x17: s = reg_shape("gb_rla(ctx);", next, 4); break;
            case 0x1F: s = reg_shape("gb_rra(ctx);", next, 4); break;
            case 0x27: s = reg_shape("gb_daa(ctx);", next, 4); break;
            case 0x2F: s = reg_shape("ctx->a = (uint8_t)~ctx->a; ctx->f_n = 1; ctx->f_h = 1;", next, 4); break;
            case 0x37: s = reg_shape("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = 1;", next, 4); break;
            // Subtracting from one flips the carry only while the flag holds exactly 0 or 1.
            case 0x3F: s = reg_shape("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = (uint8_t)(1 - ctx->f_c);", next, 4); break;
            // Clearing the pending flag as well cancels an EI that has not taken effect yet.
            case 0xF3: s = reg_shape("ctx->ime = 0; ctx->ime_pending = 0;", next, 4); break;
            // EI only marks the enable as pending and leaves ime itself alone, since interrupts
            // come on with a delay.
            case 0xFB: s = reg_shape("ctx->ime_pending = 1; gb_clock_changed(ctx);", next, 4); break;
            case 0xF9: s = reg_shape("ctx->sp = ctx->hl;", next, 8); break;
            case 0x08:
                // Here the write of both bytes comes before all 20 ticks, unlike in store_shape().
                s = "gb_write16(ctx, " + hex16(in.imm16()) + ", ctx->sp); " + pc_store(next) + " gb_tick(ctx, 20); " +
                    kSafepoint;
                break;
            case 0x02: s = store_shape(write8("ctx->bc", "ctx->a"), next, 8); break;
            case 0x12: s = store_shape(write8("ctx->de", "ctx->a"), next, 8); break;
            case 0x0A: s = load_shape("ctx->a = " + read8("ctx->bc") + ";", next, 8); break;
            case 0x1A: s = load_shape("ctx->a = " + read8("ctx->de") + ";", next, 8); break;
            case 0x22: s = timed_shape("lumo_timed_hl_write_auto(ctx, ctx->a, 1);", next); break;
            case 0x32: s = timed_shape("lumo_timed_hl_write_auto(ctx, ctx->a, -1);", next); break;
            case 0x2A: s = timed_shape("ctx->a = lumo_timed_hl_read_auto(ctx, 1);", next); break;
            case 0x3A: s = timed_shape("ctx->a = lumo_timed_hl_read_auto(ctx, -1);", next); break;
            case 0x34: s = rmw_shape(7, "gb_inc8(ctx, v)", next); break;
            case 0x35: s = rmw_shape(7, "gb_dec8(ctx, v)", next); break;
            case 0x36: s = store_shape(write8("ctx->hl", hex8(in.b1)), next, 12); break;
            case 0xEA: s = store_shape(write8(hex16(in.imm16()), "ctx->a"), next, 16); break;
            case 0xFA: s = load_shape("ctx->a = " + read8(hex16(in.imm16())) + ";", next, 16); break;
            case 0xE0: s = store_shape(write8(hex16(0xFF00 + in.b1), "ctx->a"), next, 12); break;
            case 0xF0: s = load_shape("ctx->a = " + read8(hex16(0xFF00 + in.b1)) + ";", next, 12); break;
            case 0xE2: s = store_shape(write8("(uint16_t)(0xFF00 + ctx->c)", "ctx->a"), next, 8); break;
            case 0xF2: s = load_shape("ctx->a = " + read8("(uint16_t)(0xFF00 + ctx->c)") + ";", next, 8); break;
            // The helper gets the address of the offset byte, one past the opcode, and not its
            // value; 0xF8 does the same.
            case 0xE8: s = timed_shape("lumo_timed_add_sp(ctx, " + hex16(in.addr + 1) + ");", next); break;
            case 0xF8: s = timed_shape("lumo_timed_ld_hl_sp_n(ctx, " + hex16(in.addr + 1) + ");", next); break;
            // The flags live in separate fields while code runs, so ctx->f must be packed from
            // them before AF is pushed.
            case 0xF5: s = timed_shape("gb_pack_flags(ctx); lumo_timed_push16(ctx, ctx->af);", next); break;
            case 0xF1:
                // The low four bits of F do not exist and are cleared, and the separate flags are
                // unpacked from the rest. Popping 0x12B5 leaves AF at 0x12B0 with Z, H and C set
                // and N clear.
                s = timed_shape("{ const uint16_t v = lumo_timed_pop16(ctx); ctx->af = (uint16_t)(v & 0xFFF0); "
                                "ctx->f_z = (v >> 7) & 1; ctx->f_n = (v >> 6) & 1; ctx->f_h = (v >> 5) & 1; "
                                "ctx->f_c = (v >> 4) & 1; }",
                                next);
                break;
            default:
                // The remaining regular columns, told apart by x, z and, for pairs, q: 0x11 has p
                // = 1 and q = 0 and loads DE with the 16-bit operand. An opcode without a
                // template, such as 0xD3, ends the emission with an exception instead of producing
                // wrong code.
                if (x == 0 && z == 1 && q == 0) s = reg_shape(std::string(kPair[p]) + " = " + hex16(in.imm16()) + ";", next, 12);
                else if (x == 0 && z == 1) s = reg_shape("gb_add16(ctx, " + std::string(kPair[p]) + ");", next, 8);
                else if (x == 0 && z == 3)
                    s = timed_shape(std::string(q == 0 ? "lumo_timed_inc16" : "lumo_timed_dec16") + "(ctx, &" + kPair[p] + ");", next);
                else if (x == 0 && z == 4) s = reg_shape(std::string(kReg[y]) + " = gb_inc8(ctx, " + kReg[y] + ");", next, 4);
                else if (x == 0 && z == 5) s = reg_shape(std::string(kReg[y]) + " = gb_dec8(ctx, " + kReg[y] + ");", next, 4);
                else if (x == 0 && z == 6) s = reg_shape(std::string(kReg[y]) + " = " + hex8(in.b1) + ";", next, 8);
                else if (x == 3 && z == 5) s = timed_shape("lumo_timed_push16(ctx, " + std::string(kPush[p]) + ");", next);
                else if (x == 3 && z == 1) s = timed_shape(std::string(kPush[p]) + " = lumo_timed_pop16(ctx);", next);
                else throw std::logic_error("no template for opcode " + hex8(op));
            }
        }
        std::string text = ind + s + "\n";
        // The note must stand before the continuation, whose fallthrough attribute has to be the
        // last statement ahead of the next case.
        if (!d.why.empty()) text += ind + "// " + comment(d.why) + "\n";
        return text + continuation(loc, d, following);
    }
};

// Copied as text into each unit, static so that the copies do not clash and marked maybe_unused
// because a unit may need none of them. Addresses that match no shortcut, and all accesses during
// OAM DMA, go over the bus. Work RAM is indexed by bank: 0xD010 in bank 2 is offset 2 * 4096 + 16
// = 8208.
const char* const kAccessors = R"(
// The unit's memory accessors: work RAM and high RAM without the bus while no
// OAM DMA runs; in benchmark mode at normal speed also LY, the picture
// registers and DIV (in double speed the picture unit keeps up, and lags
// only as far as the bus catches it up).
[[maybe_unused]] static inline uint8_t Mossvale__USA__fast_read8(GBContext* ctx, uint16_t addr) {
    if (ctx->dma.active == 0) {
        if (addr < 0x8000) return gb_read8(ctx, addr);
        if (addr >= 0xD000 && addr <= 0xDFFF) return ctx->wram[ctx->wram_bank * 4096 + (addr - 0xD000)];
        if (addr >= 0xC000 && addr <= 0xCFFF) return ctx->wram[addr - 0xC000];
        if (addr >= 0xFF80 && addr <= 0xFFFE) return ctx->hram[addr - 0xFF80];
        if (lumo_benchmark_fast_tick_enabled && !ctx->cgb_double_speed) {
            if (addr == 0xFF44) return ctx->io[0x44];
            if (addr >= 0xFF40 && addr <= 0xFF4B) return ctx->io[addr & 0x4F];
            if (addr == 0xFF04) return (uint8_t)(gb_div_now(ctx) >> 8);
        }
    }
    return gb_read8(ctx, addr);
}

[[maybe_unused]] static inline void Mossvale__USA__fast_write8(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (ctx->dma.active == 0 && addr >= 0x8000) {
        if (addr >= 0xD000 && addr <= 0xDFFF) {
            ctx->wram[ctx->wram_bank * 4096 + (addr - 0xD000)] = value;
            return;
        }
        if (addr >= 0xC000 && addr <= 0xCFFF) {
            ctx->wram[addr - 0xC000] = value;
            return;
        }
        if (addr >= 0xFF80 && addr <= 0xFFFE) {
            ctx->hram[addr - 0xFF80] = value;
            return;
        }
    }
    gb_write8(ctx, addr, value);
}

[[maybe_unused]] static inline uint8_t lumo_timed_bus_read8(GBContext* ctx, uint16_t addr, uint8_t lead) {
    gb_tick(ctx, lead);
    const uint8_t value = gb_read8(ctx, addr);
    gb_tick(ctx, 1);
    return value;
}

[[maybe_unused]] static inline void gb_pack_flags(GBContext* ctx) {
    ctx->f = (uint8_t)((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) | (ctx->f_c ? 0x10 : 0));
}
)";

const char* const kBanner = "// Generated by the translator from a cartridge image; not a source file.\n";

// Declares every entry function, as units call into each other and the dispatchers call into all
// units. The counter is declared here and defined once, in the dispatch source.
std::string header_file(const Program& p, const Layout& l) {
    std::ostringstream out;
    out << kBanner << "// Entry functions of the translation.\n#pragma once\n\n"
        << "#include \"core/gb.h\"\n#include \"generated/generated.h\"\n\n";
    if (p.options.count_executed) out << "// Translated instructions executed (counted builds only).\nextern uint64_t gb_translated_instructions;\n\n";
    for (const Region& r : l.regions)
        for (const Loc& e : r.entries) out << "void " << entry_name(e) << "(GBContext* ctx);\n";

    return out.str();
}

// High-RAM blocks: the bytes each translation was made from and the offsets
// at which its translated instructions start, for the dispatch loop's check.
std::string hram_blocks_text(const Program& p) {
    // Keyed by start address, so hints with the same start share one block: the last hint supplies
    // the bytes, and the instruction offsets of all of them are merged. The pointers refer into
    // p.hram.
    std::map<uint16_t, std::pair<const HramHint*, std::set<int>>> blocks;
    for (const HramHint& h : p.hram) blocks[h.start].first = &h;
    for (const auto& [loc, d] : p.code) {
        if (!is_hram(loc)) continue;
        for (const HramHint& h : p.hram)
            if (h.bank == loc.bank && loc.addr >= h.start && loc.addr < h.start + h.bytes.size())
                blocks[h.start].second.insert(loc.addr - h.start);
    }
    std::ostringstream out;
    // C++ has no arrays of length zero, so without blocks the array still gets one element, and
    // the separate count of 0 tells that it is unused.
    out << "\n// High RAM that holds translated code while it holds these bytes.\n"
        << "const GBHramBlock " << kPrefix << "hram_blocks[" << std::max<size_t>(1, blocks.size()) << "] = {\n";
    for (const auto& [start, block] : blocks) {
        const HramHint& h = *block.first;
        out << "    {" << hex16(start) << ", " << h.bytes.size() << ", {";
        for (size_t i = 0; i < h.bytes.size(); ++i) out << (i ? ", " : "") << hex8(h.bytes[i]);
        out << "}, {";
        // One bit per offset, lowest bit first: offset 10 sets bit 2 of byte 1, which adds 0x04.
        // Sixteen bytes cover offsets 0 to 127, the whole range from FF80 to FFFF.
        uint8_t mask[16] = {};
        for (int off : block.second) mask[off / 8] |= (uint8_t)(1u << (off % 8));
        for (int i = 0; i < 16; ++i) out << (i ? ", " : "") << hex8(mask[i]);
        out << "}},\n";
    }
    out << "};\nconst uint32_t " << kPrefix << "hram_block_count = " << blocks.size() << ";\n";
    return out.str();
}

// The accessors come before the regions because the region bodies call them.
std::string unit_file(const Program& p, const Layout& l, size_t unit) {
    std::ostringstream out;
    out << kBanner << "// Translation unit " << unit << ".\n"
        << "#include \"" << kPrefix << "translation.h\"\n#include \"interpreter/interpreter.h\"\n" << kAccessors;
    UnitWriter writer(p, l);
    for (size_t r : l.units[unit]) out << writer.region(r);
    return out.str();
}

// Reason 1 means that the address is not translated at all, reason 2 that it is, but not for the
// current bank; variants is the number of banks it is known in. The text uses ctx, bank and pc, so
// it fits only inside a dispatcher.
std::string fallback(int reason, size_t variants) {
    return "return lumo_execute_dispatch_fallback(ctx, bank, pc, " + std::to_string(reason) + ", " +
           std::to_string(variants) + ");";
}

std::string dispatch_file(const Program& p, const Layout& l) {
    // page -> address -> bank -> entry of the region that translates it
    std::map<int, std::map<uint16_t, std::map<uint16_t, std::string>>> pages;
    // Every member is listed, not just the entries. Each leads to its region's first entry
    // function, and the switch on ctx->pc in the body then finds the instruction itself.
    for (const auto& [loc, r] : l.region_of) pages[loc.addr >> 8][loc.addr][loc.bank] = entry_name(l.regions[r].first);

    std::ostringstream out;
    out << kBanner << "// The page dispatchers: (pc, bank) to the region that translates the instruction there.\n"
        << "#include \"" << kPrefix << "translation.h\"\n#include \"interpreter/interpreter.h\"\n";
    if (p.options.count_executed) out << "\nuint64_t gb_translated_instructions = 0;\n";
    out << hram_blocks_text(p);
    std::vector<int> all;
    // Pages 00 to 7F and FF each get a function even without translated code, so all 129 names
    // exist for whoever refers to them.
    for (int page = 0; page < 0x80; ++page) all.push_back(page);
    all.push_back(0xFF);
    for (int page : all) {
        out << "\nvoid " << kPrefix << "dispatch_" << format("%02x", page)
            << "(GBContext* ctx, uint16_t pc, uint16_t bank) {\n";
        const auto it = pages.find(page);
        if (it == pages.end()) {
            out << "    (void)bank;\n    " << fallback(1, 0) << "\n}\n";
            continue;
        }
        out << "    switch (pc) {\n";
        for (const auto& [addr, banks] : it->second) {
            out << "    case " << hex16(addr) << ":";
            // High RAM translated for a single bank is entered without comparing the bank.
            if (page == 0xFF && banks.size() == 1) {
                out << " return " << banks.begin()->second << "(ctx);\n";
            } else if (page < 0x40 && banks.size() == 1 && banks.begin()->first == 0) {
                // Bank 0 code below 4000 with no other variant needs only one comparison; whatever
                // has more variants, or lies in 4000-7FFF, gets a switch over the banks.
                out << " if (bank == 0) return " << banks.begin()->second << "(ctx); " << fallback(2, 1) << "\n";
            } else {
                out << "\n        switch (bank) {\n";
                for (const auto& [bank, entry] : banks)
                    out << "        case " << format("0x%02X", bank) << ": return " << entry << "(ctx);\n";
                out << "        default: " << fallback(2, banks.size()) << "\n        }\n";
            }
        }
        out << "    default: " << fallback(1, 0) << "\n    }\n}\n";
    }
    return out.str();
}

// One tab-separated row per instruction. The entry column stays empty unless the location has its
// own function. The layout must come from this same program, because at() throws for an
// instruction without a region.
std::string manifest_file(const Program& p, const Layout& l) {
    std::ostringstream out;
    out << "bank\taddress\tlength\tregion\tentry\tdisassembly\n";
    for (const auto& [loc, d] : p.code) {
        const Region& r = l.regions[l.region_of.at(loc)];
        out << format("%02x\t%04x\t%u\t", loc.bank, loc.addr, d.in.length) << body_name(r.first) << "\t"
            << (r.entries.count(loc) ? entry_name(loc) : "") << "\t" << disassemble(d.in) << "\n";
    }
    return out.str();
}

std::string coverage_file(const Program& p, const Layout& l) {
    // High-RAM instructions count towards the bank they were translated for. Where instructions
    // overlap, the shared bytes are counted once for each, so the byte totals can exceed the ROM
    // area covered.
    std::map<uint16_t, size_t> per_bank, bytes_per_bank;
    for (const auto& [loc, d] : p.code) {
        ++per_bank[loc.bank];
        bytes_per_bank[loc.bank] += d.in.length;
    }
    size_t entries = 0;
    for (const Region& r : l.regions) entries += r.entries.size();
    std::ostringstream out;
    out << "image " << p.image.path << ": " << p.image.bytes.size() << " bytes, " << p.image.banks()
        << " banks, cartridge type " << hex8(p.image.cartridge_type) << "\n";
    out << "translated: " << p.code.size() << " instructions in " << l.regions.size() << " regions, " << entries
        << " entry functions, " << l.units.size() << " units\n";
    for (const auto& [bank, count] : per_bank)
        out << format("  bank %02x: %zu instructions, %zu bytes\n", bank, count, bytes_per_bank[bank]);
    out << "left to the interpreter (seeds and successors not translated): " << p.refused.size() << "\n";
    for (const auto& [loc, why] : p.refused) out << "  " << loc_text(loc) << ": " << why << "\n";
    out << "transfers whose target the translation does not know (they return to the dispatcher): "
        << p.indirect_sites.size() << "\n";
    // Each of these sites must itself be a translated instruction, or at() throws.
    for (const Loc& loc : p.indirect_sites) out << "  " << loc_text(loc) << ": " << disassemble(p.code.at(loc).in) << "\n";
    return out.str();
}

}  // namespace

std::string image_source(const std::vector<uint8_t>& bytes, const std::string& origin) {
    // One string literal (every byte as a three-digit octal escape, so no
    // escape can swallow the next character) compiles far faster than a list
    // of numbers. The array holds the literal's closing NUL too; rom_size
    // does not count it.
    std::string name;
    // Only the last path component is kept, so the output does not depend on the directory.
    // Without a slash, find_last_of gives npos, and adding one wraps to 0, which keeps the whole
    // name.
    for (char c : origin.substr(origin.find_last_of('/') + 1)) name.push_back(c >= ' ' && c <= '~' ? c : '?');
    std::string out = "// Generated from the cartridge image " + name + "; not a source file.\n" +
                      "#include \"generated/generated.h\"\n\n" +
                      format("alignas(64) const uint8_t rom_data[%zu + 1] =\n", bytes.size());
    out.reserve(bytes.size() * 4 + 4096);
    // Each line holds up to 32 bytes as its own quoted piece, and the compiler joins adjacent
    // pieces: 40 bytes make one line of 32 and one of 8.
    for (size_t i = 0; i < bytes.size(); i += 32) {
        out += "    \"";
        for (size_t j = i; j < bytes.size() && j < i + 32; ++j) out += format("\\%03o", bytes[j]);
        out += "\"\n";
    }
    out += format("    ;\nconst uint64_t rom_size = %zu;\n", bytes.size());
    return out;
}

// Builds every output in memory as pairs of name and text and writes nothing to disk. An exception
// from a missing template therefore comes before any of these texts is returned.
Files emit(const Program& program, const Layout& layout) {
    Files files;
    files.push_back({std::string(kPrefix) + "translation.h", header_file(program, layout)});
    for (size_t u = 0; u < layout.units.size(); ++u)
        files.push_back({std::string(kPrefix) + format("unit_%02zu.cpp", u), unit_file(program, layout, u)});
    files.push_back({std::string(kPrefix) + "dispatch.cpp", dispatch_file(program, layout)});
    files.push_back({std::string(kPrefix) + "rom.cpp", image_source(program.image.bytes, program.image.path)});
    files.push_back({"manifest.tsv", manifest_file(program, layout)});
    files.push_back({"coverage.txt", coverage_file(program, layout)});
    return files;
}

// Returns false if the file already holds this text, which leaves its modification time alone and
// spares a build from recompiling it. Returns true after a replacement and throws InputError on
// failure.
bool write_if_changed(const std::string& path, const std::string& text) {
    // Only a regular file is read for the comparison: opening a pipe at the
    // output's name would wait for a writer. Anything else there is left to
    // the replacement, which refuses it.
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // Binary mode compares the exact bytes. A file that cannot be opened is treated as changed
        // and goes on to the replacement.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream current;
            current << in.rdbuf();
            if (current.str() == text) return false;
        }
    }
    // The stage beside the output never writes through what is planted at
    // its name (a link, a pipe): the shared routine removes it first.
    const GBByteSpan part = {text.data(), text.size()};
    const GBStagedResult r = gb_staged_replace(path.c_str(), &part, 1, ".tmp");
    switch (r.outcome) {
    case GB_STAGED_OK:
        return true;
    // These two failures concern the staged file, so the message names the path with .tmp; the
    // later ones name the output itself.
    case GB_STAGED_OPEN_FAILED:
    case GB_STAGED_WRITE_FAILED:
        throw InputError(path + ".tmp: cannot write: " + std::strerror(r.error));
    case GB_STAGED_REPLACE_FAILED:
        throw InputError(path + ": cannot replace: " + std::strerror(r.error));
    case GB_STAGED_NOT_A_FILE:
        throw InputError(path + ": cannot replace: not a regular file");
    }
    // Reached only for an outcome that has no case above, so an unknown result is reported as a
    // failure and never as a written file.
    throw InputError(path + ": cannot replace");
}

}  // namespace xlat
