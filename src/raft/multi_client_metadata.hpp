#pragma once
// The cards of a multi-client server: the card its clients register with its registrar, through which each learns
// the private mailbox its requests go to (byte form: that one 28-byte address), and the server's own card, which is
// its registrar's.

#include "raft/registrar_business_card.hpp"
#include "rpc/mailbox/typed.hpp"

// What a client of a multi-client server registers: where the server sends it the address of the client's own
// request mailbox.
template <class request_t>
class multi_client_client_business_card_t {
 public:
  typedef mailbox_addr_t<void(request_t)> request_mailbox_addr_t;
  typedef mailbox_addr_t<void(request_mailbox_addr_t)> intro_mailbox_addr_t;

  intro_mailbox_addr_t intro_mailbox;

  bool operator==(const multi_client_client_business_card_t &) const = default;

  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const multi_client_client_business_card_t &x) {
    static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
    serialize<W>(wm, x.intro_mailbox);
  }

  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, multi_client_client_business_card_t *x) {
    static_assert(W == cluster_version_t::CLUSTER, "client cards are read in the current version only");
    return deserialize<W>(s, &x->intro_mailbox);
  }
};

// A multi-client server's card is the card of its registrar.
template <class request_t>
using multi_client_business_card_t = registrar_business_card_t<multi_client_client_business_card_t<request_t>>;
