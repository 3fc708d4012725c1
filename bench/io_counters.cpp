/*
 * Counts the syncs SQLite asks for by registering, as the new default, a copy of the default file
 * layer whose open calls the real one and then swaps each opened file's method table for a copy
 * with a counting xSync. One copy is made per distinct real table. Two maps, both guarded by one
 * mutex, link each real table and its copy in both directions, so the sync hook can find the real
 * method to forward to. ProcIo reads the process's write counters from /proc/self/io.
 */
#include "bench/io_counters.h"

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace benchdata {

namespace {

std::atomic<std::int64_t> g_syncs{0};
// SyncCounter's constructor sets this; counting_open forwards every open to it.
sqlite3_vfs* g_real = nullptr;
std::mutex g_tables_lock;
// The file methods of the real layer, each with a copy whose xSync counts, both ways.
std::map<const sqlite3_io_methods*, std::unique_ptr<sqlite3_io_methods>> g_counting;
std::map<const sqlite3_io_methods*, const sqlite3_io_methods*> g_original;

int counting_sync(sqlite3_file* file, int flags) {
    const sqlite3_io_methods* original;
    {
        std::lock_guard guard(g_tables_lock);
        // Here file->pMethods is the counting copy, so the reverse map gives back the real table
        // to call.
        original = g_original.at(file->pMethods);
    }
    ++g_syncs;
    return original->xSync(file, flags);
}

int counting_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    int rc = g_real->xOpen(g_real, name, file, flags, out_flags);
    // A failed open may leave pMethods null, and such a file is not wrapped.
    if (rc == SQLITE_OK && file->pMethods) {
        std::lock_guard guard(g_tables_lock);
        auto& copy = g_counting[file->pMethods];
        // The copy is made only the first time a real table is seen, so files that share one table
        // share one copy, whose address stays fixed inside its unique_ptr.
        if (!copy) {
            copy = std::make_unique<sqlite3_io_methods>(*file->pMethods);
            copy->xSync = counting_sync;
            g_original[copy.get()] = file->pMethods;
        }
        file->pMethods = copy.get();
    }
    return rc;
}

}  // namespace

ProcIo ProcIo::now() {
    ProcIo io;
    std::ifstream in("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    // Each line reads as a key with its trailing colon and then a number; the values of other keys
    // are read and dropped.
    while (in >> key >> value) {
        if (key == "write_bytes:") io.write_bytes = value;
        if (key == "wchar:") io.wchar = value;
    }
    return io;
}

SyncCounter::SyncCounter() {
    g_real = sqlite3_vfs_find(nullptr);
    if (!g_real) throw std::runtime_error("no SQLite file layer");
    vfs_ = *g_real;
    vfs_.zName = "quorvel-counting";
    vfs_.xOpen = counting_open;
    // The 1 makes this layer the default, so connections opened without naming a layer use it.
    sqlite3_vfs_register(&vfs_, 1);
}

SyncCounter::~SyncCounter() { sqlite3_vfs_unregister(&vfs_); }

std::int64_t SyncCounter::syncs() { return g_syncs.load(); }

}  // namespace benchdata
