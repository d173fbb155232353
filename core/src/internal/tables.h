// Checks for tables keyed by an enum, so that a new enumerator cannot be forgotten in a table.
#ifndef QUILBAY_INTERNAL_TABLES_H_
#define QUILBAY_INTERNAL_TABLES_H_

#include <cstddef>

namespace quilbay::internal {

// True iff row i of `table` is for the enumerator with value i, for every row: the table follows
// the enum in order, so indexing it by the enumerator is correct.
template <typename Table, typename Enum>
constexpr bool covers_in_order(const Table& table, Enum Table::value_type::*member) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (static_cast<std::size_t>(table[i].*member) != i) return false;
  return true;
}

}  // namespace quilbay::internal

#endif  // QUILBAY_INTERNAL_TABLES_H_
