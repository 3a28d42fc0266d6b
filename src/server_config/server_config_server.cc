// The server configuration service: loading, the set-config handler and the cache size in use.

#include "server_config/server_config_server.hpp"

#include <string>

#include "base/containers/printf_buffer.hpp"
#include "base/logger.hpp"
#include "core/concurrency/cond_var.hpp"
#include "persist/file.hpp"
#include "server_config/cache_size.hpp"

namespace {

// Keeps the metadata file, the published configuration and the cache size derived from it in step.
// Construction reads the file first and builds the mailbox last, so that a request finds loaded
// values. A request passes the size and name checks, changes the published value, is written to
// the file, refreshes the cache size if that setting changed, and then gets its reply. A refusal
// is answered with version 0 and a text, a success with the current version and an empty text.
const uint64_t bytes_per_mb = 1048576;

// Rounds down to whole megabytes, so 1572864 bytes show as 1 MB; the cast matches the %llu of the
// messages.
unsigned long long in_mb(uint64_t bytes) { return static_cast<unsigned long long>(bytes / bytes_per_mb); }

// Tests the text by assigning it to a scratch name, whose assign_value reports whether it was
// accepted.
bool keeps_naming_rule(const name_string_t &name) {
  name_string_t checked;
  return checked.assign_value(name.str());
}

// The refusal of the first name or tag that breaks the naming rule, or empty when all keep it.
std::string first_invalid_name(const server_config_t &config) {
  if (!keeps_naming_rule(config.name)) {
    return strprintf("Server name `%s` is invalid. (%s.)", config.name.c_str(), name_string_t::valid_char_msg);
  }
  for (const name_string_t &tag : config.tags) {
    if (!keeps_naming_rule(tag)) {
      return strprintf("Server tag `%s` is invalid. (%s.)", tag.c_str(), name_string_t::valid_char_msg);
    }
  }
  return std::string();
}

}  // namespace

server_config_server_t::server_config_server_t(mailbox_manager_t *mailbox_manager, metadata_file_t *metadata_file)
    : server_config_server_t(mailbox_manager, metadata_file, read_stored(metadata_file)) {}

// A separate constructor, so that one read of the file serves both my_config_ and the first cache
// size.
server_config_server_t::server_config_server_t(mailbox_manager_t *mailbox_manager, metadata_file_t *metadata_file,
                                               const server_config_versioned_t &stored)
    : mailbox_manager_(mailbox_manager),
      metadata_file_(metadata_file),
      my_config_(stored),
      actual_cache_size_bytes_(0),
      set_config_mailbox_(mailbox_manager,
                          [this](const signal_t *interruptor, const server_config_t &new_config,
                                 const server_config_business_card_t::set_config_reply_addr_t &reply_addr) {
                            on_set_config(interruptor, new_config, reply_addr);
                          }) {
  update_actual_cache_size(stored.config.cache_size_bytes);
}

server_config_versioned_t server_config_server_t::read_stored(metadata_file_t *metadata_file) {
  // Never pulsed: the load cannot be interrupted, as the constructor has no interruptor to hand
  // on.
  cond_t never;
  metadata_file_t::read_txn_t txn(metadata_file, &never);
  // A server's file always holds its id beside its configuration.
  txn.read(metadata_key_server_id(), &never);
  return txn.read(metadata_key_server_config(), &never);
}

std::unique_ptr<watchable_t<server_config_versioned_t>> server_config_server_t::get_config() {
  return my_config_.get_watchable();
}

std::unique_ptr<watchable_t<uint64_t>> server_config_server_t::get_actual_cache_size_bytes() {
  return actual_cache_size_bytes_.get_watchable();
}

server_config_business_card_t server_config_server_t::get_business_card() {
  server_config_business_card_t card;
  card.set_config_addr = set_config_mailbox_.get_address();
  return card;
}

void server_config_server_t::on_set_config(const signal_t *interruptor, const server_config_t &new_config,
                                           const server_config_business_card_t::set_config_reply_addr_t &reply_addr) {
  // A size equal to the maximum passes, and an empty setting (automatic) skips the check. Refusals
  // come before anything is changed, so they leave the version and the file as they were.
  if (new_config.cache_size_bytes.has_value() && *new_config.cache_size_bytes > get_max_total_cache_size()) {
    send_mailbox(mailbox_manager_, reply_addr, 0,
                 strprintf("The proposed cache size of %llu MB is larger than the maximum legal value for this "
                           "platform (%llu MB).",
                           in_mb(*new_config.cache_size_bytes), in_mb(get_max_total_cache_size())));
    return;
  }

  // Names and tags arrive unchecked from the wire; one that breaks the naming rule would be stored and published,
  // and no table could show the server by it.
  const std::string bad_name = first_invalid_name(new_config);
  if (!bad_name.empty()) {
    send_mailbox(mailbox_manager_, reply_addr, 0, bad_name);
    return;
  }

  // Copied before the change, because the comparisons below run after a wait and need the previous
  // values.
  const server_config_t old_config = my_config_.get_watchable()->get().config;
  // Does not yield, so that no two requests take the same version.
  my_config_.apply_atomic_op([&](server_config_versioned_t *config) {
    config->config = new_config;
    ++config->version;
    return true;
  });

  {
    // If two requests raise version 4 to 5 and then 6 while the first still waits here, both write
    // version 6, so the file does not go back to 5.
    metadata_file_t::write_txn_t txn(metadata_file_, interruptor);
    // The value now, which after a wait for the transaction may include later requests' changes.
    txn.write(metadata_key_server_config(), my_config_.get_watchable()->get(), interruptor);
  }

  if (old_config.name != new_config.name) {
    logINF("Changed server's name from `%s` to `%s`.", old_config.name.c_str(), new_config.name.c_str());
  }
  // The optionals also differ when just one is empty, so going from automatic to a fixed size
  // recomputes, while a mere rename does not.
  if (old_config.cache_size_bytes != new_config.cache_size_bytes) {
    update_actual_cache_size(new_config.cache_size_bytes);
  }
  // Read again here, so with overlapping requests the reply may carry a later version than the one
  // this request made.
  send_mailbox(mailbox_manager_, reply_addr, my_config_.get_watchable()->get().version, std::string());
}

void server_config_server_t::update_actual_cache_size(const std::optional<uint64_t> &setting) {
  uint64_t size;
  if (!setting.has_value()) {
    size = get_default_total_cache_size();
    logINF("Automatically using cache size of %llu MB", in_mb(size));
  } else if (*setting <= get_max_total_cache_size()) {
    size = *setting;
    logINF("Cache size is set to %llu MB", in_mb(size));
  } else {
    // Reached when the stored setting is above the maximum at startup, since on_set_config refuses
    // such a size. With 8192 MB stored and a maximum of 4096 MB, 4096 MB is used and the
    // configuration still says 8192.
    size = get_max_total_cache_size();
    logWRN(
        "The cache size is set to %llu MB, which is larger than the maximum legal value for this platform "
        "(%llu MB). The maximum legal value will be used as the actual cache size.",
        in_mb(*setting), in_mb(size));
  }
  log_warnings_for_total_cache_size(size);
  actual_cache_size_bytes_.set_value(size);
}
