#pragma once
// What a write costs the disk: the syncs SQLite asks for, counted by a thin layer over
// its own file layer, and the bytes the process wrote, from its own I/O counters.
#include <sqlite3.h>

#include <cstdint>

namespace benchdata {

// The process's own counters of /proc/self/io.
struct ProcIo {
    std::int64_t write_bytes = 0;  // bytes sent towards the disk (page cache dirtied)
    std::int64_t wchar = 0;        // bytes passed to write calls
    static ProcIo now();
};

// While it lives, every connection opened counts the syncs of its files (the database,
// its journal or WAL). Make it before the connection is opened and let it go after the
// connection is closed.
class SyncCounter {
public:
    SyncCounter();
    ~SyncCounter();
    SyncCounter(const SyncCounter&) = delete;
    SyncCounter& operator=(const SyncCounter&) = delete;
    static std::int64_t syncs();

private:
    sqlite3_vfs vfs_{};
};

}  // namespace benchdata
