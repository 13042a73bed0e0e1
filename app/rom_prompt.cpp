// The cartridge file dialog through a Linux layer of our own: zenity as the
// chooser, standard error (plus an SDL message box when a window exists) for
// the errors.
#include "app/rom_prompt.h"

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "persistence/persistence.h"
#include "platform/platform.h"

extern char** environ;

namespace {

constexpr long long kMaxRomSize = 0x2000000;  // 32 MiB

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

void show_rom_error(const char* message) {
    std::fprintf(stderr, "Error: %s\n", message);
    if (gb_platform_has_window()) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", message, nullptr);
}

}  // namespace

GBRomChooser gb_rom_chooser = gb_rom_chooser_desktop;

bool gb_rom_chooser_desktop(std::string* path) {
    if (gb_platform_is_benchmark_mode()) return false;
    if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) return false;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char arg0[] = "zenity";
    char arg1[] = "--file-selection";
    char arg2[] = "--title=Select Mossvale ROM";
    char arg3[] = "--file-filter=Game Boy ROMs (*.gb;*.gbc;*.bin) | *.gb *.gbc *.bin";
    char arg4[] = "--file-filter=All Files (*.*) | *";
    char* argv[] = {arg0, arg1, arg2, arg3, arg4, nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }

    std::string out;
    char buf[512];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, (size_t)n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty()) return false;
    *path = out;
    return true;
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
