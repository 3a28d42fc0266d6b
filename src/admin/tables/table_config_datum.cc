// The table_config row of a configuration, and the reading of written rows: the table's fields in their order, the
// shard objects, and the servers they name, resolved by id or by name against the server configurations and the
// names the table's configuration keeps.

#include "admin/tables/table_config_datum.hpp"

#include <set>
#include <utility>
#include <vector>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "admin/tables/generate_config.hpp"
#include "admin/tables/row_fields.hpp"
#include "auth/datum_fields.hpp"
#include "datum/datum_builder.hpp"
#include "servers/server_config_client.hpp"

namespace {

ql::datum_t server_to_datum(const server_id_t &server, admin_identifier_format_t format,
                            const server_name_map_t &server_names) {
  return name_or_server_id_to_datum(server_names.get(server), server, format);
}

ql::datum_t servers_to_datum(const std::set<server_id_t> &servers, admin_identifier_format_t format,
                             const server_name_map_t &server_names) {
  ql::array_builder_t array(ql::configured_limits_t::unlimited);
  for (const server_id_t &server : servers) array.add(server_to_datum(server, format, server_names));
  return std::move(array).to_datum();
}

// What a row's servers are resolved against.
struct server_context_t {
  admin_identifier_format_t format;
  const server_config_client_t *server_config_client;
  const server_name_map_t &old_names;
  server_name_map_t *new_names;
};

bool server_from_datum(const ql::datum_t &datum, const server_context_t &context, server_id_t *server_out,
                       admin_err_t *error_out) {
  watchable_map_t<server_id_t, server_config_versioned_t> *configs =
      context.server_config_client->get_server_config_map();
  if (context.format == admin_identifier_format_t::UUID) {
    if (!datum_to_server_id(datum, server_out, error_out))
      return false;
    bool found = false;
    configs->read_key(*server_out, [&](const server_config_versioned_t *config) {
      if (config != nullptr) {
        context.new_names->names[*server_out] = std::make_pair(config->version, config->config.name);
        found = true;
      }
    });
    if (found)
      return true;
    auto old = context.old_names.names.find(*server_out);
    if (old == context.old_names.names.end())
      return refuse_row(error_out, "There is no server with UUID `" + uuid_to_str(server_out->get_uuid()) + "`.");
    context.new_names->names.insert(*old);
    return true;
  }
  name_string_t name;
  if (!datum_to_name(datum, "server name", &name, error_out))
    return false;
  size_t count = 0;
  // The table's own names first, so that a server no longer connected can still be named.
  for (const auto &entry : context.old_names.names) {
    if (entry.second.second == name) {
      ++count;
      context.new_names->names.insert(entry);
      *server_out = entry.first;
    }
  }
  if (count == 0) {
    configs->read_all([&](const server_id_t &server, const server_config_versioned_t *config) {
      if (config->config.name == name) {
        ++count;
        context.new_names->names[server] = std::make_pair(config->version, config->config.name);
        *server_out = server;
      }
    });
  }
  if (count == 0)
    return refuse_row(error_out, "Server `" + name.str() + "` does not exist or is not connected.");
  if (count > 1)
    return refuse_row(error_out,
                      "Server `" + name.str() + "` is ambiguous; there are multiple servers with that name.");
  return true;
}

bool server_set_from_datum(const ql::datum_t &datum, const server_context_t &context,
                           std::set<server_id_t> *servers_out, admin_err_t *error_out) {
  if (datum.get_type() != ql::datum_t::R_ARRAY)
    return refuse_row(error_out, "Expected an array, got " + auth::print_for_message(datum));
  servers_out->clear();
  for (size_t i = 0; i < datum.arr_size(); ++i) {
    server_id_t server;
    if (!server_from_datum(datum.get(i), context, &server, error_out))
      return false;
    if (!servers_out->insert(server).second)
      return refuse_row(error_out, "Server `" + context.new_names->get(server).str() + "` is listed more than once.");
  }
  return true;
}

bool shard_from_datum(const ql::datum_t &datum, const server_context_t &context, table_config_t::shard_t *shard_out,
                      admin_err_t *error_out) {
  datum_object_reader_t reader;
  if (!reader.init(datum, error_out))
    return false;

  const auto server_set = [&](const ql::datum_t &d, std::set<server_id_t> *out, admin_err_t *e) {
    return server_set_from_datum(d, context, out, e);
  };
  if (!read_field(&reader, "replicas", server_set, &shard_out->all_replicas, error_out))
    return false;
  if (shard_out->all_replicas.empty())
    return refuse_row(error_out, "You must specify at least one replica for each shard.");

  shard_out->nonvoting_replicas.clear();
  if (reader.has("nonvoting_replicas")) {
    if (!read_field(&reader, "nonvoting_replicas", server_set, &shard_out->nonvoting_replicas, error_out))
      return false;
    for (const server_id_t &server : shard_out->nonvoting_replicas) {
      if (shard_out->all_replicas.count(server) == 0)
        return refuse_row(error_out,
                          "Every server listed in the `nonvoting_replicas` field must also appear in `replicas`.");
    }
  }

  const auto one_server = [&](const ql::datum_t &d, server_id_t *out, admin_err_t *e) {
    return server_from_datum(d, context, out, e);
  };
  if (!read_field(&reader, "primary_replica", one_server, &shard_out->primary_replica, error_out))
    return false;
  const std::string primary_name = context.new_names->get(shard_out->primary_replica).str();
  if (shard_out->all_replicas.count(shard_out->primary_replica) == 0)
    return refuse_row(error_out, "The server listed in the `primary_replica` field (`" + primary_name +
                                     "`) must also appear in `replicas`.");
  if (shard_out->nonvoting_replicas.count(shard_out->primary_replica) != 0)
    return refuse_row(error_out, "The primary replica (`" + primary_name + "`) must not be a nonvoting replica.");

  return reader.check_no_extra_keys(error_out);
}

// The names of the indexes, each once.
bool index_names_from_datum(const ql::datum_t &datum, std::set<std::string> *names_out, admin_err_t *error_out) {
  if (datum.get_type() != ql::datum_t::R_ARRAY)
    return refuse_row(error_out, "Expected an array, got " + auth::print_for_message(datum));
  for (size_t i = 0; i < datum.arr_size(); ++i) {
    std::string name;
    if (!datum_to_string(datum.get(i), &name, error_out))
      return false;
    if (!names_out->insert(name).second)
      return refuse_row(error_out, auth::print_for_message(datum.get(i)) + " was specified more than once.");
  }
  return true;
}

// A field of one of two words, required when `required`, else the second by default.
template <class value_t>
bool choice_field(datum_object_reader_t *reader, bool required, const char *field,
                  const std::pair<const char *, value_t> &first, const std::pair<const char *, value_t> &second,
                  value_t *value_out, admin_err_t *error_out) {
  if (!required && !reader->has(field)) {
    *value_out = second.second;
    return true;
  }
  ql::datum_t datum;
  if (!reader->get(field, &datum, error_out))
    return false;
  if (datum == ql::datum_t(first.first)) {
    *value_out = first.second;
  } else if (datum == ql::datum_t(second.first)) {
    *value_out = second.second;
  } else {
    refuse_row(error_out, std::string("Expected \"") + first.first + "\" or \"" + second.first +
                              "\", got: " + auth::print_for_message(datum));
    return in_field(field, error_out);
  }
  return true;
}

}  // namespace

ql::datum_t table_config_to_datum(const uuid_u &table_id, const table_config_t &config, const ql::datum_t &db,
                                  admin_identifier_format_t identifier_format, const server_name_map_t &server_names) {
  ql::object_builder_t row;
  row.overwrite("name", name_to_datum(config.basic.name));
  row.overwrite("db", db);
  row.overwrite("id", uuid_to_datum(table_id));
  ql::array_builder_t indexes(ql::configured_limits_t::unlimited);
  for (const auto &index : config.sindexes) indexes.add(ql::datum_t(index.first));
  row.overwrite("indexes", std::move(indexes).to_datum());
  row.overwrite("primary_key", ql::datum_t(config.basic.primary_key));
  ql::array_builder_t shards(ql::configured_limits_t::unlimited);
  for (const table_config_t::shard_t &shard : config.shards) {
    ql::object_builder_t object;
    object.overwrite("primary_replica", server_to_datum(shard.primary_replica, identifier_format, server_names));
    object.overwrite("replicas", servers_to_datum(shard.all_replicas, identifier_format, server_names));
    object.overwrite("nonvoting_replicas", servers_to_datum(shard.nonvoting_replicas, identifier_format, server_names));
    shards.add(std::move(object).to_datum());
  }
  row.overwrite("shards", std::move(shards).to_datum());
  row.overwrite("write_acks", ql::datum_t(config.write_acks == write_acks_t::SINGLE ? "single" : "majority"));
  row.overwrite("durability", ql::datum_t(config.durability == write_durability_t::soft ? "soft" : "hard"));
  return std::move(row).to_datum();
}

bool table_config_from_datum(const ql::datum_t &datum, bool existed_before,
                             const cluster_semilattice_metadata_t &metadata,
                             admin_identifier_format_t identifier_format,
                             const server_config_client_t *server_config_client,
                             const table_config_and_shards_t &old_config, table_meta_client_t *table_meta_client,
                             const signal_t *interruptor, uuid_u *id_out, table_config_t *config_out,
                             server_name_map_t *server_names_out, name_string_t *db_name_out, admin_err_t *error_out) {
  datum_object_reader_t reader;
  if (!reader.init(datum, error_out))
    return false;
  ql::datum_t field;

  const auto table_name = [](const ql::datum_t &d, name_string_t *out, admin_err_t *e) {
    return datum_to_name(d, "table name", out, e);
  };
  if (!read_field(&reader, "name", table_name, &config_out->basic.name, error_out))
    return false;

  if (!reader.get("db", &field, error_out))
    return false;
  if (!datum_to_database_id(field, identifier_format, metadata, &config_out->basic.database, db_name_out, error_out))
    return false;

  if (!read_field(&reader, "id", datum_to_uuid, id_out, error_out))
    return false;

  if (existed_before || reader.has("indexes")) {
    if (!reader.get("indexes", &field, error_out))
      return false;
    std::set<std::string> names;
    if (!index_names_from_datum(field, &names, error_out))
      return in_field("indexes", error_out);
    if (existed_before) {
      std::set<std::string> current;
      for (const auto &index : old_config.config.sindexes) current.insert(index.first);
      if (names != current)
        return refuse_row(error_out, "The `indexes` field is read-only and can't be used to create or drop indexes.");
      config_out->sindexes = old_config.config.sindexes;
    } else if (!names.empty()) {
      return refuse_row(error_out, "The `indexes` field is read-only and can't be used to create indexes.");
    }
  }

  if (existed_before || reader.has("primary_key")) {
    if (!reader.get("primary_key", &field, error_out))
      return false;
    if (!datum_to_string(field, &config_out->basic.primary_key, error_out))
      return in_field("primary_key", error_out);
  } else {
    config_out->basic.primary_key = "id";
  }

  server_names_out->names.clear();
  if (existed_before || reader.has("shards")) {
    if (!reader.get("shards", &field, error_out))
      return false;
    if (field.get_type() != ql::datum_t::R_ARRAY) {
      refuse_row(error_out, "Expected an array, got " + auth::print_for_message(field));
      return in_field("shards", error_out);
    }
    if (field.arr_size() == 0) {
      refuse_row(error_out, "You must specify at least one shard.");
      return in_field("shards", error_out);
    }
    const server_context_t context{identifier_format, server_config_client, old_config.server_names, server_names_out};
    config_out->shards.assign(field.arr_size(), table_config_t::shard_t());
    for (size_t i = 0; i < field.arr_size(); ++i) {
      if (!shard_from_datum(field.get(i), context, &config_out->shards[i], error_out))
        return in_field("shards", error_out);
    }
  } else {
    config_generation_params_t params;
    params.num_replicas[name_string_t::guarantee_valid("default")] = 1;
    params.primary_replica_tag = name_string_t::guarantee_valid("default");
    config_out->shards.clear();
    try {
      generate_table_config(server_config_client, nil_uuid(), table_meta_client, params, table_shard_scheme_t(),
                            interruptor, &config_out->shards, server_names_out);
    } catch (const admin_op_exc_t &e) {
      throw admin_op_exc_t("Unable to automatically generate configuration for new table: " + std::string(e.what()),
                           e.get_query_state());
    }
  }

  if (!choice_field(&reader, existed_before, "write_acks", {"single", write_acks_t::SINGLE},
                    {"majority", write_acks_t::MAJORITY}, &config_out->write_acks, error_out) ||
      !choice_field(&reader, existed_before, "durability", {"soft", write_durability_t::soft},
                    {"hard", write_durability_t::hard}, &config_out->durability, error_out))
    return false;

  return reader.check_no_extra_keys(error_out);
}
