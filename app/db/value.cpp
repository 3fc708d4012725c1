/*
 * Holds the out-of-line members of Row and its Values view. Rows read through first_, a pointer
 * into a shared block, and the block's columns give the names. Name look-ups scan the column list
 * linearly.
 */
#include "app/db/value.h"

#include <algorithm>
#include <stdexcept>

#include "app/errors.h"

namespace app::db {

// Equal only when both have the same length and equal values in the same places; the four-iterator
// std::equal checks the lengths.
bool operator==(const Row::Values& a, const Row::Values& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

bool operator==(const Row::Values& a, const std::vector<Value>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

const Value& Row::Values::at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("no column " + std::to_string(i) + " in a row of " + std::to_string(size_));
    return first_[i];
}

// A standalone row gets a block of its own that holds exactly one row's values.
Row::Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values) {
    if (values.size() != columns->size()) throw ValueError("a row needs one value per column");
    auto block = std::make_shared<detail::RowBlock>();
    block->columns = std::move(columns);
    block->values = std::move(values);
    // Taken after the vector is moved into the block and never resized, so the pointer stays valid
    // for the block's life.
    first_ = block->values.data();
    block_ = std::move(block);
}

// An unknown name raises KeyError through index_of.
const Value& Row::operator[](std::string_view column) const { return first_[index_of(column)]; }

std::size_t Row::index_of(std::string_view column) const {
    const auto& cols = *block_->columns;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        // With duplicate result names, the first matching column wins.
        if (cols[i] == column) return i;
    }
    throw KeyError("no column named '" + std::string(column) + "'");
}

bool Row::has(std::string_view column) const {
    const auto& cols = *block_->columns;
    // Unlike index_of, it answers false instead of raising.
    return std::find(cols.begin(), cols.end(), column) != cols.end();
}

}  // namespace app::db
