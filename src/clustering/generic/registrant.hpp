#pragma once
// registrant_t: the sending end of a registration. Built, it registers its business card with a registrar under a
// fresh id, naming this server's own peer; destroyed, it takes the registration back. Neither waits for the
// registrar.

#include "clustering/generic/registrar_business_card.hpp"
#include "containers/uuid.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/mailbox/typed.hpp"

template <class business_card_t>
class registrant_t {
 public:
  registrant_t(mailbox_manager_t *mailbox_manager, const registrar_business_card_t<business_card_t> &registrar,
               const business_card_t &card)
      : mailbox_manager_(mailbox_manager), registrar_(registrar), id_(generate_uuid()) {
    send_mailbox(mailbox_manager_, registrar_.create_mailbox, id_,
                 mailbox_manager_->get_connectivity_cluster()->get_me(), card);
  }
  ~registrant_t() { send_mailbox(mailbox_manager_, registrar_.delete_mailbox, id_); }
  registrant_t(const registrant_t &) = delete;
  registrant_t &operator=(const registrant_t &) = delete;

  const uuid_u &get_id() const { return id_; }

 private:
  mailbox_manager_t *const mailbox_manager_;
  const registrar_business_card_t<business_card_t> registrar_;
  const uuid_u id_;
};
