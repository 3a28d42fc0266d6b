#pragma once
// registrant_t: one registration of a business card with a remote registrar. Building it sends the registration
// under a fresh registration id; destroying it sends the id back to the registrar's delete mailbox, once.

#include "clustering/generic/registrar_business_card.hpp"
#include "containers/uuid.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"

template <class business_card_t>
class registrant_t {
 public:
  // Sends Register: the fresh id, this server's own peer id and the card.
  registrant_t(mailbox_manager_t *mailbox_manager, const registrar_business_card_t<business_card_t> &registrar,
               const business_card_t &card)
      : mailbox_manager_(mailbox_manager), registrar_(registrar), registration_id_(generate_uuid()) {
    send_mailbox(mailbox_manager_, registrar_.create_mailbox, registration_id_,
                 mailbox_manager_->get_connectivity_cluster()->get_me(), card);
  }
  // Sends Unregister. A registrar that got Unregister before Register drops the late registration.
  ~registrant_t() { send_mailbox(mailbox_manager_, registrar_.delete_mailbox, registration_id_); }
  registrant_t(const registrant_t &) = delete;
  registrant_t &operator=(const registrant_t &) = delete;

  const uuid_u &get_registration_id() const { return registration_id_; }

 private:
  mailbox_manager_t *mailbox_manager_;
  registrar_business_card_t<business_card_t> registrar_;
  uuid_u registration_id_;
};
