#pragma once
// The memory limit of a client's query request: how much memory it may take, through the memory account that the
// coroutines running it carry (arch/runtime/memory_account.hpp), and the checks that refuse the query with a
// resource error when it would take more. Work without an account (storage, the cluster, the server's own) has no
// limit here.

#include <stddef.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ql {

// The memory a request of a query whose text is `text_bytes` long may take: 256 MiB, and 16 bytes more for every
// byte of its text, so that a large query (a bulk insert of many documents) gets room in proportion to what its
// sender paid for it.
size_t query_memory_limit(size_t text_bytes);

// Refuses the work with the resource error of its limit when its account cannot take `bytes` more; nothing without
// an account.
void check_memory_room(size_t bytes);

// The work's own memory grows unseen by checks of its size: allocations below this size are not checked before
// they are made, only by the next check.
constexpr size_t checked_allocation_bytes = size_t{1} << 20;

// check_memory_room for an allocation of `bytes`, when it is large enough to be checked before it is made.
inline void check_allocation(size_t bytes) {
  if (bytes >= checked_allocation_bytes) {
    check_memory_room(bytes);
  }
}

// check_allocation for the room a vector takes when `added` items more make it grow.
template <class item_t>
void check_growth(const std::vector<item_t> &items, size_t added) {
  if (items.size() + added > items.capacity()) {
    check_allocation(std::max(2 * items.capacity(), items.size() + added) * sizeof(item_t));
  }
}

// The resource error of a request that would pass its memory limit, and its text.
[[noreturn]] void fail_memory_limit(size_t limit);
std::string memory_limit_message(size_t limit);

}  // namespace ql
