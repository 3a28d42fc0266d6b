// The table query client's state: the relationships that follow the cards of the directory view, the initial
// ready signal and the sharding scheme.

#include "table_client/table_query_client.hpp"

#include <vector>

#include "base/errors.hpp"
#include "core/concurrency/wait_any.hpp"
#include "runtime/coroutines.hpp"

// Gives each card of the directory view a coroutine that owns one relationship until the card is
// withdrawn or the client goes. The subscription drives update_registrant, which spawns or stops
// these coroutines; each enters its relationship in relationships_ and later takes it out, and
// pieces_ is rebuilt after both changes for operations to read. An entry in coro_stoppers_ marks a
// key whose coroutine has not finished, so two never serve one key.
table_query_client_t::table_query_client_t(const uuid_u &table_id, mailbox_manager_t *mailbox_manager,
                                           directory_t *directory, multi_table_manager_t *multi_table_manager,
                                           query_context_t *ctx, table_meta_client_t *table_meta_client)
    : table_id_(table_id),
      mailbox_manager_(mailbox_manager),
      directory_(directory),
      multi_table_manager_(multi_table_manager),
      ctx_(ctx),
      table_meta_client_(table_meta_client),
      relationships_(region_t::universe(), std::set<relationship_t *>()) {
  guarantee(get_thread_id() == directory_->home_thread());
  // Before any card arrives the whole region space is one piece without relationships, so an early
  // operation is refused for want of a primary instead of running over no pieces.
  build_pieces();
  subs_ = std::make_unique<directory_t::all_keys_subscription_t>(
      directory_, [this](const card_key_t &key, const table_query_bcard_t *card) { update_registrant(key, card); },
      initial_call_t::YES);
  starting_up_ = false;
  if (start_count_ == 0)
    start_cond_.pulse();
}

table_query_client_t::~table_query_client_t() {
  // The subscription goes first, so that no card can start a coroutine on a drainer that is
  // already draining.
  subs_.reset();
  relationship_coroutine_auto_drainer_.drain();
}

void table_query_client_t::update_registrant(const card_key_t &key, const table_query_bcard_t *card) {
  auto it = coro_stoppers_.find(key);
  if (card == nullptr) {
    // The entry stays until the coroutine erases it, so a key may be withdrawn more than once
    // before then.
    if (it != coro_stoppers_.end())
      it->second->pulse_if_not_already_pulsed();
    return;
  }
  // A card is never changed in place; a key that comes back while its coroutine ends gets a new one then.
  if (it != coro_stoppers_.end())
    return;
  coro_stoppers_.emplace(key, std::make_unique<cond_t>());
  if (starting_up_)
    ++start_count_;
  // Taken before the spawn, so the destructor also waits for a coroutine that has not begun to
  // run.
  auto_drainer_t::lock_t lock(&relationship_coroutine_auto_drainer_);
  coro_t::spawn_later_ordered([this, key, card_copy = *card, is_start = starting_up_, lock]() {
    relationship_coroutine(key, card_copy, is_start, lock);
  });
}

void table_query_client_t::count_started_relationship() {
  guarantee(start_count_ > 0);
  if (--start_count_ == 0)
    start_cond_.pulse();
}

void table_query_client_t::enter_relationship(relationship_t *relationship, bool present) {
  // Gathered first because update() must not alter the map while visit() walks it.
  std::vector<std::pair<region_t, std::set<relationship_t *>>> changes;
  relationships_.visit(relationship->region, [&](const region_t &piece, const std::set<relationship_t *> &set) {
    std::set<relationship_t *> changed = set;
    if (present)
      changed.insert(relationship);
    else
      changed.erase(relationship);
    changes.emplace_back(piece, std::move(changed));
  });
  for (const auto &change : changes) relationships_.update(change.first, change.second);
  build_pieces();
}

void table_query_client_t::build_pieces() {
  pieces_.clear();
  relationships_.visit([&](const region_t &region, const std::set<relationship_t *> &set) {
    piece_t piece;
    piece.region = region;
    piece.relationships.assign(set.begin(), set.end());
    for (relationship_t *relationship : set) {
      // Only a primary of exactly the piece's region counts. If an old primary covers everything
      // and a new one covers half, the new half has one primary and the rest has none, though the
      // old relationship is in both sets.
      if (relationship->primary_client == nullptr || relationship->region != region)
        continue;
      // A second primary raises the count to 2 and ends the loop, which is enough to refuse the
      // piece as ambiguous.
      if (piece.primaries++ == 0)
        piece.primary = relationship;
      else
        break;
    }
    pieces_.push_back(std::move(piece));
  });
}

void table_query_client_t::relationship_coroutine(const card_key_t &key, const table_query_bcard_t &card, bool is_start,
                                                  auto_drainer_t::lock_t lock) {
  try {
    auto stopper = coro_stoppers_.find(key);
    guarantee(stopper != coro_stoppers_.end(), "a relationship's coroutine runs without its stopper");
    wait_any_t stop(stopper->second.get(), lock.get_drain_signal());

    // Lives in this coroutine's frame while the region map holds its bare address, so it must
    // leave the map before this block ends.
    relationship_t relationship;
    relationship.is_local = key.first == mailbox_manager_->get_connectivity_cluster()->get_me();
    relationship.region = card.region;
    relationship.primary_client = nullptr;
    relationship.direct_bcard = card.direct.has_value() ? &*card.direct : nullptr;

    std::unique_ptr<primary_query_client_t> primary_client;
    bool connected = true;
    if (card.primary.has_value()) {
      try {
        primary_client = std::make_unique<primary_query_client_t>(mailbox_manager_, *card.primary, &stop);
        relationship.primary_client = primary_client.get();
      } catch (const cannot_perform_query_exc_t &) {
        // The primary's server went away before the client could register: the card gives nothing to route to
        // until it is withdrawn (which the loss of its server brings) or the client goes.
        connected = false;
      }
    }

    if (connected)
      enter_relationship(&relationship, true);
    if (is_start) {
      count_started_relationship();
      is_start = false;
    }
    stop.wait_lazily_unordered();
    // Leaving the map before draining keeps new operations from locking a drainer that is closing.
    if (connected)
      enter_relationship(&relationship, false);
    // Operations still using the relationship are interrupted and let go before its primary query client goes,
    // so that no FIFO exit of that client is left open when the client is destroyed.
    relationship.drainer.drain();
    primary_client.reset();
  } catch (const interrupted_exc_t &) {
  }
  // Reached with is_start still set only when an interruption came before the count above, so each
  // starting card is counted once.
  if (is_start)
    count_started_relationship();
  coro_stoppers_.erase(key);
  if (!lock.get_drain_signal()->is_pulsed()) {
    // A card that returned under this key during the shutdown was ignored, so the directory is
    // read again. The erase must come first, or update_registrant would still find the old stopper
    // and return.
    std::optional<table_query_bcard_t> current = directory_->get_key(key);
    update_registrant(key, current.has_value() ? &*current : nullptr);
  }
}

std::set<region_t> table_query_client_t::get_sharding_scheme() {
  // A vector keeps duplicates: primaries for A, A and B fail the join, while a set would hide the
  // second A.
  std::vector<region_t> regions;
  for (const piece_t &piece : pieces_) {
    for (relationship_t *relationship : piece.relationships) {
      if (relationship->primary_client != nullptr)
        regions.push_back(relationship->region);
    }
  }
  region_t joined;
  if (region_join(regions, &joined) != REGION_JOIN_OK || joined != region_t::universe())
    throw cannot_perform_query_exc_t(no_sharding_scheme_message, query_state_t::FAILED);
  return std::set<region_t>(regions.begin(), regions.end());
}
