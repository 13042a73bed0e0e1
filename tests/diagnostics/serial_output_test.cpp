// The serial byte sink and its verdict window. The window and the flag are
// process-wide and never reset, so every case runs in a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "diagnostics/diagnostics.h"

namespace {

// In a child: sends the bytes through the sink with standard output in a
// temporary file, then exits with 0 when the output equals the input and the
// flag matches `verdict`, else with a code that tells what differed.
[[noreturn]] void send_and_check(const std::string& bytes, bool verdict, size_t flag_after) {
    std::FILE* out = std::tmpfile();
    if (!out) std::_Exit(10);
    std::fflush(stdout);
    if (dup2(fileno(out), fileno(stdout)) < 0) std::_Exit(11);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bool seen_before = lumo_serial_verdict_seen != 0;
        lumo_serial_stdout(nullptr, (uint8_t)bytes[i]);
        // The flag turns on exactly at byte `flag_after` (1-based) and stays on.
        if (verdict && !seen_before && lumo_serial_verdict_seen && i + 1 != flag_after) std::_Exit(12);
    }
    if ((lumo_serial_verdict_seen != 0) != verdict) std::_Exit(13);
    std::fflush(stdout);
    std::rewind(out);
    std::string copy;
    int c;
    while ((c = std::fgetc(out)) != EOF) copy += (char)c;
    std::_Exit(copy == bytes ? 0 : 14);
}

struct Case {
    std::string bytes;
    bool verdict;
    size_t flag_after;  // 1-based index of the byte that sets the flag
};

TEST(SerialSinkDeathTest, VerdictWindowAndCopy) {
    const Case cases[] = {
        {"Test Passed\n", true, 11},
        {"Failed #3", true, 6},
        {"passed", false, 0},
        {"PASSED FAILED", false, 0},
        {std::string("Pas") + "x" + "sed", false, 0},
        {"Passe", false, 0},
        {std::string("\0\nPassed\0", 9), true, 8},  // any byte passes through unchanged
        {"FailedPassed", true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EXIT(send_and_check(c.bytes, c.verdict, c.flag_after), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
