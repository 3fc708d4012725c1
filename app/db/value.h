#pragma once
// Stored values and result rows read by column name.
//
// The rows of one result share one block: the column names (shared with the statement
// that made them) and every value of every row, side by side. Building a result of
// thousands of rows thus costs one allocation for the values, one for the list of rows
// and one per text too long to be kept inside its value, instead of a vector and a
// name list per row. A row keeps the whole block alive, so a row taken from a large
// result holds that result's memory for as long as it is kept.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/value.h"

namespace app::db {

using Value = utils::Value;

namespace detail {
struct RowBlock {
    std::shared_ptr<const std::vector<std::string>> columns;
    std::vector<Value> values;  // row after row, each with one value per column
};
}  // namespace detail

// One result row. It stays readable after the statement, later statements and the
// connection's lock are gone.
class Row {
public:
    // The values of one row in column order: a view into the row's block, compared and
    // converted like a vector of values.
    class Values {
    public:
        using value_type = Value;
        using size_type = std::size_t;
        using const_iterator = const Value*;
        using iterator = const Value*;

        Values(const Value* first, std::size_t size) : first_(first), size_(size) {}
        const Value* begin() const { return first_; }
        const Value* end() const { return first_ + size_; }
        const Value* cbegin() const { return first_; }
        const Value* cend() const { return first_ + size_; }
        const Value* data() const { return first_; }
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        const Value& operator[](std::size_t i) const { return first_[i]; }
        // Raises std::out_of_range past the last column, as a vector's at() does.
        const Value& at(std::size_t i) const;
        const Value& front() const { return first_[0]; }
        const Value& back() const { return first_[size_ - 1]; }
        operator std::vector<Value>() const { return std::vector<Value>(begin(), end()); }

        friend bool operator==(const Values& a, const Values& b);
        friend bool operator==(const Values& a, const std::vector<Value>& b);

    private:
        const Value* first_;
        std::size_t size_;
    };

    // A row of its own: these names and these values.
    Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values);
    // The row of block whose values start at first: how results are built.
    Row(std::shared_ptr<const detail::RowBlock> block, const Value* first)
        : block_(std::move(block)), first_(first) {}

    // The value of a column by its result name; raises KeyError for an unknown name.
    const Value& operator[](std::string_view column) const;
    bool has(std::string_view column) const;
    const std::vector<std::string>& columns() const { return *block_->columns; }
    Values values() const { return Values(first_, size()); }
    // The number of columns, and the value of the i-th of them.
    std::size_t size() const { return block_->columns->size(); }
    const Value& value(std::size_t i) const { return first_[i]; }
    // The place of a column by its result name, the same in every row of one result, for
    // reading thousands of rows by place; raises KeyError for an unknown name.
    std::size_t index_of(std::string_view column) const;

private:
    std::shared_ptr<const detail::RowBlock> block_;
    const Value* first_;
};

using Rows = std::vector<Row>;

}  // namespace app::db
