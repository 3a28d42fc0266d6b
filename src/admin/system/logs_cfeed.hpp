#pragma once
// The changefeed machinery of the `logs` table. It follows the log of every process in the directory with one
// coroutine each: the coroutine first takes the newest line as its starting point (that line is never reported),
// then asks the process every second for the lines after the last one reported and sends each new line once, as a
// change with no old value. A process that leaves, or whose server the configuration does not know, is no longer
// followed until its directory entry changes again.

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "admin/system/logs_backend.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"

class logs_artificial_table_backend_t::cfeed_machinery_t : public cfeed_artificial_table_backend_t::machinery_t {
 public:
  // Follows every process present now and every one that comes later; on the parent's home thread.
  explicit cfeed_machinery_t(logs_artificial_table_backend_t *parent);
  // Stops following (interrupting every follower and waiting for them).
  ~cfeed_machinery_t() override;

  // Pulsed once every process present at construction has its starting point, has gone, or has failed to read its
  // log.
  const signal_t *all_starters_done() const { return &all_starters_done_; }

  // The newest lines of every process. Lines of followed processes newer than those reported already go to the
  // open changefeeds first, oldest first per process, so that the followers never report what the new changefeed
  // holds as its initial rows.
  bool get_initial_values(const rwlock_acq_t *lock, std::vector<ql::datum_t> *rows_out,
                          const signal_t *interruptor) override;

 private:
  void on_change(const peer_id_t &peer, const cluster_directory_metadata_t *entry);
  // Whether the process is still in the directory; forgets it otherwise.
  bool check_peer(const peer_id_t &peer);
  void run(peer_id_t peer, server_id_t server_id, log_server_business_card_t card, bool is_starter,
           auto_drainer_t::lock_t keepalive);
  void starter_done();
  // Reports the line and makes it the process's last one, unless it is no newer.
  void report_line(const rwlock_acq_t *lock, const peer_id_t &peer, const server_id_t &server_id,
                   const ql::datum_t &server, const log_message_t &line);

  logs_artificial_table_backend_t *const parent_;
  std::set<peer_id_t> followed_peers_;
  std::map<peer_id_t, timespec> last_timestamps_;
  bool starting_ = true;
  int32_t num_starters_left_ = 0;
  cond_t all_starters_done_;
  auto_drainer_t drainer_;
  std::unique_ptr<watchable_map_t<peer_id_t, cluster_directory_metadata_t>::all_keys_subscription_t>
      directory_subscription_;
};
