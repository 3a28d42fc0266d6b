#pragma once
// Test helpers for the table query client: servers of one process, the first of which runs the client over a
// card view the test fills, on a server that hosts no table; the metadata client that knows the table; a query context
// over users the test defines; regions that cut the keys at given primary keys; and the stand-ins' cards published
// under fresh ids.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/metadata.hpp"
#include "auth/user.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "perfmon/core.hpp"
#include "query/context.hpp"
#include "routing/fake_primary.hpp"
#include "rpc/semilattice/view.hpp"
#include "runtime/thread_pool.hpp"
#include "table_client/table_query_client.hpp"
#include "table_manager/multi_table_manager.hpp"
#include "table_manager/table_meta_client.hpp"

namespace routing_test {

typedef table_meta_client_t::table_basic_entry_t basic_entry_t;

// The stored key of a row whose primary key is the string.
inline store_key_t pkey(const std::string &id) { return store_key_t(ql::datum_t(datum_string_t(id)).print_primary()); }

// Regions over every hash that cut the keys at the primary keys of the given ids, in key order.
inline std::vector<region_t> key_regions(const std::vector<std::string> &cuts) {
  std::vector<region_t> regions;
  key_range_t::bound_t left_type = key_range_t::none;
  store_key_t left;
  for (const std::string &cut : cuts) {
    regions.push_back(region_t(key_range_t(left_type, left, key_range_t::open, pkey(cut))));
    left_type = key_range_t::closed;
    left = pkey(cut);
  }
  regions.push_back(region_t(key_range_t(left_type, left, key_range_t::none, store_key_t())));
  return regions;
}

inline read_t point_read(const std::string &id, read_mode_t mode = read_mode_t::SINGLE) {
  return read_t(point_read_t(pkey(id)), ql::profile_flag_t::DONT_PROFILE, mode);
}

inline read_t whole_table_read(read_mode_t mode = read_mode_t::SINGLE) {
  return read_t(dummy_read_t(region_t::universe()), ql::profile_flag_t::DONT_PROFILE, mode);
}

inline write_t whole_table_write() {
  return write_t(dummy_write_t(region_t::universe()), durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE,
                 ql::configured_limits_t());
}

// The users: "reader" may read everything and write nothing; "writer" may do both.
class users_view_t : public semilattice_read_view_t<auth_semilattice_metadata_t> {
 public:
  users_view_t() {
    add("reader", true, false);
    add("writer", true, true);
  }
  auth_semilattice_metadata_t get() override { return value_; }
  void sync_from(peer_id_t, const signal_t *) override {}
  publisher_t *get_publisher() override { return &publisher_; }

 private:
  void add(const std::string &name, bool read, bool write) {
    auth::user_t user;
    user.set_global_permissions(read, write, false, true);
    value_.users.emplace(auth::username_t(name),
                         versioned_t<std::optional<auth::user_t>>(std::optional<auth::user_t>(user)));
  }
  auth_semilattice_metadata_t value_;
  publisher_t publisher_;
};

inline auth::user_context_t user(const std::string &name) {
  return auth::user_context_t(auth::username_t(name), false);
}

class table_fixture_t {
 public:
  explicit table_fixture_t(size_t server_count)
      : servers(server_count),
        table_id(generate_uuid()),
        other_table(generate_uuid()),
        database_id(generate_uuid()),
        configs(known_tables({table_id, other_table}, database_id)),
        // No server configurations: the client never repairs the table.
        meta_client(&servers[0].mailbox, &configs, &manager_directory, &table_directory, nullptr),
        users(std::make_shared<users_view_t>()),
        ctx(nullptr, &servers[0].mailbox, nullptr, users, &perfmon_parent, "") {}
  ~table_fixture_t() { client.reset(); }

  // The client over the cards published so far.
  void start() {
    client = std::make_unique<table_query_client_t>(table_id, &servers[0].mailbox, &cards, &proxy_manager, &ctx,
                                                    &meta_client);
  }

  table_query_client_t::card_key_t publish(size_t server, const region_t &region, const fake_primary_t *primary,
                                           const fake_direct_t *direct = nullptr) {
    table_query_bcard_t card;
    card.region = region;
    if (primary != nullptr)
      card.primary = primary->bcard();
    if (direct != nullptr)
      card.direct = direct->bcard();
    const table_query_client_t::card_key_t key(servers[server].me(), generate_uuid());
    cards.set_key(key, card);
    return key;
  }

  // One stand-in primary a region, on the given servers in turn, with its card published.
  std::vector<std::unique_ptr<fake_primary_t>> primaries_for(const std::vector<region_t> &regions,
                                                             const std::vector<size_t> &on_servers) {
    std::vector<std::unique_ptr<fake_primary_t>> out;
    for (size_t i = 0; i < regions.size(); ++i) {
      const size_t server = on_servers[i % on_servers.size()];
      out.push_back(std::make_unique<fake_primary_t>(&servers[server].mailbox, regions[i]));
      out.back()->name = "primary " + std::to_string(i);
      publish(server, regions[i], out.back().get());
    }
    return out;
  }

  servers_t servers;
  // The client's table, and another of the same database.
  uuid_u table_id;
  uuid_u other_table;
  uuid_u database_id;
  watchable_map_var_t<uuid_u, basic_entry_t> configs;
  watchable_map_var_t<peer_id_t, multi_table_manager_bcard_t> manager_directory;
  watchable_map_var_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> table_directory;
  table_meta_client_t meta_client;
  // The client's server hosts no table, as a proxy.
  multi_table_manager_t proxy_manager{&servers[0].mailbox, &manager_directory, &table_directory};
  perfmon_collection_t perfmon_parent;
  std::shared_ptr<users_view_t> users;
  query_context_t ctx;
  watchable_map_var_t<table_query_client_t::card_key_t, table_query_bcard_t> cards;
  std::unique_ptr<table_query_client_t> client;

 private:
  static std::map<uuid_u, basic_entry_t> known_tables(const std::vector<uuid_u> &tables, const uuid_u &database) {
    std::map<uuid_u, basic_entry_t> known;
    for (size_t i = 0; i < tables.size(); ++i) {
      table_basic_config_t config;
      config.name = name_string_t::guarantee_valid(i == 0 ? "t" : "u");
      config.database = database;
      config.primary_key = "id";
      known.emplace(tables[i], basic_entry_t(config, multi_table_manager_timestamp_t()));
    }
    return known;
  }
};

// Waits until the client's initial ready signal is pulsed.
inline void wait_until_ready(table_query_client_t *client) {
  wait_for(client->get_initial_ready_signal(), "the client's readiness");
}

}  // namespace routing_test
