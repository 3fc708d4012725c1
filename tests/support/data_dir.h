#pragma once
// A private data directory for one test: QUORVEL_DATA_DIR points into a fresh temporary
// folder, and the shared connection is closed before and after, so every test starts on
// a new, real database file and leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);  // nullptr unsets it
    ~ScopedEnv();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path data_dir() const { return dir_.path() / "data"; }

    TempDir dir_;
};

}  // namespace testsupport
