#pragma once
// Stored values and result rows read by column name.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/value.h"

namespace app::db {

using Value = utils::Value;

// One result row. Rows share their column names and own their values, so a row stays
// readable after the statement, later statements and the connection's lock are gone.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    // The value of a column by its result name; raises KeyError for an unknown name.
    const Value& operator[](std::string_view column) const;
    bool has(std::string_view column) const;
    const std::vector<std::string>& columns() const { return *columns_; }
    const std::vector<Value>& values() const { return values_; }

private:
    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<Value> values_;
};

using Rows = std::vector<Row>;

}  // namespace app::db
