// The translator's library on images built in memory: the decoder, code
// discovery, the bank rules, regions and units, the emitted forms, and the
// errors for bad inputs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/support/deadline.h"
#include "tests/support/rom_builder.h"
#include "tests/support/stage_plant.h"
#include "tools/translator/translator.h"

namespace {

using namespace xlat;

// Lengths of the unprefixed opcodes from the published opcode map, 0 for the
// eleven unused opcodes.
constexpr const char* kLengths =
    "1311112131111121"  // 0x
    "2311112121111121"  // 1x
    "2311112121111121"  // 2x
    "2311112121111121"  // 3x
    "1111111111111111"  // 4x
    "1111111111111111"  // 5x
    "1111111111111111"  // 6x
    "1111111111111111"  // 7x
    "1111111111111111"  // 8x
    "1111111111111111"  // 9x
    "1111111111111111"  // Ax
    "1111111111111111"  // Bx
    "1133312111323321"  // Cx
    "1130312111303021"  // Dx
    "2110012121300021"  // Ex
    "2111012121310021";  // Fx

// Adjacent string literals join into one 256-character string, so the opcode itself is the index:
// 0xCB lands on the '2' in row C, column B, and '2' - '0' gives length 2. A row with a character
// too many or too few would shift the expectations for the opcodes after it.
TEST(Decoder, LengthAndLegalityOfAll512Opcodes) {
    int legal = 0;
    for (int op = 0; op < 256; ++op) {
        const int expected = kLengths[op] - '0';
        EXPECT_EQ(opcode_legal((uint8_t)op), expected != 0) << std::hex << op;
        // 0x10 and 0x20 are filler operands. Three bytes hold the longest form, so a legal opcode
        // cannot fail here for want of room.
        uint8_t bytes[3] = {(uint8_t)op, 0x10, 0x20};
        const Instr in = decode(bytes, 3, 0x0200);
        EXPECT_EQ(in.legal, expected != 0) << std::hex << op;
        // For a one-byte opcode the shortened window below has size 0, so decode must answer "not
        // legal" for an empty window too.
        if (expected) {
            EXPECT_EQ(in.length, expected) << std::hex << op;
            ++legal;
            // Cut one byte short, it is not an instruction of this window.
            EXPECT_EQ(decode(bytes, (size_t)expected - 1, 0x0200).legal, false) << std::hex << op;
        }
    }
    EXPECT_EQ(legal, 245);  // 244 instructions and the CB prefix
    // After the prefix the second byte alone selects the operation, and all 256 values are
    // instructions of two bytes that run on to the next one. The raw second byte must come back in
    // `cb`.
    for (int cb = 0; cb < 256; ++cb) {
        uint8_t bytes[2] = {0xCB, (uint8_t)cb};
        const Instr in = decode(bytes, 2, 0x0200);
        EXPECT_TRUE(in.legal);
        EXPECT_EQ(in.length, 2);
        EXPECT_EQ(in.flow, Flow::Next);
        EXPECT_EQ(in.cb, cb);
    }
}

// Each row is decoded as if it stood at 0x0200. Relative jumps count from the address after the
// two-byte instruction with a signed offset: 18 FE gives 0x0202 - 2 = 0x0200, and 38 80 gives
// 0x0202 - 128 = 0x0182. The restart target sits in the opcode's own bits: 0xEF & 0x38 = 0x28.
TEST(Decoder, FlowTargetsAndText) {
    struct Case {
        std::vector<uint8_t> bytes;
        Flow flow;
        // 0 means the row has no static target, and the loop then leaves `target` unchecked.
        uint16_t target;
        const char* text;
    };
    // The last row is an unused opcode: it still gets a text, DB with its byte, and a flow of
    // Next. Code that follows the flow therefore has to look at `legal` as well.
    const Case cases[] = {
        {{0x18, 0xFE}, Flow::Jump, 0x0200, "JR $0200"},
        {{0x20, 0x05}, Flow::JumpCond, 0x0207, "JR NZ,$0207"},
        {{0x38, 0x80}, Flow::JumpCond, 0x0182, "JR C,$0182"},
        {{0xC3, 0x50, 0x01}, Flow::Jump, 0x0150, "JP $0150"},
        {{0xDA, 0x00, 0x40}, Flow::JumpCond, 0x4000, "JP C,$4000"},
        {{0xCD, 0x00, 0x20}, Flow::Call, 0x2000, "CALL $2000"},
        {{0xC4, 0x34, 0x12}, Flow::CallCond, 0x1234, "CALL NZ,$1234"},
        {{0xEF}, Flow::Rst, 0x0028, "RST $28"},
        {{0xC9}, Flow::Ret, 0, "RET"},
        {{0xD8}, Flow::RetCond, 0, "RET C"},
        {{0xD9}, Flow::Reti, 0, "RETI"},
        {{0xE9}, Flow::JumpHl, 0, "JP (HL)"},
        {{0x76}, Flow::Halt, 0, "HALT"},
        {{0x10, 0x77}, Flow::Stop, 0, "STOP"},
        {{0x7E}, Flow::Next, 0, "LD A,(HL)"},
        {{0x36, 0x12}, Flow::Next, 0, "LD (HL),$12"},
        {{0xE0, 0x46}, Flow::Next, 0, "LDH ($46),A"},
        {{0xF8, 0xFE}, Flow::Next, 0, "LD HL,SP-2"},
        {{0xCB, 0xFE}, Flow::Next, 0, "SET 7,(HL)"},
        {{0xCB, 0x37}, Flow::Next, 0, "SWAP A"},
        {{0xF1}, Flow::Next, 0, "POP AF"},
        {{0xD3}, Flow::Next, 0, "DB $D3"},
    };
    for (const Case& c : cases) {
        const Instr in = decode(c.bytes.data(), c.bytes.size(), 0x0200);
        EXPECT_EQ(disassemble(in), c.text);
        EXPECT_EQ(in.flow, c.flow) << c.text;
        if (c.target) {
            EXPECT_EQ(in.target, c.target) << c.text;
        }
    }
}

// Builds the image without load_image, so the fields have to be filled in here. The type comes
// from header byte 0x147, which is how a test's rom.type() call selects the bank rules. The path
// "test.gb" turns up in expected error messages.
Image make_image(const gbtest::RomBuilder& rom) {
    Image image;
    image.path = "test.gb";
    image.bytes = rom.build();
    image.cartridge_type = image.bytes[0x147];
    return image;
}

// Goes from hint and entry texts to a discovered program with no traced addresses. The names
// "test.hints" and "test.sym" stand in for file names in messages. An InputError from parsing or
// from discovery passes through to the caller, so it can be wrapped in error_of.
Program run(const Image& image, const std::string& hints_text = "", const std::string& entries_text = "",
            Options options = Options()) {
    const Hints hints = parse_hints("test.hints", hints_text, image);
    const std::vector<Symbol> symbols = parse_entries("test.sym", entries_text, image);
    return discover(image, hints, symbols, {}, options);
}

// Catches InputError alone; another exception type escapes and fails the test. The "(no error)"
// text makes a missing exception show up as a readable mismatch in the comparison that follows.
std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const InputError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Discovery, FollowsFlowAndStopsWhereTheInterpreterMustTakeOver) {
    gbtest::RomBuilder rom(2);
    rom.code(0x0100, {0x00, 0xC3, 0x50, 0x01});        // NOP; JP 0150
    rom.code(0x0150, {0xCD, 0x00, 0x02, 0x18, 0x10});  // CALL 0200; JR 0165
    rom.code(0x0165, {0xEF, 0xD3});                    // RST 28; (illegal)
    rom.code(0x0200, {0x3E, 0x01, 0xC9});              // LD A,1; RET
    rom.code(0x0028, {0xE9});                          // JP (HL)
    // The instruction needs three bytes, and the second and third would come from 4000 and 4001,
    // whose contents depend on the bank mapped there.
    rom.code(0x3FFF, {0x01});                          // LD BC,nn crossing into 4000
    rom.code(0x0030, {0xC3, 0xFF, 0x3F});              // JP 3FFF
    // Nothing placed here jumps to 0030, so the refusal expected at 3FFF holds only if discovery
    // has starting points besides 0100.
    const Program p = run(make_image(rom.type(0x01)));
    // 0153 is the return address of the CALL at 0150.
    for (uint16_t addr : {0x0100, 0x0101, 0x0150, 0x0153, 0x0165, 0x0200, 0x0202, 0x0028})
        EXPECT_TRUE(p.code.count({0, addr})) << std::hex << addr;
    EXPECT_FALSE(p.code.count({0, 0x0155})) << "JR does not fall through";
    EXPECT_FALSE(p.code.count({0, 0x0166})) << "an illegal opcode";
    // `refused` keeps the reason under the address that could not be decoded. 0166 is reached as
    // the return address of the one-byte RST at 0165.
    EXPECT_EQ(p.refused.at({0, 0x0166}), "illegal opcode $D3");
    EXPECT_FALSE(p.code.count({0, 0x3FFF})) << "an instruction crossing 3FFF/4000";
    EXPECT_EQ(p.refused.at({0, 0x3FFF}), "the instruction crosses the end of its window");
    // `direct_target` is keyed by the address of the transferring instruction. The JR at 0153 ends
    // at 0155, and 0155 + 0x10 = 0165.
    EXPECT_EQ(p.direct_target.at({0, 0x0153}), (Loc{0, 0x0165}));
}

TEST(Discovery, HintsShapeWhatIsDecoded) {
    gbtest::RomBuilder rom(4);
    rom.code(0x0100, {0xCD, 0x00, 0x20, 0x00, 0x00});  // CALL 2000 (noreturn)
    // The call takes 0150-0152, so the two inline bytes are the 05 and 06 at 0153-0154, and
    // decoding has to resume at 0155.
    rom.code(0x0150, {0xCD, 0x10, 0x20, 0x05, 0x06});  // CALL 2010 (2 inline bytes); DEC B after them
    rom.code(0x2000, {0xC9});
    rom.code(0x2010, {0xC9});
    // Table entries are little-endian words: 34 12 is 1234 and 00 40 is 4000. The hint's count of
    // 2 ends the table before the 76 at 0304.
    rom.code(0x0300, {0x34, 0x12, 0x00, 0x40, 0x76});  // table: 1234, 4000
    rom.code(0x1234, {0x00, 0x76});
    rom.code(0x0400, {0x00, 0x00, 0xFF});  // data 0400-0401
    // Real code waits at 4000 in bank 2, yet the table must not lead there, because a bare 4000
    // does not say which of the switchable banks is meant.
    rom.code(2, 0x4000, {0x76});
    const std::string hints =
        "# comment\nentry 00:0150\nentry 00:0400\nnoreturn 00:2000\ninline 00:2010 2\n"
        "jumptable 00:0300 2\ndata 00:0400-0401\n";
    const Program p = run(make_image(rom.type(0x01)), hints);
    EXPECT_FALSE(p.code.count({0, 0x0103})) << "after a call to a noreturn routine";
    EXPECT_FALSE(p.code.count({0, 0x0153})) << "inline bytes are not code";
    EXPECT_TRUE(p.code.count({0, 0x0155})) << "the code after the inline bytes";
    EXPECT_TRUE(p.code.count({0, 0x1234})) << "a jump-table target";
    EXPECT_FALSE(p.code.count({2, 0x4000})) << "a bank-0 table's 4000-7FFF target needs a known bank";
    EXPECT_FALSE(p.code.count({0, 0x0400})) << "a data range";
    // 0400 is named both as an entry and as data. The data range wins, and the conflict is
    // recorded as a refusal instead of raising an error.
    EXPECT_EQ(p.refused.at({0, 0x0400}), "lies in a data range of the hints");
}

TEST(Discovery, BankRules) {
    gbtest::RomBuilder rom(4);
    rom.code(0x0100, {0xC3, 0x00, 0x40});  // JP 4000 from bank 0
    rom.code(0x0200, {0xCD, 0x00, 0x50});  // CALL 5000 from bank 0, bank asserted
    rom.code(2, 0x5000, {0xC3, 0x10, 0x50});  // bank 2: JP 5010 (same bank)
    rom.code(2, 0x5010, {0xC3, 0x50, 0x01});  // JP 0150 (bank 0)
    rom.code(2, 0x5020, {0xC3, 0x00, 0xC0});  // JP C000 (RAM)
    const Image mbc1 = make_image(rom.type(0x01));
    // The bank-at hint states that bank 2 is mapped when the instruction at 00:0200 runs, which
    // settles the target of its CALL 5000. The JP at 0100 gets no such hint and has to stay
    // unresolved.
    const Program p = run(mbc1, "entry 00:0200\nentry 02:5020\nbank-at 00:0200 02\n");
    EXPECT_FALSE(p.direct_target.count({0, 0x0100})) << "bank 0 into 4000-7FFF without a known bank";
    EXPECT_EQ(p.direct_target.at({0, 0x0200}), (Loc{2, 0x5000}));
    // Code running from bank 2 at 4000-7FFF proves that bank 2 is mapped, so a jump within that
    // window stays in the same bank without a hint.
    EXPECT_EQ(p.direct_target.at({2, 0x5000}), (Loc{2, 0x5010}));
    EXPECT_EQ(p.direct_target.at({2, 0x5010}), (Loc{0, 0x0150}));
    EXPECT_FALSE(p.direct_target.count({2, 0x5020})) << "into RAM";

    // The emitted forms: indirect without a known bank, direct with it, and
    // every transfer into 8000-FFFF back to the dispatcher.
    const Layout layout = form_regions(p);
    std::string code;
    // emit returns pairs of file name and text. The unit files are joined because the test does
    // not care which unit a region ended up in.
    for (const auto& [name, text] : emit(p, layout))
        if (name.find("unit_") != std::string::npos) code += text;
    EXPECT_NE(code.find("return lumo_timed_jump(ctx, 0x4000, 16);"), std::string::npos);
    EXPECT_NE(code.find("return func_02_5000(ctx);"), std::string::npos);
    EXPECT_NE(code.find("return lumo_timed_jump(ctx, 0xC000, 16);"), std::string::npos);

    // Decoding the unknown bank's target as bank 1 code leaves the transfer
    // indirect.
    Options reset;
    reset.decode_reset_bank = true;
    // The option makes discovery decode 01:4000, but that is a guess about the bank. Recording it
    // as a direct target would bind the jump to bank 1 even when another bank is mapped at run
    // time.
    const Program guessed = run(mbc1, "", "", reset);
    EXPECT_TRUE(guessed.code.count({1, 0x4000}));
    EXPECT_FALSE(guessed.direct_target.count({0, 0x0100}));
    EXPECT_FALSE(p.code.count({1, 0x4000}));

    // Without a controller the bank at 4000-7FFF is always 1.
    gbtest::RomBuilder plain(2);
    plain.code(0x0100, {0xC3, 0x00, 0x40});
    // With type 0x00 the same JP 4000 that was unresolved under MBC1 gets a direct target, because
    // no store can change the mapping.
    const Program q = run(make_image(plain.type(0x00)));
    EXPECT_EQ(q.direct_target.at({0, 0x0100}), (Loc{1, 0x4000}));
}

// A store that switches the bank it runs from replaces the bytes after it, so the code decoded
// there may no longer be what executes. By default this is an input error; with the option set,
// the region ends at the store and control goes back to the dispatcher, which can look at the new
// mapping.
TEST(Discovery, BankedCodeThatSwitchesItsOwnBankIsRefusedOrEndsItsRegion) {
    gbtest::RomBuilder rom(4);
    rom.code(1, 0x4000, {0xEA, 0x00, 0x20, 0x00});  // LD (2000),A in bank 1
    const Image mbc1 = make_image(rom.type(0x01));
    const std::string refused = error_of([&] { run(mbc1, "entry 01:4000\n"); });
    EXPECT_NE(refused.find("test.gb:0: code at 01:4000 (LD ($2000),A) writes $2000, which switches the ROM bank"),
              std::string::npos)
        << refused;
    Options allow;
    allow.allow_bank_switch_in_banked_code = true;
    const Program p = run(mbc1, "entry 01:4000\n", "", allow);
    // The flag sits on the store itself, not on the instruction after it.
    EXPECT_TRUE(p.code.at({1, 0x4000}).ends_region);
    const Layout layout = form_regions(p);
    std::string code;
    for (const auto& [name, text] : emit(p, layout))
        if (name.find("unit_") != std::string::npos) code += text;
    // The expected text includes the line break and the indentation before `return;`, so a change
    // in the emitter's layout breaks this check even if the generated code behaves the same.
    EXPECT_NE(code.find("switches the ROM bank ($2000): returns to the dispatcher\n            return;"),
              std::string::npos)
        << code;

    // MBC2: a pointer loaded just before; address bit 8 selects the bank
    // register, without it the store only enables RAM.
    gbtest::RomBuilder mbc2(4);
    // The store is one byte, LD (HL),A, and does not carry its address. The refusal can name $2100
    // only by taking the constant from the LD HL before it. In 0x2100 bit 8 is set, so this store
    // selects a bank.
    mbc2.code(1, 0x4000, {0x21, 0x00, 0x21, 0x77, 0x76});  // LD HL,2100; LD (HL),A
    mbc2.code(1, 0x4100, {0x21, 0x00, 0x00, 0x77, 0x76});  // LD HL,0000; LD (HL),A
    const Image image2 = make_image(mbc2.type(0x06));
    EXPECT_NE(error_of([&] { run(image2, "entry 01:4000\n"); }).find("writes $2100"), std::string::npos);
    // In 0x0000 bit 8 is clear, so the same store is harmless to the mapping. It stands at 4103,
    // right after the three-byte LD HL at 4100.
    EXPECT_FALSE(run(image2, "entry 01:4100\n").code.at({1, 0x4103}).ends_region);

    // Bank-0 code may switch the upper bank freely; a store that can remap
    // 0000-3FFF (MBC1 upper bits and mode) ends its region.
    gbtest::RomBuilder low(4);
    // Two three-byte stores: 0100 writes 2000, which changes the bank at 4000-7FFF, and 0103
    // writes 6000, the mode register. Only the second can move the ground under bank-0 code.
    low.code(0x0100, {0xEA, 0x00, 0x20, 0xEA, 0x00, 0x60, 0x76});
    const Program r = run(make_image(low.type(0x01)));
    EXPECT_FALSE(r.code.at({0, 0x0100}).ends_region);
    EXPECT_TRUE(r.code.at({0, 0x0103}).ends_region);
}

// Checks the layout as a partition: each decoded location is in exactly one region, regions stay
// within a bank and are sorted, and jumps between regions land on entries. The checks are written
// against the properties, not against fixed cut points, so the way regions are cut may change
// without touching this test.
TEST(Regions, PartitionNamesAndUnits) {
    gbtest::RomBuilder rom(4);
    // Bank 0: a long run of code with calls between its parts.
    for (uint16_t a = 0x0150; a < 0x0900; a += 4) rom.code(a, {0x04, 0xCD, 0x00, 0x30});  // INC B; CALL 3000
    rom.code(0x0900, {0xC9});
    rom.code(0x3000, {0x0C, 0xC3, 0x50, 0x01});  // INC C; JP 0150
    rom.code(0x0100, {0xC3, 0x50, 0x01});
    rom.code(2, 0x4000, {0x18, 0xFE});
    Options options;
    // The loop above writes 492 groups of four bytes (0x7B0 / 4), far more than one region of this
    // size takes, so the run has to be cut in many places.
    options.region_size = 50;
    options.units = 3;
    const Program p = run(make_image(rom.type(0x01)), "entry 02:4000\n", "", options);
    const Layout l = form_regions(p);
    // With a single region the cross-region checks below would pass without testing anything, so
    // the test stops here if the run was not split.
    ASSERT_GT(l.regions.size(), 3u);
    // `seen` shows that no location occurs twice, and its final size against p.code shows that
    // none was left out. `names` spans all regions, because entry names become function names in
    // the generated code and two equal ones would clash.
    std::set<Loc> seen;
    std::set<std::string> names;
    for (size_t r = 0; r < l.regions.size(); ++r) {
        const Region& region = l.regions[r];
        EXPECT_EQ(region.first, region.members.front());
        EXPECT_TRUE(region.entries.count(region.first));
        for (const Loc& loc : region.members) {
            EXPECT_TRUE(seen.insert(loc).second) << "in two regions: " << loc_text(loc);
            EXPECT_EQ(loc.bank, region.first.bank);
            // region_of must be the exact inverse of the member lists; at() throws if a member is
            // missing from it.
            EXPECT_EQ(l.region_of.at(loc), r);
        }
        for (const Loc& e : region.entries) {
            EXPECT_TRUE(names.insert(entry_name(e)).second) << entry_name(e);
        }
        if (r > 0) {
            EXPECT_LT(l.regions[r - 1].first, region.first) << "bank and address order";
        }
    }
    EXPECT_EQ(seen.size(), p.code.size());
    // Every direct target from another region is an entry of its region.
    for (const auto& [site, target] : p.direct_target) {
        // Both ends must have been decoded, or at() throws. A transfer within one region needs no
        // entry, while one into another region is emitted as a call of the function named after
        // the target, and that function exists only for entries.
        const size_t from = l.region_of.at(site), to = l.region_of.at(target);
        if (from != to) {
            EXPECT_TRUE(l.regions[to].entries.count(target)) << loc_text(target);
        }
    }
    // Units hold the regions in order, split by size.
    std::vector<size_t> order;
    // Units hold indexes into l.regions. Joined in unit order they must read 0, 1, 2 and so on,
    // which rules out a region that is lost, repeated or moved.
    for (const auto& unit : l.units) {
        EXPECT_FALSE(unit.empty());
        order.insert(order.end(), unit.begin(), unit.end());
    }
    ASSERT_EQ(order.size(), l.regions.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], i);
    }
    // The program start, the restart vectors and the interrupt vectors have names of their own.
    // Other entries are func_ plus the bank and address in lower-case hex, and bank 0 drops the
    // bank part, even for a high-RAM address such as FF80.
    EXPECT_EQ(entry_name({0, 0x0100}), "gb_main");
    EXPECT_EQ(entry_name({0, 0x0038}), "rst_38");
    EXPECT_EQ(entry_name({0, 0x0048}), "int_lcd_stat");
    EXPECT_EQ(entry_name({2, 0x4000}), "func_02_4000");
    EXPECT_EQ(entry_name({0x0C, 0xFF81}), "func_0c_ff81");
    EXPECT_EQ(entry_name({0, 0xFF80}), "func_ff80");
    EXPECT_EQ(body_name({0, 0x0150}), "body_0150");
}

TEST(Output, SameInputSameFilesAndUnchangedFilesStayUntouched) {
    gbtest::RomBuilder rom(2);
    // NOP, then JP back to 0100: a closed loop, so the placed code does not run on into the
    // filler.
    rom.code(0x0100, {0x00, 0xC3, 0x00, 0x01});
    const Image image = make_image(rom);
    const Program p = run(image);
    const Files a = emit(p, form_regions(p));
    // Discovery and layout are run afresh, twice, instead of reusing `p`, so a result that depends
    // on anything but the image would show up as a difference.
    const Files b = emit(run(image), form_regions(run(image)));
    EXPECT_EQ(a, b);
    const std::string dir = testing::TempDir() + "/xlat_output";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/unit.cpp";
    // The temp folder can outlive a run. Without a leftover file the first write below has to
    // create one, which covers that case as well.
    std::filesystem::remove(path);
    // The return value says whether the file was written: true for a new file, false for equal
    // text, true again for changed text.
    EXPECT_TRUE(write_if_changed(path, "text"));
    EXPECT_FALSE(write_if_changed(path, "text"));
    EXPECT_TRUE(write_if_changed(path, "other"));
}

// An output file is replaced through "<file>.tmp". Whatever is planted at
// that name is never written through nor waited on: the write takes the name
// over, and a linked file elsewhere stays as it was. A folder there fails
// the write and the previous output stays.
TEST(Output, WhatIsPlantedAtTheStageIsNeverWrittenThrough) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::string dir = testing::TempDir() + "/xlat_stage_" + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = dir + "/manifest.tsv", stage = path + ".tmp", victim = dir + "/victim";
    // A file that cannot be opened reads as an empty string, so a missing output shows up as a
    // mismatch and not as an exception.
    const auto read = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto write = [](const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };

    for (const gbtest::AtStage planted : gbtest::kEveryPlantedThing) {
        SCOPED_TRACE(std::string(gbtest::planted_name(planted)) + " at the stage");
        // Both files are reset for each case, so what one case left behind cannot satisfy the
        // checks of the next.
        write(path, "previous\n");
        write(victim, "keep\n");
        ASSERT_TRUE(gbtest::plant_at_stage(stage, planted, victim));
        std::string error;
        {
            gbtest::Deadline bound(30);  // a FIFO opened for writing waits for a reader
            try {
                EXPECT_TRUE(write_if_changed(path, "new\n"));
            } catch (const InputError& e) {
                error = e.what();
            }
        }
        // Holds for each planted kind, including links that lead to the victim: writing through
        // one would have put "new" here.
        EXPECT_EQ(read(victim), "keep\n");
        if (planted == gbtest::AtStage::folder) {
            // The error names the stage, not the output, because the stage is what could not be
            // opened. The tail is the system's own error text.
            EXPECT_EQ(error, stage + ": cannot write: Is a directory");
            EXPECT_EQ(read(path), "previous\n");
            // symlink_status looks at the name itself without following a link, so this proves the
            // planted folder is still there.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(stage)));
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(read(path), "new\n");
            // Using symlink_status matters here: a plain exists() follows links and would report a
            // dangling link left at the stage as gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(stage)));
        }
        std::error_code ignored;  // a failed case must not spoil the next one
        fs::remove(stage, ignored);
    }

    // A FIFO at the output's own name is neither read nor replaced.
    fs::remove(path);
    // mkfifo fails if the name is already taken, which is why the previous output is removed
    // first.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string error;
    {
        // Comparing old and new text means reading the output, and opening a FIFO for reading
        // waits for a writer. The deadline turns such a wait into a failure.
        gbtest::Deadline bound(30);
        try {
            write_if_changed(path, "new\n");
        } catch (const InputError& e) {
            error = e.what();
        }
    }
    // Here the error names the output itself, and the checks below require that no stage file is
    // left beside it.
    EXPECT_EQ(error, path + ": cannot replace: not a regular file");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(stage)));
    fs::remove_all(dir);
}

TEST(Inputs, TraceFiles) {
    const Image image = make_image(gbtest::RomBuilder(4).type(0x01));
    // Only addresses in ROM that fit their bank are kept. c000 and ff80 are RAM, and 1:0100 pairs
    // bank 1 with an address below 4000; these are dropped without an error, as is the blank line.
    const std::vector<Loc> locs = parse_trace("run.trace", "0:0150\n2:4abc\n0:c000\n3:ff80\n\n1:0100\n", image);
    ASSERT_EQ(locs.size(), 2u);
    EXPECT_EQ(locs[0], (Loc{0, 0x0150}));
    EXPECT_EQ(locs[1], (Loc{2, 0x4abc}));
}

TEST(Discovery, TracedAddressesAreCode) {
    // Banked code reached only through JP (HL): static discovery cannot see
    // it, a trace of a run can.
    gbtest::RomBuilder rom(4);
    rom.code(0x0100, {0x21, 0x00, 0x48, 0xE9});  // LD HL,4800; JP (HL)
    // The JR stands at 4801 and ends at 4803, and 4803 - 3 = 4800, so the two instructions form a
    // loop inside bank 3.
    rom.code(3, 0x4800, {0x04, 0x18, 0xFD});     // INC B; JR 4800
    const Image image = make_image(rom.type(0x01));
    const Program without = discover(image, Hints{}, {}, {}, Options());
    EXPECT_FALSE(without.code.count({3, 0x4800}));
    const std::vector<Loc> traced = parse_trace("run.trace", "0:0100\n3:4800\n3:4801\n", image);
    const Program with = discover(image, Hints{}, {}, traced, Options());
    EXPECT_TRUE(with.code.count({3, 0x4800}));
    EXPECT_TRUE(with.code.count({3, 0x4801}));
    // A traced address brings its bank along, so the jump inside the switchable window resolves as
    // it would for code found by flow.
    EXPECT_EQ(with.direct_target.at({3, 0x4801}), (Loc{3, 0x4800}));
}

TEST(Inputs, EntriesFiles) {
    const Image image = make_image(gbtest::RomBuilder(4).type(0x01));
    // Symbol files are read more leniently than hints. Comment lines, RAM symbols and the l__CODE
    // line are skipped, and 00:4800 is taken as bank 1 because bank 0 does not reach that address.
    // In a hints file, a bank-0 location at 4000 or above is an error.
    const std::vector<Symbol> symbols = parse_entries(
        "game.sym", "; symbol file\n00:0150 _main\n02:4000 _banked\n00:4800 _unbanked\n00:C000 _ram\n00:0010 l__CODE\n",
        image);
    ASSERT_EQ(symbols.size(), 3u);
    EXPECT_EQ(symbols[0].loc, (Loc{0, 0x0150}));
    EXPECT_EQ(symbols[0].name, "_main");
    EXPECT_EQ(symbols[1].loc, (Loc{2, 0x4000}));
    EXPECT_EQ(symbols[2].loc, (Loc{1, 0x4800}));
}

TEST(Inputs, BadInputsNameTheFileTheLineAndTheProblem) {
    const Image image = make_image(gbtest::RomBuilder(4).type(0x01));
    struct Case {
        // The actions capture `image` by reference, so it has to be declared before the table and
        // outlive it.
        std::function<void()> action;
        const char* message;
    };
    // The bank-at row goes through run() because whether an address is translated code is known
    // only after discovery. In the high-RAM rows, E04 is one and a half bytes, and E046 covers
    // ff80-ff81, so an entry at ff90 lies outside. Trace addresses must have exactly four
    // lower-case hex digits, which rejects both 0ABC and 01500.
    const Case cases[] = {
        {[&] { parse_hints("h", "entry 00:0100\nfrobnicate 00:0100\n", image); },
         "h:2: unknown directive 'frobnicate'"},
        {[&] { parse_hints("h", "entry 0100\n", image); }, "h:1: '0100' is not a location BB:AAAA"},
        {[&] { parse_hints("h", "entry 09:4000\n", image); }, "h:1: bank 9 of '09:4000' is beyond the image's 4 banks"},
        {[&] { parse_hints("h", "entry 00:4000\n", image); }, "h:1: '00:4000': bank 0 lies at 0000-3FFF"},
        {[&] { parse_hints("h", "entry 01:0100\n", image); }, "h:1: '01:0100': banks 1 and up lie at 4000-7FFF"},
        {[&] { parse_hints("h", "data 00:0200-0100\n", image); }, "h:1: the range '00:0200-0100' is empty"},
        {[&] { parse_hints("h", "inline 00:0100 x\n", image); }, "h:1: the inline byte count 'x' is not a number"},
        {[&] { parse_hints("h", "bank-at 00:0100 07\n", image); }, "h:1: the asserted bank '07' is not a bank from 1 to 3"},
        {[&] { parse_hints("h", "hram ff80 E04 bank 00 entry ff80\n", image); }, "h:1: the high-RAM bytes 'E04' are not whole bytes"},
        {[&] { parse_hints("h", "hram ff80 E046 bank 00 entry ff90\n", image); }, "h:1: the entry 'ff90' does not lie within"},
        {[&] { parse_hints("h", "noreturn\n", image); }, "h:1: 'noreturn' takes the form: noreturn BB:AAAA"},
        {[&] { run(image, "bank-at 00:0100 02\n"); }, "test.hints:1: bank-at names 00:0100, which is not translated code"},
        {[&] { run(image, "hram ff80 00 bank 00 entry ff80\nhram ff80 01 bank 0c entry ff80\n"); },
         "test.hints:2: this high-RAM block overlaps the one of line 1 with other bytes"},
        {[&] { parse_entries("e.sym", "00:0150 _main extra\n", image); }, "e.sym:1: expected 'BB:AAAA [name]'"},
        {[&] { parse_entries("e.sym", "\n\nmain 0150\n", image); }, "e.sym:3: 'main' is not a location"},
        {[&] { parse_trace("t.trace", "0:0150\n0:0ABC\n", image); }, "t.trace:2: '0:0ABC' is not an entry-trace line"},
        {[&] { parse_trace("t.trace", "7:4000\n", image); }, "t.trace:1: bank 7 is beyond the image's 4 banks"},
        {[&] { parse_trace("t.trace", "0:01500\n", image); }, "t.trace:1: '0:01500' is not an entry-trace line"},
    };
    for (const Case& c : cases) {
        const std::string message = error_of(c.action);
        EXPECT_NE(message.find(c.message), std::string::npos) << "expected \"" << c.message << "\", got \"" << message << "\"";
    }
}

TEST(Inputs, BadImages) {
    const std::string dir = testing::TempDir();
    const std::string small = dir + "/small.gb", odd = dir + "/odd.gb";
    // 0x4000 is one bank, below the minimum of two; 0x8001 passes the minimum and is one byte over
    // a whole number of banks. Each temporary stream closes at the end of its statement, so the
    // bytes are on file before load_image reads them.
    std::ofstream(small, std::ios::binary) << std::string(0x4000, '\0');
    std::ofstream(odd, std::ios::binary) << std::string(0x8001, '\0');
    EXPECT_NE(error_of([&] { load_image(small); }).find("small.gb:0: a cartridge image has at least 32768 bytes"),
              std::string::npos);
    EXPECT_NE(error_of([&] { load_image(odd); }).find("odd.gb:0: the image is 32769 bytes, not a whole number of 16 KiB banks"),
              std::string::npos);
    EXPECT_NE(error_of([&] { load_image(dir + "/missing.gb"); }).find("missing.gb:0: cannot open: No such file or directory"), std::string::npos);
}

// ---- Input files that are not small regular files -------------------------

// A scratch folder of this test process, with a folder, a FIFO, a hints file,
// a cartridge image and sparse files just past each bound.
struct InputFiles {
    // Members are initialized in declaration order and the paths below are built from `dir`, so it
    // has to stay first.
    std::string dir = testing::TempDir() + "/xlat_inputs_" + std::to_string(::getpid());
    std::string folder = dir + "/folder.hints";
    std::string fifo = dir + "/fifo.trace";
    std::string hints = dir + "/good.hints";
    std::string image = dir + "/good.gb";
    std::string big_text = dir + "/big.sym";
    std::string big_image = dir + "/big.gb";
    std::string largest_image = dir + "/largest.gb";

    // Clears what an earlier process with the same id may have left, then creates `dir` along with
    // the folder inside it. The mkfifo check is an EXPECT because gtest's fatal ASSERT macros
    // return from the function and do not compile in a constructor.
    InputFiles() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(folder);
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        // This text is 14 bytes long, and the tests that set the bound to 13 and 14 rely on that
        // length.
        std::ofstream(hints) << "entry 00:0100\n";
        const std::vector<uint8_t> rom = gbtest::RomBuilder(2).code(0x0100, {0x00, 0x18, 0xFD}).build();
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), (std::streamsize)rom.size());
        sparse(big_text, kMaxTextFileBytes + 1);
        // The excess is one whole 16 KiB bank, so the image is refused for its size and not for a
        // partial bank: 33554432 + 16384 = 33570816 bytes.
        sparse(big_image, kMaxImageBytes + 0x4000);
        sparse(largest_image, kMaxImageBytes);
    }
    // A copy of this struct would delete the folder when it goes out of scope, so it is captured
    // by reference.
    ~InputFiles() { std::filesystem::remove_all(dir); }

    // resize_file needs an existing file, so the stream creates an empty one first. The added
    // length reads as zeros, and where the file system supports holes it takes almost no disk
    // space.
    static void sparse(const std::string& path, size_t size) {
        std::ofstream(path, std::ios::binary).flush();
        std::filesystem::resize_file(path, size);
    }
};

TEST(Inputs, RefusesFoldersDevicesFifosAndFilesPastTheBound) {
    const InputFiles files;
    struct Case {
        std::function<void()> action;
        std::string message;  // the whole message
    };
    // The messages are compared whole, including the article that fits the noun ("a hints file",
    // "an entries file"). Kinds are refused before reading: /dev/zero has no end, and opening a
    // FIFO for reading waits for a writer. /dev/null would just read as empty, yet it is refused
    // as a device too.
    const Case cases[] = {
        {[&] { read_text_file(files.folder, "hints file"); }, files.folder + ":0: is a folder, not a hints file"},
        {[&] { read_text_file("/dev/zero", "entries file"); }, "/dev/zero:0: is a device, not an entries file"},
        {[&] { read_text_file("/dev/null", "entries file"); }, "/dev/null:0: is a device, not an entries file"},
        {[&] { read_text_file(files.fifo, "entry trace"); }, files.fifo + ":0: is a FIFO (named pipe), not an entry trace"},
        {[&] { read_text_file(files.big_text, "entries file"); },
         files.big_text + ":0: has 268435457 bytes, more than the 256 MiB an entries file may have"},
        {[&] { load_image(files.folder); }, files.folder + ":0: is a folder, not a cartridge image"},
        {[&] { load_image("/dev/zero"); }, "/dev/zero:0: is a device, not a cartridge image"},
        {[&] { load_image(files.fifo); }, files.fifo + ":0: is a FIFO (named pipe), not a cartridge image"},
        {[&] { load_image(files.big_image); },
         files.big_image + ":0: has 33570816 bytes, more than the 32 MiB a cartridge image may have"},
        {[&] { read_input_file(files.hints, 13, "hints file"); },
         files.hints + ":0: has 14 bytes, more than the 13 bytes a hints file may have"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.action), c.message);

    // At the bound itself a file is read whole.
    EXPECT_EQ(read_input_file(files.hints, 14, "hints file"), "entry 00:0100\n");
    EXPECT_EQ(read_text_file(files.hints, "hints file"), "entry 00:0100\n");
    // The image is all zeros and still loads, so the bound itself is inclusive: 32 MiB / 16 KiB =
    // 2048 banks.
    const Image largest = load_image(files.largest_image);
    EXPECT_EQ(largest.bytes.size(), kMaxImageBytes);
    EXPECT_EQ(largest.banks(), 2048u);
}

// The command: a bad input file ends it with exit status 1 and the message
// "gb_translate: FILE:0: problem" on standard error, before it writes anything.
TEST(Command, BadInputFilesEndItWithStatus1AndTheFileLine0) {
    const InputFiles files;
    // Nothing here creates this folder, so its presence after a run shows that the command got as
    // far as writing.
    const std::string out = files.dir + "/out";
    const std::string err = files.dir + "/stderr.txt";
    // Runs gb_translate with `args`; the exit status, or -1 when it did not
    // exit (killed after 60 s by the alarm it starts with, when it hangs).
    const auto translate = [&](std::vector<std::string> args) {
        // `args` is taken by value so the program path can be put in front as argv[0]. This has to
        // happen before pointers into the strings are collected below.
        args.insert(args.begin(), GB_TRANSLATE);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // O_TRUNC empties the file for each run, so error_text cannot pick up a message from
            // the previous case.
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // The child leaves through _exit so it does not run the test process's exit handlers
            // or flush its buffers a second time. 126 marks failed setup and 127 a failed exec,
            // both distinct from the expected status 1.
            if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null < 0 || ::dup2(null, 1) < 0) ::_exit(126);
            ::alarm(60);
            // execv takes a null-terminated array of mutable char pointers. They point into
            // `args`, which is not changed after this.
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        // The alarm survives execv, and the signal it sends ends a process that hangs. WIFEXITED
        // is then false and the caller sees -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Returns the first line of the last run's standard error, so it has to be called after
    // translate().
    const auto error_text = [&] {
        std::ifstream in(err);
        std::string line;
        std::getline(in, line);
        return line;
    };

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--entries", "/dev/zero"}, "/dev/zero:0: is a device, not an entries file"},
        {{"--hints", files.folder}, files.folder + ":0: is a folder, not a hints file"},
        {{"--entries", files.folder}, files.folder + ":0: is a folder, not an entries file"},
        {{"--trace", files.folder}, files.folder + ":0: is a folder, not an entry trace"},
        {{"--trace", files.fifo}, files.fifo + ":0: is a FIFO (named pipe), not an entry trace"},
        {{"--hints", files.fifo}, files.fifo + ":0: is a FIFO (named pipe), not a hints file"},
        {{"--hints", "/dev/zero"}, "/dev/zero:0: is a device, not a hints file"},
        {{"--entries", files.big_text}, files.big_text + ":0: has 268435457 bytes, more than the 256 MiB an entries file may have"},
        {{"--trace", files.big_text}, files.big_text + ":0: has 268435457 bytes, more than the 256 MiB an entry trace may have"},
        {{"--hints", files.dir + "/missing.hints"}, files.dir + "/missing.hints:0: cannot open: No such file or directory"},
    };
    for (const Case& c : cases) {
        // The image is good and one further input is bad, so the expected message can only concern
        // that input.
        std::vector<std::string> args = {"--image", files.image, "--out", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(translate(args), 1) << c.message;
        EXPECT_EQ(error_text(), "gb_translate: " + c.message);
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }
    const std::pair<std::string, std::string> image_cases[] = {
        {files.folder, files.folder + ":0: is a folder, not a cartridge image"},
        {"/dev/zero", "/dev/zero:0: is a device, not a cartridge image"},
        {files.fifo, files.fifo + ":0: is a FIFO (named pipe), not a cartridge image"},
        {files.big_image, files.big_image + ":0: has 33570816 bytes, more than the 32 MiB a cartridge image may have"},
    };
    // Now the image is the bad file and the hints are good, which tests the image check through
    // the command as well.
    for (const auto& [path, message] : image_cases) {
        EXPECT_EQ(translate({"--image", path, "--out", out, "--hints", files.hints}), 1) << message;
        EXPECT_EQ(error_text(), "gb_translate: " + message);
        EXPECT_FALSE(std::filesystem::exists(out)) << message;
    }

    // The same command with good files translates and exits 0.
    EXPECT_EQ(translate({"--image", files.image, "--out", out, "--hints", files.hints}), 0) << error_text();
    // The successful run comes last because it creates the output folder, which the checks above
    // require to be absent. It also shows that the folder can be created at this path, so its
    // absence earlier was due to the refusals.
    EXPECT_TRUE(std::filesystem::exists(out + "/manifest.tsv"));
}

}  // namespace
