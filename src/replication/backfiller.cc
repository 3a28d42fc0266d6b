// The backfiller and its clients: the answer to an introduction, the pre-items kept for the sessions, the start and
// end of sessions and the item credit that acknowledgements return.

#include "replication/backfiller.hpp"

#include <stdint.h>

#include <algorithm>
#include <utility>

#include "base/logger.hpp"
#include "core/concurrency/interruptor.hpp"
#include "replication/backfiller_session.hpp"
#include "replication/common_version.hpp"
#include "replication/version_blob.hpp"
#include "shard/protocol.hpp"

namespace {

// The key distribution of a store, read through its ordinary read.
class store_distribution_reader_t : public key_distribution_reader_t {
 public:
  explicit store_distribution_reader_t(store_view_t *store) : store_(store) {}

  // The read covers the store's whole region, even when a backfillee has asked for a narrower key
  // range, and it runs under a read token of its own.
  std::map<store_key_t, uint64_t> read_key_distribution(int max_depth, size_t result_limit,
                                                        signal_t *interruptor) override {
    read_t read(distribution_read_t(max_depth, static_cast<uint32_t>(result_limit), store_->get_region()),
                ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE);
    read_response_t response;
    read_token_t token;
    store_->take_read_token(&token);
    store_->read(read, &response, &token, interruptor);
    std::map<store_key_t, uint64_t> out;
    // Counts are clamped at zero before the conversion to unsigned: a count of -3 becomes 0, where
    // a bare cast would turn it into a number close to 2^64.
    for (const auto &[key, count] : std::get<distribution_read_response_t>(response.response).counts_by_key)
      out.emplace(key, static_cast<uint64_t>(std::max<int64_t>(count, 0)));
    return out;
  }

 private:
  store_view_t *store_;
};

}  // namespace

// The registrar comes last, here and among the members, because registrations are accepted as soon
// as it exists and a client's constructor reads the other three fields through parent.
backfiller_t::backfiller_t(mailbox_manager_t *_mailbox_manager, branch_history_manager_t *_branch_history_manager,
                           store_view_t *_store)
    : mailbox_manager(_mailbox_manager),
      branch_history_manager(_branch_history_manager),
      store(_store),
      registrar(std::make_unique<registrar_t<backfiller_bcard_t::intro_1_t, backfiller_t *, client_t>>(
          _mailbox_manager, this)) {}

backfiller_t::~backfiller_t() = default;

backfiller_bcard_t backfiller_t::get_business_card() const {
  backfiller_bcard_t card;
  card.region = store->get_region();
  card.registrar = registrar->get_business_card();
  return card;
}

// The pre-items start as an empty range at the left edge of the region, so the first chunk has to
// begin there, and the throttler holds at least 1 even if the introduction asks for a queue of 0.
// An early return leaves a complete object that has sent no answer; with broken pulsed, enter_sink
// turns away whatever still arrives at its mailboxes.
backfiller_t::client_t::client_t(backfiller_t *_parent, const backfiller_bcard_t::intro_1_t &_intro,
                                 const signal_t *interruptor)
    : parent(_parent),
      intro(_intro),
      full_region(_intro.initial_version.get_domain()),
      common_version(region_t::universe(), state_timestamp_t::zero()),
      pre_items(full_region.beg, full_region.end, key_range_t::right_bound_t(full_region.inner.left)),
      item_throttler(std::max<int64_t>(_intro.config.item_queue_mem_size, 1)),
      item_throttler_acq(&item_throttler, 0),
      pre_items_mailbox(parent->mailbox_manager,
                        [this](const signal_t *i, const fifo_enforcer_write_token_t &t,
                               const backfill_item_seq_t<backfill_pre_item_t> &c) { on_pre_items(i, t, c); }),
      begin_session_mailbox(parent->mailbox_manager,
                            [this](const signal_t *i, const fifo_enforcer_write_token_t &t,
                                   const key_range_t::right_bound_t &th) { on_begin_session(i, t, th); }),
      end_session_mailbox(parent->mailbox_manager,
                          [this](const signal_t *i, const fifo_enforcer_write_token_t &t) { on_end_session(i, t); }),
      ack_items_mailbox(parent->mailbox_manager,
                        [this](const signal_t *i, const fifo_enforcer_write_token_t &t, uint32_t m) {
                          on_ack_items(i, t, m);
                        }) {
  const region_t &store_region = parent->store->get_region();
  // The key range may be narrower than the store's, but the hash range must be the same. A store
  // over hashes 0 to 100 refuses a request for 0 to 50, although that is a subset.
  if (region_is_empty(full_region) || !region_is_superset(store_region, full_region) ||
      full_region.beg != store_region.beg || full_region.end != store_region.end) {
    protocol_violation("asked for a region that this store does not hold");
    return;
  }

  region_map_t<version_t> our_version;
  {
    read_token_t token;
    parent->store->take_read_token(&token);
    our_version = to_version_map(parent->store->read_metainfo(order_token_t(), &token, store_region, interruptor));
  }

  backfiller_bcard_t::intro_2_t intro_2;
  {
    // The combined history is read on the branch history manager's home thread; leaving this block
    // switches back before the store is used again.
    on_thread_t thread_switcher(parent->branch_history_manager->home_thread());
    // Looks branches up in both histories, since either side's version may lie on a branch that
    // the other has not heard of.
    branch_history_combiner_t combined(parent->branch_history_manager, &intro.initial_version_history);
    region_map_t<state_timestamp_t> common(full_region, state_timestamp_t::zero());
    // The nested visits cut the region into pieces on which both sides have a single version, and
    // version_find_common may split a piece further. A piece that is not updated would keep
    // timestamp zero, which means copying it from the start.
    intro.initial_version.visit([&](const region_t &theirs, const version_t &their_version) {
      our_version.visit(theirs, [&](const region_t &piece, const version_t &our_piece_version) {
        try {
          version_find_common(combined, their_version, our_piece_version, piece)
              .visit([&](const region_t &r, const version_t &v) { common.update(r, v.timestamp); });
        } catch (const missing_branch_exc_t &) {
          // Copied in full.
          common.update(piece, state_timestamp_t::zero());
        }
      });
    });
    common_version = std::move(common);
    parent->branch_history_manager->export_branch_history(our_version, &intro_2.final_version_history);
  }

  store_distribution_reader_t distribution(parent->store);
  intro_2.progress_estimator = distribution_progress_t(&distribution, const_cast<signal_t *>(interruptor));

  // A common timestamp after either side's own comes of a history that contradicts the versions.
  uint64_t estimate = 0;
  // A return inside the lambdas leaves just the innermost one, so the flag carries the result out.
  // The comparison comes before count_since, so differences are taken only from a common timestamp
  // that is not the later one.
  bool consistent = true;
  our_version.visit(full_region, [&](const region_t &r1, const version_t &v1) {
    intro.initial_version.visit(r1, [&](const region_t &r2, const version_t &v2) {
      common_version.visit(r2, [&](const region_t &, const state_timestamp_t &b) {
        if (v1.timestamp < b || v2.timestamp < b) {
          consistent = false;
          return;
        }
        // The estimate is the largest distance of any one piece, not a sum. With a common
        // timestamp of 100, ours at 120 and theirs at 105, a piece gives 20 + 5 = 25; another
        // piece giving 8 leaves it at 25.
        estimate = std::max(estimate, v1.timestamp.count_since(b) + v2.timestamp.count_since(b));
      });
    });
  });
  if (!consistent) {
    protocol_violation("sent versions that its branch history does not lead to");
    return;
  }

  intro_2.common_version = common_version;
  intro_2.pre_items_mailbox = pre_items_mailbox.get_address();
  intro_2.begin_session_mailbox = begin_session_mailbox.get_address();
  intro_2.end_session_mailbox = end_session_mailbox.get_address();
  intro_2.ack_items_mailbox = ack_items_mailbox.get_address();
  intro_2.num_changes_estimate = estimate;
  // The answer goes out last because it carries the mailbox addresses: by the time the backfillee
  // can write to them, common_version is settled.
  send_mailbox(parent->mailbox_manager, intro.intro_mailbox, intro_2);
}

// The mailboxes are the last members: no handler runs once the session and the rest go.
backfiller_t::client_t::~client_t() = default;

// Only the first violation is logged and pulsed. The session is not destroyed here, so its own
// coroutine can call this and then return.
void backfiller_t::client_t::protocol_violation(const std::string &what) {
  if (broken.is_pulsed())
    return;
  logWRN("A backfillee broke the backfill protocol (it %s); its registration is dropped", what.c_str());
  broken.pulse();
}

// The caller owns exit, so the turn lasts until its handler returns and messages are handled one
// at a time, in token order.
bool backfiller_t::client_t::enter_sink(fifo_enforcer_sink_t::exit_write_t *exit, fifo_enforcer_write_token_t token,
                                        const signal_t *interruptor) {
  if (broken.is_pulsed())
    return false;
  if (!fifo_sink.enter(exit, token, &broken, interruptor)) {
    protocol_violation("sent a message out of turn");
    return false;
  }
  return true;
}

void backfiller_t::client_t::on_pre_items(const signal_t *interruptor, fifo_enforcer_write_token_t token,
                                          const backfill_item_seq_t<backfill_pre_item_t> &chunk) {
  fifo_enforcer_sink_t::exit_write_t exit;
  if (!enter_sink(&exit, token, interruptor))
    return;
  // Summed in 64 bits and compared below with the chunk's own total, so sizes that would wrap in
  // 32 bits are noticed.
  uint64_t mem_size = 0;
  for (const backfill_pre_item_t &pre_item : chunk) mem_size += pre_item.get_mem_size();
  // The chunk must start exactly where the held pre-items end, which keeps their range free of
  // gaps. The last test keeps the joined size within 32 bits: with 4294967000 bytes held, 295 more
  // fit and a chunk of 300 is refused.
  if (chunk.get_beg_hash() != pre_items.get_beg_hash() || chunk.get_end_hash() != pre_items.get_end_hash() ||
      chunk.get_left_key() != pre_items.get_right_key() || chunk.get_right_key() > full_region.inner.right ||
      (chunk.empty_domain() && !chunk.empty_of_items()) || mem_size != chunk.get_mem_size() ||
      mem_size > UINT32_MAX - pre_items.get_mem_size()) {
    protocol_violation("sent pre-items that do not follow the ones before them");
    return;
  }
  backfill_item_seq_t<backfill_pre_item_t> copy = chunk;
  pre_items.concat(std::move(copy));
  // Told after the concat, so the session finds the new right edge in place.
  if (current_session != nullptr)
    current_session->on_pre_items();
}

void backfiller_t::client_t::on_begin_session(const signal_t *interruptor, fifo_enforcer_write_token_t token,
                                              const key_range_t::right_bound_t &threshold) {
  fifo_enforcer_sink_t::exit_write_t exit;
  if (!enter_sink(&exit, token, interruptor))
    return;
  if (current_session != nullptr) {
    protocol_violation("began a session while one was running");
    return;
  }
  // A threshold equal to the right edge is accepted; run then finds nothing to send, and the
  // session stays until it is ended.
  if (threshold < key_range_t::right_bound_t(full_region.inner.left) || threshold > full_region.inner.right) {
    protocol_violation("began a session outside the backfilled region");
    return;
  }
  // Every key must be backfilled at least once: a session may not start after the first pre-item still held.
  if (!pre_items.empty_of_items() && key_range_t::right_bound_t(pre_items.front().range.left) < threshold) {
    protocol_violation("began a session after the end of the furthest-right previous session");
    return;
  }
  current_session = std::make_unique<session_t>(this, threshold);
}

void backfiller_t::client_t::on_end_session(const signal_t *interruptor, fifo_enforcer_write_token_t token) {
  fifo_enforcer_sink_t::exit_write_t exit;
  if (!enter_sink(&exit, token, interruptor))
    return;
  // A session that has sent everything still counts as running, since current_session is cleared
  // only below.
  if (current_session == nullptr) {
    protocol_violation("ended a session that was not running");
    return;
  }
  // Waits for run to let go of its drainer lock, so no chunk can be sent after the
  // acknowledgement. Item bytes not yet acknowledged stay charged to the client and carry over to
  // the next session.
  current_session.reset();
  send_mailbox(parent->mailbox_manager, intro.ack_end_session_mailbox, fifo_source.enter_write());
}

void backfiller_t::client_t::on_ack_items(const signal_t *interruptor, fifo_enforcer_write_token_t token,
                                          uint32_t mem_size) {
  fifo_enforcer_sink_t::exit_write_t exit;
  if (!enter_sink(&exit, token, interruptor))
    return;
  // Without this check the count could drop below zero and grant more credit than the queue size.
  // With 3000 bytes outstanding, an acknowledgement of 1000 leaves 2000, and a following one of
  // 2500 is refused.
  if (static_cast<int64_t>(mem_size) > item_throttler_acq.count()) {
    protocol_violation("acknowledged more item bytes than were sent");
    return;
  }
  // Lowering the count returns credit to item_throttler, where run may be waiting to reserve its
  // next chunk.
  item_throttler_acq.change_count(item_throttler_acq.count() - mem_size);
}
