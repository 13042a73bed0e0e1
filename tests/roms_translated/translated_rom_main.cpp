// The runner of one test ROM on its translated build: the suite's own test
// case for that ROM (the same table, expectations and result file as the
// interpreter-only run), with the result line extended by how much ran as
// translated code and how much fell back to the interpreter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "interpreter/interpreter.h"
#include "roms/rom_runner.h"

// Counted by the translated code of this build.
extern uint64_t gb_translated_instructions;

namespace {

// Rewrites the result file of the case that just ended: the counts go in
// front of the detail, where the pass table shows them.
class CountsListener : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override {
        std::string name = info.name();
        name = name.substr(name.find('/') + 1);
        const bool cgb = std::string(info.test_suite_name()).rfind("Cgb/", 0) == 0;
        const std::string path = rom_result_file(name, cgb ? RomModel::Cgb : RomModel::Dmg);
        std::ifstream in(path);
        std::string line;
        if (!std::getline(in, line)) return;
        in.close();
        // rom \t machine \t outcome \t seconds \t detail: the detail is the last field.
        const size_t cut = line.rfind('\t');
        if (cut == std::string::npos) return;
        const RomRunCounters& counters = last_rom_run_counters();
        std::ostringstream counts;
        counts << "translated " << gb_translated_instructions << ", fallbacks " << counters.dispatch_fallbacks
               << " (" << counters.interpreter_instructions << " interpreted) | ";
        line.insert(cut + 1, counts.str());
        std::ofstream(path, std::ios::trunc) << line << '\n';
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    lumo_dispatch_fallback_tracking_enabled = 1;
    testing::UnitTest::GetInstance()->listeners().Append(new CountsListener);
    return RUN_ALL_TESTS();
}
