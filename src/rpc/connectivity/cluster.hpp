#pragma once
// The cluster connection manager: one TCP connection to every other server process, handed out on every event-loop
// thread as a watchable map from peer id to live connection (this process's own loopback connection included), and
// the one-byte-tag message framing that every cluster service sends and receives through.
//
// connectivity_cluster_t lives for the whole serving run and holds the handler table; run_t binds the cluster port,
// accepts and makes connections, runs the handshake and each connection's receive loop. Handlers register while no
// run exists; the run is destroyed before the handlers, the handlers before the manager.

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/archive/archive.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/mutex.hpp"
#include "core/concurrency/one_per_thread.hpp"
#include "core/concurrency/pump_coro.hpp"
#include "core/concurrency/watchable.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "io/network/address.hpp"
#include "io/network/tcp_conn_stream.hpp"
#include "io/network/tcp_listener.hpp"
#include "perfmon/core.hpp"
#include "perfmon/sampler.hpp"
#include "rpc/connectivity/cluster_secret.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "runtime/threading.hpp"

class cluster_message_handler_t;

// Writes the body of one outgoing cluster message. Every kind of outgoing message derives from it.
class cluster_send_message_write_callback_t {
 public:
  virtual ~cluster_send_message_write_callback_t() {}
  virtual void write(write_stream_t *stream) = 0;
};

class connectivity_cluster_t : public home_thread_mixin_t {
 public:
  class run_t;
  class heartbeat_manager_t;
  class connection_t;

  // A live connection and a lock that keeps it alive.
  typedef std::pair<connection_t *, auto_drainer_t::lock_t> connection_pair_t;
  typedef watchable_map_t<peer_id_t, connection_pair_t> connection_map_t;

  // One live connection to a peer process, or (with no socket) the loopback connection to this process. Users hold
  // a pointer to it only together with a lock on its drainer of their thread, which keeps it alive.
  class connection_t : public home_thread_mixin_t {
   public:
    // Registers the connection in every thread's map (a null stream makes the loopback connection).
    connection_t(run_t *parent, const peer_id_t &peer_id, const server_id_t &server_id,
                 keepalive_tcp_conn_stream_t *conn, const peer_address_t &peer_address);
    // Removes it from every map and waits until every lock on it is released.
    ~connection_t();
    connection_t(const connection_t &) = delete;
    connection_t &operator=(const connection_t &) = delete;

    bool is_loopback() const { return conn_ == nullptr; }

    // Shuts both halves of the socket down; the receive loop then ends and the connection goes away. Not on the
    // loopback connection.
    void kill_connection();

    const peer_id_t &get_peer_id() const { return peer_id_; }
    const server_id_t &get_server_id() const { return server_id_; }
    const peer_address_t &get_peer_address() const { return peer_address_; }

   private:
    friend class connectivity_cluster_t;
    friend class heartbeat_manager_t;
    friend class run_t;

    keepalive_tcp_conn_stream_t *conn_;
    peer_address_t peer_address_;
    // Orders the writers of the socket: each message's tag and body go out together.
    mutex_t send_mutex_;
    // Flushes the socket's write buffer, one run at a time, so concurrent senders share a flush.
    pump_coro_t flusher_;
    // The connection's statistics under the peer id in the manager's "connectivity" collection: the body sizes of
    // the messages sent, per second.
    perfmon_collection_t pm_collection_;
    perfmon_membership_t pm_collection_membership_;
    perfmon_sampler_t pm_bytes_sent_;
    perfmon_membership_t pm_bytes_sent_membership_;
    run_t *parent_;
    peer_id_t peer_id_;
    server_id_t server_id_;
    one_per_thread_t<auto_drainer_t> drainers_;
    // This connection's key in each thread's map; each holds a lock on that thread's drainer.
    one_per_thread_t<watchable_map_var_t<peer_id_t, connection_pair_t>::entry_t> map_entries_;
  };

  // Binds the cluster port, accepts and makes connections and runs them. Lives on the thread that serves.
  class run_t {
   public:
    // Whether this server's authentication metadata holds an "admin" user with a password; asked at every
    // handshake, on the run's thread.
    typedef std::function<bool()> admin_password_check_t;

    // heartbeat_timeout_ms lives on the run's thread and gives the cluster-wide heartbeat timeout in milliseconds.
    // Throws address_in_use_exc_t when the cluster port cannot be bound.
    run_t(connectivity_cluster_t *parent, const server_id_t &server_id, const std::set<ip_address_t> &local_addresses,
          const peer_address_t &canonical_addresses, int join_delay_secs, int port, int client_port,
          watchable_t<int64_t> *heartbeat_timeout_ms, admin_password_check_t admin_password_check,
          cluster_access_t access = cluster_access_t());
    // Stops accepting, closes every connection and waits for every connection and join to end.
    ~run_t();
    run_t(const run_t &) = delete;
    run_t &operator=(const run_t &) = delete;

    // Starts connecting to the address at once, without waiting. Throws interrupted_exc_t while the run stops.
    void join(const peer_address_t &address, int join_delay_secs);

    // The port really bound.
    int get_port() const;

    // The host names with ports that peers are told to reach this server by.
    std::set<host_and_port_t> get_canonical_addresses() const;

    connectivity_cluster_t *get_parent() const { return parent_; }

   private:
    class impl_t;
    connectivity_cluster_t *const parent_;
    std::unique_ptr<impl_t> impl_;
  };

  connectivity_cluster_t();
  // No run may remain.
  ~connectivity_cluster_t();
  connectivity_cluster_t(const connectivity_cluster_t &) = delete;
  connectivity_cluster_t &operator=(const connectivity_cluster_t &) = delete;

  // This process's id; a fresh one for every manager.
  peer_id_t get_me() const { return me_; }

  // The calling thread's map of live connections; it holds this process's loopback connection while a run exists.
  connection_map_t *get_connections();

  // The calling thread's live connection to the peer with a lock that keeps it alive, or null (the lock untouched).
  connection_t *get_connection(const peer_id_t &peer, auto_drainer_t::lock_t *keepalive_out);

  // Sends one message with the tag and the body the callback writes; from any thread. Fire and forget: a message
  // to a connection that is going away is dropped. On the loopback connection the tag's handler is called before
  // this returns.
  void send_message(connection_t *connection, auto_drainer_t::lock_t connection_keepalive, uint8_t tag,
                    cluster_send_message_write_callback_t *callback);

 private:
  friend class cluster_message_handler_t;

  // Runs the receive loop of a connection until its socket fails or a message cannot be read.
  void run_receive_loop(connection_t *connection);

  const peer_id_t me_;
  thread_allocator_t thread_allocator_;
  one_per_thread_t<watchable_map_var_t<peer_id_t, connection_pair_t>> connections_;
  cluster_message_handler_t *message_handlers_[256];
  run_t *current_run_;
  perfmon_collection_t connectivity_collection_;
  perfmon_membership_t connectivity_membership_;
};

// The receiving side of one cluster service, registered under its tag while no run exists.
class cluster_message_handler_t {
 public:
  connectivity_cluster_t *get_connectivity_cluster() const { return connectivity_cluster_; }
  uint8_t get_tag() const { return tag_; }

  // A message that this process sent to itself; the default reads it from the bytes with on_message.
  virtual void on_local_message(connectivity_cluster_t::connection_t *connection,
                                auto_drainer_t::lock_t connection_keepalive, std::vector<char> &&data);

  // One message from the connection, read from the stream positioned at its body. Reads exactly the body, never
  // waits (work that waits goes to a coroutine that keeps the lock), and throws fake_archive_exc_t when the body
  // cannot be read; the connection is then closed.
  virtual void on_message(connectivity_cluster_t::connection_t *connection,
                          auto_drainer_t::lock_t connection_keepalive, read_stream_t *stream) = 0;

 protected:
  cluster_message_handler_t(connectivity_cluster_t *connectivity_cluster, uint8_t tag);
  virtual ~cluster_message_handler_t();
  cluster_message_handler_t(const cluster_message_handler_t &) = delete;
  cluster_message_handler_t &operator=(const cluster_message_handler_t &) = delete;

 private:
  connectivity_cluster_t *connectivity_cluster_;
  const uint8_t tag_;
};
