// Mailbox ids and tables, the send path, and the delivery of remote and local messages on the mailbox's thread.

#include "rpc/mailbox/mailbox_manager.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "base/archive/vector_stream.hpp"
#include "base/containers/recycled_allocation.hpp"
#include "base/errors.hpp"
#include "base/log_rate_limit.hpp"
#include "base/logger.hpp"
#include "core/concurrency/interruptor.hpp"
#include "rpc/connectivity/message_limits.hpp"
#include "rpc/mailbox/mailbox_callbacks.hpp"
#include "rpc/mailbox/mailbox_message.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/runtime_utils.hpp"

namespace {

// A message whose handling failed is dropped with one of these lines at most a minute.
log_rate_limit_t failed_handling_limit(60 * 1000);

// Writes one mailbox message for the connection manager.
class raw_mailbox_writer_t : public cluster_send_message_write_callback_t {
 public:
  raw_mailbox_writer_t(int32_t thread, raw_mailbox_t::id_t mailbox_id, mailbox_write_callback_t *subwriter)
      : thread_(thread), mailbox_id_(mailbox_id), subwriter_(subwriter) {}

  void write(write_stream_t *stream) override {
    if (!write_mailbox_message(stream, thread_, mailbox_id_, subwriter_))
      throw fake_archive_exc_t();
  }

 private:
  int32_t thread_;
  raw_mailbox_t::id_t mailbox_id_;
  mailbox_write_callback_t *subwriter_;
};

}  // namespace

mailbox_manager_t::mailbox_table_t::mailbox_table_t() {
  const uint64_t span = std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(get_thread_count());
  next_mailbox_id = span * static_cast<uint64_t>(get_thread_id());
}

mailbox_manager_t::mailbox_table_t::~mailbox_table_t() {
  guarantee(mailboxes.empty(), "Destroying mailbox table while mailboxes are still registered.");
}

mailbox_manager_t::mailbox_manager_t(connectivity_cluster_t *cluster, uint8_t tag)
    : cluster_message_handler_t(cluster, tag) {}

mailbox_manager_t::~mailbox_manager_t() {}

raw_mailbox_t::id_t mailbox_manager_t::register_mailbox(raw_mailbox_t *mailbox) {
  mailbox_table_t *table = mailbox_tables_.get();
  const raw_mailbox_t::id_t id = ++table->next_mailbox_id;
  const bool inserted = table->mailboxes.try_emplace(static_cast<int64_t>(id), mailbox).second;
  guarantee(inserted, "A mailbox id was handed out twice.");
  return id;
}

void mailbox_manager_t::unregister_mailbox(raw_mailbox_t::id_t id) {
  auto &mailboxes = mailbox_tables_.get()->mailboxes;
  auto *entry = mailboxes.find(static_cast<int64_t>(id));
  guarantee(entry != nullptr, "Unregistering a mailbox that is not registered.");
  mailboxes.erase(entry);
}

void mailbox_manager_t::on_message(connectivity_cluster_t::connection_t *connection, auto_drainer_t::lock_t,
                                   read_stream_t *stream) {
  mailbox_message_header_t header;
  if (read_mailbox_message_header(stream, &header) != archive_result_t::SUCCESS)
    throw fake_archive_exc_t();
  body_t body;
  if (read_bounded_bytes(stream, header.body_length, &body.data) != archive_result_t::SUCCESS)
    throw fake_archive_exc_t();
  deliver_on_thread(connection->get_peer_id(), header.thread, header.mailbox_id, std::move(body), false);
}

void mailbox_manager_t::on_local_message(connectivity_cluster_t::connection_t *connection, auto_drainer_t::lock_t,
                                         std::vector<char> &&data) {
  vector_read_stream_t stream(std::move(data));
  mailbox_message_header_t header;
  if (read_mailbox_message_header(&stream, &header) != archive_result_t::SUCCESS)
    throw fake_archive_exc_t();
  body_t body;
  stream.swap(&body.data, &body.offset);
  if (body.data.size() - static_cast<uint64_t>(body.offset) != header.body_length)
    throw fake_archive_exc_t();
  deliver_on_thread(connection->get_peer_id(), header.thread, header.mailbox_id, std::move(body), true);
}

// One message on its way to its mailbox's thread. It takes a coroutine only once it is there, so that the messages
// a thread has not come to yet cost their bodies and no stack; one for a function that never waits takes none.
class mailbox_manager_t::delivery_t : public linux_thread_message_t, public recycled_allocation_t<delivery_t> {
 public:
  delivery_t(mailbox_manager_t *manager, const peer_id_t &sender, raw_mailbox_t::id_t id, body_t &&body, bool local)
      : manager_(manager), sender_(sender), id_(id), body_(std::move(body)), local_(local) {}

  void on_thread_switch() override {
    const std::unique_ptr<delivery_t> self(this);
    manager_->deliver_here(sender_, id_, std::move(body_), local_);
  }

 private:
  mailbox_manager_t *const manager_;
  const peer_id_t sender_;
  const raw_mailbox_t::id_t id_;
  body_t body_;
  const bool local_;
};

// The messages of a batch for one thread, on their way there as one. Each takes a coroutine of its own once there,
// as a message alone does; the messages those coroutines send before they first wait go as a batch too.
class mailbox_manager_t::batch_delivery_t : public linux_thread_message_t,
                                            public recycled_allocation_t<batch_delivery_t> {
 public:
  batch_delivery_t(mailbox_manager_t *manager, const peer_id_t &sender, std::vector<send_batch_t::item_t> &&items)
      : manager_(manager), sender_(sender), items_(std::move(items)) {}

  void on_thread_switch() override {
    const std::unique_ptr<batch_delivery_t> self(this);
    const send_batch_t replies(manager_);
    for (send_batch_t::item_t &item : items_) {
      body_t body;
      body.args = std::move(item.args);
      manager_->deliver_here(sender_, item.dest.mailbox_id, std::move(body), true);
    }
    send_batch_t::give_back(std::move(items_));
  }

 private:
  mailbox_manager_t *const manager_;
  const peer_id_t sender_;
  std::vector<send_batch_t::item_t> items_;
};

void mailbox_manager_t::deliver_on_thread(const peer_id_t &sender, int32_t thread, raw_mailbox_t::id_t id,
                                          body_t &&body, bool local) {
  // The thread comes from an address this process handed out; one that names no thread of ours is a message for
  // no mailbox.
  if (thread < 0 || thread >= get_thread_count())
    return;
  // Deletes itself once delivered.
  delivery_t *delivery = new delivery_t(this, sender, id, std::move(body), local);
  if (continue_on_thread(static_cast<threadnum_t>(thread), delivery)) {
    // A peer's message for this thread is handled at once; one of this process runs only after its sender's call
    // has returned.
    if (local)
      call_later_on_this_thread(delivery);
    else
      delivery->on_thread_switch();
  }
}

void mailbox_manager_t::deliver_here(const peer_id_t &sender, raw_mailbox_t::id_t id, body_t &&body, bool local) {
  const auto *entry = mailbox_tables_.get()->mailboxes.find(static_cast<int64_t>(id));
  if (entry == nullptr)
    return;
  raw_mailbox_t *mailbox = entry->value;
  if (mailbox->callback_->never_waits()) {
    deliver(mailbox, sender, std::move(body), local);
    return;
  }
  // The coroutine starts at once and takes its hold on the mailbox before anything else runs here.
  coro_t::spawn_now_dangerously([this, mailbox, sender, body = std::move(body), local]() mutable {
    deliver(mailbox, sender, std::move(body), local);
  });
}

// Nothing the mailbox's callback throws leaves: an interruption ends the delivery silently, and any other failure
// drops the message with a log line.
void mailbox_manager_t::deliver(raw_mailbox_t *mailbox, const peer_id_t &sender, body_t &&body, bool local) {
  vector_read_stream_t stream(std::move(body.data), body.offset);
  if (local)
    stream.set_holds_own_bytes();
  auto_drainer_t::lock_t keepalive(&mailbox->drainer_);
  try {
    if (body.args != nullptr)
      mailbox->callback_->read_local(body.args.get(), sender, keepalive.get_drain_signal());
    else
      mailbox->callback_->read(&stream, sender, keepalive.get_drain_signal());
  } catch (const interrupted_exc_t &) {
  } catch (const fake_archive_exc_t &) {
    logWRN("Received an invalid cluster message from a peer.");
  } catch (const std::exception &e) {
    // Whatever the body made the mailbox's function fail with (a query error among them) is that message's
    // failure alone: the mailbox and its connection go on.
    log_rate_limited(&failed_handling_limit, log_level_warn, "Dropped a cluster message whose handling failed: %s",
                     e.what());
  } catch (...) {
    log_rate_limited(&failed_handling_limit, log_level_warn,
                     "Dropped a cluster message whose handling failed with an exception of unknown type.");
  }
}

void mailbox_manager_t::take_send_turn(bool objects, new_semaphore_in_line_t *unit) {
  send_semaphore_t *semaphore = send_semaphores_.get();
  if (objects && semaphore->grants_at_once(1))
    return;
  unit->init(semaphore, 1);
  unit->acquisition_signal()->wait_lazily_unordered();
}

void mailbox_manager_t::send(raw_mailbox_t::address_t dest, mailbox_write_callback_t *callback,
                             std::unique_ptr<mailbox_local_args_t> &&args) {
  guarantee(!dest.is_nil(), "Sending to a nil mailbox address.");
  if (args != nullptr) {
    if (send_batch_t *batch = send_batch_t::taking(this)) {
      if (batch->waiting_.capacity() == 0)
        batch->waiting_ = send_batch_t::take_list();
      batch->waiting_.push_back(send_batch_t::item_t{dest, std::move(args)});
      return;
    }
  }
  // A message of bytes goes after those waiting in a batch, and none waits in it while this one waits its turn.
  const send_batch_t::pause_t pause(this);
  new_semaphore_in_line_t unit;
  take_send_turn(args != nullptr, &unit);
  connectivity_cluster_t *cluster = get_connectivity_cluster();
  auto_drainer_t::lock_t keepalive;
  connectivity_cluster_t::connection_t *connection = cluster->get_connection(dest.peer, &keepalive);
  if (connection == nullptr)
    return;
  if (args != nullptr) {
    guarantee(connection->is_loopback(), "A message of objects for a mailbox of another process.");
    if (keepalive.get_drain_signal()->is_pulsed())
      return;
    body_t body;
    body.args = std::move(args);
    deliver_on_thread(connection->get_peer_id(), dest.thread, dest.mailbox_id, std::move(body), true);
    return;
  }
  raw_mailbox_writer_t writer(dest.thread, dest.mailbox_id, callback);
  cluster->send_message(connection, keepalive, get_tag(), &writer);
}

void mailbox_manager_t::send_waiting(std::vector<send_batch_t::item_t> &&items) {
  if (items.empty())
    return;
  if (coro_t::self() == nullptr && !send_semaphores_.get()->grants_at_once(1)) {
    // Only a coroutine can wait for the turn: one of their own does, in line as any send.
    coro_t::spawn_now_dangerously([this, items = std::move(items)]() mutable { send_waiting(std::move(items)); });
    return;
  }
  new_semaphore_in_line_t unit;
  take_send_turn(true, &unit);
  auto_drainer_t::lock_t keepalive;
  connectivity_cluster_t::connection_t *connection =
      get_connectivity_cluster()->get_connection(items.front().dest.peer, &keepalive);
  if (connection == nullptr || keepalive.get_drain_signal()->is_pulsed())
    return;
  guarantee(connection->is_loopback(), "A message of objects for a mailbox of another process.");
  // Those for one thread keep their order (an insertion sort is stable and takes no memory); the threads' own order
  // does not matter.
  for (size_t i = 1; i < items.size(); ++i) {
    for (size_t j = i; j > 0 && items[j - 1].dest.thread > items[j].dest.thread; --j) std::swap(items[j - 1], items[j]);
  }
  for (size_t first = 0; first < items.size();) {
    const int32_t thread = items[first].dest.thread;
    size_t end = first + 1;
    while (end < items.size() && items[end].dest.thread == thread) ++end;
    if (end - first == 1) {
      body_t body;
      body.args = std::move(items[first].args);
      deliver_on_thread(connection->get_peer_id(), thread, items[first].dest.mailbox_id, std::move(body), true);
    } else if (thread >= 0 && thread < get_thread_count()) {
      std::vector<send_batch_t::item_t> batch;
      if (first == 0 && end == items.size()) {
        batch = std::move(items);
      } else {
        batch = send_batch_t::take_list();
        batch.reserve(end - first);
        for (size_t i = first; i < end; ++i) batch.push_back(std::move(items[i]));
      }
      auto *delivery = new batch_delivery_t(this, connection->get_peer_id(), std::move(batch));
      if (continue_on_thread(static_cast<threadnum_t>(thread), delivery))
        call_later_on_this_thread(delivery);
    }
    first = end;
  }
  send_batch_t::give_back(std::move(items));
}

namespace {
// The batch open on this thread, or null.
thread_local mailbox_manager_t::send_batch_t *open_send_batch = nullptr;
thread_local uint64_t send_batches_opened = 0;
// Lists of items kept with their room, at most this many on a thread, and none with room for more than a batch of
// the usual sizes.
constexpr size_t most_kept_lists = 16;
constexpr size_t most_kept_room = 64;
}  // namespace

std::vector<std::vector<mailbox_manager_t::send_batch_t::item_t>> &mailbox_manager_t::send_batch_t::kept_lists() {
  // A variable of the function, as recycled_allocation_t keeps its lists.
  static thread_local std::vector<std::vector<item_t>> lists;
  return lists;
}

std::vector<mailbox_manager_t::send_batch_t::item_t> mailbox_manager_t::send_batch_t::take_list() {
  std::vector<std::vector<item_t>> &kept = kept_lists();
  if (!kept.empty()) {
    std::vector<item_t> list = std::move(kept.back());
    kept.pop_back();
    return list;
  }
  std::vector<item_t> list;
  // Room for a message to each store of a table at once.
  list.reserve(8);
  return list;
}

void mailbox_manager_t::send_batch_t::give_back(std::vector<item_t> &&list) {
  std::vector<std::vector<item_t>> &kept = kept_lists();
  if (list.capacity() == 0 || list.capacity() > most_kept_room || kept.size() == most_kept_lists)
    return;
  list.clear();
  kept.push_back(std::move(list));
}

mailbox_manager_t::send_batch_t::send_batch_t(mailbox_manager_t *manager)
    : manager_(manager), open_(open_send_batch == nullptr), number_(++send_batches_opened) {
  if (open_)
    open_send_batch = this;
}

mailbox_manager_t::send_batch_t::~send_batch_t() {
  if (open_) {
    send_waiting();
    open_send_batch = nullptr;
  } else if (send_batch_t *open = taking(manager_)) {
    open->send_waiting();
  }
}

mailbox_manager_t::send_batch_t *mailbox_manager_t::send_batch_t::taking(mailbox_manager_t *manager) {
  send_batch_t *open = open_send_batch;
  return open != nullptr && open->manager_ == manager && open->pauses_ == 0 ? open : nullptr;
}

void mailbox_manager_t::send_batch_t::send_waiting() {
  // Messages sent while these wait their turn are sent on their own.
  const pause_t pause(this);
}

mailbox_manager_t::send_batch_t::pause_t::pause_t(mailbox_manager_t *manager) : pause_t(taking(manager)) {}

mailbox_manager_t::send_batch_t::pause_t::pause_t(send_batch_t *batch) : paused_(batch) {
  if (paused_ != nullptr) {
    number_ = paused_->number_;
    ++paused_->pauses_;
    paused_->manager_->send_waiting(std::exchange(paused_->waiting_, {}));
  }
}

mailbox_manager_t::send_batch_t::pause_t::~pause_t() {
  if (paused_ != nullptr && open_send_batch == paused_ && paused_->number_ == number_)
    --paused_->pauses_;
}

void send_mailbox_message(mailbox_manager_t *src, raw_mailbox_t::address_t dest, mailbox_write_callback_t *callback) {
  guarantee(src != nullptr);
  src->send(dest, callback, nullptr);
}

bool is_local_mailbox(mailbox_manager_t *manager, const raw_mailbox_t::address_t &dest) {
  return dest.peer == manager->get_connectivity_cluster()->get_me();
}

void send_local_mailbox_message(mailbox_manager_t *src, raw_mailbox_t::address_t dest,
                                std::unique_ptr<mailbox_local_args_t> &&args) {
  guarantee(src != nullptr && args != nullptr);
  guarantee(is_local_mailbox(src, dest), "A message of objects for a mailbox of another process.");
  src->send(dest, nullptr, std::move(args));
}

raw_mailbox_t::raw_mailbox_t(mailbox_manager_t *manager, mailbox_read_callback_t *callback)
    : manager_(manager), mailbox_id_(manager->register_mailbox(this)), callback_(callback) {
  guarantee(callback_ != nullptr);
}

raw_mailbox_t::~raw_mailbox_t() {
  callback_ = nullptr;
  manager_->unregister_mailbox(mailbox_id_);
  drainer_.begin_draining();
}

raw_mailbox_t::address_t raw_mailbox_t::get_address() const {
  return address_t(manager_->get_connectivity_cluster()->get_me(), home_thread(), mailbox_id_);
}

disconnect_watcher_t::disconnect_watcher_t(mailbox_manager_t *manager, const peer_id_t &peer) {
  if (manager->get_connectivity_cluster()->get_connection(peer, &connection_keepalive_) == nullptr) {
    pulse();
    return;
  }
  signal_t::subscription_t::reset(connection_keepalive_.get_drain_signal());
}

void disconnect_watcher_t::run() {
  if (!is_pulsed())
    pulse();
}
