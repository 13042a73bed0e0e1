// Files the user asked the program to write (frame dumps, traces, the input
// recording, sound captures): one that cannot be written is named on
// standard error with the reason, once per file, and the run then ends with
// exit status 1 instead of reporting success.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "diagnostics/diagnostics.h"

namespace {

bool g_output_failed = false;
std::set<std::string> g_reported;  // "what\0path" of every file already named

}  // namespace

void lumo_output_failed(const char* what, const char* path, int error) {
    g_output_failed = true;
    std::string key = std::string(what ? what : "") + '\0' + (path ? path : "");
    if (!g_reported.insert(std::move(key)).second) return;
    std::fprintf(stderr, "Failed to write %s '%s': %s\n", what ? what : "file", path ? path : "",
                 std::strerror(error ? error : EIO));
}

bool lumo_output_failure_seen() { return g_output_failed; }

void lumo_output_failures_reset() {
    g_output_failed = false;
    g_reported.clear();
}

int lumo_output_close(std::FILE* file) {
    if (!file) return 0;
    errno = 0;
    int error = std::fflush(file) != 0 ? (errno ? errno : EIO) : 0;
    if (!error && std::ferror(file)) error = EIO;
    errno = 0;
    if (std::fclose(file) != 0 && !error) error = errno ? errno : EIO;
    return error;
}

bool lumo_output_is_regular_file(const char* path) {
    struct stat st;
    return path && lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}
