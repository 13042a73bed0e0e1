// The cartridge file dialog through a Linux layer of our own: zenity as the
// chooser and as the error box (SDL's message box when zenity cannot be run
// and a window exists), and a line on standard error for every error.
#include "app/rom_prompt.h"

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "persistence/persistence.h"
#include "platform/platform.h"

extern char** environ;

namespace {

constexpr long long kMaxRomSize = 0x2000000;  // 32 MiB
// A shorter file has no whole cartridge header (0x100-0x14F): its cartridge
// type and RAM size would be read past its end.
constexpr long long kRomHeaderEnd = 0x150;

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Runs zenity with `args`, without a shell, and waits for it. Its standard
// output goes into *out when given (else nowhere); its standard input and
// error are closed off. Returns its exit status, or -1 when it could not be
// started or did not end by itself.
int run_zenity(std::vector<std::string> args, std::string* out) {
    int fds[2] = {-1, -1};
    if (out && pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), "zenity");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) close(fds[1]);
    if (rc != 0) {
        if (out) close(fds[0]);
        return -1;
    }
    if (out) {
        char buf[512];
        for (;;) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0) {
                out->append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The file name as it is shown: in double quotes, with line ends, other
// control characters, quotes and backslashes escaped, so that a name ending
// in a line end or carriage return stays visible.
std::string quoted_name(const std::string& path) {
    std::string out = "\"";
    for (unsigned char c : path) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

// The message first, as the user knows it; under it the file and the reason.
void show_rom_error(const char* message, const std::string& path, const std::string& reason) {
    const std::string detail = quoted_name(path) + ": " + reason;
    std::fprintf(stderr, "Error: %s\n%s\n", message, detail.c_str());
    if (!gb_platform_has_window()) return;
    const std::string text = std::string(message) + "\n\n" + detail;
    if (!gb_rom_error_dialog_desktop(text.c_str()))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", text.c_str(), nullptr);
}

}  // namespace

GBRomChooser gb_rom_chooser = gb_rom_chooser_desktop;

bool gb_rom_chooser_desktop(std::string* path) {
    if (gb_platform_is_benchmark_mode()) return false;
    if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) return false;
    std::string out;
    const int status = run_zenity({"--file-selection", "--title=Select Mossvale ROM",
                                   "--file-filter=Game Boy ROMs (*.gb;*.gbc;*.bin) | *.gb *.gbc *.bin",
                                   "--file-filter=All Files (*.*) | *"},
                                  &out);
    if (status != 0) return false;
    // zenity ends the path with one line end; everything before it is the
    // name, which may itself end in a line end or carriage return.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (out.empty()) return false;
    *path = out;
    return true;
}

bool gb_rom_error_dialog_desktop(const char* message) {
    // 0: dismissed with OK; 1: closed otherwise. Anything else: zenity failed.
    const int status = run_zenity({"--error", "--title=Error", "--no-markup", std::string("--text=") + message}, nullptr);
    return status == 0 || status == 1;
}

uint8_t* gb_read_rom_file(const char* path, size_t* size, const char** error, std::string* reason) {
    *size = 0;
    auto fail = [&](const char* message, std::string why) -> uint8_t* {
        *error = message;
        if (reason) *reason = std::move(why);
        return nullptr;
    };
    // Only a regular file is a cartridge file: a folder opens on Linux, and a
    // pipe would block the start-up until something writes to it.
    GBOpenResult opened = {GB_OPEN_OK, 0};
    std::FILE* f = gb_open_regular_file(path, &opened);
    if (!f) {
        if (opened.outcome == GB_OPEN_NOT_A_FILE) return fail("Failed to open ROM file.", "not a regular file");
        return fail("Failed to open ROM file.", std::strerror(opened.error ? opened.error : ENOENT));
    }
    long long length = -1;
    errno = 0;
    if (fseeko(f, 0, SEEK_END) == 0) length = (long long)ftello(f);
    const int seek_error = errno;
    if (length < kRomHeaderEnd || length > kMaxRomSize) {
        std::fclose(f);
        std::string why = length < 0    ? std::string("size unknown: ") + std::strerror(seek_error ? seek_error : EIO)
                          : length == 0 ? std::string("empty")
                          : length < kRomHeaderEnd
                              ? "shorter than a cartridge header (" + std::to_string(kRomHeaderEnd) + " bytes)"
                              : std::string("over 32 MiB");
        return fail("Invalid ROM file size.", std::move(why));
    }
    uint8_t* data = static_cast<uint8_t*>(std::malloc((size_t)length));
    if (!data) {
        std::fclose(f);
        return fail("Failed to allocate memory for ROM.", std::strerror(ENOMEM));
    }
    errno = 0;
    if (fseeko(f, 0, SEEK_SET) != 0 || std::fread(data, 1, (size_t)length, f) != (size_t)length) {
        const int read_error = std::ferror(f) && errno ? errno : 0;
        std::free(data);
        std::fclose(f);
        return fail("Failed to read ROM file.", read_error ? std::strerror(read_error) : "the file ended early");
    }
    std::fclose(f);
    *size = (size_t)length;
    return data;
}

uint8_t* gb_prompt_for_rom(size_t* size) {
    *size = 0;
    std::string path;
    if (!gb_rom_chooser || !gb_rom_chooser(&path)) return nullptr;
    const char* error = nullptr;
    std::string reason;
    uint8_t* data = gb_read_rom_file(path.c_str(), size, &error, &reason);
    if (!data) show_rom_error(error, path, reason);
    return data;
}
