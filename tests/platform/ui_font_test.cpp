// The menu's text at each window size, on SDL's display-less video driver: a
// scalable font rasterised at 13·s pixels for the UI scale s (rebuilt when s
// changes, in both directions), drawn texel for texel so that no pixel column
// is lost, with the menu's spacing still following s; and the built-in font,
// stretched by s as before, with a message when the font file is unusable,
// damaged copies of the real font file among them.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform_internal.h"
#include "tests/support/temp_dir.h"
#include "user_folders.h"

namespace fs = std::filesystem;

namespace {

// Exact, with no tolerance: 7.0 and -2.0 pass, 7.01 fails.
bool whole(float v) { return v == std::floor(v); }

class UiFont : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL reads these variables when its subsystems start, so they have to be set before
        // gb_platform_init runs.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        gb_platform_set_benchmark_mode(false);
        // Keeps the pointer, not a copy of the text. The tests aim g_ui_font_path at strings of
        // their own, which die with the test body, so TearDown has to put this one back before the
        // next test starts.
        saved_path_ = g_ui_font_path;
    }
    void TearDown() override {
        // Also reached when an ASSERT leaves a test early with the platform still running. After a
        // test that shut down in its own loop, this is a second shutdown in a row.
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
        // The capture ends before the checks, so that the log can go into their failure messages
        // and no capture is left open for the next start.
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(started) << log;
        EXPECT_TRUE(gb_platform_has_window()) << log;
        return log;
    }

    // The window at a size preset with the menu drawn over the game.
    void show_menu_at(int scale) {
        g_scale = scale;
        // Takes no argument: it works from g_scale, which therefore has to be set first.
        apply_window_scale_preset();
        g_show_menu = true;
        std::vector<uint32_t> frame(kScreenPixels, 0xFFE0F8D0u);
        // The checks read the state left by the second frame, when one whole frame at the new size
        // has already passed.
        for (int i = 0; i < 2; ++i) gb_platform_render_frame(frame.data());
    }

    // The menu laid out its window with the padding that s gives.
    static void expect_menu_spacing(float s) {
        // Finds the window only once it has been begun in the current ImGui context, so
        // show_menu_at has to come first. The padding is compared unrounded: s = 1.2 gives 21.6 by
        // 19.2. A failing ASSERT here leaves only this helper, and the calling test goes on.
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
// The order matters. From 3 to 5 to 6 the font grows (12.35, 13, 15.6 pixels), and the repeated
// first entry makes it shrink again from 15.6 to 12.35.
const Size kSizes[] = {{3, 480, 432, 0.95f}, {5, 800, 720, 1.0f}, {6, 960, 864, 1.2f}, {3, 480, 432, 0.95f}};

TEST_F(UiFont, TheAtlasFollowsTheScaleAndItsGlyphsAreDrawnTexelForTexel) {
    const std::string log = start();
    // A font file that loads is silent; a "[UI]" line would mean that it was turned down.
    EXPECT_EQ(log.find("[UI]"), std::string::npos) << log;
    for (const Size& z : kSizes) {
        SCOPED_TRACE(std::to_string(z.preset) + "x");
        show_menu_at(z.preset);
        const ImGuiIO& io = ImGui::GetIO();
        EXPECT_EQ(io.DisplaySize.x, z.width);
        EXPECT_EQ(io.DisplaySize.y, z.height);
        EXPECT_FLOAT_EQ(g_ui_scale, z.s);
        EXPECT_EQ(io.FontGlobalScale, 1.0f) << "nothing is stretched";
        // A rebuild has to replace the old font, not add a second one beside it.
        ASSERT_EQ(io.Fonts->Fonts.Size, 1);
        // Fetched anew for each size, since a rebuild may free the ImFont of the size before.
        const ImFont* font = io.Fonts->Fonts[0];
        EXPECT_EQ(ImGui::GetFont(), font) << "the menu drew with the rebuilt font";
        EXPECT_FLOAT_EQ(font->FontSize, 13 * z.s);

        // Every glyph of the menu's words covers as many pixels as it has
        // texels in the atlas, starting and advancing on whole pixels.
        for (char c : std::string("TarnwickSettingsEscapealsoopensorclosesthemenu.")) {
            SCOPED_TRACE(std::string(1, c));
            const ImFontGlyph* g = font->FindGlyph((ImWchar)c);
            ASSERT_NE(g, nullptr);
            // U and V are fractions of the atlas, so multiplying by its size gives texels. A glyph
            // 7 texels wide must cover 7 pixels; stretched by 1.2 it would cover 8.4, and
            // rasterised with threefold horizontal oversampling it would have 21 texels for 7
            // pixels.
            EXPECT_FLOAT_EQ((g->X1 - g->X0) * io.FontGlobalScale, (g->U1 - g->U0) * io.Fonts->TexWidth);
            EXPECT_FLOAT_EQ((g->Y1 - g->Y0) * io.FontGlobalScale, (g->V1 - g->V0) * io.Fonts->TexHeight);
            // A fractional start or advance would put this glyph or those after it between pixels,
            // even with matching sizes.
            EXPECT_TRUE(whole(g->X0) && whole(g->Y0) && whole(g->AdvanceX))
                << g->X0 << " " << g->Y0 << " " << g->AdvanceX;
        }

        // The texture the menu draws from holds this atlas.
        int w = 0, h = 0;
        ASSERT_NE(io.Fonts->TexID, nullptr);
        ASSERT_EQ(SDL_QueryTexture(static_cast<SDL_Texture*>(io.Fonts->TexID), nullptr, nullptr, &w, &h), 0);
        // A texture left over from another scale shows up here whenever the atlas changed its
        // dimensions.
        EXPECT_EQ(w, io.Fonts->TexWidth);
        EXPECT_EQ(h, io.Fonts->TexHeight);
        expect_menu_spacing(z.s);
    }
}

// Each bad path gets a start of its own and then goes through all the sizes. The font stays at 13
// pixels and FontGlobalScale does the stretching, so at s = 1.2 the text is drawn 15.6 pixels
// high.
TEST_F(UiFont, AnUnusableFontFileGivesTheBuiltInFontStretchedAsBefore) {
    gbtest::TempDir dir;
    std::ofstream(dir / "empty.ttf").close();
    std::ofstream(dir / "text.ttf") << "This is no font, only words about one.\n";
    fs::create_directory(dir / "folder.ttf");
    struct Case {
        // Owns the text: g_ui_font_path points into it for as long as the platform runs with this
        // case.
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
        // Matched through the line break, so nothing may follow the reason and the notice.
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
        // The next pass needs a fresh start to take up its own path.
        gb_platform_shutdown();
    }
}

// ---- Damaged copies of the font file ----------------------------------------------------

// The font file's bytes; big-endian fields of its tables.
std::string read_bytes(const std::string& path) {
    // A file that can't be opened yields an empty string, which the size check in the test below
    // turns into a failure.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The casts stop a byte of 0x80 or more from being sign-extended into the upper bits. Both bytes
// must lie inside f; nothing here checks that.
uint32_t get16(const std::string& f, size_t at) { return (uint8_t)f[at] << 8 | (uint8_t)f[at + 1]; }
uint32_t get32(const std::string& f, size_t at) { return get16(f, at) << 16 | get16(f, at + 2); }
// Keeps the low 16 bits of v and drops the rest.
void put16(std::string& f, size_t at, uint32_t v) {
    f[at] = (char)(v >> 8);
    f[at + 1] = (char)v;
}
void put32(std::string& f, size_t at, uint32_t v) {
    put16(f, at, v >> 16);
    put16(f, at + 2, v & 0xFFFF);
}

// A table of the font: where its record in the table directory is, and where
// its data is.
struct Table {
    // The offset counts from the start of the file, not from the end of the directory.
    size_t record = 0, offset = 0, length = 0;
};
// The table count is at byte 4, and 16-byte records follow from byte 12, with the tag at +0, the
// offset at +8 and the length at +12; the third record is thus at 44. It relies on an intact
// directory, so a damage has to look its tables up before it spoils them. A missing tag fails the
// test without stopping it and gives zeros.
Table table(const std::string& f, const char* tag) {
    const uint32_t count = get16(f, 4);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t record = 12 + 16 * (size_t)i;
        if (f.compare(record, 4, tag, 4) == 0) return {record, get32(f, record + 8), get32(f, record + 12)};
    }
    ADD_FAILURE() << "the font has no table " << tag;
    return {};
}

// Bytes from a fixed pseudo-random sequence: the same damage on every run.
void scramble(std::string& f, size_t from, size_t count) {
    // The seed must not be zero, because shifts and XORs would then give zero for ever.
    uint32_t x = 0x9E3779B9u;
    for (size_t i = from; i < from + count && i < f.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Setting the lowest bit makes the mask nonzero, so each byte visited really changes.
        f[i] = (char)(f[i] ^ (x | 1));
    }
}

using Damage = std::function<void(std::string&)>;

// The length is worked out from the intact file, before the cut, because some cuts depend on where
// a table lies.
Damage cut_to(std::function<size_t(const std::string&)> length) {
    return [length](std::string& f) { f.resize(length(f)); };
}
// Only the length in the directory record becomes zero; the offset and the table's data stay as
// they were.
Damage empty_table(const char* tag) {
    return [tag](std::string& f) { put32(f, table(f, tag).record + 12, 0); };
}
// The count is clamped to the rest of the table, so a huge one means "to its end" and the
// neighbouring tables stay whole. The skip must not exceed the table's length, or the unsigned
// subtraction wraps. The tag is captured as a pointer, so it should be a string literal.
Damage scramble_table(const char* tag, size_t skip, size_t count) {
    return [=](std::string& f) {
        const Table t = table(f, tag);
        scramble(f, t.offset + skip, std::min(count, t.length - skip));
    };
}
// The field is a byte position inside the record: 8 for the offset, 12 for the length.
Damage every_record(size_t field, uint32_t value) {
    return [=](std::string& f) {
        for (uint32_t i = 0; i < get16(f, 4); ++i) put32(f, 12 + 16 * (size_t)i + field, value);
    };
}

// What a damaged copy must start with: the built-in font with a message,
// or either that or the file's own font where the damage can be harmless.
enum class Gives { kBuiltIn, kEither };

struct DamagedCase {
    const char* name;
    Damage damage;
    Gives gives;
};

TEST_F(UiFont, ADamagedFontFileGivesAUsableFontAndNoCrash) {
    const std::string font = read_bytes(saved_path_);
    // Stops before the damages index into an empty string, and keeps lengths such as size - 4096
    // from wrapping below zero.
    ASSERT_GT(font.size(), 100000u) << "the menu's font file " << saved_path_ << " is missing";
    const DamagedCase cases[] = {
        {"cut to its header", cut_to([](const std::string&) { return 12; }), Gives::kBuiltIn},
        {"cut inside the table directory", cut_to([](const std::string&) { return 12 + 16 * 7; }),
         Gives::kBuiltIn},
        {"cut before the outlines", cut_to([](const std::string& f) { return table(f, "glyf").offset + 100; }),
         Gives::kBuiltIn},
        {"cut in half", cut_to([](const std::string& f) { return f.size() / 2; }), Gives::kBuiltIn},
        {"cut short by 4 KiB", cut_to([](const std::string& f) { return f.size() - 4096; }), Gives::kEither},
        {"65535 tables", [](std::string& f) { put16(f, 4, 0xFFFF); }, Gives::kEither},
        {"no tables", [](std::string& f) { put16(f, 4, 0); }, Gives::kBuiltIn},
        {"every table beyond the end", every_record(8, 0xFFFFFF00u), Gives::kBuiltIn},
        {"every table 2 GiB long", every_record(12, 0x7FFFFFFFu), Gives::kBuiltIn},
        {"an empty glyf", empty_table("glyf"), Gives::kBuiltIn},
        {"an empty loca", empty_table("loca"), Gives::kBuiltIn},
        {"an empty cmap", empty_table("cmap"), Gives::kEither},
        {"an empty head", empty_table("head"), Gives::kBuiltIn},
        {"an empty hhea", empty_table("hhea"), Gives::kBuiltIn},
        {"an empty hmtx", empty_table("hmtx"), Gives::kBuiltIn},
        {"an empty maxp", empty_table("maxp"), Gives::kBuiltIn},
        {"loca pointing past the outlines",
         [](std::string& f) {
             const Table loca = table(f, "loca");
             // All ones is the largest offset in either loca format; 2048 bytes cover 1024 short
             // entries or 512 long ones.
             for (size_t i = 0; i < 2048; ++i) f[loca.offset + i] = (char)0xFF;
         },
         Gives::kBuiltIn},
        {"the first outlines scrambled", scramble_table("glyf", 0, 32768), Gives::kBuiltIn},
        {"the character maps scrambled", scramble_table("cmap", 4, 1u << 20), Gives::kEither},
        {"character maps beyond the end",
         [](std::string& f) {
             const Table cmap = table(f, "cmap");
             // The number of encoding records is at +2; the records are 8 bytes each from +4, and
             // the last 4 bytes of each are the subtable's offset.
             for (uint32_t i = 0; i < get16(f, cmap.offset + 2); ++i)
                 put32(f, cmap.offset + 4 + 8 * i + 4, 0xFFFFFFF0u);
         },
         Gives::kEither},
        {"no units per em and an unknown offset format",
         [](std::string& f) {
             const Table head = table(f, "head");
             // Units per em is at +18 and the loca format at +50, where only 0 and 1 are defined.
             put16(f, head.offset + 18, 0);
             put16(f, head.offset + 50, 7);
         },
         Gives::kBuiltIn},
        {"65535 glyphs and metrics",
         [](std::string& f) {
             // The glyph count is at +4 in maxp and the number of horizontal metrics at +34 in
             // hhea; neither table grows to match.
             put16(f, table(f, "maxp").offset + 4, 0xFFFF);
             put16(f, table(f, "hhea").offset + 34, 0xFFFF);
         },
         Gives::kEither},
        {"a line one unit high",
         [](std::string& f) {
             // Ascender 1 and descender 0 make the line a single unit high. Scaled by line height
             // to 13 pixels, one unit becomes 13 pixels, and a letter 700 units tall would need
             // 9100.
             const Table hhea = table(f, "hhea");
             put16(f, hhea.offset + 4, 1);
             put16(f, hhea.offset + 6, 0);
         },
         Gives::kBuiltIn},
        {"random bytes after the signature", [](std::string& f) { scramble(f, 4, f.size()); }, Gives::kBuiltIn},
    };
    gbtest::TempDir dir;
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy each time, so that damages don't add up.
        std::string copy = font;
        c.damage(copy);
        const std::string path = (dir / "font.ttf").string();
        // The same name serves every case, so the file is truncated: a longer copy from the case
        // before must not leave its tail. The temporary stream closes at the end of the statement,
        // before the platform reads the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(copy.data(), (std::streamsize)copy.size());
        g_ui_font_path = path.c_str();

        // Unlike start(), this capture runs on through all the sizes, so a message printed at a
        // later rebuild is seen too.
        testing::internal::CaptureStderr();
        const bool started = gb_platform_init(5);
        for (const Size& z : kSizes)
            if (started) show_menu_at(z.preset);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(started) << log;

        const ImGuiIO& io = ImGui::GetIO();
        ASSERT_EQ(io.Fonts->Fonts.Size, 1);
        const ImFont* used = io.Fonts->Fonts[0];
        const bool built_in = log.find("[UI] Font " + path + ": ") != std::string::npos;
        // Under kEither the log alone decides which set of checks below applies.
        if (c.gives == Gives::kBuiltIn) {
            EXPECT_TRUE(built_in) << log;
        }
        if (built_in) {
            EXPECT_NE(log.find("; using the built-in font\n"), std::string::npos) << log;
            EXPECT_EQ(used->FontSize, 13.0f);
            EXPECT_FLOAT_EQ(io.FontGlobalScale, g_ui_scale);
        } else {
            EXPECT_EQ(log.find("[UI]"), std::string::npos) << log;
            // The last size shown was preset 3, so this expects 13 · 0.95 = 12.35.
            EXPECT_FLOAT_EQ(used->FontSize, 13 * g_ui_scale);
            EXPECT_EQ(io.FontGlobalScale, 1.0f);
        }
        // Whichever font it is, it draws every letter of the menu's texts.
        for (ImWchar ch = 0x20; ch < 0x7F; ++ch) {
            // FindGlyph would hand back the fallback glyph for a missing character and hide the
            // gap. The space has no ink, so it alone may be invisible.
            const ImFontGlyph* glyph = used->FindGlyphNoFallback(ch);
            ASSERT_NE(glyph, nullptr) << (char)ch;
            EXPECT_TRUE(glyph->Visible || ch == ' ') << (char)ch;
        }
        ASSERT_NE(io.Fonts->TexID, nullptr);
        expect_menu_spacing(g_ui_scale);
        // Comes while path is still alive, since g_ui_font_path points into it.
        gb_platform_shutdown();
    }
}

}  // namespace
