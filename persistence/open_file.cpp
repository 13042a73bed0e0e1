// Opening a file for reading that may not be what its name promises: a pipe
// put in place of a save file would block a plain open until some writer
// comes, and a device or folder has no contents to take. The open does not
// wait, and the descriptor it gave is checked before anything is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "persistence/persistence.h"

std::FILE* gb_open_regular_file(const char* path, GBOpenResult* result) {
    GBOpenResult r = {GB_OPEN_OK, 0};
    std::FILE* file = nullptr;
    const int fd = path ? ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    struct stat info;
    if (!path) {
        r = {GB_OPEN_MISSING, ENOENT};
    } else if (fd < 0) {
        r = {errno == ENOENT ? GB_OPEN_MISSING : GB_OPEN_FAILED, errno};
        // A link whose target is gone (a save folder on a disk that is not
        // mounted) is not "no file yet": the file it names may come back.
        struct stat link;
        if (r.outcome == GB_OPEN_MISSING && ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode))
            r = {GB_OPEN_BROKEN_LINK, ENOENT};
    } else if (::fstat(fd, &info) != 0) {
        r = {GB_OPEN_FAILED, errno};
        ::close(fd);
    } else if (!S_ISREG(info.st_mode)) {
        r = {GB_OPEN_NOT_A_FILE, 0};
        ::close(fd);
    } else {
        // Reads of a regular file never wait anyway; the flag goes for tidiness.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        file = ::fdopen(fd, "rb");
        if (!file) {
            r = {GB_OPEN_FAILED, errno};
            ::close(fd);
        }
    }
    if (result) *result = r;
    return file;
}
