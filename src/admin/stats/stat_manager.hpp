#pragma once
// stat_manager_t answers requests for this process's performance counters, cut down to a set of paths, with one
// datum that also names the answering server; its address goes into the process's directory entry. fetch_server_stats
// asks one process and waits at most 5000 ms for the answer.

#include <set>
#include <string>
#include <vector>

#include "auth/admin_op_exc.hpp"
#include "datum/datum.hpp"
#include "query/datum_wire.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/mailbox/typed.hpp"

class mailbox_manager_t;
class signal_t;

// A path holds one regular expression per level of field names; see perfmon_filter_t.
typedef std::set<std::vector<std::string>> stat_paths_t;

typedef mailbox_t<void(mailbox_addr_t<void(ql::datum_t)>, stat_paths_t)> stat_manager_mailbox_t;
typedef stat_manager_mailbox_t::address_t stat_manager_address_t;

// How long a statistics request waits for its answer.
inline constexpr int64_t stats_request_timeout_ms = 5000;

class stat_manager_t {
 public:
  // On the thread whose event loop runs the request mailbox.
  stat_manager_t(mailbox_manager_t *mailbox_manager, const server_id_t &own_server_id);
  stat_manager_t(const stat_manager_t &) = delete;
  stat_manager_t &operator=(const stat_manager_t &) = delete;

  stat_manager_address_t get_address() const { return request_mailbox_.get_address(); }

 private:
  void answer_request(const mailbox_addr_t<void(ql::datum_t)> &reply_address, const stat_paths_t &paths);

  const server_id_t own_server_id_;
  mailbox_manager_t *const mailbox_manager_;
  stat_manager_mailbox_t request_mailbox_;
};

// The process's counters on the paths, with its "server_id"; false with "Server disconnected." or "Stats request
// timed out.". Throws interrupted_exc_t when the interruptor is pulsed first.
bool fetch_server_stats(mailbox_manager_t *mailbox_manager, const stat_manager_address_t &address,
                        const stat_paths_t &paths, const signal_t *interruptor, ql::datum_t *stats_out,
                        admin_err_t *error_out);
