// Every front-end test program keeps the player's own folders out of reach:
// the preferences file lives under XDG_DATA_HOME, which points at a fresh
// temporary folder for the whole run and is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "tests/support/temp_dir.h"

class TemporaryUserFolders : public ::testing::Environment {
public:
    void SetUp() override {
        root_ = std::make_unique<gbtest::TempDir>();
        ASSERT_FALSE(root_->path.empty());
        setenv("XDG_DATA_HOME", (*root_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", root_->path.c_str(), 1);
    }
    void TearDown() override { root_.reset(); }

    // Where the front end keeps its preferences during the run.
    static std::filesystem::path prefs_file() {
        return std::filesystem::path(getenv("XDG_DATA_HOME")) / "tarnwick" / "runtime" / "runtime_prefs.ini";
    }

private:
    std::unique_ptr<gbtest::TempDir> root_;
};

inline ::testing::Environment* const g_temporary_user_folders =
    ::testing::AddGlobalTestEnvironment(new TemporaryUserFolders);
