// Staged replacement of a file: the new contents go to "<target>.tmp-v1",
// which is flushed to the device and closed, then renamed over the target in
// one step, and the folder is flushed so that the rename itself is durable.
// A reader therefore sees either the previous file or the new one, never a
// mix or a truncated file, also when the program is killed half-way.
//
// The stage has a fixed name, so anything may already be there: a stage
// left by a killed run, or something planted. Opening that name for writing
// would truncate and fill a hard-linked file elsewhere on the disk, or wait
// forever for a reader of a pipe. The name is therefore unlinked first and
// the stage created exclusively, without following links: whatever was
// there loses only its name, and something that appears in between makes
// the save fail instead of being written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "persistence/staged_file.h"

namespace {

// Writes all of `size` bytes, retrying after interruptions and partial
// writes; returns the bytes written.
size_t write_all(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    return done;
}

// The folder that holds `path` ("." for a bare file name).
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the rename durable. Some file systems cannot flush a folder; the
// file is already in place then, so a failure here is not reported.
void flush_folder(const std::string& path) {
    const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

GBStagedResult gb_staged_replace(const char* target, const GBByteSpan* parts, size_t count, const char* suffix) {
    GBStagedResult result = {GB_STAGED_OK, 0, 0};
    // Renaming over a device such as /dev/null would replace the device
    // itself; folders fail at the rename, links are replaced as links.
    struct stat existing;
    if (::lstat(target, &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode) &&
        !S_ISLNK(existing.st_mode)) {
        result.outcome = GB_STAGED_NOT_A_FILE;
        return result;
    }
    const std::string stage = std::string(target) + (suffix ? suffix : GB_STAGE_SUFFIX);

    // A folder at the stage's name is not unlinked (it may hold anything);
    // its error is the one reported.
    if (::unlink(stage.c_str()) != 0 && errno != ENOENT) {
        result.outcome = GB_STAGED_OPEN_FAILED;
        result.error = errno;
        return result;
    }
    const int fd = ::open(stage.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        result.outcome = GB_STAGED_OPEN_FAILED;
        result.error = errno;
        return result;
    }

    size_t expected = 0;
    bool ok = true;
    for (size_t i = 0; i < count; ++i) {
        expected += parts[i].size;
        if (!ok) continue;
        const size_t n = write_all(fd, parts[i].data, parts[i].size);
        result.written += n;
        if (n != parts[i].size) {
            ok = false;
            result.error = errno;
        }
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        result.error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        result.error = errno;
    }
    if (!ok || result.written != expected) {
        ::unlink(stage.c_str());
        result.outcome = GB_STAGED_WRITE_FAILED;
        return result;
    }

    if (::rename(stage.c_str(), target) != 0) {
        result.error = errno;
        ::unlink(stage.c_str());
        result.outcome = GB_STAGED_REPLACE_FAILED;
        return result;
    }
    flush_folder(target);
    return result;
}
