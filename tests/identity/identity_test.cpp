// The identity guard on one test ROM: the digests of a headless and a
// benchmark run (identity_run.h) must equal the golden ones, which
// scripts/identity.sh records from a baseline build. CTest names the ROM, the
// build, the model and the frame count in the environment:
//   GB_IDENTITY_ROM     the image, relative to the test-ROM folder
//   GB_IDENTITY_BUILD   "interpreted" or "translated"
//   GB_IDENTITY_MODEL   "dmg" (also when unset) or "cgb": CGB mode when the
//                       header claims CGB support, else compatibility mode
//   GB_IDENTITY_FRAMES  frames per run
//   GB_IDENTITY_RECORD  (scripts/identity.sh) a folder to write the digests
//                       into, one file per case, instead of checking them
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "identity/identity_run.h"
#include "support/temp_dir.h"

namespace {

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Golden lines: image \t build \t run \t artifact \t sha256 ('#' comments).
// The run is the mode on the DMG ("headless", "benchmark") and the mode after
// "cgb-" on the CGB ("cgb-headless", "cgb-benchmark").
std::map<std::string, std::string> load_goldens(const std::string& path) {
    std::map<std::string, std::string> goldens;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t cut = line.rfind('\t');
        if (cut == std::string::npos) continue;
        goldens[line.substr(0, cut)] = line.substr(cut + 1);
    }
    return goldens;
}

TEST(Identity, DigestsEqualTheBaseline) {
    const char* rom = env("GB_IDENTITY_ROM");
    const char* build = env("GB_IDENTITY_BUILD");
    const char* frames_text = env("GB_IDENTITY_FRAMES");
    if (!rom || !build || !frames_text) GTEST_SKIP() << "run by CTest, which names the ROM";
    const uint32_t frames = (uint32_t)std::strtoul(frames_text, nullptr, 10);
    const std::string model_name = env("GB_IDENTITY_MODEL") ? env("GB_IDENTITY_MODEL") : "dmg";
    ASSERT_TRUE(model_name == "dmg" || model_name == "cgb") << "GB_IDENTITY_MODEL is dmg or cgb, not " << model_name;
    const RomModel model = model_name == "cgb" ? RomModel::Cgb : RomModel::Dmg;
    const std::string run_prefix = model == RomModel::Cgb ? "cgb-" : "";

    std::ifstream in(std::string(GB_TESTROM_DIR) + "/" + rom, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << rom;
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    gbtest::TempDir scratch;
    std::ostringstream record;
    const std::map<std::string, std::string> goldens = load_goldens(GB_IDENTITY_GOLDENS);
    for (IdentityMode mode : {IdentityMode::Headless, IdentityMode::Benchmark}) {
        for (const IdentityDigest& d : identity_run(image, mode, frames, scratch.path.string(), model)) {
            const std::string key =
                std::string(rom) + "\t" + build + "\t" + run_prefix + identity_mode_name(mode) + "\t" + d.artifact;
            record << key << '\t' << d.sha256 << '\n';
            if (env("GB_IDENTITY_RECORD")) continue;
            const auto golden = goldens.find(key);
            if (golden == goldens.end()) {
                ADD_FAILURE() << "no golden digest for " << key << " (scripts/identity.sh records them)";
            } else {
                EXPECT_EQ(golden->second, d.sha256) << key << " differs from the baseline";
            }
        }
    }
    if (const char* dir = env("GB_IDENTITY_RECORD")) {
        std::string name = std::string(build) + "." + run_prefix + rom + ".tsv";
        for (char& c : name)
            if (c == '/' || c == ' ') c = '_';
        std::ofstream out(std::string(dir) + "/" + name, std::ios::trunc);
        out << record.str();
        ASSERT_TRUE(out.flush()) << "cannot write the digests into " << dir;
    }
}

}  // namespace
