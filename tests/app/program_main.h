// A whole run of the linked program, for death tests that run it in a child
// process with the cartridge dialog answered by the test.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/rom_prompt.h"
#include "tests/support/deadline.h"

namespace gbtest {

// Runs the program's main with `args` after its name, the dialog answered by
// `chooser`, and exits with its status; a run that blocks fails instead of
// hanging.
[[noreturn]] inline void run_program_main(std::vector<std::string> args, bool (*chooser)(std::string*)) {
    Deadline bound(60);
    args.insert(args.begin(), "mossvale");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gb_rom_chooser = chooser;
    std::exit(Mossvale__USA__main((int)args.size(), argv.data()));
}

}  // namespace gbtest
