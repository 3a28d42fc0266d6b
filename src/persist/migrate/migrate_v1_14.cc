// The cluster record and authentication key of releases 1.14 and 1.15 in the 1.16 form.

#include "persist/migrate/migrate_v1_14.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/logger.hpp"

namespace {

using metadata_v1_14::shard_role_t;
typedef metadata_v1_16::write_ack_config_t::mode_t ack_mode_t;
typedef metadata_v1_16::write_ack_config_t::req_t ack_req_t;

template <class T>
versioned_t<T> unchanged(const metadata_v1_14::vclock_t<T> &vclock) {
  return vclock_to_versioned<T, T>(vclock, [](const T &value) { return value; });
}

// Every entry under its key, a deleted record staying deleted.
template <class key_t, class old_t, class new_t>
std::map<key_t, deletable_t<new_t>> migrate_deletable_map(const std::map<key_t, deletable_t<old_t>> &old_map,
                                                          const std::function<new_t(const old_t &)> &convert) {
  std::map<key_t, deletable_t<new_t>> out;
  for (const auto &[key, entry] : old_map) {
    out.emplace(key, entry.is_deleted() ? deletable_t<new_t>() : deletable_t<new_t>(convert(entry.get_ref())));
  }
  return out;
}

// The record under the key, when it is there and not deleted.
template <class key_t, class value_t>
const value_t *live_record(const std::map<key_t, deletable_t<value_t>> &map, const key_t &key) {
  const auto it = map.find(key);
  return it == map.end() || it->second.is_deleted() ? nullptr : &it->second.get_ref();
}

typedef std::map<uuid_u, deletable_t<metadata_v1_14::datacenter_semilattice_metadata_t>> datacenters_t;
typedef std::map<server_id_t, deletable_t<metadata_v1_14::machine_semilattice_metadata_t>> machines_t;
typedef std::map<uuid_u, deletable_t<metadata_v1_14::database_semilattice_metadata_t>> databases_t;

std::set<name_string_t> tags_for_datacenter(const datacenters_t &datacenters, const uuid_u &datacenter) {
  std::set<name_string_t> tags = {name_string_t::guarantee_valid("default")};
  if (const auto *record = live_record(datacenters, datacenter))
    tags.insert(resolve_vclock(record->name));
  return tags;
}

std::string datacenter_name(const datacenters_t &datacenters, const uuid_u &datacenter) {
  const auto *record = live_record(datacenters, datacenter);
  return record != nullptr ? resolve_vclock(record->name).str() : "__deleted_datacenter__";
}

std::set<server_id_t> servers_in_datacenter(const machines_t &machines, const uuid_u &datacenter) {
  std::set<server_id_t> out;
  for (const auto &[id, machine] : machines) {
    if (!machine.is_deleted() && resolve_vclock(machine.get_ref().datacenter) == datacenter)
      out.insert(id);
  }
  return out;
}

name_string_t rename_reserved_database(const name_string_t &name) {
  if (name.str() != "quillmoor")
    return name;
  logWRN(
      "Found an existing database named `quillmoor` when migrating metadata. Since `quillmoor` is a reserved "
      "database name as of Quillmoor 1.16, the existing database has been renamed to `quillmoor_`.");
  return name_string_t::guarantee_valid("quillmoor_");
}

metadata_v1_16::server_semilattice_metadata_t migrate_server(const metadata_v1_14::machine_semilattice_metadata_t &m,
                                                             const datacenters_t &datacenters) {
  metadata_v1_16::server_semilattice_metadata_t out;
  out.name = unchanged(m.name);
  out.tags = vclock_to_versioned<uuid_u, std::set<name_string_t>>(
      m.datacenter, [&](const uuid_u &datacenter) { return tags_for_datacenter(datacenters, datacenter); });
  return out;
}

metadata_v1_16::database_semilattice_metadata_t migrate_database(
    const metadata_v1_14::database_semilattice_metadata_t &d) {
  metadata_v1_16::database_semilattice_metadata_t out;
  out.name = vclock_to_versioned<name_string_t, name_string_t>(d.name, rename_reserved_database);
  return out;
}

// One table's conversion, with the names its messages give.
class table_migration_t {
 public:
  table_migration_t(const metadata_v1_14::namespace_semilattice_metadata_t &table, const databases_t &databases,
                    const datacenters_t &datacenters, const machines_t &machines, const server_id_t &self)
      : table_(table), datacenters_(datacenters), machines_(machines), self_(self) {
    out_.name = unchanged(table.name);
    out_.database = unchanged(table.database);
    out_.primary_key = unchanged(table.primary_key);
    table_name_ = out_.name.get_ref().str();
    const auto *database = live_record(databases, out_.database.get_ref());
    database_name_ = database != nullptr ? resolve_vclock(database->name).str() : "__deleted_database__";
  }

  metadata_v1_16::namespace_semilattice_metadata_t migrate() {
    int64_t roles_total, acks_total;
    const auto roles = resolve_vclock(table_.shard_roles, &roles_total);
    const auto acks = resolve_vclock(table_.ack_settings, &acks_total);
    metadata_v1_16::table_replication_info_t repli_info;
    if (roles.empty()) {
      logWRN("Table `%s.%s` names no server in its shard roles; it becomes one shard held by this server.",
             database_name_.c_str(), table_name_.c_str());
      metadata_v1_16::table_config_t::shard_t shard;
      shard.replicas = {self_};
      shard.primary_replica = self_;
      repli_info.config.shards.push_back(shard);
    } else {
      assign_roles(roles, repli_info);
    }
    repli_info.config.write_ack_config = write_acks(acks, repli_info.config.shards);
    repli_info.config.durability = durability(acks);
    out_.replication_info = versioned_t<metadata_v1_16::table_replication_info_t>::make_with_manual_timestamp(
        std::numeric_limits<int64_t>::min() + 1 + acks_total + roles_total, generate_uuid(), repli_info);
    return out_;
  }

 private:
  typedef std::map<server_id_t, std::map<region_t, shard_role_t>> roles_t;

  void assign_roles(const roles_t &roles, metadata_v1_16::table_replication_info_t &repli_info) {
    // The split points are the left keys of the first server's regions.
    std::vector<store_key_t> split_points;
    for (const auto &[region, role] : roles.begin()->second) {
      if (region.inner.left.size() != 0)
        split_points.push_back(region.inner.left);
    }
    std::sort(split_points.begin(), split_points.end());
    split_points.erase(std::unique(split_points.begin(), split_points.end()), split_points.end());
    repli_info.shard_scheme.split_points = split_points;
    repli_info.config.shards.resize(repli_info.shard_scheme.num_shards());
    std::vector<bool> has_primary(repli_info.config.shards.size(), false);
    for (const auto &server_roles : roles) {
      guarantee(server_roles.second.size() == repli_info.shard_scheme.num_shards());
      for (size_t i = 0; i < repli_info.shard_scheme.num_shards(); ++i) {
        metadata_v1_16::table_config_t::shard_t &shard = repli_info.config.shards[i];
        const auto it = server_roles.second.find(region_t(repli_info.shard_scheme.get_shard_range(i)));
        if (it == server_roles.second.end()) {
          logERR(
              "Metadata corruption detected when migrating to Quillmoor 1.16 format: table `%s.%s` has different "
              "shard boundaries for different servers.",
              database_name_.c_str(), table_name_.c_str());
          add_replica(&shard, server_roles.first);
        } else if (it->second == shard_role_t::ROLE_PRIMARY) {
          if (has_primary[i]) {
            logERR(
                "Metadata corruption detected when migrating to Quillmoor 1.16 format: table `%s.%s` has two "
                "different servers listed as primary replica for a single shard.",
                database_name_.c_str(), table_name_.c_str());
          }
          shard.primary_replica = server_roles.first;
          has_primary[i] = true;
          add_replica(&shard, server_roles.first);
        } else if (it->second == shard_role_t::ROLE_SECONDARY) {
          add_replica(&shard, server_roles.first);
        }
      }
    }
    // A shard without a primary keeps the nil server.
  }

  void add_replica(metadata_v1_16::table_config_t::shard_t *shard, const server_id_t &server) {
    shard->replicas.insert(server);
    table_servers_.insert(server);
  }

  metadata_v1_16::write_ack_config_t write_acks(const std::map<uuid_u, metadata_v1_14::ack_setting_t> &acks,
                                                const std::vector<metadata_v1_16::table_config_t::shard_t> &shards) {
    int64_t overall = 0, per_datacenter = 0;
    metadata_v1_16::write_ack_config_t out;
    for (const auto &[datacenter, setting] : acks) {
      if (setting.ack_count == 0)
        continue;
      if (datacenter.is_nil()) {
        overall += setting.ack_count;
        continue;
      }
      const std::set<server_id_t> members = servers_in_datacenter(machines_, datacenter);
      const auto in_members = [&](const server_id_t &s) { return members.count(s) != 0; };
      if (std::all_of(table_servers_.begin(), table_servers_.end(), in_members)) {
        overall += setting.ack_count;
      } else if (setting.ack_count == 1 && std::all_of(shards.begin(), shards.end(),
                                                       [&](const auto &s) { return in_members(s.primary_replica); })) {
        overall += 1;
      } else {
        const std::string qualifier = "in datacenter `" + datacenter_name(datacenters_, datacenter) + "`";
        out.requirements.push_back(migrate_write_acks(setting.ack_count, members, qualifier, shards));
        per_datacenter += setting.ack_count;
      }
    }
    if (per_datacenter == 0 && overall == 0) {
      out.mode = ack_mode_t::single;
    } else if (per_datacenter == 0) {
      out.mode = migrate_write_acks(overall, table_servers_, "overall", shards).mode;
    } else {
      out.mode = ack_mode_t::custom;
      if (overall > 0) {
        out.requirements.insert(out.requirements.begin(),
                                migrate_write_acks(per_datacenter + overall, table_servers_, "overall", shards));
      }
    }
    return out;
  }

  ack_req_t migrate_write_acks(int64_t num_acks, const std::set<server_id_t> &servers, const std::string &qualifier,
                               const std::vector<metadata_v1_16::table_config_t::shard_t> &shards) {
    guarantee(num_acks != 0);
    ack_req_t req;
    req.replicas = servers;
    if (num_acks == 1) {
      req.mode = ack_mode_t::single;
      return req;
    }
    int64_t largest = 0;
    for (const auto &shard : shards) {
      int64_t count = 0;
      for (const server_id_t &replica : shard.replicas) count += servers.count(replica);
      largest = std::max(largest, count);
    }
    const int64_t equivalent = (largest + 2) / 2;
    if (num_acks != equivalent) {
      logWRN(
          "For table `%s.%s`, you requested %d write acks %s; however, as of Quillmoor version 1.16, Quillmoor does "
          "not allow you to specify an arbitrary number of acks. Your ack setting has been translated to the "
          "closest equivalent setting, which is `majority`; this is equivalent to %d acks.",
          database_name_.c_str(), table_name_.c_str(), static_cast<int>(num_acks), qualifier.c_str(),
          static_cast<int>(equivalent));
    }
    req.mode = ack_mode_t::majority;
    return req;
  }

  write_durability_t durability(const std::map<uuid_u, metadata_v1_14::ack_setting_t> &acks) {
    bool any_hard = false, any_soft = false;
    for (const auto &[datacenter, setting] : acks) (setting.hard_durability ? any_hard : any_soft) = true;
    if (any_soft && !any_hard)
      return write_durability_t::soft;
    if (any_soft && any_hard) {
      logWRN(
          "For table `%s.%s`, your existing settings specified hard write durability when writing to some servers "
          "and soft write durability for others. As of version 1.16, Quillmoor no longer allows mixed durability "
          "settings. Your table will now use hard durability everywhere. You can change this setting by writing to "
          "the `quillmoor.table_config` table.",
          database_name_.c_str(), table_name_.c_str());
    }
    return write_durability_t::hard;
  }

  const metadata_v1_14::namespace_semilattice_metadata_t &table_;
  const datacenters_t &datacenters_;
  const machines_t &machines_;
  const server_id_t self_;
  metadata_v1_16::namespace_semilattice_metadata_t out_;
  std::string table_name_;
  std::string database_name_;
  // Every server that holds a replica of some shard.
  std::set<server_id_t> table_servers_;
};

}  // namespace

metadata_v1_16::cluster_semilattice_metadata_t migrate_v1_14_to_v1_16(
    const metadata_v1_14::cluster_semilattice_metadata_t &old_metadata, const server_id_t &self) {
  metadata_v1_16::cluster_semilattice_metadata_t out;
  out.namespaces.namespaces = migrate_deletable_map<uuid_u, metadata_v1_14::namespace_semilattice_metadata_t,
                                                    metadata_v1_16::namespace_semilattice_metadata_t>(
      old_metadata.namespaces, [&](const metadata_v1_14::namespace_semilattice_metadata_t &table) {
        return table_migration_t(table, old_metadata.databases, old_metadata.datacenters, old_metadata.machines, self)
            .migrate();
      });
  out.servers.servers = migrate_deletable_map<server_id_t, metadata_v1_14::machine_semilattice_metadata_t,
                                              metadata_v1_16::server_semilattice_metadata_t>(
      old_metadata.machines, [&](const metadata_v1_14::machine_semilattice_metadata_t &m) {
        return migrate_server(m, old_metadata.datacenters);
      });
  out.databases.databases =
      migrate_deletable_map<uuid_u, metadata_v1_14::database_semilattice_metadata_t,
                            metadata_v1_16::database_semilattice_metadata_t>(old_metadata.databases, migrate_database);
  return out;
}

metadata_v1_16::auth_semilattice_metadata_t migrate_auth_v1_14_to_v1_16(
    const metadata_v1_14::vclock_t<metadata_v1_14::auth_key_t> &auth_key) {
  metadata_v1_16::auth_semilattice_metadata_t out;
  out.auth_key = unchanged(auth_key);
  return out;
}
