#include "tests/support/data_dir.h"

#include <cstdlib>
#include <stdexcept>

#include "app/db/database.h"

namespace testsupport {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = old;
    }
    if (value) {
        setenv(name_.c_str(), value, 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

void DataDirTest::SetUp() {
    app::db::close_connection();
    setenv("QUORVEL_DATA_DIR", data_dir().c_str(), 1);
}

void DataDirTest::TearDown() {
    app::db::close_connection();
    unsetenv("QUORVEL_DATA_DIR");
}

}  // namespace testsupport
