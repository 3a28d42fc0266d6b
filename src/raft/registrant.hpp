#pragma once
// registrant_t: the sending end of a registration. It registers a card with a remote registrar under a fresh
// registration id when made and deletes the registration when destroyed; neither send waits for an answer.

#include <utility>

#include "core/uuid.hpp"
#include "raft/registrar_business_card.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"

template <class business_card_t>
class registrant_t {
 public:
  registrant_t(mailbox_manager_t *mailbox_manager, const registrar_business_card_t<business_card_t> &registrar,
               const business_card_t &card)
      : mailbox_manager_(mailbox_manager), delete_mailbox_(registrar.delete_mailbox), registration_id_(generate_uuid()) {
    send_mailbox(mailbox_manager_, registrar.create_mailbox, registration_id_,
                 mailbox_manager_->get_connectivity_cluster()->get_me(), card);
  }
  ~registrant_t() { send_mailbox(mailbox_manager_, delete_mailbox_, registration_id_); }
  registrant_t(const registrant_t &) = delete;
  registrant_t &operator=(const registrant_t &) = delete;

  const uuid_u &get_registration_id() const { return registration_id_; }

 private:
  mailbox_manager_t *mailbox_manager_;
  typename registrar_business_card_t<business_card_t>::delete_mailbox_t::address_t delete_mailbox_;
  uuid_u registration_id_;
};
