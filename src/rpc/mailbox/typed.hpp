#pragma once
// Typed mailboxes: a mailbox_t<void(Args...)> receives messages whose body is exactly its arguments, each in its
// archive form at the current cluster version, in order and with nothing between them; a mailbox_addr_t of the
// same signature names one anywhere in the cluster, and send_mailbox sends it the arguments. The receiving
// function runs on the mailbox's home thread, one call per message, with the mailbox's shutdown signal as its
// interruptor; calls that wait may overlap. A mailbox that answers to who sent a message takes a function that is
// also given the peer of the connection the message came over: that, not anything the body claims, is the sender.
// A mailbox made with mailbox_takes_args gives its function each message's arguments to keep: they are the
// message's own (read from its bytes, or the objects it carried), so the function may move them away.
// A message to a mailbox of this process whose arguments are all of types that say they may move between threads
// (mailbox_local_form_t) goes as the objects themselves, without being written and read; every other goes as bytes.

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "base/archive/archive.hpp"
#include "base/containers/recycled_allocation.hpp"
#include "base/errors.hpp"
#include "rpc/mailbox/mailbox_callbacks.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/raw_mailbox.hpp"

// Whether a value of T may go to another thread of this process as an object, and how. A type says so by a
// specialization with `enabled` true and two functions: `moves(x)`, whether this value may (a value holding what
// only its own thread may touch must be written as bytes), and `prepare(x)`, which fits a copy or a moved-from
// value of one that moves to be owned by the receiving thread, so that what the receiver sees is what it would
// have read from the bytes.
template <class T>
struct mailbox_local_form_t {
  static constexpr bool enabled = false;
};

// The form of a type of plain values, which every thread may own a copy of as it is: every value moves, and a copy
// needs nothing more. A specialization derives from it.
struct mailbox_local_form_as_is_t {
  static constexpr bool enabled = true;
  template <class T>
  static bool moves(const T &) {
    return true;
  }
  template <class T>
  static void prepare(T *) {}
};

// Makes a mailbox whose function takes the arguments of each message as its own.
struct mailbox_takes_args_t {};
inline constexpr mailbox_takes_args_t mailbox_takes_args{};
// Makes one whose function, besides, never waits: it runs in the message's delivery, without a coroutine of its own
// (a reply that hands its value over and wakes whoever waits for it, say).
struct mailbox_never_waits_t {};
inline constexpr mailbox_never_waits_t mailbox_never_waits{};

template <class signature_t>
class mailbox_addr_t;

template <class... args_t>
class mailbox_addr_t<void(args_t...)> {
 public:
  // The nil address.
  mailbox_addr_t() {}

  bool is_nil() const { return addr.is_nil(); }
  // Not for the nil address.
  peer_id_t get_peer() const { return addr.get_peer(); }
  std::string human_readable() const { return addr.human_readable(); }

  bool operator==(const mailbox_addr_t &other) const = default;

  raw_mailbox_t::address_t addr;
};

template <cluster_version_t W, class... args_t>
void serialize(write_message_t *wm, const mailbox_addr_t<void(args_t...)> &x) {
  serialize<W>(wm, x.addr);
}

template <cluster_version_t W, class... args_t>
archive_result_t deserialize(read_stream_t *s, mailbox_addr_t<void(args_t...)> *x) {
  return deserialize<W>(s, &x->addr);
}

namespace mailbox_details {

// The arguments of a message that moves to a mailbox of this process, owned by the message. Final: a mailbox knows
// its arguments by their exact type. Made on the sending thread and most often freed on another: a thread that both
// sends and receives messages of a type reuses the memory of those it received, where the general allocator would
// hand each back to the thread that made it.
template <class... args_t>
class local_args_t final : public mailbox_local_args_t, public recycled_allocation_t<local_args_t<args_t...>> {
 public:
  template <class... given_t>
  explicit local_args_t(given_t &&...given) : args(std::forward<given_t>(given)...) {
    prepare();
  }
  // Values made of `given`, to be set in place and then prepared.
  struct unprepared_t {};
  template <class... given_t>
  explicit local_args_t(unprepared_t, given_t &&...given) : args(std::forward<given_t>(given)...) {}
  void prepare() {
    std::apply([](auto &...arg) { (mailbox_local_form_t<std::decay_t<decltype(arg)>>::prepare(&arg), ...); }, args);
  }
  std::tuple<args_t...> args;
};

// Whether messages of these arguments may go as objects at all.
template <class... args_t>
constexpr bool all_move_locally = sizeof...(args_t) != 0 &&
                                  (mailbox_local_form_t<std::decay_t<args_t>>::enabled && ...);

// Whether this message goes as objects.
template <class... args_t>
bool moves_locally(mailbox_manager_t *manager, const raw_mailbox_t::address_t &dest, const args_t &...args) {
  return (mailbox_local_form_t<std::decay_t<args_t>>::moves(args) && ...) && is_local_mailbox(manager, dest);
}

}  // namespace mailbox_details

template <class signature_t>
class mailbox_t;

template <class... args_t>
class mailbox_t<void(args_t...)> {
 public:
  typedef mailbox_addr_t<void(args_t...)> address_t;
  typedef std::function<void(const signal_t *, const args_t &...)> function_t;
  typedef std::function<void(const signal_t *, const peer_id_t &sender, const args_t &...)> sender_function_t;
  typedef std::function<void(const signal_t *, std::decay_t<args_t> &&...)> taking_function_t;

  mailbox_t(mailbox_manager_t *manager, function_t fun) : mailbox_t(manager, ignoring_sender(std::move(fun))) {}
  mailbox_t(mailbox_manager_t *manager, sender_function_t fun)
      : reader_(this), fun_(std::move(fun)), mailbox_(manager, &reader_) {
    guarantee(static_cast<bool>(fun_), "A mailbox needs a function.");
  }
  mailbox_t(mailbox_manager_t *manager, mailbox_takes_args_t, taking_function_t fun)
      : reader_(this), taking_fun_(std::move(fun)), mailbox_(manager, &reader_) {
    guarantee(static_cast<bool>(taking_fun_), "A mailbox needs a function.");
  }
  mailbox_t(mailbox_manager_t *manager, mailbox_takes_args_t, mailbox_never_waits_t, taking_function_t fun)
      : reader_(this), taking_fun_(std::move(fun)), never_waits_(true), mailbox_(manager, &reader_) {
    guarantee(static_cast<bool>(taking_fun_), "A mailbox needs a function.");
  }
  mailbox_t(const mailbox_t &) = delete;
  mailbox_t &operator=(const mailbox_t &) = delete;

  address_t get_address() const {
    address_t a;
    a.addr = mailbox_.get_address();
    return a;
  }

 private:
  static sender_function_t ignoring_sender(function_t fun) {
    if (!fun)
      return sender_function_t();
    return [fun = std::move(fun)](const signal_t *interruptor, const peer_id_t &, const args_t &...args) {
      fun(interruptor, args...);
    };
  }

  // One message's arguments, which the caller owns and gives up.
  void call(const signal_t *interruptor, const peer_id_t &sender, std::decay_t<args_t> &...args) {
    if (taking_fun_)
      taking_fun_(interruptor, std::move(args)...);
    else
      fun_(interruptor, sender, args...);
  }

  class read_impl_t : public mailbox_read_callback_t {
   public:
    explicit read_impl_t(mailbox_t *parent) : parent_(parent) {}
    void read(read_stream_t *stream, const peer_id_t &sender, const signal_t *interruptor) override {
      std::tuple<std::decay_t<args_t>...> args;
      std::apply(
          [&](auto &...arg) {
            archive_result_t res = archive_result_t::SUCCESS;
            ((res = res == archive_result_t::SUCCESS ? deserialize<cluster_version_t::CLUSTER>(stream, &arg) : res),
             ...);
            if (res != archive_result_t::SUCCESS)
              throw fake_archive_exc_t();
          },
          args);
      std::apply([&](auto &...arg) { parent_->call(interruptor, sender, arg...); }, args);
    }
    void read_local(mailbox_local_args_t *args, const peer_id_t &sender, const signal_t *interruptor) override {
      if constexpr (mailbox_details::all_move_locally<args_t...>) {
        // An address made from a peer's bytes may name a mailbox of another signature. The type is compared
        // exactly, which costs less than a search of the class hierarchy.
        typedef mailbox_details::local_args_t<std::decay_t<args_t>...> mine_t;
        if (typeid(*args) != typeid(mine_t))
          throw fake_archive_exc_t();
        auto *mine = static_cast<mine_t *>(args);
        std::apply([&](auto &...arg) { parent_->call(interruptor, sender, arg...); }, mine->args);
      } else {
        mailbox_read_callback_t::read_local(args, sender, interruptor);
      }
    }
    bool never_waits() const override { return parent_->never_waits_; }

   private:
    mailbox_t *parent_;
  };

  read_impl_t reader_;
  // One of the two is set.
  sender_function_t fun_;
  taking_function_t taking_fun_;
  const bool never_waits_ = false;
  // Last: destroyed first, so that no call of fun_ outlives it.
  raw_mailbox_t mailbox_;
};

namespace mailbox_details {

template <class... args_t>
class write_impl_t : public mailbox_write_callback_t {
 public:
  explicit write_impl_t(const args_t &...args) : args_(args...) {}
  void write(cluster_version_t, write_message_t *wm) override {
    std::apply([&](const auto &...arg) { (serialize<cluster_version_t::CLUSTER>(wm, arg), ...); }, args_);
  }

 private:
  std::tuple<const args_t &...> args_;
};

// The send of both overloads below: the message takes the given arguments (copies or moved values) when it goes as
// objects.
template <class... args_t, class... given_t>
void send_given(mailbox_manager_t *manager, const raw_mailbox_t::address_t &dest, given_t &&...given) {
  if constexpr (all_move_locally<args_t...>) {
    if (moves_locally(manager, dest, given...)) {
      send_local_mailbox_message(
          manager, dest, std::make_unique<local_args_t<std::decay_t<args_t>...>>(std::forward<given_t>(given)...));
      return;
    }
  }
  write_impl_t<args_t...> writer(given...);
  send_mailbox_message(manager, dest, &writer);
}

}  // namespace mailbox_details

// A message of one argument that the sender sets in place before it sends it, for a large value that is built once:
// in the message's own objects, which go as they are to a mailbox of this process when the value may move, and are
// written otherwise.
template <class arg_t>
requires(mailbox_details::all_move_locally<arg_t>) class mailbox_built_message_t {
 public:
  // The value starts as arg_t(given...). Give it something (std::in_place_type of a variant's alternative, say):
  // a value made of nothing is value-initialized, zeroed whole first.
  template <class... given_t>
  explicit mailbox_built_message_t(given_t &&...given)
      : args_(std::make_unique<args_t>(typename args_t::unprepared_t(), std::forward<given_t>(given)...)) {}
  arg_t *value() { return &std::get<0>(args_->args); }
  // Once; returns once the message was handed to the connection or dropped.
  void send(mailbox_manager_t *manager, const mailbox_addr_t<void(arg_t)> &dest) {
    if (mailbox_details::moves_locally(manager, dest.addr, *value())) {
      args_->prepare();
      send_local_mailbox_message(manager, dest.addr, std::move(args_));
      return;
    }
    mailbox_details::write_impl_t<arg_t> writer(*value());
    send_mailbox_message(manager, dest.addr, &writer);
  }

 private:
  typedef mailbox_details::local_args_t<arg_t> args_t;
  std::unique_ptr<args_t> args_;
};

// Returns once the message was handed to the connection or dropped; the arguments may go then.
template <class... args_t>
void send_mailbox(mailbox_manager_t *manager, const mailbox_addr_t<void(args_t...)> &dest,
                  const std::type_identity_t<args_t> &...args) {
  mailbox_details::send_given<args_t...>(manager, dest.addr, args...);
}

// The same for arguments the caller gives up: a message that goes as objects takes them instead of copies.
template <class... args_t>
requires(mailbox_details::all_move_locally<args_t...>) void send_mailbox(
    mailbox_manager_t *manager, const mailbox_addr_t<void(args_t...)> &dest,
    std::type_identity_t<std::decay_t<args_t>> &&...args) {
  mailbox_details::send_given<args_t...>(manager, dest.addr, std::move(args)...);
}
