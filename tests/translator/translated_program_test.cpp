// The program built from the translated test cartridge against the one built
// without a translation: the same frames (hash lines of frame dumps), the
// same serial output, from the same scripted input.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::string run(const char* program, const std::string& dir) {
    std::filesystem::create_directories(dir);
    const std::string command = "cd '" + dir + "' && '" + program +
                                "' --headless --serial-stdout --limit-frames 120 --dump-frames 1,30,60,90,120 "
                                "--input F5:S:2,F40:A:3,F70:R:5 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "cannot run " + std::string(program);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int status = pclose(pipe);
    return out + "[exit " + std::to_string(status) + "]";
}

TEST(TranslatedProgram, ShowsAndSendsWhatTheInterpreterOnlyProgramDoes) {
    const std::string base = testing::TempDir() + "/translated_program";
    const std::string translated = run(TRANSLATED_PROGRAM, base + "/translated");
    const std::string interpreted = run(INTERPRETED_PROGRAM, base + "/interpreted");
    EXPECT_NE(translated.find("Frame 120 hash:"), std::string::npos) << translated;
    EXPECT_NE(translated.find("Passed"), std::string::npos) << translated;
    EXPECT_EQ(translated, interpreted);
}

}  // namespace
