#pragma once
// How a store receiving a backfill tells the two kinds of item apart.

#include "btree/backfill_types.hpp"

// Exactly one pair and a range that ends at the successor of its left key (unbounded after the greatest key): the
// item changes one key. Every other item replaces its whole range.
bool is_single_key_backfill_item(const backfill_item_t &item);
