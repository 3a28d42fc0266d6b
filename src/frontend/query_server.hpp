#pragma once
// The server's query handler: START and CONTINUE go to the connection's query cache and fill the response from the
// entry, STOP and NOREPLY_WAIT are answered once the cache has done them, SERVER_INFO is answered from this
// server's identity. Every error becomes an error response; only interruption passes through. Each handled query
// is counted in the query context's statistics. It owns the driver-port server, which hands it every parsed query.
//
// Each request runs under a memory account of its own, with the limit of its text (memory_limit.hpp), charged
// with what parsing its text took; a request that took much gives the allocator's free memory back once its answer
// has been dealt with.

#include <stddef.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "io/network/address.hpp"
#include "io/network/connection_cap.hpp"
#include "query/query_handler.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "servers/server_config_client.hpp"

class query_context_t;
class query_server_t;

namespace ql {
class response_t;
}  // namespace ql

class qmo_query_server_t : public query_handler_t {
 public:
  // Listens for drivers on the port (0: any free one) over the addresses (empty: all), with at most max_connections
  // of them connected at once; throws address_in_use_exc_t when the port cannot be bound. Neither pointer is owned;
  // the context's cluster interface must be set before queries arrive.
  qmo_query_server_t(const std::set<ip_address_t> &local_addresses, int port, query_context_t *qmo_ctx,
                     server_config_client_t *server_config_client, server_id_t server_id,
                     size_t max_connections = unlimited_connections);
  // Closes the port and waits for its connections to end.
  ~qmo_query_server_t() override;
  qmo_query_server_t(const qmo_query_server_t &) = delete;
  qmo_query_server_t &operator=(const qmo_query_server_t &) = delete;

  // The driver port really listened on.
  int get_port() const;
  query_server_t *get_query_server() { return server.get(); }

  void run_query(query_params_t *query_params, ql::response_t *response, const signal_t *interruptor) override;

  // {"id": the server id's text, "name": its configured name (only when it has one), "proxy": whether it has none}.
  void server_info(ql::response_t *response) const;

 private:
  query_context_t *const qmo_ctx;
  server_config_client_t *const server_config_client;
  const server_id_t server_id;
  // Last, so that it goes first: its connections run queries here.
  std::unique_ptr<query_server_t> server;
};
