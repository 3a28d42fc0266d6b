#pragma once
// registrar_business_card_t: the card of a registrar, through which a remote registrant registers a business card
// under a registration id of its choosing and later takes it back. Serialized as the create mailbox's address, then
// the delete mailbox's.

#include "base/archive/archive.hpp"
#include "core/uuid.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/mailbox/typed.hpp"

template <class business_card_t>
class registrar_business_card_t {
 public:
  typedef mailbox_t<void(uuid_u, peer_id_t, business_card_t)> create_mailbox_t;
  typedef mailbox_t<void(uuid_u)> delete_mailbox_t;

  bool operator==(const registrar_business_card_t &other) const = default;

  typename create_mailbox_t::address_t create_mailbox;
  typename delete_mailbox_t::address_t delete_mailbox;
};

template <cluster_version_t W, class business_card_t>
void serialize(write_message_t *wm, const registrar_business_card_t<business_card_t> &card) {
  serialize<W>(wm, card.create_mailbox);
  serialize<W>(wm, card.delete_mailbox);
}

template <cluster_version_t W, class business_card_t>
archive_result_t deserialize(read_stream_t *s, registrar_business_card_t<business_card_t> *card) {
  const archive_result_t res = deserialize<W>(s, &card->create_mailbox);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<W>(s, &card->delete_mailbox);
}
