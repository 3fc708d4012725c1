#include "app/db/value.h"

#include "app/errors.h"

namespace app::db {

const Value& Row::operator[](std::string_view column) const {
    const auto& cols = *columns_;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (cols[i] == column) return values_[i];
    }
    throw KeyError("no column named '" + std::string(column) + "'");
}

bool Row::has(std::string_view column) const {
    for (const auto& c : *columns_) {
        if (c == column) return true;
    }
    return false;
}

}  // namespace app::db
