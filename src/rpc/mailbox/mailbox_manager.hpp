#pragma once
// The mailbox service of a process: the cluster message handler that carries every mailbox message, the table of
// live mailboxes of each event-loop thread, and the sending of a message to a mailbox address anywhere in the
// cluster. A message is dropped without notice when its peer is not connected or its mailbox no longer exists;
// disconnect_watcher_t tells a waiter that the peer's connection has gone.

#include <stdint.h>

#include <memory>
#include <vector>

#include "base/containers/int64_open_table.hpp"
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
  void on_local_message(connectivity_cluster_t::connection_t *connection, auto_drainer_t::lock_t connection_keepalive,
                        std::vector<char> &&data) override;

  // While one is open on a thread, the messages of objects that the thread sends through this manager wait in it,
  // and go when it closes: one thread message for those of each destination thread, where each is delivered as
  // alone, in a coroutine of its own and in the order sent. A message that goes as bytes sends those waiting
  // first, so that the thread's messages keep their order. It spans a stretch of work that does not wait: a wait
  // within it takes a pause_t, lest the messages of coroutines that run meanwhile wait in it. One opened while
  // another is open on the thread sends what waits in that one when it goes. The messages that the coroutines of
  // a batch's delivery send before they first wait go back as a batch too.
  class send_batch_t {
   public:
    explicit send_batch_t(mailbox_manager_t *manager);
    ~send_batch_t();
    send_batch_t(const send_batch_t &) = delete;
    send_batch_t &operator=(const send_batch_t &) = delete;

    // For a wait within the stretch: sends what waits in the batch open on this thread for `manager`, if any, and
    // lets no message wait in it until it goes, so that no coroutine that runs meanwhile has its messages held.
    class pause_t {
     public:
      explicit pause_t(mailbox_manager_t *manager);
      ~pause_t();
      pause_t(const pause_t &) = delete;
      pause_t &operator=(const pause_t &) = delete;

     private:
      friend class send_batch_t;
      explicit pause_t(send_batch_t *batch);
      // The batch paused, known by its number: it may close before the pause ends, if the pause is taken in a
      // coroutine that the batch's stretch started.
      send_batch_t *paused_ = nullptr;
      uint64_t number_ = 0;
    };

   private:
    friend class mailbox_manager_t;
    struct item_t {
      raw_mailbox_t::address_t dest;
      std::unique_ptr<mailbox_local_args_t> args;
    };
    // The batch open on this thread for `manager` that takes messages now, or null.
    static send_batch_t *taking(mailbox_manager_t *manager);
    // An empty list of items with room for a message to each store of a table, and the return of one whose items
    // were delivered: the lists that carry batches from thread to thread keep their room for the next batches.
    static std::vector<item_t> take_list();
    static void give_back(std::vector<item_t> &&list);
    // The lists kept on this thread.
    static std::vector<std::vector<item_t>> &kept_lists();
    void send_waiting();

    mailbox_manager_t *const manager_;
    // Whether this one is the batch open on its thread; one made while another was open sends that one's messages
    // when it goes.
    const bool open_;
    // Of the batches opened on the thread.
    const uint64_t number_;
    // Pauses in progress.
    int pauses_ = 0;
    std::vector<item_t> waiting_;
  };

 private:
  friend class raw_mailbox_t;

  // The mailboxes of one thread; ids on thread t start above t * floor((2^64 - 1) / thread count).
  class mailbox_table_t {
   public:
    mailbox_table_t();
    ~mailbox_table_t();
    raw_mailbox_t::id_t next_mailbox_id;
    struct no_mailbox_t {
      bool operator()(const raw_mailbox_t *mailbox) const { return mailbox == nullptr; }
    };
    // Every message's delivery looks its mailbox up among all of the thread's, and most mailboxes (those of a
    // query's replies) live for one message: one open table, where a registration took a node of its own.
    int64_open_table_t<raw_mailbox_t *, no_mailbox_t, 256> mailboxes;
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
  class batch_delivery_t;
  // Hands the body, which came over the connection to `sender`, to its mailbox on the destination thread, where a
  // coroutine of its own runs the mailbox's function (or the delivery itself, for a function that never waits). A
  // local message to the sender's own thread runs only after the sender's call has returned.
  void deliver_on_thread(const peer_id_t &sender, int32_t thread, raw_mailbox_t::id_t id, body_t &&body, bool local);
  // On the destination thread: delivers the body to the mailbox `id` there, if it is still there, in a coroutine of
  // its own started at once, or in this call for a function that never waits.
  void deliver_here(const peer_id_t &sender, raw_mailbox_t::id_t id, body_t &&body, bool local);
  // The delivery itself.
  void deliver(raw_mailbox_t *mailbox, const peer_id_t &sender, body_t &&body, bool local);

  // One send in its turn among the thread's sends: the body `callback` writes, or, to a mailbox of this process,
  // `args`, which wait in the thread's open batch if there is one.
  void send(raw_mailbox_t::address_t dest, mailbox_write_callback_t *callback,
            std::unique_ptr<mailbox_local_args_t> &&args);
  // Hands messages of objects that waited in a batch to their mailboxes' threads, in one turn among the thread's
  // sends: one thread message for those of each destination thread.
  void send_waiting(std::vector<send_batch_t::item_t> &&items);
  // Takes the thread's turn to send in *unit, waiting in line, unless a message of objects (`objects`) would be
  // granted it at once: such a send does not wait while it would hold its turn, and so need not take it.
  void take_send_turn(bool objects, new_semaphore_in_line_t *unit);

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
