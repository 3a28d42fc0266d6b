#pragma once
// What a query asks of a table's query interface on its thread: to route a read or a write to the table's shards and
// to answer with the merged responses, and the failure it reports when the table cannot be reached or the operation
// cannot be carried out.

#include <set>
#include <stdexcept>
#include <string>

#include "auth/admin_op_exc.hpp"
#include "auth/user_context.hpp"
#include "base/archive/archive.hpp"
#include "query/cluster_interface.hpp"
#include "region/hash_region.hpp"
#include "shard/protocol.hpp"

class signal_t;

// Asks for no particular order among the operations of one client; the query layer passes it empty. It carries
// nothing, so a message that holds one writes no byte for it and its receiver gets a default one.
class order_token_t {};

template <cluster_version_t W>
void serialize(write_message_t *, const order_token_t &) {}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *, order_token_t *) {
  return archive_result_t::SUCCESS;
}

// The operation could not be routed or carried out. FAILED: it certainly had no effect; INDETERMINATE: it may have.
class cannot_perform_query_exc_t : public std::runtime_error {
 public:
  cannot_perform_query_exc_t(const std::string &message, query_state_t query_state)
      : std::runtime_error(message), query_state_(query_state) {}

  query_state_t get_query_state() const { return query_state_; }

 private:
  query_state_t query_state_;
};

class namespace_interface_t {
 public:
  // Checks the user's read permission (auth::permission_error_t otherwise), sends the read's cut to every shard it
  // concerns and fills *response with the merge of their answers. An interruptor that fires ends the wait with
  // interrupted_exc_t.
  virtual void read(const auth::user_context_t &user_context, const read_t &read, read_response_t *response,
                    order_token_t token, const signal_t *interruptor) = 0;
  // The same for a write, with the write permission.
  virtual void write(const auth::user_context_t &user_context, const write_t &write, write_response_t *response,
                     order_token_t token, const signal_t *interruptor) = 0;
  // The table's current shard regions; cannot_perform_query_exc_t when they cannot be determined.
  virtual std::set<region_t> get_sharding_scheme() = 0;
  // Pulsed once the interface has seen enough of the cluster to route operations; null when it has no such signal.
  virtual const signal_t *get_initial_ready_signal() { return nullptr; }
  // Whether the table can serve the operations of that level now; the interruptor ends the probe with
  // interrupted_exc_t.
  virtual bool check_readiness(table_readiness_t readiness, const signal_t *interruptor) = 0;

 protected:
  virtual ~namespace_interface_t() {}
};
