// The `logs` system table.

#include "admin/system/logs_backend.hpp"

#include <limits>
#include <map>
#include <utility>

#include "auth/datum_fields.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/time.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "datum/datum_builder.hpp"
#include "datum/pseudo_time.hpp"
#include "servers/server_config_client.hpp"

namespace {

// The lines of a whole-table read, and of a read by key, come from at most this many lines of a server's file.
constexpr int32_t lines_per_server = 1000;

double seconds_of(const timespec &t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1000000000.0; }

admin_err_t failed(const std::string &text) { return admin_err_t{text, query_state_t::FAILED}; }

}  // namespace

log_server_business_card_t log_card_of(const cluster_directory_metadata_t &entry) {
  log_server_business_card_t card;
  card.address.addr = entry.log_mailbox;
  return card;
}

ql::datum_t log_message_to_datum(const log_message_t &message, const server_id_t &server_id,
                                 const ql::datum_t &server) {
  ql::object_builder_t row;
  row.overwrite("id", convert_log_key_to_datum(message.timestamp, server_id));
  row.overwrite("server", server);
  row.overwrite("timestamp", pseudo::make_time(seconds_of(message.timestamp), "+00:00"));
  row.overwrite("uptime", ql::datum_t(seconds_of(message.uptime)));
  row.overwrite("level", ql::datum_t(datum_string_t(log_level_to_string(message.level))));
  row.overwrite("message", ql::datum_t(datum_string_t(message.message)));
  return std::move(row).to_datum();
}

ql::datum_t convert_log_key_to_datum(const timespec &timestamp, const server_id_t &server_id) {
  std::vector<ql::datum_t> key;
  key.push_back(ql::datum_t(datum_string_t(format_time(timestamp, time_zone_mode_t::utc))));
  key.push_back(server_id_to_uuid_datum(server_id));
  return ql::datum_t(std::move(key), ql::configured_limits_t::unlimited);
}

bool convert_log_key_from_datum(const ql::datum_t &key, timespec *timestamp_out, server_id_t *server_id_out,
                                std::string *error_out) {
  if (key.get_type() != ql::datum_t::R_ARRAY || key.arr_size() != 2) {
    *error_out = "Expected two-element array, got:" + auth::print_for_message(key);
    return false;
  }
  const ql::datum_t time = key.get(0);
  if (time.get_type() != ql::datum_t::R_STR) {
    *error_out = "Expected string, got:" + auth::print_for_message(time);
    return false;
  }
  std::string parse_error;
  if (!parse_time(time.as_str().to_std(), time_zone_mode_t::utc, timestamp_out, &parse_error)) {
    *error_out = "In timestamp: " + parse_error;
    return false;
  }
  admin_err_t server_error;
  if (!datum_to_server_id(key.get(1), server_id_out, &server_error)) {
    *error_out = server_error.msg;
    return false;
  }
  return true;
}

logs_artificial_table_backend_t::logs_artificial_table_backend_t(
    mailbox_manager_t *mailbox_manager, watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory,
    server_config_client_t *server_config_client, admin_identifier_format_t format)
    : mailbox_manager_(mailbox_manager),
      directory_(directory),
      server_config_client_(server_config_client),
      format_(format) {}

logs_artificial_table_backend_t::~logs_artificial_table_backend_t() { begin_destruction(); }

bool logs_artificial_table_backend_t::read_all_rows_raw(const line_callback_t &callback, const signal_t *interruptor,
                                                        admin_err_t *error_out) {
  guarantee(get_thread_id() == home_thread());
  struct server_t {
    server_id_t server_id;
    name_string_t name;
    log_server_business_card_t card;
  };
  std::map<peer_id_t, server_t> servers;
  directory_->read_all([&](const peer_id_t &peer, const cluster_directory_metadata_t *entry) {
    if (entry->peer_type != cluster_directory_peer_type_t::SERVER_PEER) return;
    servers[peer] = server_t{entry->server_id, entry->server_config.config.name, log_card_of(*entry)};
  });
  std::vector<std::pair<peer_id_t, server_t>> listed(servers.begin(), servers.end());
  std::optional<std::string> error;
  pmap(static_cast<int64_t>(listed.size()), [&](int64_t i) {
    const peer_id_t &peer = listed[i].first;
    const server_t &server = listed[i].second;
    std::vector<log_message_t> lines;
    try {
      lines = fetch_log_file(mailbox_manager_, server.card, lines_per_server, timespec{0, 0},
                             timespec{std::numeric_limits<time_t>::max(), 0}, interruptor);
    } catch (const interrupted_exc_t &) {
      return;
    } catch (const log_transfer_exc_t &) {
      return;
    } catch (const log_read_exc_t &e) {
      error = strprintf("Problem with reading log file on server `%s`: %s", server.name.c_str(), e.what());
      return;
    }
    const ql::datum_t value = name_or_uuid_to_datum(server.name, server.server_id.get_uuid(), format_);
    for (const log_message_t &line : lines) callback(line, peer, server.server_id, value);
  });
  if (interruptor->is_pulsed()) throw interrupted_exc_t();
  if (error.has_value()) {
    *error_out = failed(*error);
    return false;
  }
  return true;
}

bool logs_artificial_table_backend_t::read_all_rows_as_vector(const signal_t *interruptor_on_caller,
                                                              std::vector<ql::datum_t> *rows_out,
                                                              admin_err_t *error_out) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  rows_out->clear();
  return read_all_rows_raw(
      [&](const log_message_t &line, const peer_id_t &, const server_id_t &server_id, const ql::datum_t &server) {
        rows_out->push_back(log_message_to_datum(line, server_id, server));
      },
      &interruptor, error_out);
}

bool logs_artificial_table_backend_t::read_row(ql::datum_t primary_key, const signal_t *interruptor_on_caller,
                                               ql::datum_t *row_out, admin_err_t *error_out) {
  *row_out = ql::datum_t();
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  timespec timestamp;
  server_id_t server_id;
  std::string key_error;
  if (!convert_log_key_from_datum(primary_key, &timestamp, &server_id, &key_error)) return true;
  ql::datum_t server;
  name_string_t name;
  if (!server_id_to_datum(server_id, format_, server_config_client_, &server, &name)) return true;
  const std::optional<peer_id_t> peer = server_config_client_->get_server_to_peer_map()->get_key(server_id);
  if (!peer.has_value()) return true;
  const std::optional<cluster_directory_metadata_t> entry = directory_->get_key(*peer);
  if (!entry.has_value()) return true;
  std::vector<log_message_t> lines;
  try {
    lines = fetch_log_file(mailbox_manager_, log_card_of(*entry), lines_per_server, timestamp, timestamp,
                           &interruptor);
  } catch (const log_transfer_exc_t &) {
    return true;
  } catch (const log_read_exc_t &e) {
    *error_out = failed(strprintf("Problem when reading log file on server `%s`: %s", name.c_str(), e.what()));
    return false;
  }
  if (lines.empty()) return true;
  if (lines.size() > 1) {
    *error_out = failed(strprintf(
        "Problem when reading log file on server `%s`: Found multiple log entries with identical timestamps.",
        name.c_str()));
    return false;
  }
  ql::object_builder_t row(log_message_to_datum(lines[0], server_id, server));
  row.overwrite("id", primary_key);
  *row_out = std::move(row).to_datum();
  return true;
}

bool logs_artificial_table_backend_t::write_row(ql::datum_t, bool, ql::datum_t *, const signal_t *,
                                                admin_err_t *error_out) {
  *error_out = failed("It's illegal to write to the `quillmoor.logs` system table.");
  return false;
}
