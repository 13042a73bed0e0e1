// The built cartridge image of Mossvale: its header, its banks as the linker
// placed them, the same bytes from a second build, the translator's entries
// file; and the image tool's refusal of a link that overflowed a bank.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/sdcc_map.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so the tests compare the size
// with 262144 before they index into the result.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(MossvaleImage, HeaderIsMbc2WithBattery256KiBTitledMossvale) {
    std::vector<uint8_t> rom = read_bytes(MOSSVALE_IMAGE);
    ASSERT_EQ(rom.size(), 262144u);
    EXPECT_EQ(rom[0x100], 0x00);  // NOP; JP to the start-up code
    EXPECT_EQ(rom[0x101], 0xC3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rom[0x134]), 8), "MOSSVALE");
    for (int i = 0x13C; i <= 0x142; ++i) EXPECT_EQ(rom[i], 0x00) << "title padding at " << i;
    EXPECT_EQ(rom[0x143], 0x00);  // DMG only
    EXPECT_EQ(rom[0x146], 0x00);  // no SGB functions
    EXPECT_EQ(rom[0x147], 0x06);  // MBC2 + battery
    EXPECT_EQ(rom[0x148], 0x03);  // 256 KiB, 16 banks
    EXPECT_EQ(rom[0x149], 0x00);  // the MBC2's RAM is built in
    // The header checksum starts at 0 and subtracts the byte and then 1 for the 25 bytes from 0134
    // to 014C, modulo 256. Twenty-five zero bytes would give E7, since 256 - 25 = 231.
    uint8_t header = 0;
    for (int i = 0x134; i <= 0x14C; ++i) header = (uint8_t)(header - rom[i] - 1);
    EXPECT_EQ(rom[0x14D], header);
    // The global checksum is a 16-bit sum that wraps and leaves out its own two bytes. It is
    // stored high byte first, unlike the pointers that AreaView reads.
    uint16_t global = 0;
    for (size_t i = 0; i < rom.size(); ++i)
        if (i != 0x14E && i != 0x14F) global = (uint16_t)(global + rom[i]);
    EXPECT_EQ(rom[0x14E], global >> 8);
    EXPECT_EQ(rom[0x14F], global & 0xFF);
}

// The areas of the map file, by name: start address and size.
std::map<std::string, std::pair<uint32_t, uint32_t>> map_areas(const std::string& map) {
    std::map<std::string, std::pair<uint32_t, uint32_t>> areas;
    // A name that occurs twice keeps the values of its last entry.
    for (const sdcc_map::Area& a : sdcc_map::areas(map)) areas[a.name] = {a.address, a.size};
    return areas;
}

TEST(MossvaleImage, EveryBankHoldsCodeOrDataWithinItsSixteenKiB) {
    auto areas = map_areas(read_text(MOSSVALE_MAP_FILE));
    ASSERT_TRUE(areas.count("_CODE"));
    for (int bank = 1; bank < 16; ++bank) {
        SCOPED_TRACE(bank);
        std::string name = "_CODE_" + std::to_string(bank);
        // This must come before the lookups below: operator[] on a missing name would insert an
        // area of address 0 and size 0. The assertion ends the whole test, so later banks are not
        // looked at.
        ASSERT_TRUE(areas.count(name)) << "bank " << bank << " is empty";
        // The map's addresses carry the bank above bit 15 and the address in the switchable window
        // below it, so bank 3 starts at 34000.
        EXPECT_EQ(areas[name].first, (uint32_t)(bank << 16 | 0x4000));
        EXPECT_GT(areas[name].second, 256u) << "bank " << bank << " holds next to nothing";
        EXPECT_LE(areas[name].second, 0x4000u);
    }
    // Bank 0: everything from 0150 ends below 4000.
    for (const auto& [name, area] : areas) {
        // Banked areas start at 14000 or higher and variables at C000 or higher, so this picks
        // bank 0 alone; empty areas are skipped. The end is exclusive: 3EB0 bytes from 0150 end at
        // exactly 4000 and still fit.
        if (area.first < 0x4000 && area.second) {
            EXPECT_LE(area.first + area.second, 0x4000u) << name;
        }
    }
    // The variables end below the stack.
    for (const char* name : {"_DATA", "_INITIALIZED", "_BSS"}) {
        // These areas are optional, and asking with count keeps operator[] from adding the absent
        // ones.
        if (areas.count(name)) {
            EXPECT_LE(areas[name].first + areas[name].second, 0xDE00u) << name;
        }
    }
}

TEST(MossvaleImage, ASecondBuildFromNothingGivesTheSameBytes) {
    std::vector<uint8_t> first = read_bytes(MOSSVALE_IMAGE), second = read_bytes(MOSSVALE_IMAGE_AGAIN);
    // Two files that could not be read would compare equal as empty vectors; the size check rules
    // that out. The second image needs no check of its own, because a different length makes the
    // comparison fail.
    ASSERT_EQ(first.size(), 262144u);
    EXPECT_TRUE(first == second);
    EXPECT_EQ(read_text(MOSSVALE_ENTRIES), read_text(fs::path(MOSSVALE_IMAGE_AGAIN).parent_path() / "mossvale.entries"));
}

TEST(MossvaleImage, EntriesFileNamesTheFunctionsWithTheirBanks) {
    std::string entries = read_text(MOSSVALE_ENTRIES);
    std::map<std::string, std::string> where;  // name -> "BB:AAAA"
    std::istringstream in(entries);
    std::string at, name;
    while (in >> at >> name) where[name] = at;
    // Functions of several banks, at addresses of their bank's window.
    EXPECT_EQ(where["_main"].substr(0, 3), "00:");
    // A name missing from the file yields an empty string here, so its prefix differs and the
    // expectation fails. The bank prefix is hexadecimal: 0C below is bank 12.
    EXPECT_EQ(where["_far_call"].substr(0, 3), "00:");
    EXPECT_EQ(where["_game_run"].substr(0, 3), "01:");
    EXPECT_EQ(where["_actors_update"].substr(0, 3), "02:");
    EXPECT_EQ(where["_title_run"].substr(0, 3), "09:");
    EXPECT_EQ(where["_ending_oam_dma"].substr(0, 3), "0C:");
    EXPECT_EQ(where["_intro_run"].substr(0, 3), "0F:");
    for (const char* banked : {"_game_run", "_title_run", "_ending_oam_dma"}) {
        // Dropping the three characters of the bank prefix leaves the address, so "01:4123" gives
        // 4123 hexadecimal, which must lie in the window from 4000 to 7FFF.
        unsigned address = std::stoul(where[banked].substr(3), nullptr, 16);
        EXPECT_GE(address, 0x4000u) << banked;
        EXPECT_LT(address, 0x8000u) << banked;
    }
    // Data is not named as code.
    EXPECT_EQ(where.count("_area_meadow"), 0u);
    EXPECT_EQ(where.count("_gfx_font_tiles"), 0u);
}

// An area as the image holds it (AreaInfo in cartridge/src/include/area.h).
struct AreaView {
    // Only a reference is kept, so the image's vector must outlive the view.
    const std::vector<uint8_t>& rom;
    int bank;
    uint32_t info;  // image offset of the AreaInfo
    // Turns a pointer into the bank's window into an image offset: in bank 2, 4123 becomes 8000 +
    // 0123 = 8123. It holds only for data in the same bank as the AreaInfo.
    uint32_t offset(uint16_t pointer) const { return (uint32_t)bank * 0x4000 + (pointer - 0x4000u); }
    uint8_t byte(int at) const { return rom[info + at]; }
    // Pointers are stored low byte first: the bytes 23 41 make 4123.
    uint16_t pointer(int at) const { return (uint16_t)(rom[info + at] | rom[info + at + 1] << 8); }
    int width() const { return byte(0); }
    int height() const { return byte(1); }
    int exits() const { return byte(17); }
    // Collision class of map cell (x, y).
    int cell_class(int x, int y) const {
        // The lookup takes two steps: the map, stored row by row, gives a number for the cell, and
        // that number indexes the class table. In an area 20 cells wide, cell (3, 2) is byte 2 *
        // 20 + 3 = 43. Nothing is range-checked here; the exit loop below checks x and y before it
        // calls.
        uint8_t meta = rom[offset(pointer(4)) + y * width() + x];
        return rom[offset(pointer(8)) + meta];
    }
};

TEST(MossvaleImage, EveryAreaStartAndEveryExitArrivalIsOpenGroundAwayFromExits) {
    std::vector<uint8_t> rom = read_bytes(MOSSVALE_IMAGE);
    ASSERT_EQ(rom.size(), 262144u);
    auto symbols = sdcc_map::symbols(read_text(MOSSVALE_MAP_FILE));
    std::vector<AreaView> areas;
    // The order matters: the target number in an exit record is used as an index into the vector
    // built here.
    for (const char* name : {"_area_meadow", "_area_wood", "_area_ruins", "_area_shrine"}) {
        ASSERT_TRUE(symbols.count(name)) << name;
        uint32_t at = symbols[name];
        int bank = (int)(at >> 16);
        // A symbol at 34010 is in bank 3, so its AreaInfo lies at image offset 3 * 4000 + 10 =
        // C010, all hexadecimal.
        areas.push_back(AreaView{rom, bank, (uint32_t)bank * 0x4000 + ((at & 0xFFFF) - 0x4000)});
    }
    const int kFloor = 0, kOpen = 5;
    for (size_t a = 0; a < areas.size(); ++a) {
        const AreaView& area = areas[a];
        SCOPED_TRACE("area " + std::to_string(a));
        int start = area.cell_class(area.byte(18), area.byte(19));
        EXPECT_TRUE(start == kFloor || start == kOpen) << "start";
        for (int t = 0; t < area.exits(); ++t) {
            // Exit records are six bytes apart. Bytes 0 and 1 are the exit's own cell, byte 2 the
            // target area, bytes 3 and 4 the arrival cell.
            uint32_t exit = area.offset(area.pointer(14)) + (uint32_t)t * 6;
            EXPECT_FALSE(rom[exit] == area.byte(18) && rom[exit + 1] == area.byte(19)) << "start on exit " << t;
        }
        EXPECT_GE(area.exits(), 1);
        for (int e = 0; e < area.exits(); ++e) {
            uint32_t exit = area.offset(area.pointer(14)) + (uint32_t)e * 6;
            int to = rom[exit + 2], x = rom[exit + 3], y = rom[exit + 4];
            // These three assertions guard the reads after them: a bad target would index past the
            // vector, and a bad cell would read a class from outside the map.
            ASSERT_LT(to, (int)areas.size());
            const AreaView& target = areas[to];
            ASSERT_LT(x, target.width());
            ASSERT_LT(y, target.height());
            int arrival = target.cell_class(x, y);
            EXPECT_TRUE(arrival == kFloor || arrival == kOpen) << "exit " << e << " to area " << to << " at " << x
                                                               << "," << y << " lands on class " << arrival;
            // The player arrives with its feet inside that cell; an exit there
            // would lead straight on.
            for (int t = 0; t < target.exits(); ++t) {
                // The arrival cell belongs to the target area, so it is compared with the target's
                // exits, whose table is found through the target's own bank.
                uint32_t other = target.offset(target.pointer(14)) + (uint32_t)t * 6;
                EXPECT_FALSE(rom[other] == x && rom[other + 1] == y)
                    << "exit " << e << " to area " << to << " arrives on that area's exit " << t;
            }
        }
    }
}

// ---- The image tool's checks -----------------------------------------------------

struct ToolRun {
    // Stays -1 when the child did not exit normally, for instance when a signal ended it, so it
    // matches neither 0 nor 1.
    int status = -1;
    std::string err;
};

// Runs the tool in a child process, with its error output sent to a temporary file and its
// standard output discarded. The parent waits for the child to end before it reads the file, so
// the text is complete. Exit codes 126 and 127 mark a failed redirection and a failed execv, which
// keeps them apart from the 1 that the tests expect of a refusal.
ToolRun run_tool(const std::vector<std::string>& args) {
    // The process id keeps test processes that run at the same time from sharing a file.
    std::string err_path = (fs::temp_directory_path() / ("cartridge_image_err_" + std::to_string(getpid()))).string();
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(err_path.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout)) _exit(126);
        std::vector<char*> argv;
        std::string tool = CARTRIDGE_IMAGE_TOOL;
        argv.push_back(tool.data());
        // execv takes pointers to writable characters, so the arguments are copied. The loop below
        // must go by reference, since pointers into per-iteration copies would dangle.
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        // Reached only when execv fails. _exit ends the child without running the test program's
        // exit handlers or flushing the buffers it inherited.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ToolRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = read_text(err_path);
    fs::remove(err_path);
    return r;
}

class ImageTool : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cartridge_image_test_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // A small default input, so that tests about areas need to write only the map; a test
        // about the bytes themselves overwrites it.
        write("link.ihx", ":0401000000C35001E7\n:00000001FF\n");
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tool is started.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
    // A map file with these "name address size" areas.
    void write_map(const std::vector<std::tuple<std::string, uint32_t, uint32_t>>& areas) {
        std::string text = "Hexadecimal  [32-Bits]\n\n";
        for (const auto& [name, address, size] : areas) {
            char line[320];
            // The size is written twice, in hexadecimal and in decimal: 100 is followed by 256.
            std::snprintf(line, sizeof line,
                          "Area                                    Addr        Size        Decimal Bytes (Attributes)\n"
                          "--------------------------------        ----        ----        ------- ----- ------------\n"
                          "%-36s%08X    %08X =       %5u. bytes (REL,CON)\n\n",
                          name.c_str(), address, size, size);
            text += line;
        }
        write("link.map", text);
    }
    ToolRun run() {
        return run_tool({"--ihx", (dir_ / "link.ihx").string(), "--map", (dir_ / "link.map").string(), "--out",
                         (dir_ / "out.gb").string(), "--title", "TEST"});
    }
    fs::path dir_;
};

TEST_F(ImageTool, AcceptsBanksThatFitAndWritesTheImage) {
    // Bank 3 is filled to the last byte, 4000 of 4000, which must still be accepted; _CODE ends at
    // 3F50.
    write_map({{"_CODE", 0x150, 0x3E00}, {"_CODE_3", 0x34000, 0x4000}, {"_DATA", 0xC200, 0x100}});
    ToolRun r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir_ / "out.gb"), 262144u);
}

TEST_F(ImageTool, RefusesABankThatOverflowsNamingItAndItsSize) {
    // The sums behind the messages: 4010 is 16400, 16 more than a bank holds; 0150 + 3F00 = 4050;
    // 104000 would be bank 16, one past the last; C200 + 1F00 = E100.
    const struct {
        std::vector<std::tuple<std::string, uint32_t, uint32_t>> areas;
        std::string message;
    } cases[] = {
        {{{"_CODE", 0x150, 0x100}, {"_CODE_3", 0x34000, 0x4010}}, "bank 3 overflows: it holds 16400 bytes"},
        {{{"_CODE", 0x150, 0x3F00}}, "bank 0 overflows: area _CODE ends at 4050"},
        {{{"_CODE", 0x150, 0x100}, {"_CODE_16", 0x104000, 0x10}}, "area _CODE_16 at 104000 lies in no ROM bank"},
        {{{"_CODE", 0x150, 0x100}, {"_DATA", 0xC200, 0x1F00}}, "variables overflow: area _DATA ends at E100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        write_map(c.areas);
        ToolRun r = run();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused link must leave no image behind. The cases share one directory, so a file
        // written by one of them would also fail those after it.
        EXPECT_FALSE(fs::exists(dir_ / "out.gb"));
    }
}

TEST_F(ImageTool, RefusesOverlappingBytesAndBytesBeyondTheImage) {
    write_map({{"_CODE", 0x150, 0x10}});
    // The map is harmless here, so the refusal has to come from the bytes. Both data records start
    // at 0150, which is the 336 in the message.
    write("link.ihx", ":0201500001AC00\n:0201500002ACFF\n:00000001FF\n");
    ToolRun r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("two areas overlap at image offset 336"), std::string::npos) << r.err;
    // The first record is Intel HEX's extended address; it supplies the upper 16 bits, 0004, so
    // the byte in the next record is addressed at 40000.
    write("link.ihx", ":020000040004F6\n:0100000000FF\n:00000001FF\n");
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("beyond the 262,144-byte image"), std::string::npos) << r.err;
}

}  // namespace
