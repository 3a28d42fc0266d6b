#pragma once
// The owner of this server's configuration (name, tags, cache size): loads it from the metadata file, publishes it
// and the cache size actually in use, and answers the set-config mailbox through which any process of the cluster
// changes it. Every accepted change raises the version by one and is in the metadata file before its reply goes.

#include <stdint.h>

#include <memory>
#include <optional>

#include "core/concurrency/watchable.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "rpc/mailbox/typed.hpp"
#include "runtime/threading.hpp"
#include "servers/config.hpp"
#include "servers/server_config_business_card.hpp"

class metadata_file_t;
class signal_t;

class server_config_server_t : public home_thread_mixin_t {
 public:
  // In a coroutine, on the thread of the metadata file, which must hold "server_id" and "server_config".
  server_config_server_t(mailbox_manager_t *mailbox_manager, metadata_file_t *metadata_file);
  server_config_server_t(const server_config_server_t &) = delete;
  server_config_server_t &operator=(const server_config_server_t &) = delete;

  std::unique_ptr<watchable_t<server_config_versioned_t>> get_config();
  // The cache size in use, in bytes: the configured one up to the platform's maximum, or the automatic size.
  std::unique_ptr<watchable_t<uint64_t>> get_actual_cache_size_bytes();
  server_config_business_card_t get_business_card();

 private:
  void on_set_config(const signal_t *interruptor, const server_config_t &new_config,
                     const server_config_business_card_t::set_config_reply_addr_t &reply_addr);
  // Works out the size in use for the configured one (empty: automatic) and logs it.
  void update_actual_cache_size(const std::optional<uint64_t> &setting);

  // What the metadata file holds under "server_config"; "server_id" must be there too.
  static server_config_versioned_t read_stored(metadata_file_t *metadata_file);
  server_config_server_t(mailbox_manager_t *mailbox_manager, metadata_file_t *metadata_file,
                         const server_config_versioned_t &stored);

  mailbox_manager_t *const mailbox_manager_;
  metadata_file_t *const metadata_file_;
  watchable_variable_t<server_config_versioned_t> my_config_;
  watchable_variable_t<uint64_t> actual_cache_size_bytes_;
  // Made once the configuration is loaded; last, so that it is unregistered first and no request outlives the
  // values it changes.
  mailbox_t<void(server_config_t, server_config_business_card_t::set_config_reply_addr_t)> set_config_mailbox_;
};
