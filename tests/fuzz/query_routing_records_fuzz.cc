// Query routing as it arrives from another server: the primary's card, the requests sent to it and its replies, the
// table query card and the direct query card, a client's registration with a primary, and the bodies of the
// messages that carry reads and writes to a replica (outdated reads, and a secondary's writes and reads). The first
// byte picks the record, the rest is read as one and checked as support/shard_records.hpp says.

#include <stddef.h>
#include <stdint.h>

#include <iterator>
#include <string>
#include <utility>
#include <variant>

#include "replication/remote_replicator_metadata.hpp"
#include "routing/table_query_bcard.hpp"
#include "support/fuzz_support.hpp"
#include "support/mailbox_message.hpp"
#include "support/shard_records.hpp"

namespace {

using client_bcard_t = remote_replicator_client_bcard_t;
using direct_read_message_t = fuzz::mailbox_message_t<direct_query_bcard_t::read_mailbox_t>;
using write_async_message_t = fuzz::mailbox_message_t<client_bcard_t::write_async_mailbox_t>;
using write_sync_message_t = fuzz::mailbox_message_t<client_bcard_t::write_sync_mailbox_t>;
using replica_read_message_t = fuzz::mailbox_message_t<client_bcard_t::read_mailbox_t>;
using primary_registration_t = fuzz::mailbox_message_t<
    registrar_business_card_t<multi_client_client_business_card_t<primary_query_request_t>>::create_mailbox_t>;

// Builds an address of whichever mailbox type the caller names by filling in its untyped part.
// Callers below mostly take the type from the field with decltype, so the two cannot drift apart.
// They give each address its own id, from 1 to 9, so two addresses inside one seed are never
// alike.
template <class address_t>
address_t address(const peer_id_t &peer, uint64_t id) {
  address_t a;
  a.addr = raw_mailbox_t::address_t(peer, 0, id);
  return a;
}

// A request is a variant, and get_if gives null when it holds something other than a read, such as
// the write request seeded below. Those answer false, and the null test has to stay in front of
// the dereference.
bool request_holds_batch(const primary_query_request_t &r) {
  const auto *read = std::get_if<primary_query_bcard_t::read_request_t>(&r);
  return read != nullptr && fuzz::holds_batch(read->read);
}

// Looks at the first argument of a message only, so it fits messages that begin with a read: the
// direct read and the replica read. The two write messages begin with a write and are listed in
// the table without it.
template <class message_t>
bool first_holds_batch(const message_t &m) {
  return fuzz::holds_batch(std::get<0>(m.args));
}

// The round trip of a T, and what says whether a T holds a batch, if one can.
template <class T, bool (*timed)(const T &) = nullptr>
void check(const uint8_t *data, size_t size) {
  // The choice is made at compile time from the template argument, so a record listed without a
  // predicate, such as primary_read_reply_t, uses the call that takes none and never passes a null
  // function on.
  if constexpr (timed == nullptr) {
    fuzz::shard_record_round_trip<T>(data, size);
  } else {
    fuzz::shard_record_round_trip<T>(data, size, timed);
  }
}

// In the order of the choice byte.
constexpr void (*checks[])(const uint8_t *, size_t) = {
    check<primary_query_bcard_t>,
    check<primary_query_request_t, request_holds_batch>,
    check<primary_read_reply_t>,
    check<primary_write_reply_t>,
    check<table_query_bcard_t>,
    check<direct_query_bcard_t>,
    check<direct_read_message_t, first_holds_batch<direct_read_message_t>>,
    check<write_async_message_t>,
    check<write_sync_message_t>,
    check<replica_read_message_t, first_holds_batch<replica_read_message_t>>,
    check<primary_registration_t>,
};

}  // namespace

// Every position of the checks table gets at least one seed. The number given to choice_seed has
// to be the record's index there, so inserting or moving a table entry means renumbering the seeds
// after it.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const peer_id_t peer(generate_uuid());
  const region_t region(0, 100,
                        key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::open, store_key_t("z")));
  // Two reads of different kinds: the point read goes into the primary's request and the replica
  // message, the range read into the direct read message.
  const read_t point(point_read_t(store_key_t("abc")), ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE);
  rget_read_t rget;
  rget.region = region;
  const read_t range(rget, ql::profile_flag_t::PROFILE, read_mode_t::OUTDATED);
  const ql::configured_limits_t limits;
  const write_t write(batched_insert_t({ql::datum_t(2.0)}, "id", conflict_behavior_t::REPLACE, std::nullopt, limits,
                                       auth::user_context_t(), return_changes_t::NO),
                      durability_choice_t::HARD, ql::profile_flag_t::DONT_PROFILE, limits);

  primary_query_bcard_t primary;
  primary.region = region;
  primary.multi_client.create_mailbox =
      address<decltype(primary.multi_client.create_mailbox)>(peer, 1);
  primary.multi_client.delete_mailbox = address<decltype(primary.multi_client.delete_mailbox)>(peer, 2);
  primary_query_bcard_t::read_request_t read_request;
  read_request.read = point;
  read_request.fifo_token = fifo_enforcer_read_token_t(4);
  read_request.reply_addr = address<decltype(read_request.reply_addr)>(peer, 3);
  // Filled like the read request above, but it becomes the other alternative of the same variant,
  // so choice 1 has a seed for each.
  primary_query_bcard_t::write_request_t write_request;
  write_request.write = write;
  write_request.fifo_token = fifo_enforcer_write_token_t(5, 2);
  write_request.reply_addr = address<decltype(write_request.reply_addr)>(peer, 4);

  table_query_bcard_t table;
  table.region = region;
  table.primary = primary;
  // The direct card is optional and starts empty. It must be created before its mailbox is set,
  // and seed 5 dereferences it again to plant the card by itself.
  table.direct.emplace();
  table.direct->read_mailbox = address<direct_query_bcard_t::read_mailbox_t::address_t>(peer, 5);

  // The signature in each address type is what the reply carries: nothing for an asynchronous
  // write, a write response for a synchronous one, a read response for both read messages.
  const mailbox_addr_t<void()> ack = address<mailbox_addr_t<void()>>(peer, 6);
  const mailbox_addr_t<void(write_response_t)> write_reply = address<mailbox_addr_t<void(write_response_t)>>(peer, 7);
  const mailbox_addr_t<void(read_response_t)> read_reply = address<mailbox_addr_t<void(read_response_t)>>(peer, 8);
  multi_client_client_business_card_t<primary_query_request_t> client;
  client.intro_mailbox = address<decltype(client.intro_mailbox)>(peer, 9);

  // Choices 1 and 2 are planted twice because their records are variants: a read or a write
  // request, and a read response or the error sent in its place.
  fuzz::plant_seeds(
      *argc, *argv,
      {fuzz::choice_seed(0, primary), fuzz::choice_seed(1, primary_query_request_t(read_request)),
       fuzz::choice_seed(1, primary_query_request_t(write_request)),
       fuzz::choice_seed(2, primary_read_reply_t(read_response_t(point_read_response_t()))),
       fuzz::choice_seed(2, primary_read_reply_t(cannot_perform_query_exc_t(
                                "primary replica for shard unavailable", query_state_t::INDETERMINATE))),
       fuzz::choice_seed(3, primary_write_reply_t(write_response_t(
                                point_write_response_t(point_write_outcome_t::ROW_EXISTED)))),
       fuzz::choice_seed(4, table), fuzz::choice_seed(5, *table.direct),
       fuzz::choice_seed(6, direct_read_message_t(range, read_reply)),
       fuzz::choice_seed(7, write_async_message_t(write, state_timestamp_t{3}, order_token_t(), ack)),
       fuzz::choice_seed(8, write_sync_message_t(write, state_timestamp_t{4}, order_token_t(),
                                                 write_durability_t::hard, write_reply)),
       fuzz::choice_seed(9, replica_read_message_t(point, state_timestamp_t{4}, read_reply)),
       fuzz::choice_seed(10, primary_registration_t(generate_uuid(), peer, client))});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An empty input has no choice byte, and size - 1 would wrap round to a huge length.
  if (size == 0)
    return 0;
  // The remainder makes every byte value a valid index. With eleven entries, 10 picks the
  // registration, 11 wraps to the primary's card and 255 gives 2, the read reply. A one-byte input
  // is passed on as a record of length zero.
  checks[data[0] % std::size(checks)](data + 1, size - 1);
  return 0;
}
