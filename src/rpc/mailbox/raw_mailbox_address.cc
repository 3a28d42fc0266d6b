// The printable form and the peer of a mailbox address.

#include "rpc/mailbox/raw_mailbox.hpp"

#include "base/errors.hpp"
#include "base/containers/printf_buffer.hpp"

peer_id_t raw_mailbox_t::address_t::get_peer() const {
  guarantee(!is_nil(), "A nil address has no peer");
  return peer;
}

std::string raw_mailbox_t::address_t::human_readable() const {
  return strprintf("%s:%d:%llu", uuid_to_str(peer.get_uuid()).c_str(), thread,
                   static_cast<unsigned long long>(mailbox_id));
}
