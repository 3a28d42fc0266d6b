// The table query client's operations: the permission checks, the cut of a read or a write along the pieces of
// the relationships, the choice of the server of each piece, the pieces run at once and their answers merged, and
// the readiness probes.

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "base/random.hpp"
#include "btree/nodes/key_range.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "core/concurrency/wait_any.hpp"
#include "query/context.hpp"
#include "region/hash_region.hpp"
#include "table_client/table_query_client.hpp"
#include "table_manager/table_meta_client.hpp"
#include "table_manager/table_meta_client_exc.hpp"

namespace {

bool is_pulsed(const signal_t *interruptor) { return interruptor != nullptr && interruptor->is_pulsed(); }

void throw_if_interrupted(const signal_t *interruptor) {
  if (is_pulsed(interruptor))
    throw interrupted_exc_t();
}

// A piece's wait ended by an interruption: the caller's own is thrown once every piece has ended; the loss of the
// piece's relationship leaves it unknown whether the piece ran.
void note_interruption(const signal_t *interruptor, std::optional<cannot_perform_query_exc_t> *failure) {
  if (!is_pulsed(interruptor))
    failure->emplace(lost_contact_with_primary_message, query_state_t::INDETERMINATE);
}

const char *read_mode_name(read_mode_t mode) { return mode == read_mode_t::OUTDATED ? "outdated" : "_debug_direct"; }

}  // namespace

uuid_u table_query_client_t::database_of_table() {
  table_basic_config_t config;
  try {
    table_meta_client_->get_basic_config(table_id_, &config);
  } catch (const no_such_table_exc_t &) {
    throw cannot_perform_query_exc_t(table_config_unavailable_message, query_state_t::FAILED);
  }
  return config.database;
}

void table_query_client_t::read(const auth::user_context_t &user_context, const read_t &read, read_response_t *response,
                                order_token_t order_token, const signal_t *interruptor) {
  user_context.require_read_permission(ctx_, database_of_table(), table_id_);
  switch (read.read_mode) {
    case read_mode_t::OUTDATED:
    case read_mode_t::DEBUG_DIRECT:
      // A changefeed subscription, say, has to be served by the primary; a replica's store cannot answer it.
      if (read.route_to_primary())
        throw cannot_perform_query_exc_t(
            strprintf("This read can only be served by the primary replica, not in read mode `%s`.",
                      read_mode_name(read.read_mode)),
            query_state_t::FAILED);
      if (read.read_mode == read_mode_t::OUTDATED)
        dispatch_outdated_read(read, response, interruptor);
      else
        dispatch_debug_direct_read(read, response, interruptor);
      return;
    case read_mode_t::SINGLE:
    case read_mode_t::MAJORITY:
      // Both take the same road; the read carries its mode to the primary.
      dispatch_immediate_op(&primary_query_client_t::new_read_token, read, response, order_token, interruptor);
      return;
  }
  unreachable();
}

void table_query_client_t::write(const auth::user_context_t &user_context, const write_t &write,
                                 write_response_t *response, order_token_t order_token, const signal_t *interruptor) {
  user_context.require_write_permission(ctx_, database_of_table(), table_id_);
  dispatch_immediate_op(&primary_query_client_t::new_write_token, write, response, order_token, interruptor);
}

template <class op_t, class fn_t>
void table_query_client_t::visit_pieces(const op_t &op, const fn_t &fn) const {
  if constexpr (std::is_same_v<op_t, read_t>) {
    if (const store_key_t *key = op.single_key()) {
      const uint64_t hash = hash_store_key(*key);
      for (const piece_t &piece : pieces_) {
        if (region_contains_hashed_key(piece.region, *key, hash)) {
          fn(piece);
          return;
        }
      }
      return;
    }
  }
  for (const piece_t &piece : pieces_) fn(piece);
}

template <class op_t, class fifo_exit_t, class response_t>
void table_query_client_t::dispatch_immediate_op(void (primary_query_client_t::*make_token)(fifo_exit_t *),
                                                 const op_t &op, response_t *response, order_token_t order_token,
                                                 const signal_t *interruptor) {
  throw_if_interrupted(interruptor);
  typedef immediate_op_info_t<op_t, fifo_exit_t> info_t;
  // Before the pieces, whose watches count down in it.
  pieces_countdown_t countdown;
  // Before the pieces too, which fill them and watch the servers of their primaries through these: one watch of
  // each server, shared by the pieces sent there.
  std::vector<response_t> responses;
  std::vector<std::pair<peer_id_t, std::unique_ptr<disconnect_watcher_t>>> watchers;

  // Every piece's primary is chosen and its FIFO token taken in one stretch without waits, so that of two
  // operations dispatched one after the other, the earlier holds the earlier token at every primary they share.
  // A refusal here abandons the dispatch before anything was sent.
  // Room for every piece in one allocation, each made only when a piece is cut into it: a piece the operation does
  // not concern leaves its room to the next.
  size_t room = pieces_.size();
  if constexpr (std::is_same_v<op_t, read_t>) {
    if (op.single_key() != nullptr)
      room = std::min<size_t>(room, 1);
  }
  const std::unique_ptr<std::optional<info_t>[]> infos(new std::optional<info_t>[room]);
  std::vector<info_t *> pieces;
  pieces.reserve(room);
  // A write is cut through its cutter, which finds each row's key once for all the pieces; a read cuts itself.
  const std::conditional_t<std::is_same_v<op_t, write_t>, write_t::cutter_t, const op_t &> cutter(op);
  visit_pieces(op, [&](const piece_t &piece) {
    std::optional<info_t> &slot = infos[pieces.size()];
    if (!slot.has_value())
      slot.emplace();
    info_t *fresh = &*slot;
    if (!cutter.shard(piece.region, fresh->sharded_op.op()))
      return;
    if (piece.primaries > 1)
      throw cannot_perform_query_exc_t(too_many_primaries_message, query_state_t::FAILED);
    if (piece.primaries == 0)
      throw cannot_perform_query_exc_t(
          strprintf(no_primary_message_format, key_range_to_string(piece.region.inner).c_str()), query_state_t::FAILED);
    fresh->primary_client = piece.primary->primary_client;
    (piece.primary->primary_client->*make_token)(&fresh->fifo_exit);
    fresh->keepalive = piece.primary->drainer.lock();
    pieces.push_back(fresh);
  });

  responses.resize(pieces.size());
  std::vector<std::optional<cannot_perform_query_exc_t>> failures(pieces.size());
  // This coroutine sends every piece in its turn before it waits for any answer, and then waits for all of them at
  // once: a piece takes no coroutine of its own, and however its answers arrive the coroutine is woken once. The
  // pieces for primaries of one thread of this process go there as one message.
  {
    const mailbox_manager_t::send_batch_t batch(mailbox_manager_);
    for (size_t i = 0; i < pieces.size(); ++i) {
      const peer_id_t &peer = pieces[i]->primary_client->get_primary_peer();
      auto watcher = std::find_if(watchers.begin(), watchers.end(), [&](const auto &w) { return w.first == peer; });
      if (watcher == watchers.end()) {
        watchers.emplace_back(peer, std::make_unique<disconnect_watcher_t>(mailbox_manager_, peer));
        watcher = watchers.end() - 1;
      }
      send_immediate_op(pieces[i], &responses[i], watcher->second.get(), &countdown, &failures[i], order_token,
                        interruptor);
    }
  }
  countdown.wait();
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i]->sent.has_value())
      take_immediate_response(pieces[i], &failures[i], interruptor);
  }
  throw_if_interrupted(interruptor);

  // A piece that may have run makes the whole operation one that may have run; refusals of pieces that did not
  // run are reported as certain only when no piece ran.
  const cannot_perform_query_exc_t *remembered = nullptr;
  bool seen_non_failure = false;
  for (const std::optional<cannot_perform_query_exc_t> &failure : failures) {
    if (!failure.has_value()) {
      seen_non_failure = true;
    } else if (failure->get_query_state() == query_state_t::INDETERMINATE) {
      throw *failure;
    } else if (remembered == nullptr) {
      remembered = &*failure;
    }
    if (remembered != nullptr && seen_non_failure)
      throw cannot_perform_query_exc_t(remembered->what(), query_state_t::INDETERMINATE);
  }
  if (remembered != nullptr)
    throw *remembered;

  op.unshard(responses.data(), responses.size(), response, ctx_, interruptor);
}

template <class op_t, class fifo_exit_t, class response_t>
void table_query_client_t::send_immediate_op(immediate_op_info_t<op_t, fifo_exit_t> *info, response_t *response,
                                             const disconnect_watcher_t *lost, pieces_countdown_t *countdown,
                                             std::optional<cannot_perform_query_exc_t> *failure,
                                             order_token_t order_token, const signal_t *interruptor) {
  info->stop.add(info->keepalive.get_drain_signal());
  info->stop.add(interruptor);
  info->sent.emplace(info->primary_client, response, lost);
  try {
    info->primary_client->send(std::move(info->sharded_op), order_token, &info->fifo_exit, &info->stop, &*info->sent);
  } catch (const interrupted_exc_t &) {
    info->sent.reset();
    note_interruption(interruptor, failure);
    return;
  }
  info->end_watch.start(countdown, info->sent->ended());
}

template <class op_t, class fifo_exit_t>
void table_query_client_t::take_immediate_response(immediate_op_info_t<op_t, fifo_exit_t> *info,
                                                   std::optional<cannot_perform_query_exc_t> *failure,
                                                   const signal_t *interruptor) {
  try {
    info->sent->take_response();
  } catch (const cannot_perform_query_exc_t &e) {
    failure->emplace(e);
  } catch (const interrupted_exc_t &) {
    note_interruption(interruptor, failure);
  }
}

void table_query_client_t::dispatch_outdated_read(const read_t &read, read_response_t *response,
                                                  const signal_t *interruptor) {
  throw_if_interrupted(interruptor);
  std::vector<std::unique_ptr<outdated_read_info_t>> pieces;
  pieces.reserve(pieces_.size());
  std::unique_ptr<outdated_read_info_t> fresh;
  visit_pieces(read, [&](const piece_t &piece) {
    // Default-initialized, as above.
    if (fresh == nullptr)
      fresh = std::make_unique_for_overwrite<outdated_read_info_t>();
    if (!read.shard(piece.region, &fresh->sharded_op))
      return;
    relationship_t *chosen = nullptr;
    std::vector<relationship_t *> candidates;
    for (relationship_t *relationship : piece.relationships) {
      if (relationship->direct_bcard == nullptr || relationship->region != piece.region)
        continue;
      if (relationship->is_local) {
        chosen = relationship;
        break;
      }
      candidates.push_back(relationship);
    }
    if (chosen == nullptr) {
      if (candidates.empty())
        throw cannot_perform_query_exc_t(no_replica_message, query_state_t::FAILED);
      chosen = candidates[randint(static_cast<int>(candidates.size()))];
    }
    fresh->direct_bcard = chosen->direct_bcard;
    fresh->keepalive = chosen->drainer.lock();
    pieces.push_back(std::move(fresh));
  });

  std::vector<read_response_t> responses(pieces.size());
  std::vector<std::string> failures(pieces.size());
  pmap(pieces.size(),
       [&](int64_t i) { perform_outdated_read(pieces[i].get(), &responses[i], &failures[i], interruptor); });
  throw_if_interrupted(interruptor);
  for (const std::string &failure : failures) {
    if (!failure.empty())
      throw cannot_perform_query_exc_t(failure, query_state_t::FAILED);
  }
  read.unshard(responses.data(), responses.size(), response, ctx_, interruptor);
}

void table_query_client_t::perform_outdated_read(outdated_read_info_t *info, read_response_t *response,
                                                 std::string *failure, const signal_t *interruptor) {
  // The wait ends when the replica answers, when its card goes, or when its server does.
  const mailbox_addr_t<void(read_t, mailbox_addr_t<void(read_response_t)>)> &destination =
      info->direct_bcard->read_mailbox;
  disconnect_watcher_t lost(mailbox_manager_, destination.get_peer());
  cond_t done;
  auto take_reply = [&](const signal_t *, read_response_t &&r) {
    if (!done.is_pulsed()) {
      *response = std::move(r);
      done.pulse();
    }
  };
  mailbox_t<void(read_response_t)> reply_mailbox(mailbox_manager_, mailbox_takes_args, take_reply);
  send_mailbox(mailbox_manager_, destination, info->sharded_op, reply_mailbox.get_address());
  wait_any_t ended(&done, info->keepalive.get_drain_signal(), &lost, interruptor);
  ended.wait_lazily_unordered();
  // The caller's own interruption is thrown once every piece has ended.
  if (is_pulsed(interruptor))
    return;
  if (!done.is_pulsed())
    *failure = lost_contact_with_replica_message;
}

bool table_query_client_t::check_readiness(table_readiness_t readiness, const signal_t *interruptor) {
  try {
    switch (readiness) {
      case table_readiness_t::UNAVAILABLE:
        return true;
      case table_readiness_t::READY_FOR_OUTDATED_READS:
      case table_readiness_t::READY_FOR_READS: {
        const read_t probe(
            dummy_read_t(region_t::universe()), ql::profile_flag_t::DONT_PROFILE,
            readiness == table_readiness_t::READY_FOR_READS ? read_mode_t::SINGLE : read_mode_t::OUTDATED);
        read_response_t response;
        read(auth::user_context_t(auth::permissions_t(true, false, false)), probe, &response, order_token_t(),
             interruptor);
        return true;
      }
      case table_readiness_t::READY_FOR_WRITES:
      case table_readiness_t::ALL_REPLICAS_READY: {
        // The stronger test of every replica belongs to the table's status; here it is probed like writes.
        const write_t probe(dummy_write_t(region_t::universe()), durability_choice_t::DEFAULT,
                            ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t());
        write_response_t response;
        write(auth::user_context_t(auth::permissions_t(true, true, false)), probe, &response, order_token_t(),
              interruptor);
        return true;
      }
    }
  } catch (const cannot_perform_query_exc_t &) {
    return false;
  }
  unreachable();
}
