// The changefeed machinery of the `logs` table: one follower per process in the directory.

#include "admin/system/logs_cfeed.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "base/time.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"

namespace {

constexpr int64_t poll_interval_ms = 1000;
constexpr int32_t lines_per_poll = 1000;
const timespec no_earliest{0, 0};
const timespec no_latest{std::numeric_limits<time_t>::max(), 0};

// The newest lines of the process, or none when it can't be reached or its log can't be read (which sets
// *unreadable_out when given).
std::vector<log_message_t> fetch_or_none(mailbox_manager_t *manager, const log_server_business_card_t &card,
                                         int32_t max_lines, const timespec &min_timestamp,
                                         const signal_t *interruptor, bool *unreadable_out = nullptr) {
  try {
    return fetch_log_file(manager, card, max_lines, min_timestamp, no_latest, interruptor);
  } catch (const log_transfer_exc_t &) {
    return {};
  } catch (const log_read_exc_t &) {
    if (unreadable_out != nullptr)
      *unreadable_out = true;
    return {};
  }
}

}  // namespace

std::unique_ptr<cfeed_artificial_table_backend_t::machinery_t>
logs_artificial_table_backend_t::construct_changefeed_machinery(const signal_t *interruptor) {
  auto machinery = std::make_unique<cfeed_machinery_t>(this);
  wait_interruptible(machinery->all_starters_done(), interruptor);
  return machinery;
}

logs_artificial_table_backend_t::cfeed_machinery_t::cfeed_machinery_t(logs_artificial_table_backend_t *parent)
    : parent_(parent) {
  directory_subscription_ =
      std::make_unique<watchable_map_t<peer_id_t, cluster_directory_metadata_t>::all_keys_subscription_t>(
          parent_->directory_,
          [this](const peer_id_t &peer, const cluster_directory_metadata_t *entry) { on_change(peer, entry); },
          initial_call_t::YES);
  starting_ = false;
  if (num_starters_left_ == 0)
    all_starters_done_.pulse();
}

logs_artificial_table_backend_t::cfeed_machinery_t::~cfeed_machinery_t() {
  directory_subscription_.reset();
  drainer_.drain();
}

void logs_artificial_table_backend_t::cfeed_machinery_t::on_change(const peer_id_t &peer,
                                                                   const cluster_directory_metadata_t *entry) {
  // A process that left is noticed by its follower.
  if (entry == nullptr || followed_peers_.count(peer) != 0)
    return;
  followed_peers_.insert(peer);
  if (starting_)
    ++num_starters_left_;
  // Proxies are followed too, until their id turns out to be no server's.
  coro_t::spawn_sometime([this, peer, server_id = entry->server_id, card = log_card_of(*entry),
                          is_starter = starting_, keepalive = drainer_.lock()]() {
    run(peer, server_id, card, is_starter, keepalive);
  });
}

bool logs_artificial_table_backend_t::cfeed_machinery_t::check_peer(const peer_id_t &peer) {
  if (parent_->directory_->get_key(peer).has_value())
    return true;
  followed_peers_.erase(peer);
  return false;
}

void logs_artificial_table_backend_t::cfeed_machinery_t::starter_done() {
  guarantee(num_starters_left_ > 0);
  if (--num_starters_left_ == 0)
    all_starters_done_.pulse();
}

void logs_artificial_table_backend_t::cfeed_machinery_t::report_line(const rwlock_acq_t *lock, const peer_id_t &peer,
                                                                     const server_id_t &server_id,
                                                                     const ql::datum_t &server,
                                                                     const log_message_t &line) {
  timespec &last = last_timestamps_.at(peer);
  if (line.timestamp <= last)
    return;
  last = line.timestamp;
  const store_key_t key(convert_log_key_to_datum(line.timestamp, server_id).print_primary());
  send_all_change(lock, key, ql::datum_t(), log_message_to_datum(line, server_id, server));
}

void logs_artificial_table_backend_t::cfeed_machinery_t::run(peer_id_t peer, server_id_t server_id,
                                                             log_server_business_card_t card, bool is_starter,
                                                             auto_drainer_t::lock_t keepalive) {
  guarantee(!starting_, "starting should be set to false before run() actually starts");
  const signal_t *interruptor = keepalive.get_drain_signal();
  mailbox_manager_t *const manager = parent_->mailbox_manager_;
  try {
    // The newest line is the starting point.
    for (;;) {
      if (!check_peer(peer)) {
        if (is_starter)
          starter_done();
        return;
      }
      bool unreadable = false;
      const std::vector<log_message_t> newest =
          fetch_or_none(manager, card, 1, no_earliest, interruptor, &unreadable);
      if (!newest.empty()) {
        guarantee(newest.size() == 1, "We asked for at most 1 log message.");
        const bool fresh = last_timestamps_.emplace(peer, newest[0].timestamp).second;
        guarantee(fresh);
        break;
      }
      // A log that can't be read would keep the opening changefeed waiting for good: the process counts as started
      // and goes on looking for its starting point.
      if (unreadable && is_starter) {
        starter_done();
        is_starter = false;
      }
      sleep_interruptible(poll_interval_ms, interruptor);
    }
    if (is_starter)
      starter_done();
    while (check_peer(peer)) {
      const std::vector<log_message_t> lines = fetch_or_none(
          manager, card, lines_per_poll, add_to_timespec(last_timestamps_.at(peer), 1), interruptor);
      if (!lines.empty()) {
        ql::datum_t server;
        name_string_t name;
        if (!server_id_to_datum(server_id, parent_->format_, parent_->server_config_client_, &server, &name)) {
          // A proxy, or a server not known yet: a later change of its entry follows it anew.
          followed_peers_.erase(peer);
          break;
        }
        rwlock_acq_t acq(lock(), access_t::write, interruptor);
        // The lines come newest first.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) report_line(&acq, peer, server_id, server, *it);
      }
      sleep_interruptible(poll_interval_ms, interruptor);
    }
  } catch (const interrupted_exc_t &) {
    // The machinery is going.
  }
  last_timestamps_.erase(peer);
}

bool logs_artificial_table_backend_t::cfeed_machinery_t::get_initial_values(const rwlock_acq_t *lock,
                                                                            std::vector<ql::datum_t> *rows_out,
                                                                            const signal_t *interruptor) {
  guarantee(lock->lock() == this->lock());
  struct newer_t {
    server_id_t server_id;
    ql::datum_t server;
    std::vector<log_message_t> lines;
  };
  std::map<peer_id_t, newer_t> newer;
  admin_err_t error;
  rows_out->clear();
  const bool ok = parent_->read_all_rows_raw(
      [&](const log_message_t &line, const peer_id_t &peer, const server_id_t &server_id, const ql::datum_t &server) {
        rows_out->push_back(log_message_to_datum(line, server_id, server));
        auto last = last_timestamps_.find(peer);
        if (last == last_timestamps_.end() || line.timestamp <= last->second)
          return;
        newer_t &entry = newer[peer];
        entry.server_id = server_id;
        entry.server = server;
        entry.lines.push_back(line);
      },
      interruptor, &error);
  if (!ok)
    return false;
  for (auto &[peer, entry] : newer) {
    if (last_timestamps_.count(peer) == 0)
      continue;
    std::sort(entry.lines.begin(), entry.lines.end(),
              [](const log_message_t &a, const log_message_t &b) { return a.timestamp < b.timestamp; });
    for (const log_message_t &line : entry.lines) report_line(lock, peer, entry.server_id, entry.server, line);
  }
  return true;
}
