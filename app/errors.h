#pragma once
// The few kinds of failure the program raises. Each is caught only where a caller
// has something better to do than let it end the current handler.
#include <cstring>
#include <stdexcept>
#include <string>

namespace app {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// SQLite refused a statement, a commit or the file itself.
struct DatabaseError : Error {
    int code;
    DatabaseError(const std::string& message, int sqlite_code) : Error(message), code(sqlite_code) {}
};

// An argument or a text that cannot be used as given.
struct ValueError : Error {
    using Error::Error;
};

// A value of the wrong kind (text where a number belongs, for instance).
struct TypeError : Error {
    using Error::Error;
};

// A named field or key that is not there (a column of a row, a key of a server row).
struct KeyError : Error {
    using Error::Error;
};

// A file the program needs does not exist.
struct FileNotFoundError : Error {
    using Error::Error;
};

// The operating system refused (a folder that cannot be made, a file that cannot be read).
struct OsError : Error {
    using Error::Error;
};

// The OsError of a failed system call on a path: "[Errno 2] No such file or directory: 'p'".
inline OsError os_error(int err, const std::string& path) {
    return OsError("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'");
}

}  // namespace app
