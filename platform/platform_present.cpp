// Presentation and pacing: the machine's finished pictures go into a 160 x 144
// streaming texture (recoloured by the chosen palette), drawn into a viewport
// that the scaling mode computes from the window size, under the settings
// menu or overlay, and presented; the window title follows the frame count.
// Pacing then waits until the wall clock has caught up with the emulated
// cycles at the chosen speed.
#include <ft2build.h>
#include <sys/stat.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <imgui_freetype.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "imgui_compat.h"
#include "platform/platform_internal.h"
#include "ppu/ppu.h"

const char* const g_render_scaling_mode_names[4] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill", "Stretch"};
const char* const g_render_filter_names[2] = {"Nearest", "Linear"};
const char* const g_scale_names[8] = {"1x (160x144)", "2x (320x288)",  "3x (480x432)",   "4x (640x576)",
                                      "5x (800x720)", "6x (960x864)", "7x (1120x1008)", "8x (1280x1152)"};
const char* const g_palette_names[kPaletteCount] = {"Original (Green)", "Black & White (Pocket)", "Amber (Plasma)"};
const uint32_t g_palettes[kPaletteCount][4] = {
    {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820},
    {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000},
    {0xFFFFB000, 0xFFCB4F0E, 0xFF800000, 0xFF330000},
};

GBViewport g_game_viewport = {0, 0, 800, 720};
int g_render_scaling_mode = 0;
int g_render_filter_mode = 0;
int g_palette_idx = 0;
bool g_vsync = false;
bool g_smooth_lcd_transitions = true;
int g_speed_percent = 100;
bool g_fast_forward_active = false;
bool g_max_speed_mode = false;
bool g_show_overlay = false;
int32_t g_frame_count = 0;
uint64_t g_present_count = 0;
uint32_t g_last_guest_framebuffer[kScreenPixels];
bool g_last_guest_framebuffer_valid = false;
GBPlatformTimingInfo g_last_timing = {};
double g_timing_render_total = 0;
double g_timing_vsync_total = 0;
uint32_t g_timing_frame_count = 0;
GBPacingState g_pacing = {0, 0};
float g_ui_scale = 1.0f;
const char* g_ui_font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

namespace {

// ---- The UI font ------------------------------------------------------------------------

constexpr float kUiFontPixels = 13.0f;        // the text size at scale 1, as the built-in font's
constexpr uintmax_t kMaxUiFontFile = 64u << 20;  // far above any font of a Latin script

std::vector<unsigned char> g_ui_font_data;  // the font file; empty while the built-in font is used
float g_ui_font_atlas_scale = 0;            // the scale the atlas was built for

// Reads the whole font file; null, or why it could not.
const char* read_ui_font_file(const char* path, std::vector<unsigned char>* data) {
    struct stat st;
    if (stat(path, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if ((uintmax_t)st.st_size > kMaxUiFontFile) return "too large for a font";
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return std::strerror(errno);
    data->resize((size_t)st.st_size);
    const bool complete = std::fread(data->data(), 1, data->size(), f) == data->size();
    std::fclose(f);
    if (!complete || data->empty()) {
        data->clear();
        return "could not be read";
    }
    // Only the font files that the UI's rasteriser reads get as far as it.
    static const char kSignatures[][4] = {{'\0', '\1', '\0', '\0'}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'},
                                          {'t', 't', 'c', 'f'},     {'1', '\0', '\0', '\0'}, {'t', 'y', 'p', '1'}};
    bool font = false;
    for (const char* signature : kSignatures)
        font = font || (data->size() >= 12 && std::memcmp(data->data(), signature, 4) == 0);
    if (!font) {
        data->clear();
        return "not a TrueType or OpenType font";
    }
    return nullptr;
}

// The font is rasterised by FreeType, which checks every table it reads and
// reports a damaged one instead of following it. The UI library's builder
// around it still stops the program on a glyph that FreeType refuses or
// draws as anything but an outline, allocates whatever a damaged glyph's size
// asks for, and is left without any glyph when the font maps none; and
// FreeType reads a glyph whose outline is lost as a blank one, which would
// leave the menu without words. So the font is first opened, sized and drawn
// here as that builder will do it (sized to the whole pixels of its size,
// hinted, outlines only, 8-bit coverage), glyph by glyph over the atlas's
// ranges: the builder then meets nothing that these steps did not pass.
constexpr float kMaxGlyphEms = 4.0f;  // no letter of a Latin script comes near it
constexpr FT_Int32 kGlyphLoadFlags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL;

// A glyph drawn as the builder will; `ink`: it must leave a mark (a letter
// that the menu shows).
std::string glyph_problem(FT_Face face, unsigned codepoint, FT_UInt glyph, float pixels, bool ink) {
    char text[96];
    FT_GlyphSlot slot = face->glyph;
    const char* what = nullptr;
    if (FT_Load_Glyph(face, glyph, kGlyphLoadFlags) != 0) {
        what = "cannot be loaded";
    } else if (slot->format != FT_GLYPH_FORMAT_OUTLINE) {
        what = "is not an outline";
    } else {
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        const double limit = 64.0 * kMaxGlyphEms * pixels;  // in 1/64 pixels
        if ((double)box.xMax - (double)box.xMin > limit || (double)box.yMax - (double)box.yMin > limit)
            what = "is far too large";
        else if (ink && slot->outline.n_points == 0)
            what = "is blank";
        else if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0 || slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
            what = "cannot be drawn";
    }
    if (!what) return {};
    std::snprintf(text, sizeof text, "damaged: its glyph of U+%04X %s", codepoint, what);
    return text;
}

std::string font_problem(FT_Library library, const std::vector<unsigned char>& data, float pixels,
                         const ImWchar* ranges) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, data.data(), (FT_Long)data.size(), 0, &face) != 0)
        return "damaged: FreeType cannot open it";
    std::string problem;
    FT_Size_RequestRec request = {};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    request.height = (FT_Long)(uint32_t)pixels * 64;
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        problem = "damaged: it has no Unicode character map";
    } else if (FT_Request_Size(face, &request) != 0) {
        problem = "damaged: it cannot be sized";
    } else {
        for (unsigned c = 0x20; c < 0x7F && problem.empty(); ++c)
            if (FT_Get_Char_Index(face, c) == 0) problem = "it lacks the character '" + std::string(1, (char)c) + "'";
        for (const ImWchar* r = ranges; r[0] && problem.empty(); r += 2)
            for (unsigned c = r[0]; c <= r[1] && problem.empty(); ++c)
                if (const FT_UInt glyph = FT_Get_Char_Index(face, c))
                    problem = glyph_problem(face, c, glyph, pixels, c > 0x20 && c < 0x7F);
    }
    FT_Done_Face(face);
    return problem;
}

// Why the font file cannot be drawn at `pixels`; empty when it can.
std::string check_ui_font(const std::vector<unsigned char>& data, float pixels, const ImWchar* ranges) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return "FreeType could not start";
    std::string problem = font_problem(library, data, pixels, ranges);
    FT_Done_FreeType(library);
    return problem;
}

// The atlas with the font at 13·scale pixels, one texel per pixel: every
// glyph starts on a whole pixel. False with the reason when the font cannot
// be used.
bool build_ui_font_atlas(float scale, std::string* why) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const float pixels = kUiFontPixels * scale;
    *why = check_ui_font(g_ui_font_data, pixels, atlas->GetGlyphRangesDefault());
    if (!why->empty()) return false;
    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = 0;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // kept for the next rebuild
    config.PixelSnapH = true;
    if (atlas->AddFontFromMemoryTTF(g_ui_font_data.data(), (int)g_ui_font_data.size(), pixels, &config) &&
        atlas->Build())
        return true;
    *why = "not a font the UI library can read";
    return false;
}

// The built-in font is part of the UI library and drawn by its own rasteriser.
void use_built_in_font(const char* why) {
    std::fprintf(stderr, "[UI] Font %s: %s; using the built-in font\n", g_ui_font_path, why);
    g_ui_font_data.clear();
    g_ui_font_atlas_scale = 0;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    atlas->FontBuilderIO = nullptr;
    atlas->AddFontDefault();
}

}  // namespace

// The UI scale: the shorter side of the display over 720, kept to 0.95..1.25.
float ui_font_scale() {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const float s = std::min(size.x, size.y);
    if (s <= 0) return 1.0f;
    return std::clamp(s / 720.0f, 0.95f, 1.25f);
}

void load_ui_font() {
    g_ui_font_data.clear();
    g_ui_font_atlas_scale = 0;
    g_ui_scale = 1.0f;
    if (const char* why = read_ui_font_file(g_ui_font_path, &g_ui_font_data)) {
        use_built_in_font(why);
        return;
    }
    std::string why;
    if (!build_ui_font_atlas(1.0f, &why)) {
        use_built_in_font(why.c_str());
        return;
    }
    g_ui_font_atlas_scale = 1.0f;
}

void release_ui_font() {
    g_ui_font_data.clear();
    g_ui_font_data.shrink_to_fit();
    g_ui_font_atlas_scale = 0;
}

// The bitmap of the built-in font loses pixel columns when stretched, so a
// scalable font is rasterised anew for each scale instead.
void update_ui_font(float scale) {
    ImGuiIO& io = ImGui::GetIO();
    if (g_ui_font_data.empty()) {
        io.FontGlobalScale = scale;
        return;
    }
    io.FontGlobalScale = 1.0f;
    if (scale == g_ui_font_atlas_scale) return;
    std::string why;
    if (build_ui_font_atlas(scale, &why)) {
        g_ui_font_atlas_scale = scale;
    } else {
        use_built_in_font(why.c_str());
        io.FontGlobalScale = scale;
    }
    gb_imgui_renderer_destroy_fonts_texture();
    gb_imgui_renderer_create_fonts_texture();
}

namespace {

constexpr uint32_t kBlankPixel = 0xFFE0F8D0u;  // lightest colour of the original green palette
uint32_t g_lcd_off_framebuffer[kScreenPixels];
bool g_lcd_off_framebuffer_filled = false;

double counter_ms(uint64_t counter) {
    const uint64_t f = SDL_GetPerformanceFrequency();
    return f ? (double)counter * 1000.0 / (double)f : 0.0;
}

void set_window_title(bool guest_frame) {
    char title[96];
    if (guest_frame) {
        if (g_frame_count % 60 != 0) return;
        char short_title[64];
        std::snprintf(short_title, sizeof short_title, "Tarnwick - Frame %d", g_frame_count);
        SDL_SetWindowTitle(g_window, short_title);
        return;
    }
    if (g_present_count % 30 != 0) return;
    if (g_frame_count != 0)
        std::snprintf(title, sizeof title, "Tarnwick - Frame %d (Working...)", g_frame_count);
    else
        std::snprintf(title, sizeof title, "Tarnwick - Starting... (%llu)", (unsigned long long)(g_present_count / 30));
    SDL_SetWindowTitle(g_window, title);
}

void upload_frame(const uint32_t* frame) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(g_texture, nullptr, &pixels, &pitch) != 0) return;
    if (pitch == kScreenWidth * 4) {
        palette_remap_frame(frame, static_cast<uint32_t*>(pixels), g_palette_idx);
    } else {
        static uint32_t row_buffer[kScreenPixels];
        palette_remap_frame(frame, row_buffer, g_palette_idx);
        for (int y = 0; y < kScreenHeight; ++y)
            std::memcpy(static_cast<uint8_t*>(pixels) + (size_t)y * pitch, row_buffer + y * kScreenWidth,
                        kScreenWidth * 4);
    }
    SDL_UnlockTexture(g_texture);
}

void compose_frame() {
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_renderer);
    SDL_Rect dst = {g_game_viewport.x, g_game_viewport.y, g_game_viewport.w, g_game_viewport.h};
    SDL_RenderCopy(g_renderer, g_texture, nullptr, &dst);
    if (!g_ui_active) return;
    gb_imgui_renderer_new_frame();
    gb_imgui_platform_new_frame();
    g_ui_scale = ui_font_scale();
    update_ui_font(g_ui_scale);
    ImGui::NewFrame();
    if (g_show_menu)
        render_settings_menu();
    else if (g_show_overlay)
        render_overlay();
    ImGui::Render();
    gb_imgui_renderer_render(ImGui::GetDrawData());
}

void render_frame_internal(const uint32_t* frame, bool guest_frame) {
    if (!frame) return;
    ++g_present_count;
    if (guest_frame) {
        ++g_frame_count;
        std::memcpy(g_last_guest_framebuffer, frame, sizeof g_last_guest_framebuffer);
        g_last_guest_framebuffer_valid = true;
    }
    write_frame_dumps(frame, guest_frame);

    bool can_draw = !g_benchmark_mode && !g_app_suspended && g_renderer;
    if (can_draw && (!g_texture || g_renderer_reset_pending)) can_draw = recreate_streaming_texture();
    if (!can_draw) {
        g_last_timing.upload_ms = g_last_timing.compose_ms = g_last_timing.present_ms = g_last_timing.render_ms = 0;
        return;
    }

    const uint64_t start = SDL_GetPerformanceCounter();
    set_window_title(guest_frame);
    upload_frame(frame);
    const uint64_t uploaded = SDL_GetPerformanceCounter();
    compose_frame();
    const uint64_t composed = SDL_GetPerformanceCounter();
    SDL_RenderPresent(g_renderer);
    const uint64_t presented = SDL_GetPerformanceCounter();
    g_last_timing.upload_ms = counter_ms(uploaded - start);
    g_last_timing.compose_ms = counter_ms(composed - uploaded);
    g_last_timing.present_ms = counter_ms(presented - composed);
    g_last_timing.render_ms = counter_ms(presented - start);
    g_timing_render_total += g_last_timing.render_ms;
}

uint64_t sdl_clock_now(void*) { return SDL_GetPerformanceCounter(); }
void sdl_clock_delay(void*, uint32_t ms) { SDL_Delay(ms); }

}  // namespace

int effective_speed_percent() {
    if (g_max_speed_mode) return 500;
    const int p = g_speed_percent <= 0 ? 100 : g_speed_percent;
    return g_fast_forward_active ? std::max(p, 250) : p;
}

void palette_remap_frame(const uint32_t* src, uint32_t* dst, int palette) {
    if (palette <= 0 || palette >= kPaletteCount) {
        std::memcpy(dst, src, sizeof(uint32_t) * kScreenPixels);
        return;
    }
    // Each shade is known by two colours: the original palette's (the blank
    // frame and the reset picture) and the one the picture unit's frame
    // conversion gives it.
    uint32_t keys[8], values[8];
    for (int k = 0; k < 4; ++k) {
        keys[k] = g_palettes[0][k];
        keys[4 + k] = ppu_dmg_shade_argb8888(k);
        values[k] = values[4 + k] = g_palettes[palette][k];
    }
    for (int i = 0; i < kScreenPixels; ++i) {
        uint32_t p = src[i];
        for (int k = 0; k < 8; ++k) {
            if (p == keys[k]) {
                p = values[k];
                break;
            }
        }
        dst[i] = p;
    }
}

GBViewport compute_game_viewport(int mode, int w, int h) {
    if (w <= 0) w = kScreenWidth;
    if (h <= 0) h = kScreenHeight;
    int vw = w, vh = h;
    if (mode == 0) {
        const int k = std::max(1, std::min(w / kScreenWidth, h / kScreenHeight));
        vw = kScreenWidth * k;
        vh = kScreenHeight * k;
    } else if (mode == 1 || mode == 2) {
        const double sx = (double)w / kScreenWidth, sy = (double)h / kScreenHeight;
        double s = mode == 1 ? std::min(sx, sy) : std::max(sx, sy);
        if (s <= 0) s = 1.0;
        vw = (int)(kScreenWidth * s + 0.5);
        vh = (int)(kScreenHeight * s + 0.5);
    }
    vw = std::max(vw, 1);
    vh = std::max(vh, 1);
    return {(w - vw) / 2, (h - vh) / 2, vw, vh};
}

void update_game_viewport() {
    if (!g_window) {
        g_game_viewport = {0, 0, kScreenWidth * g_scale, kScreenHeight * g_scale};
        return;
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    g_game_viewport = compute_game_viewport(g_render_scaling_mode, w, h);
}

void update_render_filter() {
    if (g_renderer && g_texture)
        SDL_SetTextureScaleMode(g_texture, g_render_filter_mode == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

bool recreate_streaming_texture() {
    if (!g_renderer || g_benchmark_mode) return true;
    if (g_texture) SDL_DestroyTexture(g_texture);
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth,
                                  kScreenHeight);
    if (!g_texture) {
        std::fprintf(stderr, "[SDL] Failed to recreate texture: %s\n", SDL_GetError());
        return false;
    }
    update_render_filter();
    g_renderer_reset_pending = false;
    return true;
}

void apply_window_scale_preset() {
    g_windowed_width = kScreenWidth * g_scale;
    g_windowed_height = kScreenHeight * g_scale;
    if (g_window && !g_fullscreen) {
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

void reset_presentation_counters() {
    g_frame_count = 0;
    g_last_guest_framebuffer_valid = false;
    g_present_count = 0;
    g_last_timing = {};
}

// ---- Pacing -----------------------------------------------------------------------

GBPacingPeriod pacing_period(uint32_t cycles, uint64_t frequency, int speed, uint64_t carry) {
    // In 128 bits: with a 1 GHz counter, cycles * frequency * 100 passes 64
    // bits after about 44 emulated seconds in one call.
    const unsigned __int128 n = (unsigned __int128)cycles * frequency * 100u + carry;
    const unsigned __int128 d = (unsigned __int128)(uint64_t)(speed > 0 ? speed : 100) * GB_CYCLES_PER_SECOND;
    if (n < d) return {1, (uint64_t)n};
    const unsigned __int128 t = n / d;
    return {t > UINT64_MAX ? UINT64_MAX : (uint64_t)t, (uint64_t)(n % d)};
}

GBPacingOutcome pacing_step(GBPacingState* state, uint32_t cycles, int speed, bool run_ahead,
                            const GBPacingClock& clock) {
    uint64_t now = clock.now(clock.user);
    const GBPacingPeriod p = pacing_period(cycles, clock.frequency, speed, state->carry);
    state->carry = p.carry;
    const uint64_t deadline = (state->deadline ? state->deadline : now) + p.ticks;
    state->deadline = deadline;
    GBPacingOutcome outcome = {p.ticks, false, false};
    if (!run_ahead) {
        outcome.waited = true;
        while (now < deadline) {
            const unsigned __int128 us = (unsigned __int128)(deadline - now) * 1000000u / clock.frequency;
            if (us > 4000) {
                const unsigned __int128 ms = us / 1000 - 2;
                clock.delay_ms(clock.user, ms > UINT32_MAX ? UINT32_MAX : (uint32_t)ms);
            } else if (us > 1500) {
                clock.delay_ms(clock.user, 1);
            } else {
                break;
            }
            now = clock.now(clock.user);
        }
        while (now < deadline) now = clock.now(clock.user);
        now = clock.now(clock.user);
    }
    // After a stall of more than three periods the machine does not try to
    // catch up.
    if ((unsigned __int128)now > (unsigned __int128)deadline + (unsigned __int128)p.ticks * 3) {
        state->deadline = now;
        state->carry = 0;
        outcome.resynced = true;
    }
    return outcome;
}

// ---- Entry points ------------------------------------------------------------------

void gb_platform_render_frame(const uint32_t* frame) { render_frame_internal(frame, true); }

void gb_platform_present_framebuffer(const uint32_t* frame) {
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : frame, false);
}

void gb_platform_render_lcd_off_frame(void) {
    if (!g_lcd_off_framebuffer_filled) {
        std::fill_n(g_lcd_off_framebuffer, kScreenPixels, kBlankPixel);
        g_lcd_off_framebuffer_filled = true;
    }
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : g_lcd_off_framebuffer, false);
}

void gb_platform_vsync(uint32_t cycles) {
    if (cycles == 0) cycles = GB_CYCLES_PER_FRAME;
    if (g_benchmark_mode || g_app_suspended) {
        g_last_timing.paced_cycles = cycles;
        g_last_timing.vsync_wait_ms = 0;
        return;
    }
    const double start = counter_ms(SDL_GetPerformanceCounter());
    const bool run_ahead = audio_output_should_run() && g_audio_started && audio_ring_fill() < g_audio_low_watermark;
    const GBPacingClock clock = {sdl_clock_now, SDL_GetPerformanceFrequency(), sdl_clock_delay, nullptr};
    pacing_step(&g_pacing, cycles, effective_speed_percent(), run_ahead, clock);
    update_audio_stats_from_ring();
    audio_stats_tick(SDL_GetTicks64());
    g_last_timing.paced_cycles = cycles;
    g_last_timing.vsync_wait_ms = counter_ms(SDL_GetPerformanceCounter()) - start;
    g_timing_vsync_total += g_last_timing.vsync_wait_ms;
    ++g_timing_frame_count;
}

void gb_platform_get_timing_info(GBPlatformTimingInfo* out) {
    if (out) *out = g_last_timing;
}

bool gb_platform_get_smooth_lcd_transitions(void) { return g_smooth_lcd_transitions; }
void gb_platform_set_smooth_lcd_transitions(bool on) { g_smooth_lcd_transitions = on; }
