// The menu's text at each window size, on SDL's display-less video driver: a
// scalable font rasterised at 13·s pixels for the UI scale s (rebuilt when s
// changes, in both directions), drawn texel for texel so that no pixel column
// is lost, with the menu's spacing still following s; and the built-in font,
// stretched by s as before, with a message when the font file is unusable.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_internal.h"
#include "tests/support/temp_dir.h"
#include "user_folders.h"

namespace fs = std::filesystem;

namespace {

bool whole(float v) { return v == std::floor(v); }

class UiFont : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        gb_platform_set_benchmark_mode(false);
        saved_path_ = g_ui_font_path;
    }
    void TearDown() override {
        gb_platform_shutdown();
        g_ui_font_path = saved_path_;
        g_show_menu = false;
        g_scale = 5;
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("SDL_AUDIODRIVER");
    }

    // Starts the windowed front end; its standard error.
    std::string start() {
        testing::internal::CaptureStderr();
        const bool started = gb_platform_init(5);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(started) << log;
        EXPECT_TRUE(gb_platform_has_window()) << log;
        return log;
    }

    // The window at a size preset with the menu drawn over the game.
    void show_menu_at(int scale) {
        g_scale = scale;
        apply_window_scale_preset();
        g_show_menu = true;
        std::vector<uint32_t> frame(kScreenPixels, 0xFFE0F8D0u);
        for (int i = 0; i < 2; ++i) gb_platform_render_frame(frame.data());
    }

    // The menu laid out its window with the padding that s gives.
    static void expect_menu_spacing(float s) {
        const ImGuiWindow* menu = ImGui::FindWindowByName("Tarnwick");
        ASSERT_NE(menu, nullptr);
        EXPECT_FLOAT_EQ(menu->WindowPadding.x, 18 * s);
        EXPECT_FLOAT_EQ(menu->WindowPadding.y, 16 * s);
    }

    const char* saved_path_ = nullptr;
};

struct Size {
    int preset;
    int width, height;
    float s;
};
const Size kSizes[] = {{3, 480, 432, 0.95f}, {5, 800, 720, 1.0f}, {6, 960, 864, 1.2f}, {3, 480, 432, 0.95f}};

TEST_F(UiFont, TheAtlasFollowsTheScaleAndItsGlyphsAreDrawnTexelForTexel) {
    const std::string log = start();
    EXPECT_EQ(log.find("[UI]"), std::string::npos) << log;
    for (const Size& z : kSizes) {
        SCOPED_TRACE(std::to_string(z.preset) + "x");
        show_menu_at(z.preset);
        const ImGuiIO& io = ImGui::GetIO();
        EXPECT_EQ(io.DisplaySize.x, z.width);
        EXPECT_EQ(io.DisplaySize.y, z.height);
        EXPECT_FLOAT_EQ(g_ui_scale, z.s);
        EXPECT_EQ(io.FontGlobalScale, 1.0f) << "nothing is stretched";
        ASSERT_EQ(io.Fonts->Fonts.Size, 1);
        const ImFont* font = io.Fonts->Fonts[0];
        EXPECT_EQ(ImGui::GetFont(), font) << "the menu drew with the rebuilt font";
        EXPECT_FLOAT_EQ(font->FontSize, 13 * z.s);

        // Every glyph of the menu's words covers as many pixels as it has
        // texels in the atlas, starting and advancing on whole pixels.
        for (char c : std::string("TarnwickSettingsEscapealsoopensorclosesthemenu.")) {
            SCOPED_TRACE(std::string(1, c));
            const ImFontGlyph* g = font->FindGlyph((ImWchar)c);
            ASSERT_NE(g, nullptr);
            EXPECT_FLOAT_EQ((g->X1 - g->X0) * io.FontGlobalScale, (g->U1 - g->U0) * io.Fonts->TexWidth);
            EXPECT_FLOAT_EQ((g->Y1 - g->Y0) * io.FontGlobalScale, (g->V1 - g->V0) * io.Fonts->TexHeight);
            EXPECT_TRUE(whole(g->X0) && whole(g->Y0) && whole(g->AdvanceX))
                << g->X0 << " " << g->Y0 << " " << g->AdvanceX;
        }

        // The texture the menu draws from holds this atlas.
        int w = 0, h = 0;
        ASSERT_NE(io.Fonts->TexID, nullptr);
        ASSERT_EQ(SDL_QueryTexture(static_cast<SDL_Texture*>(io.Fonts->TexID), nullptr, nullptr, &w, &h), 0);
        EXPECT_EQ(w, io.Fonts->TexWidth);
        EXPECT_EQ(h, io.Fonts->TexHeight);
        expect_menu_spacing(z.s);
    }
}

TEST_F(UiFont, AnUnusableFontFileGivesTheBuiltInFontStretchedAsBefore) {
    gbtest::TempDir dir;
    std::ofstream(dir / "empty.ttf").close();
    std::ofstream(dir / "text.ttf") << "This is no font, only words about one.\n";
    fs::create_directory(dir / "folder.ttf");
    struct Case {
        std::string path;
        const char* why;
    };
    const Case cases[] = {
        {(dir / "missing.ttf").string(), "No such file or directory"},
        {(dir / "folder.ttf").string(), "not a regular file"},
        {(dir / "empty.ttf").string(), "could not be read"},
        {(dir / "text.ttf").string(), "not a TrueType or OpenType font"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        g_ui_font_path = c.path.c_str();
        const std::string log = start();
        EXPECT_NE(log.find("[UI] Font " + c.path + ": " + c.why + "; using the built-in font\n"), std::string::npos)
            << log;
        for (const Size& z : kSizes) {
            SCOPED_TRACE(std::to_string(z.preset) + "x");
            show_menu_at(z.preset);
            const ImGuiIO& io = ImGui::GetIO();
            EXPECT_FLOAT_EQ(io.FontGlobalScale, z.s);
            ASSERT_EQ(io.Fonts->Fonts.Size, 1);
            EXPECT_EQ(io.Fonts->Fonts[0]->FontSize, 13.0f);
            expect_menu_spacing(z.s);
        }
        gb_platform_shutdown();
    }
}

}  // namespace
