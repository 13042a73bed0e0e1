// Staged replacement of a file: the new contents are written to a stage
// beside the target, flushed to the device and renamed over the target in
// one step. It needs nothing of the machine, so the build tools (the
// translator, the cartridge image tool) use the same routine for their
// output files as the program does for its saves and preferences.
#pragma once

#include <cstddef>
#include <cstdint>

// The staged file of a replacement is the target path with this appended.
constexpr const char* GB_STAGE_SUFFIX = ".tmp-v1";

enum GBStagedOutcome : uint8_t {
    GB_STAGED_OK,
    GB_STAGED_OPEN_FAILED,     // the stage could not be created
    GB_STAGED_WRITE_FAILED,    // short write, or the flush to the device or the close failed
    GB_STAGED_REPLACE_FAILED,  // the stage could not be renamed over the target
    GB_STAGED_NOT_A_FILE,      // the target is a device, pipe or socket, which is never replaced
};

struct GBStagedResult {
    GBStagedOutcome outcome;
    int error;       // errno of the failed step (0 on success)
    size_t written;  // bytes written to the stage
};

struct GBByteSpan {
    const void* data;
    size_t size;
};

// Writes the parts in order to the stage `target` + `suffix`, flushes it to
// the device, closes it and renames it over the target, then flushes the
// folder. Whatever is already at the stage's name (a leftover stage, a
// symbolic or hard link, a pipe) is removed first and the stage is created
// anew, exclusively and without following links, so nothing planted there
// is written through or waited on; a folder there cannot be removed and
// fails the save. On every failure the stage is removed and the target is
// untouched. A target that exists as a device, pipe or socket is refused
// before anything is written.
GBStagedResult gb_staged_replace(const char* target, const GBByteSpan* parts, size_t count,
                                 const char* suffix = GB_STAGE_SUFFIX);
