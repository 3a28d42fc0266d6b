// Local issues: the trackers, the server that answers for them and the client that asks every server.

#include "admin/issues/local_issues.hpp"

#include <map>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/throttled_pmap.hpp"
#include "core/concurrency/wait_any.hpp"
#include "datum/datum_builder.hpp"

namespace {

// Carries log-write and memory problems from the servers that have them to the server that reads
// them. Each server's trackers hold at most one text of each kind, which its mailbox callback
// sends back on request. The client takes server addresses from the directory, asks them in
// parallel, stamps each answer with the id of the server asked and merges equal texts. The merged
// issues later build their own info and description, looking up server names at that time.
const uuid_u &type_of(local_issue_t::kind_t kind) {
  return kind == local_issue_t::kind_t::log_write ? issue_types::log_write_error() : issue_types::memory_error();
}

// Merges the issues of one kind by their text: the first one seen of a text keeps its id, and takes every server
// that reported the text; the merged issues come in the order of their texts.
template <class issue_type_t>
void append_merged(const std::vector<issue_type_t> &gathered, std::vector<std::unique_ptr<issue_t>> *out) {
  // Within one kind the id is hashed from the text alone, so equal texts already have equal ids.
  // If servers A and B both report "disk full", one issue with both servers comes out. Kinds need
  // separate calls, because the same text has a different id in each.
  std::map<std::string, issue_type_t> by_text;
  for (const issue_type_t &issue : gathered) {
    auto it = by_text.find(issue.message);
    if (it == by_text.end()) {
      by_text.emplace(issue.message, issue);
    } else {
      it->second.reporting_server_ids.insert(issue.reporting_server_ids.begin(), issue.reporting_server_ids.end());
    }
  }
  // The map's values are moved out, so the map must not be read after this loop.
  for (auto &entry : by_text) out->push_back(std::make_unique<issue_type_t>(std::move(entry.second)));
}

}  // namespace

// The base is built before kind_ is set, so the type comes from the parameter. Servers play no
// part in the id: it stays the same as more of them report the text, but a changed text makes a
// new id.
local_issue_t::local_issue_t(kind_t kind, const std::string &message_)
    : issue_t(from_hash(type_of(kind), {message_})), message(message_), kind_(kind) {}

const datum_string_t &local_issue_t::get_name() const {
  static const datum_string_t log_write("log_write_error"), memory("memory_error");
  return kind_ == kind_t::log_write ? log_write : memory;
}

bool local_issue_t::build_info_and_description(const cluster_semilattice_metadata_t &,
                                               server_config_client_t *server_config_client, table_meta_client_t *,
                                               admin_identifier_format_t format, ql::datum_t *info_out,
                                               datum_string_t *description_out) const {
  // The array is built without a size limit, so a long list of servers is not refused.
  ql::array_builder_t servers(ql::configured_limits_t::unlimited);
  std::string names;
  for (const server_id_t &server_id : reporting_server_ids) {
    ql::datum_t server;
    name_string_t name;
    // A server without a usable configured name is left out of both the list and the description.
    // If that holds for all of them, the row still appears, with an empty array.
    if (!server_id_to_datum(server_id, format, server_config_client, &server, &name)) continue;
    servers.add(server);
    if (!names.empty()) names += ", ";
    // The description uses names even in the UUID form, where the "servers" array holds ids.
    names += name.str();
  }
  ql::object_builder_t info;
  info.overwrite("servers", std::move(servers).to_datum());
  info.overwrite("message", ql::datum_t(datum_string_t(message)));
  *info_out = std::move(info).to_datum();
  const char *plural = reporting_server_ids.size() == 1 ? "" : "s";
  if (kind_ == kind_t::log_write) {
    *description_out = datum_string_t(strprintf(
        "The following server%s encountered an error while writing log statements: %s.\n\nThe error message "
        "reported is: %s\n\nPlease fix the problem that is preventing the server%s from writing to their log file. "
        "This issue will go away the next time the server successfully writes to the log file.",
        plural, names.c_str(), message.c_str(), plural));
  } else {
    *description_out = datum_string_t(
        strprintf("The following server%s encountered a memory problem: %s. \n\n The message reported is: %s\n\n",
                  plural, names.c_str(), message.c_str()));
  }
  return true;
}

std::vector<memory_issue_t> memory_issue_tracker_t::get_issues() const {
  std::vector<memory_issue_t> issues;
  // The issue leaves here with no reporting servers; the client fills them in.
  if (message_.has_value()) issues.emplace_back(*message_);
  return issues;
}

std::vector<log_write_issue_t> log_write_issues_of(const log_write_issue_tracker_t &tracker) {
  std::vector<log_write_issue_t> issues;
  if (tracker.get_error().has_value()) issues.emplace_back(*tracker.get_error());
  return issues;
}

// The request mailbox is the last member, so the pointers its callback reads are set before a
// request can arrive.
local_issue_server_t::local_issue_server_t(mailbox_manager_t *mailbox_manager,
                                           log_write_issue_tracker_t *log_write_tracker,
                                           memory_issue_tracker_t *memory_tracker)
    : mailbox_manager_(mailbox_manager),
      log_write_tracker_(log_write_tracker),
      memory_tracker_(memory_tracker),
      request_mailbox_(mailbox_manager,
                       [this](const signal_t *, const local_issues_reply_mailbox_t::address_t &reply) {
                         // The trackers are read anew for each request, so an error that has
                         // cleared is absent from the next reply. A server without problems still
                         // replies, with two empty lists, because the client waits for an answer.
                         local_issues_t issues;
                         issues.log_write_issues = log_write_issues_of(*log_write_tracker_);
                         issues.memory_issues = memory_tracker_->get_issues();
                         send_mailbox(mailbox_manager_, reply, issues);
                       }) {}

local_issue_client_t::local_issue_client_t(mailbox_manager_t *mailbox_manager,
                                           watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory)
    : mailbox_manager_(mailbox_manager), directory_(directory) {}

std::vector<std::unique_ptr<issue_t>> local_issue_client_t::get_issues(const signal_t *interruptor) const {
  std::vector<std::pair<server_id_t, raw_mailbox_t::address_t>> servers;
  // Ids and addresses are copied out first, so the requests below don't depend on directory
  // entries that may change while they wait.
  directory_->read_all([&](const peer_id_t &, const cluster_directory_metadata_t *entry) {
    if (entry->peer_type == cluster_directory_peer_type_t::SERVER_PEER) {
      servers.emplace_back(entry->server_id, entry->local_issue_bcard);
    }
  });
  std::vector<log_write_issue_t> log_write_issues;
  std::vector<memory_issue_t> memory_issues;
  throttled_pmap(
      static_cast<int64_t>(servers.size()),
      [&](int64_t i) {
        const server_id_t &server_id = servers[i].first;
        const raw_mailbox_t::address_t &card = servers[i].second;
        // A nil address has no mailbox behind it, so waiting for a reply would be pointless; the
        // server adds nothing.
        if (card.is_nil()) return;
        // Declared before the reply mailbox, whose callback pulses it, so it outlives that
        // mailbox.
        cond_t done;
        // Only the asked server answers, once.
        local_issues_reply_mailbox_t reply(
            mailbox_manager_, [&](const signal_t *, const peer_id_t &sender, const local_issues_t &issues) {
              // Without the second test, a repeated reply would add the same issues again.
              if (sender != card.get_peer() || done.is_pulsed()) return;
              for (log_write_issue_t issue : issues.log_write_issues) {
                // Replaces whatever list came with the reply, so the reported server is the one
                // that was asked.
                issue.reporting_server_ids = {server_id};
                log_write_issues.push_back(std::move(issue));
              }
              for (memory_issue_t issue : issues.memory_issues) {
                issue.reporting_server_ids = {server_id};
                memory_issues.push_back(std::move(issue));
              }
              done.pulse();
            });
        // Watching starts before the request is sent, so that a connection lost in between still
        // ends the wait.
        disconnect_watcher_t disconnected(mailbox_manager_, card.get_peer());
        local_issues_request_mailbox_t::address_t request;
        // The directory holds the untyped address from get_business_card, so it is put back into
        // the typed one here.
        request.addr = card;
        send_mailbox(mailbox_manager_, request, reply.get_address());
        wait_any_t answered_or_gone(&done, &disconnected);
        try {
          // An interruption ends only this server's wait. The exception is swallowed inside the
          // task and raised again after the parallel loop, when no task uses the shared vectors
          // any longer.
          wait_interruptible(&answered_or_gone, interruptor);
        } catch (const interrupted_exc_t &) {
        }
      },
      16);
  // Partial results are dropped here rather than passed off as the full set of issues.
  if (interruptor->is_pulsed()) throw interrupted_exc_t();
  std::vector<std::unique_ptr<issue_t>> issues;
  // Log-write issues come first, then memory issues, each group in the order of its texts.
  append_merged(log_write_issues, &issues);
  append_merged(memory_issues, &issues);
  return issues;
}
