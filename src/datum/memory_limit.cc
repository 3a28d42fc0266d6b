// The memory limit of query requests and its refusal.
#include "datum/memory_limit.hpp"

#include "base/containers/printf_buffer.hpp"
#include "datum/error.hpp"
#include "runtime/coroutines.hpp"

namespace ql {

namespace {

// Sizes a request's memory allowance by its query text and throws a RESOURCE_LIMIT datum_exc_t
// when the current coroutine's account lacks room.
constexpr size_t base_query_memory = size_t{256} << 20;
constexpr size_t query_memory_per_text_byte = 16;

}  // namespace

// A text of 1 MiB gets 256 + 16 = 272 MiB.
size_t query_memory_limit(size_t text_bytes) { return base_query_memory + query_memory_per_text_byte * text_bytes; }

void check_memory_room(size_t bytes) {
  // The account is the calling coroutine's, so the check belongs in the coroutine that does the
  // work.
  const memory_account_t *account = coro_t::current_account();
  if (account != nullptr && !account->has_room_for(bytes)) {
    fail_memory_limit(account->limit());
  }
}

void fail_memory_limit(size_t limit) { throw datum_exc_t(base_exc_t::RESOURCE_LIMIT, memory_limit_message(limit)); }

std::string memory_limit_message(size_t limit) { return strprintf("Query memory limit of %zu bytes exceeded.", limit); }

}  // namespace ql
