#pragma once
// registrar_t: the receiving end of registrations. A remote registrant registers a business card under an id of its
// choosing; the registrar keeps one registration_t, built from (controller, card, interruptor), for as long as the
// registrant neither takes it back nor loses its connection, and while the registrar lives. Registrations are built
// and torn down one at a time, in the order their ends were triggered.
//
// A registration watches the peer of the connection its create message came over; the peer id the message names is
// not trusted. A create for an id that is already registered, or a second delete of a registration being torn down,
// is a peer's fault: it is dropped with a warning and changes nothing.

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "clustering/generic/registrar_business_card.hpp"
#include "concurrency/auto_drainer.hpp"
#include "concurrency/cond_var.hpp"
#include "concurrency/coro_pool.hpp"
#include "concurrency/mutex.hpp"
#include "concurrency/queue/unlimited_fifo.hpp"
#include "concurrency/wait_any.hpp"
#include "containers/uuid.hpp"
#include "logger.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"

template <class business_card_t, class controller_t, class registration_t>
class registrar_t {
 public:
  registrar_t(mailbox_manager_t *mailbox_manager, controller_t controller)
      : mailbox_manager_(mailbox_manager),
        controller_(controller),
        deletion_pool_(1, &deletion_queue_, &deletion_caller_),
        create_mailbox_(mailbox_manager,
                        typename create_mailbox_t::sender_function_t(
                            [this](const signal_t *, const peer_id_t &sender, const uuid_u &id, const peer_id_t &,
                                   const business_card_t &card) { on_create(sender, id, card); })),
        delete_mailbox_(mailbox_manager, [this](const signal_t *, const uuid_u &id) { on_delete(id); }) {}

  // No new registrations or deletions; then every registration is torn down.
  ~registrar_t() = default;
  registrar_t(const registrar_t &) = delete;
  registrar_t &operator=(const registrar_t &) = delete;

  registrar_business_card_t<business_card_t> get_business_card() const {
    registrar_business_card_t<business_card_t> card;
    card.create_mailbox = create_mailbox_.get_address();
    card.delete_mailbox = delete_mailbox_.get_address();
    return card;
  }

 private:
  typedef typename registrar_business_card_t<business_card_t>::create_mailbox_t create_mailbox_t;
  typedef typename registrar_business_card_t<business_card_t>::delete_mailbox_t delete_mailbox_t;

  // One live registration. It tears itself down through the deletion queue once its registrant takes it back, its
  // peer's connection goes or the registrar drains.
  class active_registration_t : private signal_t::subscription_t {
   public:
    active_registration_t(registrar_t *parent, const uuid_u &id, const peer_id_t &peer, const business_card_t &card,
                          mutex_t::acq_t *mutex_acq)
        : keepalive_(&parent->drainer_), parent_(parent), id_(id) {
      registration_ = std::make_unique<registration_t>(parent->controller_, card, keepalive_.get_drain_signal());
      parent->registrations_[id] = &deleter_;
      disconnect_watcher_ = std::make_unique<disconnect_watcher_t>(parent->mailbox_manager_, peer);
      ended_ = std::make_unique<wait_any_t>(&deleter_, disconnect_watcher_.get(), keepalive_.get_drain_signal());
      mutex_acq->reset();
      signal_t::subscription_t::reset(ended_.get());
    }

    ~active_registration_t() override {
      signal_t::subscription_t::reset();
      mutex_t::acq_t acq(&parent_->mutex_, false);
      ended_.reset();
      disconnect_watcher_.reset();
      parent_->registrations_.erase(id_);
      registration_.reset();
    }

   private:
    void run() override {
      active_registration_t *self = this;
      parent_->deletion_queue_.push([self]() { delete self; });
    }

    // Destroyed last: the registrar waits for it.
    auto_drainer_t::lock_t keepalive_;
    registrar_t *const parent_;
    const uuid_u id_;
    std::unique_ptr<registration_t> registration_;
    cond_t deleter_;
    std::unique_ptr<disconnect_watcher_t> disconnect_watcher_;
    std::unique_ptr<wait_any_t> ended_;

    friend class registrar_t;
  };

  void on_create(const peer_id_t &sender, const uuid_u &id, const business_card_t &card) {
    mutex_t::acq_t acq(&mutex_, false);
    auto it = registrations_.find(id);
    if (it != registrations_.end()) {
      if (it->second != nullptr) {
        logWRN("Dropped a second registration under id %s from peer %s.", uuid_to_str(id).c_str(),
               uuid_to_str(sender.get_uuid()).c_str());
        return;
      }
      // Taken back before it arrived.
      registrations_.erase(it);
      return;
    }
    new active_registration_t(this, id, sender, card, &acq);
  }

  void on_delete(const uuid_u &id) {
    mutex_t::acq_t acq(&mutex_, false);
    auto it = registrations_.find(id);
    if (it == registrations_.end()) {
      // Overtook its registration; that one is dropped when it comes.
      registrations_.emplace(id, nullptr);
      return;
    }
    if (it->second == nullptr)
      return;
    if (it->second->is_pulsed()) {
      logWRN("Dropped a second deregistration of id %s.", uuid_to_str(id).c_str());
      return;
    }
    it->second->pulse();
  }

  mailbox_manager_t *const mailbox_manager_;
  controller_t controller_;
  mutex_t mutex_;
  // Null: the id was taken back before it was registered.
  std::map<uuid_u, cond_t *> registrations_;
  unlimited_fifo_queue_t<std::function<void()>> deletion_queue_;
  calling_callback_t deletion_caller_;
  coro_pool_t<std::function<void()>> deletion_pool_;
  auto_drainer_t drainer_;
  create_mailbox_t create_mailbox_;
  delete_mailbox_t delete_mailbox_;
};
