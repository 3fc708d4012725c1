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
    // A stored text's bytes as they are in the database file, read through a connection of
    // the test's own.
    std::string file_bytes(const std::string& table, const std::string& column, const std::string& id) const;

    TempDir dir_;
};

}  // namespace testsupport
