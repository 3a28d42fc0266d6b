#pragma once
// multi_client_server_t: the receiving end of a multi-client channel. Each registered client gets its own inner
// client, built from the server's user data, and a private request mailbox whose address is sent to the client's
// intro mailbox; every request that arrives there goes to the inner client's perform_request with a signal that is
// pulsed when the client is being torn down, before its mailbox waits for the requests still in progress.

#include <memory>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "raft/multi_client_metadata.hpp"
#include "raft/registrar.hpp"

template <class request_t, class user_data_t, class inner_client_t>
class multi_client_server_t {
 public:
  class client_t {
   public:
    client_t(multi_client_server_t *parent, const multi_client_client_business_card_t<request_t> &card,
             const signal_t *)
        : inner_(parent->user_data_),
          mailbox_(std::make_unique<mailbox_t<void(request_t)>>(
              parent->mailbox_manager_,
              typename mailbox_t<void(request_t)>::sender_function_t(
                  [this](const signal_t *, const peer_id_t &sender, const request_t &request) {
                    try {
                      inner_.perform_request(request, sender, &leaving_);
                    } catch (const interrupted_exc_t &) {
                    }
                  }))) {
      send_mailbox(parent->mailbox_manager_, card.intro_mailbox, mailbox_->get_address());
    }
    // Requests still waiting for their turn give up; the mailbox then waits for the others to finish.
    ~client_t() {
      leaving_.pulse();
      mailbox_.reset();
    }
    client_t(const client_t &) = delete;
    client_t &operator=(const client_t &) = delete;

   private:
    cond_t leaving_;
    inner_client_t inner_;
    std::unique_ptr<mailbox_t<void(request_t)>> mailbox_;
  };

  multi_client_server_t(mailbox_manager_t *mailbox_manager, user_data_t user_data)
      : mailbox_manager_(mailbox_manager), user_data_(user_data), registrar_(mailbox_manager, this) {}
  multi_client_server_t(const multi_client_server_t &) = delete;
  multi_client_server_t &operator=(const multi_client_server_t &) = delete;

  multi_client_business_card_t<request_t> get_business_card() const { return registrar_.get_business_card(); }

 private:
  mailbox_manager_t *const mailbox_manager_;
  user_data_t user_data_;
  registrar_t<multi_client_client_business_card_t<request_t>, multi_client_server_t *, client_t> registrar_;
};
