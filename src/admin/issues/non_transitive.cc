// Non-transitive connectivity issues.

#include "admin/issues/non_transitive.hpp"

#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/signal.hpp"
#include "datum/datum_builder.hpp"
#include "servers/server_config_client.hpp"

// Finds servers whose connection count differs from the one expected of a fully connected cluster,
// and lists them in a single issue. The tracker creates the issue first, fills its public server
// set and returns it only if the set is not empty. The id is hashed from the message alone, so
// adding servers after construction does not change it.
non_transitive_issue_t::non_transitive_issue_t(const std::string &message_)
    : issue_t(from_hash(issue_types::non_transitive_error(), {message_})), message(message_) {}

const datum_string_t &non_transitive_issue_t::get_name() const {
  static const datum_string_t name("non_transitive_error");
  return name;
}

bool non_transitive_issue_t::build_info_and_description(const cluster_semilattice_metadata_t &,
                                                        server_config_client_t *server_config_client,
                                                        table_meta_client_t *, admin_identifier_format_t format,
                                                        ql::datum_t *info_out,
                                                        datum_string_t *description_out) const {
  ql::array_builder_t listed(ql::configured_limits_t::unlimited);
  for (const server_id_t &server_id : servers) {
    ql::datum_t server;
    // A server that cannot be converted is left out, so the list may be shorter than the set, or
    // even empty.
    if (server_id_to_datum(server_id, format, server_config_client, &server, nullptr)) listed.add(server);
  }
  ql::object_builder_t info;
  info.overwrite("message", ql::datum_t(datum_string_t(message)));
  info.overwrite("servers", std::move(listed).to_datum());
  *info_out = std::move(info).to_datum();
  *description_out = datum_string_t(
      "There are currently servers that cannot see every server in the cluster. This may cause table availability "
      "issues.");
  return true;
}

std::vector<std::unique_ptr<issue_t>> non_transitive_issue_tracker_t::get_issues(const signal_t *interruptor) const {
  auto issue = std::make_unique<non_transitive_issue_t>("Server connectivity is non-transitive.");
  const std::map<server_id_t, int32_t> &counts = server_config_client_->get_connections_count_map();
  // With three entries the expected count is 6: a server at 6 is passed over, one at 5 is listed.
  // Proxies in the map add to the size though they are not listed.
  const int64_t everyone = 2 * static_cast<int64_t>(counts.size());
  for (const auto &entry : counts) {
    if (!entry.first.is_proxy() && entry.second != everyone) issue->servers.insert(entry.first);
  }
  std::vector<std::unique_ptr<issue_t>> issues;
  if (!issue->servers.empty()) issues.push_back(std::move(issue));
  if (interruptor->is_pulsed()) throw interrupted_exc_t();
  return issues;
}
