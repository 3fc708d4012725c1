#pragma once
// How far the process's resident memory rose during a stretch of work, from the kernel's
// own high-water mark (VmHWM), which a write of "5" to /proc/self/clear_refs resets.
//
//   testsupport::PeakMemory peak;   // starts the watch
//   app::api::sync::sync_now();
//   EXPECT_LT(peak.growth(), 256u << 20);
#include <cstddef>

namespace testsupport {

class PeakMemory {
public:
    // Hands the memory malloc holds free back to the system first, so that work reusing it
    // is counted, then resets the high-water mark to the resident memory of now.
    PeakMemory();
    // Bytes the high-water mark rose above the resident memory of the start.
    std::size_t growth() const;

private:
    std::size_t start_ = 0;
};

}  // namespace testsupport
