#pragma once
// The mailbox service of a process: the cluster message handler that carries every mailbox message, the table of
// live mailboxes of each event-loop thread, and the sending of a message to a mailbox address anywhere in the
// cluster. A message is dropped without notice when its peer is not connected or its mailbox no longer exists;
// disconnect_watcher_t tells a waiter that the peer's connection has gone.

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "core/concurrency/one_per_thread.hpp"
#include "core/concurrency/signal.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/mailbox/raw_mailbox.hpp"

class mailbox_local_args_t;
class mailbox_write_callback_t;

class mailbox_manager_t : public cluster_message_handler_t {
 public:
  // Registers under the tag; before the cluster run exists.
  mailbox_manager_t(connectivity_cluster_t *cluster, uint8_t tag);
  // Every mailbox must be gone.
  ~mailbox_manager_t() override;

  void on_message(connectivity_cluster_t::connection_t *connection, auto_drainer_t::lock_t connection_keepalive,
                  read_stream_t *stream) override;
  void on_local_message(connectivity_cluster_t::connection_t *connection,
                        auto_drainer_t::lock_t connection_keepalive, std::vector<char> &&data) override;

 private:
  friend class raw_mailbox_t;

  // The mailboxes of one thread; ids on thread t start above t * floor((2^64 - 1) / thread count).
  class mailbox_table_t {
   public:
    mailbox_table_t();
    ~mailbox_table_t();
    raw_mailbox_t::id_t next_mailbox_id;
    std::map<raw_mailbox_t::id_t, raw_mailbox_t *> mailboxes;
  };

  raw_mailbox_t::id_t register_mailbox(raw_mailbox_t *mailbox);
  void unregister_mailbox(raw_mailbox_t::id_t id);

  // A message's body: the bytes from `offset` on, or, for one of this process sent as objects, its arguments.
  struct body_t {
    std::vector<char> data;
    int64_t offset = 0;
    std::unique_ptr<mailbox_local_args_t> args;
  };

  class delivery_t;
  // Hands the body, which came over the connection to `sender`, to its mailbox on the destination thread, where a
  // coroutine of its own runs the mailbox's function. A local message to the sender's own thread runs only after the
  // sender's call has returned.
  void deliver_on_thread(const peer_id_t &sender, int32_t thread, raw_mailbox_t::id_t id, body_t &&body, bool local);
  // The delivery's coroutine, on the destination thread.
  void deliver(const peer_id_t &sender, raw_mailbox_t::id_t id, body_t &&body, bool local);

  // One send in its turn among the thread's sends: the body `callback` writes, or, to a mailbox of this process,
  // `args`.
  void send(raw_mailbox_t::address_t dest, mailbox_write_callback_t *callback,
            std::unique_ptr<mailbox_local_args_t> &&args);

  friend void send_mailbox_message(mailbox_manager_t *src, raw_mailbox_t::address_t dest,
                                   mailbox_write_callback_t *callback);
  friend void send_local_mailbox_message(mailbox_manager_t *src, raw_mailbox_t::address_t dest,
                                         std::unique_ptr<mailbox_local_args_t> &&args);

  // Bounds the sends in progress that one thread started.
  class send_semaphore_t : public new_semaphore_t {
   public:
    static constexpr int64_t capacity = 4;
    send_semaphore_t() : new_semaphore_t(capacity) {}
  };

  one_per_thread_t<mailbox_table_t> mailbox_tables_;
  one_per_thread_t<send_semaphore_t> send_semaphores_;
};

// Sends one message, with the body that `callback` writes, to the mailbox at `dest` (not nil), from any event-loop
// thread; returns once the message was handed to the connection or dropped. At most 4 sends of one thread are in
// progress at a time; later ones wait in line.
void send_mailbox_message(mailbox_manager_t *src, raw_mailbox_t::address_t dest, mailbox_write_callback_t *callback);

// Whether `dest` is a mailbox of this process.
bool is_local_mailbox(mailbox_manager_t *manager, const raw_mailbox_t::address_t &dest);

// Sends one message to a mailbox of this process (`dest`, see is_local_mailbox) as the objects in `args`, which the
// receiving thread then owns: in line and in order with the messages sent as bytes, and dropped as they are once the
// process's own connection is going away.
void send_local_mailbox_message(mailbox_manager_t *src, raw_mailbox_t::address_t dest,
                                std::unique_ptr<mailbox_local_args_t> &&args);

// Pulsed when the connection to the peer that existed when this was made goes away (at once when there was none).
// A later connection to the same peer does not reset it.
class disconnect_watcher_t : public signal_t, private signal_t::subscription_t {
 public:
  disconnect_watcher_t(mailbox_manager_t *manager, const peer_id_t &peer);
  // Leaves the connection's drain signal before its lock is given back.
  ~disconnect_watcher_t() override { signal_t::subscription_t::reset(); }

 private:
  void run() override;

  auto_drainer_t::lock_t connection_keepalive_;
};
