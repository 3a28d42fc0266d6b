// The rows of the server_config table, the parser of written rows and the sending of a changed configuration.
#include "admin/server_tables/server_config_table.hpp"

#include <limits>
#include <string>
#include <utility>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "auth/datum_fields.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum_builder.hpp"
#include "server_config/directory_server_config_client.hpp"

namespace {

const double bytes_per_mb = 1048576.0;

void set_error(admin_err_t *error_out, std::string message) {
  *error_out = admin_err_t{std::move(message), query_state_t::FAILED};
}

// A conversion's failure with the field's name before its message.
bool in_field(const char *field, bool ok, admin_err_t *error_out) {
  if (!ok) {
    error_out->msg = std::string("In `") + field + "`: " + error_out->msg;
  }
  return ok;
}

bool datum_to_cache_size(const ql::datum_t &datum, std::optional<uint64_t> *size_out, admin_err_t *error_out) {
  if (datum.get_type() == ql::datum_t::R_STR && datum.as_str().to_std() == "auto") {
    size_out->reset();
    return true;
  }
  if (datum.get_type() != ql::datum_t::R_NUM) {
    set_error(error_out, "Expected a number or 'auto', got " + auth::print_for_message(datum));
    return false;
  }
  const double mb = datum.as_num();
  const double bytes = mb * bytes_per_mb;
  if (bytes > static_cast<double>(std::numeric_limits<int64_t>::max())) {
    set_error(error_out, "Value is too big.");
    return false;
  }
  if (mb < 0) {
    set_error(error_out, "Cache size cannot be negative.");
    return false;
  }
  *size_out = static_cast<uint64_t>(bytes);
  return true;
}

}  // namespace

bool datum_to_name_set(const name_from_datum_t &element_converter, bool allow_duplicates, const ql::datum_t &datum,
                       std::set<name_string_t> *set_out, admin_err_t *error_out) {
  if (datum.get_type() != ql::datum_t::R_ARRAY) {
    set_error(error_out, "Expected an array, got " + auth::print_for_message(datum));
    return false;
  }
  set_out->clear();
  for (size_t i = 0; i < datum.arr_size(); ++i) {
    const ql::datum_t element = datum.get(i);
    name_string_t name;
    if (!element_converter(element, &name, error_out)) {
      return false;
    }
    if (!set_out->insert(name).second && !allow_duplicates) {
      set_error(error_out, auth::print_for_message(element) + " was specified more than once.");
      return false;
    }
  }
  return true;
}

ql::datum_t name_set_to_datum(const std::set<name_string_t> &set) {
  ql::array_builder_t builder(ql::configured_limits_t::unlimited);
  for (const name_string_t &name : set) {
    builder.add(name_to_datum(name));
  }
  return std::move(builder).to_datum();
}

bool parse_server_config_row(const ql::datum_t &row, server_config_t *config_out, server_id_t *server_id_out,
                             admin_err_t *error_out) {
  datum_object_reader_t reader;
  if (!reader.init(row, error_out)) {
    return false;
  }
  ql::datum_t field;
  if (!reader.get("name", &field, error_out) ||
      !in_field("name", datum_to_name(field, "server name", &config_out->name, error_out), error_out)) {
    return false;
  }
  if (!reader.get("id", &field, error_out) ||
      !in_field("id", datum_to_server_id(field, server_id_out, error_out), error_out)) {
    return false;
  }
  const name_from_datum_t tag_converter = [](const ql::datum_t &datum, name_string_t *name_out, admin_err_t *error) {
    return datum_to_name(datum, "server tag", name_out, error);
  };
  if (!reader.get("tags", &field, error_out) ||
      !in_field("tags", datum_to_name_set(tag_converter, true, field, &config_out->tags, error_out), error_out)) {
    return false;
  }
  if (!reader.get("cache_size_mb", &field, error_out) ||
      !in_field("cache_size_mb", datum_to_cache_size(field, &config_out->cache_size_bytes, error_out), error_out)) {
    return false;
  }
  return reader.check_no_extra_keys(error_out);
}

server_config_artificial_table_backend_t::server_config_artificial_table_backend_t(
    watchable_map_t<peer_id_t, cluster_directory_metadata_t> *_directory,
    directory_server_config_client_t *_server_config_client)
    : common_server_artificial_table_backend_t(_server_config_client, _directory) {}

server_config_artificial_table_backend_t::~server_config_artificial_table_backend_t() { begin_destruction(); }

bool server_config_artificial_table_backend_t::build_row(const server_id_t &server_id, const peer_id_t &,
                                                         const cluster_directory_metadata_t &metadata, const signal_t *,
                                                         ql::datum_t *row_out, admin_err_t *) {
  const server_config_t &config = metadata.server_config.config;
  ql::object_builder_t builder;
  builder.overwrite("id", uuid_to_datum(server_id.get_uuid()));
  builder.overwrite("name", name_to_datum(config.name));
  builder.overwrite("tags", name_set_to_datum(config.tags));
  builder.overwrite("cache_size_mb", config.cache_size_bytes.has_value()
                                         ? ql::datum_t(static_cast<double>(*config.cache_size_bytes) / bytes_per_mb)
                                         : ql::datum_t("auto"));
  *row_out = std::move(builder).to_datum();
  return true;
}

bool server_config_artificial_table_backend_t::write_row(ql::datum_t primary_key, bool, ql::datum_t *new_value_inout,
                                                         const signal_t *interruptor_on_caller,
                                                         admin_err_t *error_out) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  rwlock_acq_t write_acq(&config_write_lock_, access_t::write, &interruptor);
  server_id_t server_id;
  peer_id_t peer_id;
  cluster_directory_metadata_t metadata;
  const bool found = find_server(primary_key, &server_id, &peer_id, &metadata);
  if (new_value_inout->has()) {
    if (!found) {
      set_error(error_out, "It's illegal to insert new rows into the `quillmoor.server_config` system table.");
      return false;
    }
    server_config_t new_config;
    server_id_t new_server_id;
    if (!parse_server_config_row(*new_value_inout, &new_config, &new_server_id, error_out)) {
      error_out->msg =
          "The row you're trying to put into `quillmoor.server_config` has the wrong format. " + error_out->msg;
      return false;
    }
    guarantee(server_id == new_server_id, "artificial_table_t should ensure that primary key is unchanged.");
    return server_config_client->set_config(server_id, metadata.server_config.config.name, new_config, &interruptor,
                                            error_out);
  }
  if (found) {
    set_error(error_out, "It's illegal to delete rows from the `quillmoor.server_config` system table.");
    return false;
  }
  // The row of a server that is not connected is not there to delete.
  return true;
}
