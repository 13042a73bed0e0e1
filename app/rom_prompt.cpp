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
#include <vector>

#include "persistence/persistence.h"
#include "platform/platform.h"

extern char** environ;

namespace {

constexpr long long kMaxRomSize = 0x2000000;  // 32 MiB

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

void show_rom_error(const char* message) {
    std::fprintf(stderr, "Error: %s\n", message);
    if (!gb_platform_has_window()) return;
    if (!gb_rom_error_dialog_desktop(message)) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", message, nullptr);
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
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty()) return false;
    *path = out;
    return true;
}

bool gb_rom_error_dialog_desktop(const char* message) {
    // 0: dismissed with OK; 1: closed otherwise. Anything else: zenity failed.
    const int status = run_zenity({"--error", "--title=Error", "--no-markup", std::string("--text=") + message}, nullptr);
    return status == 0 || status == 1;
}

uint8_t* gb_read_rom_file(const char* path, size_t* size, const char** error) {
    *size = 0;
    // Only a regular file is a cartridge file: a folder opens on Linux, and a
    // pipe would block the start-up until something writes to it.
    std::FILE* f = gb_open_regular_file(path, nullptr);
    if (!f) {
        *error = "Failed to open ROM file.";
        return nullptr;
    }
    long long length = -1;
    if (fseeko(f, 0, SEEK_END) == 0) length = (long long)ftello(f);
    if (length < 1 || length > kMaxRomSize) {
        std::fclose(f);
        *error = "Invalid ROM file size.";
        return nullptr;
    }
    uint8_t* data = static_cast<uint8_t*>(std::malloc((size_t)length));
    if (!data) {
        std::fclose(f);
        *error = "Failed to allocate memory for ROM.";
        return nullptr;
    }
    if (fseeko(f, 0, SEEK_SET) != 0 || std::fread(data, 1, (size_t)length, f) != (size_t)length) {
        std::free(data);
        std::fclose(f);
        *error = "Failed to read ROM file.";
        return nullptr;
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
    uint8_t* data = gb_read_rom_file(path.c_str(), size, &error);
    if (!data) show_rom_error(error);
    return data;
}
