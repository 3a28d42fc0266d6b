#pragma once
// The untyped mailbox, a receiving endpoint on one event-loop thread of this process, and where a mailbox can be
// reached: the process that owns it, its thread and its id there. Addresses travel inside cluster messages (the
// changefeed addresses of shard reads among them), 28 bytes each: the 16-byte peer id, the 4-byte thread number and
// the 8-byte mailbox id, little-endian.

#include <stdint.h>

#include <compare>
#include <string>

#include "base/archive/archive.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "runtime/threading.hpp"

class mailbox_manager_t;
class mailbox_read_callback_t;

class raw_mailbox_t : public home_thread_mixin_t {
 public:
  typedef uint64_t id_t;

  class address_t {
   public:
    // The nil address: no peer, thread -1, id 0.
    address_t() : peer(), thread(-1), mailbox_id(0) {}
    address_t(peer_id_t _peer, int32_t _thread, id_t _mailbox_id)
        : peer(_peer), thread(_thread), mailbox_id(_mailbox_id) {}

    bool is_nil() const { return peer.is_nil(); }
    // Not for the nil address.
    peer_id_t get_peer() const;
    // "<peer uuid>:<thread>:<mailbox id>".
    std::string human_readable() const;

    bool operator==(const address_t &other) const = default;
    std::strong_ordering operator<=>(const address_t &other) const = default;

    peer_id_t peer;
    int32_t thread;
    id_t mailbox_id;
  };

  // Registers on the calling thread, its home thread; the callback must not be null.
  raw_mailbox_t(mailbox_manager_t *manager, mailbox_read_callback_t *callback);
  // On the home thread: no message finds the mailbox any more, the deliveries in progress are interrupted, and
  // this returns once they have returned.
  ~raw_mailbox_t();
  raw_mailbox_t(const raw_mailbox_t &) = delete;
  raw_mailbox_t &operator=(const raw_mailbox_t &) = delete;

  address_t get_address() const;

 private:
  friend class mailbox_manager_t;

  mailbox_manager_t *const manager_;
  const id_t mailbox_id_;
  mailbox_read_callback_t *callback_;
  auto_drainer_t drainer_;
};

inline void serialize_mailbox_address(write_message_t *wm, const raw_mailbox_t::address_t &addr) {
  serialize_peer_id(wm, addr.peer);
  serialize_universal(wm, addr.thread);
  serialize_universal(wm, addr.mailbox_id);
}

inline archive_result_t deserialize_mailbox_address(read_stream_t *s, raw_mailbox_t::address_t *addr) {
  archive_result_t res = deserialize_peer_id(s, &addr->peer);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_universal(s, &addr->thread);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize_universal(s, &addr->mailbox_id);
}

ARCHIVE_SAME_IN_EVERY_VERSION(raw_mailbox_t::address_t, serialize_mailbox_address, deserialize_mailbox_address)
