#pragma once
// multi_client_client_t: the client end of a multi-client server. It registers with the server's registrar, waits
// until the server has sent the address of the client's private request mailbox, and then sends each request
// there (the address is server_address()). Destroying it unregisters.

#include <memory>
#include <optional>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "raft/multi_client_metadata.hpp"
#include "raft/registrant.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"

template <class request_t>
class multi_client_client_t {
 public:
  typedef mailbox_addr_t<void(request_t)> request_mailbox_addr_t;

  // Returns once the server's introduction has arrived. Throws interrupted_exc_t when the interruptor fires first,
  // and also when `lost` (may be null: the caller's sign that the server is gone) does; Unregister is sent either way.
  multi_client_client_t(mailbox_manager_t *mailbox_manager, const multi_client_business_card_t<request_t> &server,
                        const signal_t *interruptor, const signal_t *lost = nullptr)
      : mailbox_manager_(mailbox_manager) {
    mailbox_t<void(request_mailbox_addr_t)> intro_mailbox(
        mailbox_manager, [this](const signal_t *, const request_mailbox_addr_t &address) {
          // A second introduction is not expected; the first one stays.
          if (!server_mailbox_.has_value()) {
            server_mailbox_ = address;
            intro_arrived_.pulse();
          }
        });
    multi_client_client_business_card_t<request_t> card;
    card.intro_mailbox = intro_mailbox.get_address();
    registrant_ =
        std::make_unique<registrant_t<multi_client_client_business_card_t<request_t>>>(mailbox_manager, server, card);
    wait_any_t stop(interruptor);
    if (lost != nullptr)
      stop.add(lost);
    wait_interruptible(&intro_arrived_, &stop);
  }
  multi_client_client_t(const multi_client_client_t &) = delete;
  multi_client_client_t &operator=(const multi_client_client_t &) = delete;

  // The client's private request mailbox on the server.
  const request_mailbox_addr_t &server_address() const { return *server_mailbox_; }

 private:
  mailbox_manager_t *mailbox_manager_;
  std::optional<request_mailbox_addr_t> server_mailbox_;
  cond_t intro_arrived_;
  std::unique_ptr<registrant_t<multi_client_client_business_card_t<request_t>>> registrant_;
};
