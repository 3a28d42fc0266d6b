#pragma once
// Local issues: the two problems only the server that has them can see, a log file it cannot write and its data
// pushed into swap. Each server keeps both in small trackers and answers requests for them through its local issue
// server, whose address its directory entry publishes; the local issue client asks every server and makes one issue
// of each text, listing every server that reported it.
//
// The reply's form: the count of log-write issues (a varint), each as its id (16 bytes), its servers (a varint
// count, then each server id) and its text; then the memory issues the same way.

#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "admin/issues/issue.hpp"
#include "base/archive/stl_types.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "directory/directory_metadata.hpp"
#include "logs/log_write_issue_tracker.hpp"
#include "rpc/mailbox/typed.hpp"

// A problem of the local servers named by its text: "log_write_error" or "memory_error".
class local_issue_t : public issue_t {
 public:
  enum class kind_t { log_write, memory };

  explicit local_issue_t(kind_t kind) : issue_t(nil_uuid()), kind_(kind) {}
  local_issue_t(kind_t kind, const std::string &message);

  bool is_critical() const override { return false; }
  const datum_string_t &get_name() const override;
  bool build_info_and_description(const cluster_semilattice_metadata_t &metadata,
                                  server_config_client_t *server_config_client,
                                  table_meta_client_t *table_meta_client, admin_identifier_format_t format,
                                  ql::datum_t *info_out, datum_string_t *description_out) const override;

  kind_t kind() const { return kind_; }

  std::string message;
  std::set<server_id_t> reporting_server_ids;

 private:
  kind_t kind_;
};

class log_write_issue_t : public local_issue_t {
 public:
  log_write_issue_t() : local_issue_t(kind_t::log_write) {}
  explicit log_write_issue_t(const std::string &message) : local_issue_t(kind_t::log_write, message) {}
};

class memory_issue_t : public local_issue_t {
 public:
  memory_issue_t() : local_issue_t(kind_t::memory) {}
  explicit memory_issue_t(const std::string &message) : local_issue_t(kind_t::memory, message) {}
};

// Either kind: its id, its servers and its text.
template <cluster_version_t W, class T>
requires std::is_base_of_v<local_issue_t, T> void serialize(write_message_t *wm, const T &x) {
  serialize<W>(wm, x.issue_id);
  serialize<W>(wm, x.reporting_server_ids);
  serialize<W>(wm, x.message);
}
template <cluster_version_t W, class T>
requires std::is_base_of_v<local_issue_t, T> archive_result_t deserialize(read_stream_t *s, T *x) {
  archive_result_t res = deserialize<W>(s, &x->issue_id);
  if (res != archive_result_t::SUCCESS) return res;
  res = deserialize<W>(s, &x->reporting_server_ids);
  if (res != archive_result_t::SUCCESS) return res;
  return deserialize<W>(s, &x->message);
}

// The reply of a local issue server.
struct local_issues_t {
  std::vector<log_write_issue_t> log_write_issues;
  std::vector<memory_issue_t> memory_issues;
};
template <cluster_version_t W>
void serialize(write_message_t *wm, const local_issues_t &x) {
  serialize<W>(wm, x.log_write_issues);
  serialize<W>(wm, x.memory_issues);
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, local_issues_t *x) {
  archive_result_t res = deserialize<W>(s, &x->log_write_issues);
  if (res != archive_result_t::SUCCESS) return res;
  return deserialize<W>(s, &x->memory_issues);
}

// The one problem a server's data in swap can give: the text that the memory checker reports, or none.
class memory_issue_tracker_t : public home_thread_mixin_t {
 public:
  void report_error(const std::string &message) { message_ = message; }
  void report_success() { message_.reset(); }
  std::vector<memory_issue_t> get_issues() const;

 private:
  std::optional<std::string> message_;
};

// The log writer's tracker as issues: none, or one of its text.
std::vector<log_write_issue_t> log_write_issues_of(const log_write_issue_tracker_t &tracker);

typedef mailbox_t<void(local_issues_t)> local_issues_reply_mailbox_t;
typedef mailbox_t<void(local_issues_reply_mailbox_t::address_t)> local_issues_request_mailbox_t;

class local_issue_server_t {
 public:
  local_issue_server_t(mailbox_manager_t *mailbox_manager, log_write_issue_tracker_t *log_write_tracker,
                       memory_issue_tracker_t *memory_tracker);
  local_issue_server_t(const local_issue_server_t &) = delete;
  local_issue_server_t &operator=(const local_issue_server_t &) = delete;

  raw_mailbox_t::address_t get_business_card() const { return request_mailbox_.get_address().addr; }

 private:
  mailbox_manager_t *mailbox_manager_;
  log_write_issue_tracker_t *log_write_tracker_;
  memory_issue_tracker_t *memory_tracker_;
  local_issues_request_mailbox_t request_mailbox_;
};

class local_issue_client_t : public issue_tracker_t {
 public:
  local_issue_client_t(mailbox_manager_t *mailbox_manager,
                       watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory);

  // Asks every server (proxies run no local issue server), 16 at a time; a server that goes away or is not
  // connected gives nothing. Waits for every answer, without a time limit.
  std::vector<std::unique_ptr<issue_t>> get_issues(const signal_t *interruptor) const override;

 private:
  mailbox_manager_t *mailbox_manager_;
  watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory_;
};
