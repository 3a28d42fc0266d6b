#pragma once
// The address of a server's configuration service, which a server publishes in its directory entry so that any
// process of the cluster can send it a new configuration: the request carries the configuration and the address of
// the reply, which is the version after the change and an error text (empty on success, with version 0 otherwise).
// Its archive form is the mailbox address alone.

#include <stdint.h>

#include <string>

#include "base/archive/archive.hpp"
#include "rpc/mailbox/typed.hpp"
#include "servers/config.hpp"

class server_config_business_card_t {
 public:
  typedef mailbox_addr_t<void(uint64_t, std::string)> set_config_reply_addr_t;
  typedef mailbox_addr_t<void(server_config_t, set_config_reply_addr_t)> set_config_addr_t;

  set_config_addr_t set_config_addr;

  bool operator==(const server_config_business_card_t &other) const = default;
};

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const server_config_business_card_t &x) {
  serialize<W>(wm, x.set_config_addr);
}
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s,
                                                                        server_config_business_card_t *x) {
  return deserialize<W>(s, &x->set_config_addr);
}
