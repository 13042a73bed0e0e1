// Helpers of the diagnostics tests: a fresh temporary folder per test, and
// running a machine frame by frame as the driver does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/gb.h"
#include "tests/support/temp_dir.h"

namespace gbtest {

// Each test in a fresh temporary folder (dir_).
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(temp_.path.empty()); }
    std::string path(const std::string& name) const { return (temp_ / name).string(); }

    TempDir temp_;
    const std::filesystem::path& dir_ = temp_.path;
};

// Runs whole frames: each starts with gb_reset_frame and runs in slices of
// one frame's cycles until the picture unit marks it done.
inline void run_frames(GBContext* ctx, int frames) {
    for (int i = 0; i < frames; ++i) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        while (!ctx->frame_done) gb_run_cycles(ctx, GB_CYCLES_PER_FRAME);
    }
}

// The finished picture, 160 x 144 ARGB pixels.
inline std::vector<uint32_t> picture(GBContext* ctx) {
    const uint32_t* frame = gb_get_framebuffer(ctx);
    return std::vector<uint32_t>(frame, frame + 160 * 144);
}

}  // namespace gbtest
