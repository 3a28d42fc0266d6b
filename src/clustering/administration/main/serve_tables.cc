// Building and taking down the tables of a serving process.

#include "clustering/administration/main/serve_tables.hpp"

#include "buffer_cache/cache_balancer.hpp"
#include "clustering/administration/main/cache_size.hpp"
#include "clustering/administration/persist/table_interface.hpp"
#include "clustering/administration/persist/table_perfmon_repository.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/connectivity/message_tags.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"

// Builds the table machinery in dependency order and takes it down in an order of its own. With
// hosting, the cache balancer and perfmon repository come first, then the persistence that uses
// the balancer, then the manager that uses the persistence, then the two writers that publish the
// manager's bcards. Without hosting, a manager built from the mailbox manager and the two
// directories stands alone. Both paths end with the manager's bcard in the shared directory and a
// client on top.
serve_tables_t::serve_tables_t(const server_id_t &server_id, mailbox_manager_t *mailbox_manager,
                               table_manager_directory_t *table_manager_directory,
                               const std::optional<hosting_t> &hosting, perfmon_collection_t *perfmon_parent)
    : total_cache_size_(0) {
  if (hosting.has_value()) {
    server_configs_.set_key(server_id, hosting->server_config);
    const std::optional<uint64_t> configured = hosting->server_config.config.cache_size_bytes;
    // A configured size wins, so 1073741824 gives exactly that many bytes; the default is computed
    // only when none is set. The value is in place before the balancer below receives its
    // watchable.
    total_cache_size_.set_value(configured.has_value() ? *configured : get_default_total_cache_size());
    cache_balancer_ = std::make_unique<alt_cache_balancer_t>(*total_cache_size_.get_watchable());
    table_perfmons_ = std::make_unique<table_perfmon_repository_t>(perfmon_parent);
    persistence_ = std::make_unique<real_table_persistence_interface_t>(
        hosting->io_backender, cache_balancer_.get(), hosting->base_path, hosting->query_context,
        hosting->metadata_file);
    // The callback captures this and the manager gets the addresses of members, so this object
    // must stay in place for as long as the manager lives.
    multi_table_manager_ = std::make_unique<multi_table_manager_t>(
        server_id, mailbox_manager, &server_configs_, &connections_, &backfill_throttler_,
        &multi_table_manager_directory_, table_manager_directory, persistence_.get(), [this](const uuid_u &table_id) {
          table_perfmon_collections_t *collections = table_perfmons_->get_perfmon_collections(table_id);
          return multi_table_manager_t::hosted_table_perfmons_t{&collections->stats_collection,
                                                                &collections->serializers_collection};
        });
    // Both writers take their bcard maps from the manager, so they can be built only after it.
    table_directory_writer_ = std::make_unique<directory_map_write_manager_t<uuid_u, table_manager_bcard_t>>(
        mailbox_manager->get_connectivity_cluster(), table_manager_directory_tag,
        multi_table_manager_->get_table_manager_bcards());
    table_query_directory_writer_ =
        std::make_unique<directory_map_write_manager_t<std::pair<uuid_u, uuid_u>, table_query_bcard_t>>(
            mailbox_manager->get_connectivity_cluster(), table_query_directory_tag,
            multi_table_manager_->get_table_query_bcards());
  } else {
    multi_table_manager_ = std::make_unique<multi_table_manager_t>(mailbox_manager, &multi_table_manager_directory_,
                                                                   table_manager_directory);
  }
  multi_table_manager_directory_.set_key(mailbox_manager->get_connectivity_cluster()->get_me(),
                                         multi_table_manager_->get_multi_table_manager_bcard());
  table_meta_client_ = std::make_unique<table_meta_client_t>(
      mailbox_manager, multi_table_manager_->get_table_basic_configs(), &multi_table_manager_directory_,
      table_manager_directory);
}

// The client goes first because it was built on the manager's table configs and the directory.
// Without hosting, the writers and the persistence are null and their resets do nothing.
serve_tables_t::~serve_tables_t() {
  table_meta_client_.reset();
  // The key is read out of the manager's own bcard, so this has to run before the manager is
  // reset.
  multi_table_manager_directory_.delete_key(multi_table_manager_->get_multi_table_manager_bcard().action_mailbox.get_peer());
  table_query_directory_writer_.reset();
  table_directory_writer_.reset();
  // The manager holds a plain pointer to the persistence, so it must be gone before the
  // persistence is.
  multi_table_manager_.reset();
  persistence_.reset();
}
