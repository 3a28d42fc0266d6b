#pragma once
// The table from a block's offset in the data file to the first of the live tokens that name it, which the store's
// thread looks up for every block it writes, every token released and every block the collector moves: an open
// table over one array, where an offset no token names has no entry.

#include "base/containers/int64_open_table.hpp"

class ls_block_token_pointee_t;

struct offset_without_token_t {
  bool operator()(const ls_block_token_pointee_t *first) const { return first == nullptr; }
};

typedef int64_open_table_t<ls_block_token_pointee_t *, offset_without_token_t, 1024> offset_token_table_t;
