#pragma once
// The HTTP query endpoint's connections: each stands in for a driver connection, with a query cache of its own that
// runs as the user who opened it, so that a stream started by one request can be continued or stopped by later
// ones. The table hands out random ids, finds connections by id, and drops those that were idle for longer than the
// time-out (checked every five seconds). The table and its connections live on one thread.

#include <stdint.h>

#include <cstddef>
#include <string>
#include <unordered_map>

#include "auth/username.hpp"
#include "base/containers/counted.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/timing.hpp"
#include "io/network/address.hpp"
#include "perfmon/counter.hpp"
#include "query/query_cache.hpp"
#include "runtime/threading.hpp"

class query_context_t;
class signal_t;

class http_conn_t : public single_threaded_countable_t<http_conn_t> {
 public:
  // The query cache returns empty normal batches, as the endpoint's clients expect. The connection expires once it
  // has not been used for longer than the time-out.
  http_conn_t(query_context_t *qmo_ctx, ip_and_port_t client_addr_port, const auth::username_t &user,
              uint32_t http_timeout_sec);
  http_conn_t(const http_conn_t &) = delete;
  http_conn_t &operator=(const http_conn_t &) = delete;

  ql::query_cache_t *get_query_cache() { return &query_cache_; }
  // Pulsed when the connection is closed, expires or its table goes away.
  const signal_t *get_interruptor() const { return &interruptor_; }
  void pulse();

  const auth::username_t &get_user() const { return user_; }

  // Seconds since 1970 at creation or at the arrival of the latest query.
  int64_t last_used() const { return last_used_; }
  void touch();

  // More than the time-out has passed since the connection was last used. A request may ask this after the table
  // has gone (the server's shutdown takes the table down before it waits for the requests).
  bool is_expired() const;
  uint32_t http_timeout_sec() const { return http_timeout_sec_; }

 private:
  cond_t interruptor_;
  int64_t last_used_;
  const uint32_t http_timeout_sec_;
  const auth::username_t user_;
  ql::query_cache_t query_cache_;
  perfmon_counter_step_t connection_count_;
};

class http_conn_cache_t : public repeating_timer_callback_t, public home_thread_mixin_t {
 public:
  explicit http_conn_cache_t(uint32_t http_timeout_sec);
  // Pulses every connection still in the table; requests that hold one keep it until they end.
  ~http_conn_cache_t() override;
  http_conn_cache_t(const http_conn_cache_t &) = delete;
  http_conn_cache_t &operator=(const http_conn_cache_t &) = delete;

  // A new connection for the client at that address, running its queries as that user; returns its id: 16 random
  // bytes in Base64 (24 characters).
  std::string create(query_context_t *qmo_ctx, const ip_and_port_t &client_addr_port, const auth::username_t &user);
  // Empty when no connection has that id.
  counted_t<http_conn_t> find(const std::string &id);
  // Pulses the connection's interruptor and forgets it; an unknown id is no error.
  void erase(const std::string &id);

  bool is_expired(const http_conn_t &conn) const { return conn.is_expired(); }
  uint32_t http_timeout_sec() const { return http_timeout_sec_; }

  // Every five seconds: pulses and forgets the expired connections.
  void on_ring() override;

 private:
  // The first four bytes of the id's SHA-256 digest, little-endian.
  struct id_hash_t {
    size_t operator()(const std::string &id) const;
  };

  std::unordered_map<std::string, counted_t<http_conn_t>, id_hash_t> connections_;
  const uint32_t http_timeout_sec_;
  // Last, so that it stops before the table goes.
  repeating_timer_t timer_;
};
