// The connection manager's own part: the per-thread connection maps, the handler table, the connections' entry in
// and exit from the maps, and the framing of messages (sending, loopback delivery and the receive loop).

#include "rpc/connectivity/cluster.hpp"

#include "runtime/coroutines.hpp"
#include "core/concurrency/pmap.hpp"
#include "base/archive/vector_stream.hpp"
#include "base/errors.hpp"
#include "base/logger.hpp"
#include "base/time.hpp"
#include "rpc/connectivity/message_tags.hpp"

namespace {

// The receive loop lets the other coroutines of its thread run after this many messages.
constexpr int messages_between_yields = 16;

// Shuts the read half, then the write half down, each only while it is open.
void close_both_halves(keepalive_tcp_conn_stream_t *conn) {
  if (conn->is_read_open()) {
    conn->shutdown_read();
  }
  if (conn->is_write_open()) {
    conn->shutdown_write();
  }
}

}  // namespace

// The empty braces set all 256 handler slots to null, which is how sending and receiving recognise
// a tag without a handler. A uint8_t tag cannot index past the table.
connectivity_cluster_t::connectivity_cluster_t()
    : me_(generate_uuid()),
      // Among equally loaded threads the higher number wins.
      thread_allocator_([](threadnum_t candidate, threadnum_t current) { return candidate > current; }),
      message_handlers_{},
      current_run_(nullptr),
      connectivity_membership_(get_global_perfmon_collection(), &connectivity_collection_, "connectivity") {}

connectivity_cluster_t::~connectivity_cluster_t() { guarantee(!current_run_); }

connectivity_cluster_t::connection_map_t *connectivity_cluster_t::get_connections() { return connections_.get(); }

// The lock copied out belongs to the calling thread's drainer, because each thread's map entry was
// made with that thread's own lock. Use the pair on this thread.
connectivity_cluster_t::connection_t *connectivity_cluster_t::get_connection(const peer_id_t &peer,
                                                                           auto_drainer_t::lock_t *keepalive_out) {
  std::optional<connection_pair_t> entry = connections_.get()->get_key(peer);
  if (!entry) {
    return nullptr;
  }
  *keepalive_out = entry->second;
  return entry->first;
}

void connectivity_cluster_t::send_message(connection_t *connection, auto_drainer_t::lock_t connection_keepalive,
                                          uint8_t tag, cluster_send_message_write_callback_t *callback) {
  connection_keepalive.assert_is_holding(connection->drainers_.get());
  if (connection_keepalive.get_drain_signal()->is_pulsed()) {
    return;
  }

  // The body is built in memory before any thread switch or mutex, so a slow callback does not
  // hold up other senders. The size leaves out the tag: a 300-byte body goes out as 301 bytes and
  // is recorded as 300.
  vector_stream_t buffer;
  buffer.reserve(1024);
  callback->write(&buffer);
  const int64_t size = static_cast<int64_t>(buffer.vector().size());

  // Must come before any use of conn_, which is null here. The handler runs on the caller's
  // thread, without the send mutex.
  if (connection->is_loopback()) {
    cluster_message_handler_t *handler = message_handlers_[tag];
    guarantee(handler != nullptr, "No handler is registered for the tag of a message sent to this process.");
    std::vector<char> data;
    buffer.swap(&data);
    handler->on_local_message(connection, connection_keepalive, std::move(data));
    connection->pm_bytes_sent_.record(static_cast<double>(size));
    return;
  }

  keepalive_tcp_conn_stream_t *conn = connection->conn_;
  // The socket, mutex and flusher are used on the socket's home thread. This local is destroyed
  // before the keepalive parameter, so the lock is released back on the thread whose drainer it
  // holds.
  on_thread_t thread_switcher(conn->home_thread());
  {
    // Held over both writes, so that no other sender's bytes fall between this tag and its body.
    // The block ends before the flush because the flusher takes the same mutex, and flushing in
    // here would wait for itself.
    mutex_t::acq_t acq(&connection->send_mutex_, true);
    make_buffered_tcp_conn_stream_wrapper_t tag_writer(conn);
    if (tag_writer.write(&tag, 1) == -1) {
      // Shutting the read half makes the receive loop's next read fail, and that loop then closes
      // the rest of the connection.
      if (conn->is_read_open()) {
        conn->shutdown_read();
      }
      return;
    }
    const int64_t res = conn->write_buffered(buffer.vector().data(), size);
    if (res == -1) {
      if (conn->is_read_open()) {
        conn->shutdown_read();
      }
      return;
    }
    guarantee(res == static_cast<int64_t>(buffer.vector().size()));
  }

  // The flush cannot wait forever: a failing socket makes it return.
  cond_t non_interruptor;
  connection->flusher_.notify();
  connection->flusher_.flush(&non_interruptor);

  // The flush returns no result, so a failure shows only as a closed write half. Such a message is
  // not counted as sent.
  if (!conn->is_write_open()) {
    if (conn->is_read_open()) {
      conn->shutdown_read();
    }
    return;
  }
  connection->pm_bytes_sent_.record(static_cast<double>(size));
}

void connectivity_cluster_t::run_receive_loop(connection_t *connection) {
  keepalive_tcp_conn_stream_t *conn = connection->conn_;
  try {
    while (true) {
      for (int i = 0; i < messages_between_yields; ++i) {
        uint8_t tag;
        // A closed socket and a failed read both go to the catch below, the same way out as a
        // handler that cannot read its body.
        if (deserialize_universal(conn, &tag) != archive_result_t::SUCCESS) {
          throw fake_archive_exc_t();
        }
        // A heartbeat is a tag without a body, so the next byte is already another tag. It still
        // counts towards the 16 messages before a yield.
        if (tag == heartbeat_tag) {
          continue;
        }
        cluster_message_handler_t *handler = message_handlers_[tag];
        if (handler == nullptr) {
          // Without a handler the body cannot be told from what follows it: nothing more can be read.
          logWRN(
              "Got a message for an unfamiliar tag. Apparently we aren't compatible with the cluster on the other "
              "end.");
          close_both_halves(conn);
          return;
        }
        // Each message gets its own lock, so a handler can hand it to a coroutine that outlives
        // this call; the connection's destructor waits for it.
        handler->on_message(connection, auto_drainer_t::lock_t(connection->drainers_.get()), conn);
      }
      coro_t::yield();
    }
  } catch (const fake_archive_exc_t &) {
    // If the read half is already shut, as after kill_connection or a failed send, the read failed
    // for that reason and not because of bad data, so nothing is logged.
    if (conn->is_read_open()) {
      logWRN("Received invalid data on a cluster connection. Disconnecting.");
    }
    close_both_halves(conn);
  }
}

connectivity_cluster_t::connection_t::connection_t(run_t *parent, const peer_id_t &peer_id,
                                                   const server_id_t &server_id, keepalive_tcp_conn_stream_t *conn,
                                                   const peer_address_t &peer_address)
    : conn_(conn),
      peer_address_(peer_address),
      flusher_(
          [this](const signal_t *) {
            guarantee(this->conn_ != nullptr);
            // Taking the senders' mutex keeps a flush from running between a tag and its body.
            mutex_t::acq_t acq(&send_mutex_, false);
            conn_->flush_buffer();
          },
          1),
      pm_collection_membership_(&parent->get_parent()->connectivity_collection_, &pm_collection_,
                                uuid_to_str(peer_id.get_uuid())),
      pm_bytes_sent_(secs_to_ticks(1), true),
      pm_bytes_sent_membership_(&pm_collection_, &pm_bytes_sent_, "bytes_sent"),
      parent_(parent),
      peer_id_(peer_id),
      server_id_(server_id) {
  connectivity_cluster_t *cluster = parent_->get_parent();
  // Done in the body, once every member is built, because a thread can use the connection as soon
  // as its map shows it. The constructor returns only when all threads have their entry.
  pmap(get_thread_count(), [&](int64_t thread) {
    on_thread_t thread_switcher(static_cast<threadnum_t>(thread));
    *map_entries_.get() = watchable_map_var_t<peer_id_t, connection_pair_t>::entry_t(
        cluster->connections_.get(), peer_id_, connection_pair_t(this, auto_drainer_t::lock_t(drainers_.get())));
  });
}

connectivity_cluster_t::connection_t::~connection_t() {
  pmap(get_thread_count(), [&](int64_t thread) {
    on_thread_t thread_switcher(static_cast<threadnum_t>(thread));
    // The entry goes first: it holds a lock on this drainer, so draining before the reset would
    // never finish, and lookups could still hand out new locks.
    map_entries_.get()->reset();
    drainers_.get()->drain();
  });
  // send_message runs under a keepalive lock, so once every drainer is empty no sender can still
  // hold the mutex.
  guarantee(!send_mutex_.is_locked());
}

void connectivity_cluster_t::connection_t::kill_connection() {
  // The loopback connection has no socket, so conn_ would be null in the lines below.
  guarantee(!is_loopback(), "Attempted to kill connection to myself.");
  on_thread_t thread_switcher(conn_->home_thread());
  close_both_halves(conn_);
}

cluster_message_handler_t::cluster_message_handler_t(connectivity_cluster_t *connectivity_cluster, uint8_t tag)
    : connectivity_cluster_(connectivity_cluster), tag_(tag) {
  // The table has no lock of its own. Changing it only while no run exists keeps it constant while
  // connections read it.
  guarantee(!connectivity_cluster->current_run_);
  // Each tag must belong to one handler, since a later registration takes over the slot.
  connectivity_cluster_->message_handlers_[tag_] = this;
}

cluster_message_handler_t::~cluster_message_handler_t() {
  guarantee(!connectivity_cluster_->current_run_);
  connectivity_cluster_->message_handlers_[tag_] = nullptr;
}

// Wraps the bytes in a stream, so that one on_message parser serves both local and remote
// messages.
void cluster_message_handler_t::on_local_message(connectivity_cluster_t::connection_t *connection,
                                                 auto_drainer_t::lock_t connection_keepalive,
                                                 std::vector<char> &&data) {
  vector_read_stream_t stream(std::move(data));
  on_message(connection, std::move(connection_keepalive), &stream);
}
