// Every front-end test program keeps the player's own folders out of reach:
// the preferences file lives under XDG_DATA_HOME, which points at a fresh
// temporary folder for the whole run and is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class TemporaryUserFolders : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/mossvale-user-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Where the front end keeps its preferences during the run.
    static std::filesystem::path prefs_file() {
        return std::filesystem::path(getenv("XDG_DATA_HOME")) / "tarnwick" / "runtime" / "runtime_prefs.ini";
    }

private:
    std::filesystem::path root_;
};

inline ::testing::Environment* const g_temporary_user_folders =
    ::testing::AddGlobalTestEnvironment(new TemporaryUserFolders);
