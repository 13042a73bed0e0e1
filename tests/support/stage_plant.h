// Things that a test plants at the fixed name of a staged file before a
// save: links to a file elsewhere (which must never be written through), a
// pipe (which must never be waited on), a leftover stage and a folder.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace gbtest {

enum class AtStage { symbolic_link, hard_link, pipe, leftover_file, folder };

inline constexpr AtStage kEveryPlantedThing[] = {AtStage::symbolic_link, AtStage::hard_link, AtStage::pipe,
                                                 AtStage::leftover_file, AtStage::folder};

inline const char* planted_name(AtStage what) {
    switch (what) {
    case AtStage::symbolic_link: return "symbolic link";
    case AtStage::hard_link: return "hard link";
    case AtStage::pipe: return "pipe";
    case AtStage::leftover_file: return "leftover file";
    case AtStage::folder: return "folder";
    }
    return "?";
}

// Puts `what` at `stage`; both links name `victim`, which must exist. False
// when it could not be made.
inline bool plant_at_stage(const std::string& stage, AtStage what, const std::string& victim) {
    std::error_code ec;
    switch (what) {
    case AtStage::symbolic_link:
        std::filesystem::create_symlink(victim, stage, ec);
        return !ec;
    case AtStage::hard_link:
        std::filesystem::create_hard_link(victim, stage, ec);
        return !ec;
    case AtStage::pipe:
        return ::mkfifo(stage.c_str(), 0600) == 0;
    case AtStage::leftover_file:
        return static_cast<bool>(std::ofstream(stage, std::ios::binary) << "half a stage");
    case AtStage::folder:
        return std::filesystem::create_directory(stage, ec);
    }
    return false;
}

}  // namespace gbtest
