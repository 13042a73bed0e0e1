// Runs a program of the project in a child process, as a test sees it from
// outside: its own working directory, an environment without a display (and
// without TARNWICK_BENCHMARK) plus chosen overrides, both output streams
// captured, and a time limit after which it is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// Argument and environment strings are built before the fork, so the child only changes folder,
// redirects its streams and execs. The parent then polls both pipes together, so that a child
// filling one stream cannot block while the other is being read. Reading ends when both pipes
// reach end of file, the deadline passes or poll fails; the wait status then becomes a single exit
// number.
extern char** environ;

namespace gbtest {

namespace fs = std::filesystem;

struct Result {
    // Stays -1 when the pipes could not be made.
    int exit_code = -1;
    bool timed_out = false;
    std::string out, err;
};

using EnvOverrides = std::vector<std::pair<std::string, const char*>>;  // null value: unset

inline Result run_program(const char* program, const std::vector<std::string>& args, const fs::path& cwd,
                   const EnvOverrides& env = {}, int timeout_seconds = 120) {
    std::vector<std::string> env_storage;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "TARNWICK_BENCHMARK") continue;
        bool overridden = false;
        // An overridden name is dropped here and added below, so it appears once; a null value is
        // just dropped.
        for (const auto& [n, v] : env) overridden |= n == name;
        if (!overridden) env_storage.push_back(entry);
    }
    for (const auto& [n, v] : env)
        if (v) env_storage.push_back(n + "=" + v);
    // Pointers are taken only once the storage is complete, since a growing vector may move its
    // strings.
    std::vector<char*> envp;
    for (std::string& s : env_storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_storage = {program};
    arg_storage.insert(arg_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : arg_storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    Result r;
    int out_pipe[2], err_pipe[2];
    // Close-on-exec drops the original pipe ends at execve; the dup2 copies do not inherit the
    // flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        // Changing folder first means a relative program path is resolved from cwd.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        execve(program, argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, read could never report end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, (int)left.count()) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so the other stream can go on alone.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by signal maps above 128: SIGKILL, 9, gives 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace gbtest
