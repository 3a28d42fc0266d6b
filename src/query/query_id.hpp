#pragma once
// Outstanding-query ids: every query received on a connection takes the next id of the connection's query cache
// and holds it until it releases it (an ordinary query as soon as the cache takes it up, a no-reply query once it
// has finished). The cache keeps the ids in a list, oldest first, and publishes the oldest one still held, so that
// a NOREPLY_WAIT can wait for every query received before it.

#include <stdint.h>

#include <memory>

#include "base/containers/intrusive_list.hpp"
#include "core/concurrency/watchable.hpp"
#include "core/concurrency/watchable_variable.hpp"

class outstanding_query_ids_t;
class signal_t;

class query_id_t : public intrusive_list_node_t<query_id_t> {
 public:
  // Takes the next id and joins the back of the list.
  explicit query_id_t(outstanding_query_ids_t *parent);
  // The moved-from id is left outside any list and releases nothing.
  query_id_t(query_id_t &&other) noexcept;
  // Releases the id: leaves the list and, when it was the oldest, the oldest moves on.
  ~query_id_t();
  query_id_t(const query_id_t &) = delete;
  query_id_t &operator=(const query_id_t &) = delete;
  query_id_t &operator=(query_id_t &&) = delete;

  // Only while the id is held.
  uint64_t value() const;

 private:
  outstanding_query_ids_t *parent;
  uint64_t value_;
};

// The cache's side: the next id, the ids held, and the oldest held (the next id when none is), which never
// decreases. Touched only on the connection's thread.
class outstanding_query_ids_t {
 public:
  outstanding_query_ids_t();
  // Every id must have been released.
  ~outstanding_query_ids_t() = default;
  outstanding_query_ids_t(const outstanding_query_ids_t &) = delete;
  outstanding_query_ids_t &operator=(const outstanding_query_ids_t &) = delete;

  std::unique_ptr<watchable_t<uint64_t>> get_oldest_outstanding_query_id() {
    return oldest_outstanding_query_id.get_watchable();
  }

  // Returns once every id handed out before `id` has been released (at once when none is held). Throws
  // interrupted_exc_t when the interruptor fires first.
  void wait_for_older_queries(const query_id_t &id, const signal_t *interruptor);

 private:
  friend class query_id_t;

  uint64_t next_query_id;
  intrusive_list_t<query_id_t> outstanding_query_ids;
  watchable_variable_t<uint64_t> oldest_outstanding_query_id;
};
