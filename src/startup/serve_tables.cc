// Building and taking down the tables of a serving process.

#include "startup/serve_tables.hpp"

#include "buffer_cache/cache_balancer.hpp"
#include "persist/table_interface.hpp"
#include "persist/table_perfmon_repository.hpp"

// With hosting, the process stores tables and the parts are built from the bottom up, since each
// takes raw pointers to earlier ones. The hosting's targets must therefore stay valid while these
// parts use them.
serve_tables_t::serve_tables_t(const server_id_t &server_id, mailbox_manager_t *mailbox_manager,
                               multi_table_manager_directory_t *multi_table_manager_directory,
                               table_manager_directory_t *table_manager_directory,
                               server_config_client_t *server_config_client, const std::optional<hosting_t> &hosting,
                               perfmon_collection_t *perfmon_parent) {
  if (hosting.has_value()) {
    cache_balancer_ = std::make_unique<alt_cache_balancer_t>(*hosting->total_cache_size);
    table_perfmons_ = std::make_unique<table_perfmon_repository_t>(perfmon_parent);
    persistence_ = std::make_unique<real_table_persistence_interface_t>(hosting->io_backender, cache_balancer_.get(),
                                                                        hosting->base_path, hosting->query_context,
                                                                        hosting->metadata_file);
    // The manager keeps a callback that captures this and reads table_perfmons_, and it is given
    // the address of backfill_throttler_. This object must therefore stay in place, with both
    // members alive, while the manager runs.
    multi_table_manager_ = std::make_unique<multi_table_manager_t>(
        server_id, mailbox_manager, hosting->server_configs, hosting->server_connections, &backfill_throttler_,
        multi_table_manager_directory, table_manager_directory, persistence_.get(), [this](const uuid_u &table_id) {
          table_perfmon_collections_t *collections = table_perfmons_->get_perfmon_collections(table_id);
          return multi_table_manager_t::hosted_table_perfmons_t{&collections->stats_collection,
                                                                &collections->serializers_collection};
        });
  } else {
    // No cache balancer, perfmon repository or persistence is created on this path.
    multi_table_manager_ = std::make_unique<multi_table_manager_t>(mailbox_manager, multi_table_manager_directory,
                                                                   table_manager_directory);
  }
  // Built last because it takes the table configs from the manager, whichever way that was made.
  table_meta_client_ = std::make_unique<table_meta_client_t>(
      mailbox_manager, multi_table_manager_->get_table_basic_configs(), multi_table_manager_directory,
      table_manager_directory, server_config_client);
}

serve_tables_t::~serve_tables_t() {
  // Users go before what they use: the client reads from the manager, and the manager holds a
  // pointer to persistence. The balancer, perfmons and throttler are destroyed after this body, so
  // they outlast all three.
  table_meta_client_.reset();
  multi_table_manager_.reset();
  persistence_.reset();
}

// Without hosting there is no persistence, and the null test makes the answer false.
bool serve_tables_t::any_compaction_running() { return persistence_ != nullptr && persistence_->any_gc_active(); }
