#pragma once
// Test helper: a table metadata client for lookups only, over a map of known tables that the test edits, with no
// servers behind it (its reads and changes are not to be called). Built and used inside the thread pool.

#include <map>
#include <memory>

#include "core/concurrency/watchable_map_var.hpp"
#include "runtime/coroutines.hpp"
#include "table_manager/table_meta_client.hpp"

namespace lookup_test {

inline table_basic_config_t basic(const char *name, const uuid_u &database, const char *primary_key = "id") {
  table_basic_config_t config;
  config.name = name_string_t::guarantee_valid(name);
  config.database = database;
  config.primary_key = primary_key;
  return config;
}

class lookup_meta_client_t {
 public:
  explicit lookup_meta_client_t(std::map<uuid_u, table_basic_config_t> tables = {}) {
    for (const auto &table : tables) add(table.first, table.second);
    client = std::make_unique<table_meta_client_t>(nullptr, &configs, &managers, &table_managers, nullptr);
  }

  // Returns once the client sees the change on this thread (its copy is brought up to date by a coroutine).
  void add(const uuid_u &id, const table_basic_config_t &config) {
    configs.set_key(id, table_meta_client_t::table_basic_entry_t(config, multi_table_manager_timestamp_t()));
    if (client != nullptr) {
      while (!client->exists(id)) coro_t::yield();
    }
  }
  void remove(const uuid_u &id) {
    configs.delete_key(id);
    while (client->exists(id)) coro_t::yield();
  }

  watchable_map_var_t<uuid_u, table_meta_client_t::table_basic_entry_t> configs;
  watchable_map_var_t<peer_id_t, multi_table_manager_bcard_t> managers;
  watchable_map_var_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> table_managers;
  std::unique_ptr<table_meta_client_t> client;
};

}  // namespace lookup_test
