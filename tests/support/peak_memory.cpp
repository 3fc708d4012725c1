/*
 * Measures how far resident memory rises during some work. The constructor trims malloc's free
 * memory, resets the kernel high-water mark through clear_refs, and records VmRSS; growth() reads
 * VmHWM and subtracts.
 */
#include "tests/support/peak_memory.h"

#include <malloc.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

// A "Name:   1234 kB" line of /proc/self/status, in bytes.
std::size_t status_bytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // "VmHWM:   5120 kB" gives stoull("   5120 kB") = 5120, times 1024 = 5242880.
        if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
    throw std::runtime_error("no " + name + " in /proc/self/status");
}

}  // namespace

PeakMemory::PeakMemory() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    // The check comes after close() so a failed flush is caught too.
    if (!clear) throw std::runtime_error("the peak of resident memory cannot be reset (/proc/self/clear_refs)");
    start_ = status_bytes("VmRSS");
}

std::size_t PeakMemory::growth() const {
    const std::size_t peak = status_bytes("VmHWM");
    return peak > start_ ? peak - start_ : 0;
}

}  // namespace testsupport
