// A savestate of the program as this build makes it (its linked cartridge
// image, run by its translation when the build has one, else by the
// interpreter): restored mid-frame, it continues with the same pictures,
// sound samples and machine as the run that never stopped.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "generated/generated.h"
#include "tests/persistence/machine.h"

namespace {

using gbtest::Machine;

// Scripted buttons, a function of the frame about to run, so that both runs
// see the same input at the same frame.
void press_for_frame(const GBContext* ctx) {
    const uint64_t f = ctx->completed_frames;
    g_joypad_dpad = (uint8_t)(0xF0 | ~(1u << ((f / 5) % 4)));
    g_joypad_buttons = (uint8_t)((f / 3) % 2 ? 0xFF : ~(1u << ((f / 7) % 4)));
}

void run_frames(Machine& m, int n) {
    for (int i = 0; i < n; ++i) {
        m.start_frame();
        press_for_frame(m.ctx);
        m.finish_frame();
    }
}

TEST(ProgramSavestate, RestoredRunContinuesExactlyLikeAnUninterruptedOne) {
    constexpr int kLead = 60, kFrames = 600;
    gbtest::TempDir dir;
    const std::string state = (dir / "mid.state").string();
    const GBConfig* config = Mossvale__USA__default_config();

    // Both runs reach the middle of frame kLead + 1 the same way; only the
    // second one saves there.
    auto reach_mid_frame = [](Machine& m) {
        gb_context_set_save_id(m.ctx, "Mossvale__USA_");
        run_frames(m, kLead);
        m.start_frame();
        press_for_frame(m.ctx);
        gb_run_cycles(m.ctx, 40000);
        EXPECT_FALSE(m.ctx->frame_done);
    };
    Machine plain(Mossvale__USA__init, config);
    reach_mid_frame(plain);
    Machine saver(Mossvale__USA__init, config);
    reach_mid_frame(saver);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_save_state_file(saver.ctx, state.c_str()));
    const size_t samples_at_save = saver.samples().size();

    Machine restored(Mossvale__USA__init, config);
    ASSERT_TRUE(gb_context_load_state_file(restored.ctx, state.c_str()));
    testing::internal::GetCapturedStdout();

    for (Machine* m : {&plain, &restored}) {
        m->frame_hashes.clear();
        m->finish_frame();
        run_frames(*m, kFrames - 1);
    }
    EXPECT_EQ(restored.frame_hashes, plain.frame_hashes);
    // The scripted buttons change the pictures, so equal hashes mean something.
    EXPECT_GT(std::set<uint64_t>(plain.frame_hashes.begin(), plain.frame_hashes.end()).size(), 4u);
    const std::vector<uint32_t> plain_after(plain.samples().begin() + (long)samples_at_save, plain.samples().end());
    EXPECT_EQ(restored.samples(), plain_after);
    EXPECT_EQ(gbtest::fingerprint(restored.ctx), gbtest::fingerprint(plain.ctx));
}

}  // namespace
