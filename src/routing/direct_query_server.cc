// The direct query server's read handler.
#include "routing/direct_query_server.hpp"

#include "core/concurrency/interruptor.hpp"

// Runs each read that arrives at the mailbox against the store and sends the response to the
// address that came with it. The mailbox is the last member, so the manager and store pointers its
// handler uses are set before it exists and outlast it. Other servers reach it through the address
// in the card.
direct_query_server_t::direct_query_server_t(mailbox_manager_t *mailbox_manager, store_view_t *store)
    : mailbox_manager_(mailbox_manager),
      store_(store),
      read_mailbox_(mailbox_manager, [this](const signal_t *interruptor, const read_t &read,
                                            const mailbox_addr_t<void(read_response_t)> &reply_addr) {
        on_read(interruptor, read, reply_addr);
      }) {}

direct_query_bcard_t direct_query_server_t::get_bcard() const {
  direct_query_bcard_t card;
  card.read_mailbox = read_mailbox_.get_address();
  return card;
}

void direct_query_server_t::on_read(const signal_t *interruptor, const read_t &read,
                                    const mailbox_addr_t<void(read_response_t)> &reply_addr) {
  read_response_t response;
  if (std::holds_alternative<dummy_read_t>(read.read.as_variant())) {
    response.response = dummy_read_response_t();
    // The store fills in the response on the other path; here it is done by hand.
    response.shard_count = 1;
  } else {
    try {
      read_token_t token;
      store_->read(read, &response, &token, interruptor);
    } catch (const interrupted_exc_t &) {
      return;
    }
  }
  send_mailbox(mailbox_manager_, reply_addr, response);
}
