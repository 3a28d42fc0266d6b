// The reads of the stats table: one gathering of counters from the servers, then the rows.
#include "admin/server_tables/stats_table.hpp"

#include <map>
#include <set>
#include <utility>

#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/pmap.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "servers/server_config_client.hpp"
#include "table_manager/table_meta_client.hpp"

stats_artificial_table_backend_t::stats_artificial_table_backend_t(
    watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory,
    std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> cluster_view,
    server_config_client_t *server_config_client, table_meta_client_t *table_meta_client,
    mailbox_manager_t *mailbox_manager, admin_identifier_format_t identifier_format)
    : directory_(directory),
      cluster_view_(std::move(cluster_view)),
      server_config_client_(server_config_client),
      table_meta_client_(table_meta_client),
      mailbox_manager_(mailbox_manager),
      identifier_format_(identifier_format) {}

stats_artificial_table_backend_t::~stats_artificial_table_backend_t() { begin_destruction(); }

std::vector<ql::datum_t> stats_artificial_table_backend_t::gather_stats(const std::vector<peer_id_t> &peers,
                                                                        const stat_paths_t &paths,
                                                                        const signal_t *interruptor) {
  std::vector<ql::datum_t> answers(peers.size());
  pmap(static_cast<int64_t>(peers.size()), [&](int64_t i) {
    stat_manager_address_t address;
    directory_->read_key(peers[i], [&](const cluster_directory_metadata_t *metadata) {
      if (metadata != nullptr) {
        address.addr = metadata->get_stats_mailbox_address;
      }
    });
    if (address.is_nil()) {
      return;
    }
    try {
      admin_err_t dropped;
      if (!fetch_server_stats(mailbox_manager_, address, paths, interruptor, &answers[i], &dropped)) {
        answers[i].reset();
      }
    } catch (const interrupted_exc_t &) {
      // Thrown below, once every peer's request has ended.
    }
  });
  if (interruptor->is_pulsed()) {
    throw interrupted_exc_t();
  }
  return answers;
}

bool stats_artificial_table_backend_t::request_row(const stats_request_t &request, const gathered_stats_t &stats,
                                                   const cluster_semilattice_metadata_t &metadata,
                                                   ql::datum_t *row_out) {
  return request.to_datum(stats, metadata, server_config_client_, table_meta_client_, identifier_format_, row_out);
}

bool stats_artificial_table_backend_t::read_all_rows_as_vector(const signal_t *interruptor_on_caller,
                                                               std::vector<ql::datum_t> *rows_out, admin_err_t *) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  const cluster_semilattice_metadata_t metadata = cluster_view_->get();
  std::vector<peer_id_t> peers;
  directory_->read_all([&](const peer_id_t &peer, const cluster_directory_metadata_t *) { peers.push_back(peer); });
  const gathered_stats_t stats(gather_stats(peers, all_stats_filter(), &interruptor));

  std::vector<ql::datum_t> rows;
  auto add = [&](const stats_request_t &request) {
    ql::datum_t row;
    if (request_row(request, stats, metadata, &row)) {
      rows.push_back(std::move(row));
    }
  };
  add(cluster_stats_request_t());
  for (const auto &server : server_config_client_->get_server_to_peer_map()->get_all()) {
    add(server_stats_request_t(server.first));
  }
  std::map<uuid_u, table_config_and_shards_t> configs;
  std::map<uuid_u, table_basic_config_t> disconnected_configs;
  table_meta_client_->list_configs(&interruptor, &configs, &disconnected_configs);
  for (const auto &table : configs) {
    add(table_stats_request_t(table.first));
    std::set<server_id_t> replicas;
    for (const table_config_t::shard_t &shard : table.second.config.shards) {
      replicas.insert(shard.all_replicas.begin(), shard.all_replicas.end());
    }
    for (const server_id_t &replica : replicas) {
      add(table_server_stats_request_t(table.first, replica));
    }
  }
  *rows_out = std::move(rows);
  return true;
}

bool stats_artificial_table_backend_t::read_row(ql::datum_t primary_key, const signal_t *interruptor_on_caller,
                                                ql::datum_t *row_out, admin_err_t *) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  row_out->reset();
  std::unique_ptr<stats_request_t> request;
  if (primary_key.get_type() != ql::datum_t::R_ARRAY || primary_key.arr_size() == 0 ||
      primary_key.get(0).get_type() != ql::datum_t::R_STR || !parse_stats_request(primary_key, &request)) {
    return true;
  }
  const std::vector<peer_id_t> peers = request->get_servers(directory_->get_all(), server_config_client_);
  const gathered_stats_t stats(gather_stats(peers, request->get_filter(), &interruptor));
  ql::datum_t row;
  if (request_row(*request, stats, cluster_view_->get(), &row)) {
    *row_out = std::move(row);
  }
  return true;
}

bool stats_artificial_table_backend_t::write_row(ql::datum_t, bool, ql::datum_t *, const signal_t *,
                                                 admin_err_t *error_out) {
  *error_out = admin_err_t{"It's illegal to write to the `quillmoor.stats` table.", query_state_t::FAILED};
  return false;
}
