// The answering of statistics requests, and the asking.
#include "admin/stats/stat_manager.hpp"

#include <utility>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "base/logger.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "datum/datum_builder.hpp"
#include "datum/error.hpp"
#include "perfmon/core.hpp"
#include "perfmon/filter.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"

// Answers requests for this server's statistics and asks other servers for theirs. An asker opens
// a reply mailbox and sends its address with the wanted paths; the mailbox set up here hands both
// to answer_request, which gathers, filters and sends the counters back. A server that can't
// gather them sends nothing, so the asker's wait ends by timeout or disconnection.
stat_manager_t::stat_manager_t(mailbox_manager_t *mailbox_manager, const server_id_t &own_server_id)
    : own_server_id_(own_server_id),
      mailbox_manager_(mailbox_manager),
      request_mailbox_(mailbox_manager, [this](const signal_t *, const mailbox_addr_t<void(ql::datum_t)> &reply_address,
                                               const stat_paths_t &paths) { answer_request(reply_address, paths); }) {}

void stat_manager_t::answer_request(const mailbox_addr_t<void(ql::datum_t)> &reply_address, const stat_paths_t &paths) {
  const perfmon_filter_t filter(paths);
  ql::datum_t stats;
  try {
    stats = perfmon_get_stats();
  } catch (const ql::base_exc_t &e) {
    // A counter that can't be shown; the asker hears nothing and times out.
    logERR("Could not gather the statistics of this server: %s", e.what());
    return;
  }
  ql::object_builder_t answer(filter.filter(stats));
  // Added after the filtering, as the request's paths need not name it; gathered_stats_t drops an
  // answer without this field.
  answer.overwrite("server_id", uuid_to_datum(own_server_id_.get_uuid()));
  send_mailbox(mailbox_manager_, reply_address, std::move(answer).to_datum());
}

bool fetch_server_stats(mailbox_manager_t *mailbox_manager, const stat_manager_address_t &address,
                        const stat_paths_t &paths, const signal_t *interruptor, ql::datum_t *stats_out,
                        admin_err_t *error_out) {
  cond_t done;
  mailbox_t<void(ql::datum_t)> reply_mailbox(mailbox_manager, [&](const signal_t *, const ql::datum_t &stats) {
    // Only the first reply counts. The result is stored before the pulse, so it is complete when
    // the waiter wakes.
    if (!done.is_pulsed()) {
      *stats_out = stats;
      done.pulse();
    }
  });
  disconnect_watcher_t disconnected(mailbox_manager, address.get_peer());
  send_mailbox(mailbox_manager, address, reply_mailbox.get_address(), paths);
  signal_timer_t timer(stats_request_timeout_ms);
  wait_any_t waiter(&done, &disconnected, &timer);
  wait_interruptible(&waiter, interruptor);
  // Disconnection and timeout are tested before success, so either one wins even if a reply has
  // also arrived; stats_out may then already be written.
  if (disconnected.is_pulsed()) {
    *error_out = admin_err_t{"Server disconnected.", query_state_t::FAILED};
    return false;
  }
  if (timer.is_pulsed()) {
    *error_out = admin_err_t{"Stats request timed out.", query_state_t::FAILED};
    return false;
  }
  guarantee(done.is_pulsed());
  return true;
}
