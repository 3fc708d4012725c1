#pragma once
// Records every statement the shared connection runs (COMMIT included) while it lives,
// with its parameters filled in, so a test can see what reached SQLite and ask SQLite
// how it plans a statement.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/db/database.h"

namespace testsupport {

class StatementLog {
public:
    StatementLog() : db_(app::db::get_connection().handle()) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
    }
    ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    const std::vector<std::string>& statements() const { return statements_; }
    void clear() { statements_.clear(); }
    // How many recorded statements start with this text.
    long count_starting(const std::string& head) const {
        return std::count_if(statements_.begin(), statements_.end(),
                             [&](const std::string& s) { return s.rfind(head, 0) == 0; });
    }

    // The first recorded statement that starts with this text, or an empty text.
    std::string first_starting(const std::string& head) const {
        for (const auto& s : statements_)
            if (s.rfind(head, 0) == 0) return s;
        return "";
    }

private:
    static int on_statement(unsigned, void* self, void* stmt, void*) {
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
        static_cast<StatementLog*>(self)->statements_.emplace_back(sql ? sql : "");
        sqlite3_free(sql);
        return 0;
    }

    sqlite3* db_;
    std::vector<std::string> statements_;
};

}  // namespace testsupport
