#pragma once
// Reading saved receipts back: the file's bytes, poppler's tools, a rendered page.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdftest {

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Output {
    int status;
    std::string text;  // standard output and standard error together
};

// Runs a command of the test's own making (paths from temporary folders only).
inline Output run(const std::string& command) {
    Output out{-1, ""};
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) throw std::runtime_error("popen failed: " + command);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
    int st = ::pclose(p);
    out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A page rendered by pdftoppm as 8-bit grey.
struct Page {
    int width = 0, height = 0;
    std::vector<unsigned char> grey;
    int at(int x, int y) const { return grey[static_cast<std::size_t>(y) * width + x]; }
};

inline Page render(const std::filesystem::path& pdf, const std::filesystem::path& work, int dpi) {
    const auto stem = work / "page";
    Output o = run("pdftoppm -gray -r " + std::to_string(dpi) + " -singlefile " + quoted(pdf) + " " + quoted(stem));
    if (o.status != 0) throw std::runtime_error("pdftoppm: " + o.text);
    std::string bytes = read_bytes(stem.string() + ".pgm");
    Page page;
    int maxval = 0;
    int consumed = 0;
    if (std::sscanf(bytes.c_str(), "P5 %d %d %d%n", &page.width, &page.height, &maxval, &consumed) != 3 ||
        maxval != 255)
        throw std::runtime_error("not an 8-bit PGM");
    page.grey.assign(bytes.begin() + consumed + 1, bytes.end());
    if (page.grey.size() != static_cast<std::size_t>(page.width) * page.height)
        throw std::runtime_error("short PGM");
    return page;
}

}  // namespace pdftest

#include <signal.h>
#include <sys/resource.h>

namespace pdftest {

// While it lives, files of this process cannot grow past `bytes`: a write beyond fails
// with EFBIG, as it would on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &old_action_);
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        rlimit limit = old_limit_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        ::sigaction(SIGXFSZ, &old_action_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct sigaction old_action_ {};
    rlimit old_limit_{};
};

}  // namespace pdftest
