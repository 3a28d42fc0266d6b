#pragma once
// One query as received on a client connection: its token, type and term storage, the "noreply" and "profile"
// flags, the connection's concurrent-query slot it occupies and its outstanding-query id. The front end makes one
// per query in the order the queries arrive and destroys it when the query's response has been dealt with; a query
// that took much memory gives the allocator's free memory back then, its answer freed too.

#include <stdint.h>

#include <memory>

#include "core/concurrency/new_semaphore.hpp"
#include "query/protocol_enums.hpp"
#include "query/query_id.hpp"
#include "query/term_storage.hpp"

namespace ql {
class query_cache_t;
}  // namespace ql

class query_params_t {
 public:
  // Takes over the storage, whose query type has been checked, and the next id of the cache's ids; the throttler
  // starts empty.
  query_params_t(int64_t token, ql::query_cache_t *query_cache, outstanding_query_ids_t *query_ids,
                 std::unique_ptr<ql::term_storage_t> term_storage);
  // Frees the slot if it is still held, then releases the id.
  ~query_params_t();
  query_params_t(const query_params_t &) = delete;
  query_params_t &operator=(const query_params_t &) = delete;

  // Releases the id at once, unless the query is a no-reply query: that one holds it until it has finished, so a
  // later NOREPLY_WAIT waits for it.
  void maybe_release_query_id();

  // The id, while the query holds it.
  const query_id_t &query_id() const { return id; }

  ql::query_cache_t *const query_cache;
  // Taken over by the cache on START.
  std::unique_ptr<ql::term_storage_t> term_storage;

 private:
  query_id_t id;

 public:
  const int64_t token;
  const Query_QueryType type;
  const bool noreply;
  const bool profile;
  // Acquired by the front end before the query is dispatched; the cache takes it over for START and CONTINUE.
  new_semaphore_in_line_t throttler;
  // A STOP that ended its query while it waited for the throttler.
  bool stopped_on_arrival = false;
  // Set by the handler of a query that took much memory.
  bool give_back_memory = false;
};
