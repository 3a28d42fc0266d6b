#pragma once
// registrar_t: the receiving side of registrations. A remote registrant registers a business card under an id of
// its own choosing; the registrar then keeps one registration_t, built from its controller and the card, until the
// registrant deletes it, the connection the registration came over goes, or the registrar is destroyed. Creations
// and teardowns run one at a time under one mutex; teardowns run in a pool of one worker.
//
// A registration belongs to the peer of the connection its create message came over, whatever peer the message
// names: that peer's disconnection ends it, and only that peer may delete it. A peer that breaks the rules loses its
// registration or its message with a log line, never the process: an id it registers twice ends that registration,
// an id another peer holds is refused, and a deletion of another peer's registration or a second deletion of its own
// is ignored.

#include <map>
#include <memory>
#include <utility>

#include "clustering/generic/registrar_business_card.hpp"
#include "concurrency/auto_drainer.hpp"
#include "concurrency/coro_pool.hpp"
#include "concurrency/cond_var.hpp"
#include "concurrency/interruptor.hpp"
#include "concurrency/mutex.hpp"
#include "concurrency/queue/unlimited_fifo.hpp"
#include "concurrency/wait_any.hpp"
#include "logger.hpp"
#include "rpc/mailbox/typed.hpp"

template <class business_card_t, class controller_t, class registration_t>
class registrar_t {
 public:
  registrar_t(mailbox_manager_t *mailbox_manager, controller_t controller)
      : mailbox_manager_(mailbox_manager),
        controller_(std::move(controller)),
        teardown_pool_(1, &teardown_queue_, &teardown_caller_),
        create_mailbox_(mailbox_manager,
                        [this](const signal_t *interruptor, const peer_id_t &sender, const uuid_u &id,
                               const peer_id_t &, const business_card_t &card) {
                          on_create(interruptor, sender, id, card);
                        }),
        delete_mailbox_(mailbox_manager, [this](const signal_t *, const peer_id_t &sender, const uuid_u &id) {
          on_delete(sender, id);
        }) {}
  registrar_t(const registrar_t &) = delete;
  registrar_t &operator=(const registrar_t &) = delete;

  // The mailboxes go first (delete, then create), then every registration is torn down and waited for.
  ~registrar_t() = default;

  registrar_business_card_t<business_card_t> get_business_card() const {
    registrar_business_card_t<business_card_t> card;
    card.create_mailbox = create_mailbox_.get_address();
    card.delete_mailbox = delete_mailbox_.get_address();
    return card;
  }

  // Ends the registration that owns `registration`, as its registrant's deletion would: for a registration whose
  // registrant broke the protocol. Nothing happens when it is ending already or unknown.
  void drop(const registration_t *registration) {
    for (auto &entry : registrations_) {
      if (entry.second.active && entry.second.active->registration.get() == registration) {
        entry.second.active->deleter.pulse_if_not_already_pulsed();
      }
    }
  }

 private:
  // A live registration: the registration itself, the signals that end it, and the drainer lock it holds until it
  // is torn down.
  class active_t : private signal_t::subscription_t {
   public:
    active_t(registrar_t *parent, const uuid_u &id, const peer_id_t &peer, const business_card_t &card,
             const signal_t *interruptor)
        : keepalive(parent->drainer_.lock()),
          registration(std::make_unique<registration_t>(parent->controller_, card, interruptor)),
          disconnected(parent->mailbox_manager_, peer),
          parent_(parent),
          id_(id) {}
    ~active_t() override { signal_t::subscription_t::reset(); }

    // Once the entry is in the map: the first of the deleter, the disconnection and the drain queues the teardown.
    void watch() {
      ending_.add(&deleter);
      ending_.add(&disconnected);
      ending_.add(keepalive.get_drain_signal());
      signal_t::subscription_t::reset(&ending_);
    }

    // Last destroyed: the registration is gone before the registrar may finish its destruction.
    auto_drainer_t::lock_t keepalive;
    std::unique_ptr<registration_t> registration;
    cond_t deleter;
    disconnect_watcher_t disconnected;

   private:
    void run() override {
      registrar_t *parent = parent_;
      const uuid_u id = id_;
      parent->teardown_queue_.push([parent, id]() { parent->tear_down(id); });
    }

    registrar_t *parent_;
    uuid_u id_;
    wait_any_t ending_;
  };

  // One id: the peer it belongs to, and its live registration, or none when its deletion came first.
  struct entry_t {
    peer_id_t peer;
    std::unique_ptr<active_t> active;
  };

  void on_create(const signal_t *interruptor, const peer_id_t &sender, const uuid_u &id,
                 const business_card_t &card) {
    mutex_t::acq_t acq(&mutex_, false);
    auto it = registrations_.find(id);
    if (it != registrations_.end()) {
      if (it->second.peer != sender) {
        logWRN("Dropped a registration from peer %s under the id %s, which peer %s holds.",
               uuid_to_str(sender.get_uuid()).c_str(), uuid_to_str(id).c_str(),
               uuid_to_str(it->second.peer.get_uuid()).c_str());
      } else if (it->second.active == nullptr) {
        // Its deletion came first: it never comes into being.
        registrations_.erase(it);
      } else {
        logWRN("Peer %s registered the id %s a second time; the registration is dropped.",
               uuid_to_str(sender.get_uuid()).c_str(), uuid_to_str(id).c_str());
        it->second.active->deleter.pulse_if_not_already_pulsed();
      }
      return;
    }
    std::unique_ptr<active_t> active;
    try {
      active = std::make_unique<active_t>(this, id, sender, card, interruptor);
    } catch (const interrupted_exc_t &) {
      // The registrar is going away while the registration was being made: it never comes into being.
      return;
    }
    active_t *raw = active.get();
    registrations_.emplace(id, entry_t{sender, std::move(active)});
    raw->watch();
  }

  void on_delete(const peer_id_t &sender, const uuid_u &id) {
    mutex_t::acq_t acq(&mutex_, false);
    auto it = registrations_.find(id);
    if (it == registrations_.end()) {
      // Remembered, so that a create that comes later is dropped.
      registrations_.emplace(id, entry_t{sender, nullptr});
      return;
    }
    if (it->second.peer != sender) {
      logWRN("Ignored the deletion by peer %s of the registration %s, which belongs to peer %s.",
             uuid_to_str(sender.get_uuid()).c_str(), uuid_to_str(id).c_str(),
             uuid_to_str(it->second.peer.get_uuid()).c_str());
      return;
    }
    if (it->second.active == nullptr || it->second.active->deleter.is_pulsed()) {
      logWRN("Ignored a second deletion of the registration %s by peer %s.", uuid_to_str(id).c_str(),
             uuid_to_str(sender.get_uuid()).c_str());
      return;
    }
    it->second.active->deleter.pulse();
  }

  // In the teardown worker: the registration goes with the mutex held, then its drainer lock.
  void tear_down(const uuid_u &id) {
    std::unique_ptr<active_t> active;
    {
      mutex_t::acq_t acq(&mutex_, false);
      auto it = registrations_.find(id);
      guarantee(it != registrations_.end() && it->second.active != nullptr, "a registration torn down twice");
      active = std::move(it->second.active);
      registrations_.erase(it);
      active->registration.reset();
    }
  }

  mailbox_manager_t *mailbox_manager_;
  controller_t controller_;
  mutex_t mutex_;
  std::map<uuid_u, entry_t> registrations_;
  unlimited_fifo_queue_t<std::function<void()>> teardown_queue_;
  calling_callback_t teardown_caller_;
  coro_pool_t<std::function<void()>> teardown_pool_;
  auto_drainer_t drainer_;
  typename registrar_business_card_t<business_card_t>::create_mailbox_t create_mailbox_;
  // Last: destroyed first, so that no deletion arrives while the registrations are torn down.
  typename registrar_business_card_t<business_card_t>::delete_mailbox_t delete_mailbox_;
};
