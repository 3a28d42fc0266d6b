#pragma once
// direct_query_server_t: answers the outdated reads of a replica's region from its store in whatever state it has
// reached, with no order against writes and no timestamp. A dummy read is answered without touching the store; a
// read that its server's going away interrupts gets no reply.

#include "routing/direct_query_bcard.hpp"
#include "store/store_view.hpp"

class direct_query_server_t {
 public:
  // On the store's thread.
  direct_query_server_t(mailbox_manager_t *mailbox_manager, store_view_t *store);
  direct_query_server_t(const direct_query_server_t &) = delete;
  direct_query_server_t &operator=(const direct_query_server_t &) = delete;

  direct_query_bcard_t get_bcard() const;

 private:
  void on_read(const signal_t *interruptor, const read_t &read,
               const mailbox_addr_t<void(read_response_t)> &reply_addr);

  mailbox_manager_t *const mailbox_manager_;
  store_view_t *const store_;
  direct_query_bcard_t::read_mailbox_t read_mailbox_;
};
