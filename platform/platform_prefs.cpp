// The preferences file "runtime_prefs.ini" in the user's preference folder:
// sound settings, the savestate slot and every input binding, one "key=value"
// line each. Read once at start-up; rewritten whole whenever one of them
// changes, through the same staged replacement as the save files (a stage
// that is never written through a link planted at its name, renamed over the
// old file), so that a crash or a full disk in the middle of a write never
// loses the bindings.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "persistence/persistence.h"
#include "platform/platform_internal.h"

namespace {

constexpr const char* kPrefsFileName = "runtime_prefs.ini";

// The longest line the reader takes, without its line end. A longer one is
// ignored whole (and named), comment or not: its tail is never read as a
// setting of its own.
constexpr size_t kMaxLineLength = 254;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal number as strtol reads it (leading blanks, a sign, digits up to
// the first other character). False when no digit is there.
bool read_number(const char* text, long long* out) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (end == text) return false;
    *out = v;
    return true;
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// A binding value of a keyboard line. False when the value is not one.
bool parse_keyboard_binding(const char* value, GBInputBinding* out) {
    long long n = 0;
    if (std::strcmp(value, "none") == 0) {
        *out = {GB_BINDING_NONE, 0};
        return true;
    }
    if (starts_with(value, "key:") && read_number(value + 4, &n) && n >= 1 && n <= 511) {
        *out = {GB_BINDING_KEY, (int16_t)n};
        return true;
    }
    return false;
}

// A binding value of a controller line. False when the value is not one.
bool parse_controller_binding(const char* value, GBInputBinding* out) {
    long long n = 0;
    if (std::strcmp(value, "none") == 0) {
        *out = {GB_BINDING_NONE, 0};
        return true;
    }
    if (starts_with(value, "button:")) {
        if (!read_number(value + 7, &n) || n < 0 || n > 20) return false;
        *out = {GB_BINDING_BUTTON, (int16_t)n};
        return true;
    }
    if (starts_with(value, "axis:")) {
        const char* fields = value + 5;
        const char* colon = std::strchr(fields, ':');
        if (!colon) {  // an axis number alone clears the slot
            *out = {GB_BINDING_NONE, 0};
            return true;
        }
        std::string number(fields, (size_t)(colon - fields));
        if (!read_number(number.c_str(), &n) || n < 0 || n > 5) return false;
        *out = {std::strcmp(colon + 1, "+") == 0 ? (uint32_t)GB_BINDING_AXIS_POSITIVE : (uint32_t)GB_BINDING_AXIS_NEGATIVE,
                (int16_t)n};
        return true;
    }
    return false;
}

// One trimmed "key=value" line with its key and value split and trimmed.
// Returns false when the line was not accepted. `port_ui_seen` is set when
// a controller line for toggle_port_ui was accepted.
bool apply_preferences_line(char* key, char* value, bool* port_ui_seen) {
    long long n = 0;
    if (std::strcmp(key, "audio.enabled") == 0) {
        g_audio_output_enabled = std::strcmp(value, "0") != 0;
        return true;
    }
    if (std::strcmp(key, "audio.muted") == 0) {
        g_audio_muted.store(std::strcmp(value, "0") != 0);
        return true;
    }
    if (std::strcmp(key, "audio.latency_ms") == 0) {
        if (!read_number(value, &n) || n <= 0) return false;
        g_audio_latency_ms = n > (long long)UINT32_MAX ? UINT32_MAX : (uint32_t)n;
        return true;
    }
    if (std::strcmp(key, "audio.volume_percent") == 0) {
        if (!read_number(value, &n) || n < 0) return false;
        g_audio_volume_percent.store(n > 200 ? 200 : (int)n);
        return true;
    }
    if (std::strcmp(key, "audio.device_name") == 0) {
        g_audio_target_device_name = value;
        return true;
    }
    if (std::strcmp(key, "savestate.slot") == 0) {
        if (!read_number(value, &n) || n < 0 || n > 9) return false;
        g_savestate_slot = (int)n;
        return true;
    }
    const bool keyboard = starts_with(key, "keyboard.");
    const bool controller = starts_with(key, "controller.");
    if (!keyboard && !controller) return false;
    char* rest = key + (keyboard ? 9 : 11);
    char* dot = std::strrchr(rest, '.');
    if (!dot) return false;
    *dot = '\0';
    if (!read_number(dot + 1, &n) || n < 0 || n > 1) return false;
    const int slot = (int)n;
    GBInputAction action;
    if (!parse_input_action_name(rest, &action)) return false;
    GBInputBinding binding;
    if (keyboard) {
        if (!parse_keyboard_binding(value, &binding)) return false;
        g_keyboard_bindings[action][slot] = binding;
    } else {
        if (!parse_controller_binding(value, &binding)) return false;
        g_controller_bindings[action][slot] = binding;
        if (action == GB_ACTION_TOGGLE_PORT_UI) *port_ui_seen = true;
    }
    return true;
}

}  // namespace

char* trim_ascii(char* text) {
    while (is_blank(*text)) ++text;
    size_t n = std::strlen(text);
    while (n > 0 && is_blank(text[n - 1])) text[--n] = '\0';
    return text;
}

const char* input_action_config_name(GBInputAction action) {
    return (int)action < GB_ACTION_COUNT ? g_input_action_config_names[action] : "unknown";
}

bool parse_input_action_name(const char* text, GBInputAction* out) {
    for (int a = 0; a < GB_ACTION_COUNT; ++a) {
        if (std::strcmp(text, g_input_action_config_names[a]) == 0) {
            *out = (GBInputAction)a;
            return true;
        }
    }
    return false;
}

void binding_to_config_value(const GBInputBinding& b, char* out) {
    switch (b.kind) {
    case GB_BINDING_KEY: std::snprintf(out, 64, "key:%d", b.code); break;
    case GB_BINDING_BUTTON: std::snprintf(out, 64, "button:%d", b.code); break;
    case GB_BINDING_AXIS_POSITIVE: std::snprintf(out, 64, "axis:%d:+", b.code); break;
    case GB_BINDING_AXIS_NEGATIVE: std::snprintf(out, 64, "axis:%d:-", b.code); break;
    default: std::snprintf(out, 64, "none"); break;
    }
}

std::string runtime_preferences_path() {
    std::string path = kPrefsFileName;
    if (char* folder = SDL_GetPrefPath("tarnwick", "runtime")) {
        if (*folder) path = std::string(folder) + "/" + kPrefsFileName;
        SDL_free(folder);
    }
    try {
        std::filesystem::path p = std::filesystem::path(path).lexically_normal();
        std::error_code ec;
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);  // failure: the save reports it
        return p.string();
    } catch (const std::exception&) {
        return path;
    }
}

std::string runtime_preferences_text() {
    std::string text;
    char line[512];
    auto add = [&](int n) { text.append(line, (size_t)(n < 0 ? 0 : n >= (int)sizeof line ? sizeof line - 1 : n)); };
    add(std::snprintf(line, sizeof line, "audio.enabled=%d\n", g_audio_output_enabled ? 1 : 0));
    add(std::snprintf(line, sizeof line, "audio.muted=%d\n", g_audio_muted.load() ? 1 : 0));
    add(std::snprintf(line, sizeof line, "audio.latency_ms=%u\n", g_audio_latency_ms));
    add(std::snprintf(line, sizeof line, "audio.volume_percent=%u\n", (unsigned)g_audio_volume_percent.load()));
    text += "audio.device_name=" + g_audio_target_device_name + "\n";
    add(std::snprintf(line, sizeof line, "savestate.slot=%d\n", g_savestate_slot));
    char value[64];
    for (int device = 0; device < 2; ++device) {
        for (int a = 0; a < GB_ACTION_COUNT; ++a) {
            for (int s = 0; s < 2; ++s) {
                binding_to_config_value(device == 0 ? g_keyboard_bindings[a][s] : g_controller_bindings[a][s], value);
                add(std::snprintf(line, sizeof line, "%s.%s.%d=%s\n", device == 0 ? "keyboard" : "controller",
                                  g_input_action_config_names[a], s, value));
            }
        }
    }
    return text;
}

void load_runtime_preferences() {
    g_audio_output_enabled = true;
    g_audio_muted.store(false);
    g_audio_latency_ms = 80;
    g_audio_volume_percent.store(100);
    g_audio_target_device_name.clear();
    set_default_input_bindings();
    g_savestate_slot = 0;
    g_savestate_status[0] = '\0';
    g_max_speed_mode = false;

    bool port_ui_seen = false;
    const std::string path = runtime_preferences_path();
    // A missing file is the first run's normal case. Anything that is there
    // but cannot be read (a pipe in its place would block the start-up) is
    // named, and the defaults stand.
    GBOpenResult opened = {GB_OPEN_MISSING, 0};
    std::FILE* f = path.empty() ? nullptr : gb_open_regular_file(path.c_str(), &opened);
    if (opened.outcome == GB_OPEN_NOT_A_FILE)
        std::fprintf(stderr, "[SDL] Ignored runtime prefs %s: not a regular file; the settings keep their defaults\n",
                     path.c_str());
    else if (opened.outcome == GB_OPEN_BROKEN_LINK)
        std::fprintf(stderr,
                     "[SDL] Ignored runtime prefs %s: a link to a missing file; the settings keep their defaults\n",
                     path.c_str());
    else if (opened.outcome == GB_OPEN_FAILED)
        std::fprintf(stderr, "[SDL] Ignored runtime prefs %s: %s; the settings keep their defaults\n", path.c_str(),
                     std::strerror(opened.error));
    if (f) {
        int line_number = 0, ignored = 0, first_ignored = 0;
        std::string text;
        bool more = true;
        while (more) {
            // One whole line, however long: a line is never cut into pieces
            // that would each be read as a line of their own. Of an over-long
            // line only one character past the limit is kept, to tell it.
            text.clear();
            int c = 0;
            while ((c = std::getc(f)) != EOF && c != '\n')
                if (text.size() <= kMaxLineLength) text += (char)c;
            if (c == EOF) {
                more = false;
                if (text.empty()) break;
            }
            ++line_number;
            bool accepted = false;
            if (text.size() <= kMaxLineLength) {
                char buffer[kMaxLineLength + 1];
                std::memcpy(buffer, text.c_str(), text.size() + 1);
                char* line = trim_ascii(buffer);
                if (!*line || *line == '#') continue;
                char* eq = std::strchr(line, '=');
                if (eq) {
                    *eq = '\0';
                    char* key = trim_ascii(line);
                    char* value = trim_ascii(eq + 1);
                    accepted = *key && apply_preferences_line(key, value, &port_ui_seen);
                }
            }
            if (!accepted && ignored++ == 0) first_ignored = line_number;
        }
        std::fclose(f);
        if (ignored > 0)
            std::fprintf(stderr,
                         "[SDL] Ignored %d unreadable line%s of %s (the first is line %d); those settings keep "
                         "their defaults\n",
                         ignored, ignored == 1 ? "" : "s", path.c_str(), first_ignored);
    }
    // The right stick click once opened the menu; it now belongs to the game
    // panel unless the file says otherwise.
    GBInputBinding& menu_slot = g_controller_bindings[GB_ACTION_TOGGLE_MENU][1];
    if (!port_ui_seen && menu_slot.kind == GB_BINDING_BUTTON && menu_slot.code == SDL_CONTROLLER_BUTTON_RIGHTSTICK)
        menu_slot = {GB_BINDING_NONE, 0};
    update_effective_joypad_state();
}

void save_runtime_preferences() {
    const std::string path = runtime_preferences_path();
    if (path.empty()) return;
    // A link whose target is gone is kept: replacing it would cut the
    // preferences off from the file it names, which may come back.
    struct stat link, target;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) != 0 &&
        errno == ENOENT) {
        std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s\n", path.c_str());
        return;
    }
    const std::string text = runtime_preferences_text();
    const GBByteSpan part = {text.data(), text.size()};
    if (gb_staged_replace(path.c_str(), &part, 1).outcome != GB_STAGED_OK)
        std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s\n", path.c_str());
}
