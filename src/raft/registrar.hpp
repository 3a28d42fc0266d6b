#pragma once
// registrar_t: the receiving end of registrations. A remote registrant_t sends a card under a registration id of
// its choosing; the registrar builds one registration_t from its controller and the card, and keeps it until the
// registrant deletes it, the connection the registration arrived on goes away, or the registrar is destroyed.
// Creates and teardowns take one mutex, so they run one at a time and a teardown never overlaps a create.
//
// What a peer sends is checked, never trusted: a second create under an id that is live is dropped with a log line
// (the live registration stays), and so is a second delete. The peer watched for disconnection is the one whose
// connection carried the create, whatever peer id the body names; a registration_t that can be made from
// (controller, card, peer, interruptor) is given that peer, so that it can tell its registrant's messages from
// others. A registration that finds its registrant breaking the protocol may end itself: when registration_t has
// `const signal_t *get_broken_signal() const`, the registration is torn down once that signal is pulsed.

#include <map>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/logger.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/mutex.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/uuid.hpp"
#include "raft/registrar_business_card.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"

template <class business_card_t, class controller_t, class registration_t>
class registrar_t : public home_thread_mixin_t {
 public:
  registrar_t(mailbox_manager_t *mailbox_manager, controller_t controller)
      : mailbox_manager_(mailbox_manager),
        controller_(std::move(controller)),
        create_mailbox_(mailbox_manager,
                        typename create_mailbox_t::sender_function_t(
                            [this](const signal_t *interruptor, const peer_id_t &sender, const uuid_u &id,
                                   const peer_id_t &, const business_card_t &card) {
                              on_create(interruptor, sender, id, card);
                            })),
        delete_mailbox_(mailbox_manager, typename delete_mailbox_t::function_t(
                                             [this](const signal_t *, const uuid_u &id) { on_delete(id); })) {}

  // The mailboxes go first, then every registration is torn down.
  ~registrar_t() = default;
  registrar_t(const registrar_t &) = delete;
  registrar_t &operator=(const registrar_t &) = delete;

  registrar_business_card_t<business_card_t> get_business_card() const {
    registrar_business_card_t<business_card_t> card;
    card.create_mailbox = create_mailbox_.get_address();
    card.delete_mailbox = delete_mailbox_.get_address();
    return card;
  }

  // How many registrations are live.
  size_t live_registrations() const {
    size_t n = 0;
    for (const auto &entry : deleters_) n += entry.second != nullptr ? 1 : 0;
    return n;
  }

 private:
  typedef typename registrar_business_card_t<business_card_t>::create_mailbox_t create_mailbox_t;
  typedef typename registrar_business_card_t<business_card_t>::delete_mailbox_t delete_mailbox_t;

  static const signal_t *broken_signal_of(const registration_t &registration) {
    if constexpr (requires { registration.get_broken_signal(); }) {
      return registration.get_broken_signal();
    } else {
      return nullptr;
    }
  }

  void on_create(const signal_t *interruptor, const peer_id_t &sender, const uuid_u &id,
                 const business_card_t &card) {
    auto_drainer_t::lock_t keepalive = drainer_.lock();
    mutex_t::acq_t acq(&mutex_, false);
    auto it = deleters_.find(id);
    if (it != deleters_.end()) {
      if (it->second != nullptr) {
        logWRN("A peer registered twice under the registration id %s; the second registration is dropped",
               uuid_to_str(id).c_str());
      } else {
        // Its deletion came first.
        deleters_.erase(it);
      }
      return;
    }
    wait_any_t interrupted(interruptor, keepalive.get_drain_signal());
    std::unique_ptr<registration_t> registration;
    try {
      if constexpr (std::is_constructible_v<registration_t, controller_t &, const business_card_t &,
                                            const peer_id_t &, const signal_t *>) {
        registration = std::make_unique<registration_t>(controller_, card, sender, &interrupted);
      } else {
        registration = std::make_unique<registration_t>(controller_, card, &interrupted);
      }
    } catch (const interrupted_exc_t &) {
      return;
    }
    auto deleter = std::make_unique<cond_t>();
    deleters_[id] = deleter.get();
    auto disconnect = std::make_unique<disconnect_watcher_t>(mailbox_manager_, sender);
    coro_t::spawn_sometime([this, id, keepalive, registration = std::move(registration),
                            deleter = std::move(deleter), disconnect = std::move(disconnect)]() mutable {
      {
        wait_any_t ended(deleter.get(), disconnect.get(), keepalive.get_drain_signal());
        ended.add(broken_signal_of(*registration));
        ended.wait_lazily_unordered();
      }
      mutex_t::acq_t teardown(&mutex_, false);
      deleters_.erase(id);
      registration.reset();
    });
  }

  void on_delete(const uuid_u &id) {
    mutex_t::acq_t acq(&mutex_, false);
    auto it = deleters_.find(id);
    if (it == deleters_.end()) {
      // The create has not arrived yet; it is dropped when it does.
      deleters_.emplace(id, nullptr);
    } else if (it->second == nullptr || it->second->is_pulsed()) {
      logWRN("A peer deleted the registration id %s twice; the second deletion is ignored", uuid_to_str(id).c_str());
    } else {
      it->second->pulse();
    }
  }

  mailbox_manager_t *mailbox_manager_;
  controller_t controller_;
  mutex_t mutex_;
  // Per registration id, the deleter of its live registration, or null for a deletion that came before its create.
  std::map<uuid_u, cond_t *> deleters_;
  auto_drainer_t drainer_;
  create_mailbox_t create_mailbox_;
  delete_mailbox_t delete_mailbox_;
};
