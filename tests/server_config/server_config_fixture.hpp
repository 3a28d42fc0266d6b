#pragma once
// What the tests of the configuration service and of the directory-fed client share: configurations built from
// plain values, a server's metadata file holding its id and configuration, the configuration stored there, and the
// exchange with a set-config mailbox with a time-out.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/string_stream.hpp"
#include "core/concurrency/promise.hpp"
#include "persist/file.hpp"
#include "persist/persist_test_env.hpp"
#include "rpc/mailbox/typed.hpp"
#include "rpc/test_cluster.hpp"
#include "servers/config.hpp"
#include "servers/server_config_business_card.hpp"

namespace server_config_test {

inline name_string_t name(const char *text) { return name_string_t::guarantee_valid(text); }

inline server_config_t config(const char *server_name, std::vector<const char *> tags = {},
                              std::optional<uint64_t> cache = std::nullopt) {
  server_config_t c;
  c.name = name(server_name);
  for (const char *t : tags) c.tags.insert(name(t));
  c.cache_size_bytes = cache;
  return c;
}

// A configuration as a peer may send it: name and tags as given, whether or not they keep the naming rule.
inline server_config_t raw_config(const std::string &server_name, const std::set<std::string> &tags) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, server_name);
  serialize<cluster_version_t::CLUSTER>(&wm, tags);
  serialize<cluster_version_t::CLUSTER>(&wm, std::optional<uint64_t>());
  string_stream_t bytes;
  EXPECT_EQ(0, send_write_message(&bytes, &wm));
  string_read_stream_t in(std::move(bytes.str()), 0);
  server_config_t c;
  EXPECT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&in, &c));
  return c;
}

inline server_config_versioned_t versioned(const server_config_t &c, uint64_t version) {
  server_config_versioned_t v;
  v.config = c;
  v.version = version;
  return v;
}

// Runs fn with the metadata file of dir; a new file (create) first gets the id and the configuration, as a new
// data directory does.
inline void with_server_file(const std::string &dir, bool create, const server_id_t &server_id,
                             const server_config_versioned_t &initial,
                             const std::function<void(metadata_file_t *)> &fn) {
  persist_test::with_metadata_file(
      dir, create,
      [&](serializer_test::disk_env_t *, metadata_file_t *file) {
        if (create) {
          metadata_file_t::write_txn_t txn(file, persist_test::never());
          txn.write(metadata_key_server_id(), server_id, persist_test::never());
          txn.write(metadata_key_server_config(), initial, persist_test::never());
        }
        fn(file);
      },
      2);
}

inline server_config_versioned_t stored_config(metadata_file_t *file) {
  metadata_file_t::read_txn_t txn(file, persist_test::never());
  return txn.read(metadata_key_server_config(), persist_test::never());
}

typedef std::pair<uint64_t, std::string> reply_t;

// Sends the request to the set-config mailbox and waits for the reply; the test fails when none comes in time.
inline reply_t request(mailbox_manager_t *manager, const server_config_business_card_t &card,
                       const server_config_t &new_config) {
  promise_t<reply_t> reply;
  mailbox_t<void(uint64_t, std::string)> reply_mailbox(
      manager, [&](const signal_t *, uint64_t version, const std::string &error) {
        EXPECT_FALSE(reply.is_pulsed()) << "one reply a request";
        if (!reply.is_pulsed())
          reply.pulse(reply_t(version, error));
      });
  send_mailbox(manager, card.set_config_addr, new_config, reply_mailbox.get_address());
  rpc_test::wait_for(reply.get_ready_signal(), "the set-config reply");
  return reply.assert_get_value();
}

}  // namespace server_config_test
