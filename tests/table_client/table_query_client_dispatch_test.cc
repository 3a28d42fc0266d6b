// The table query client's operations over stand-in primaries and replicas on real mailboxes: the cut of a read or
// a write over two and three pieces and the merge of the answers (once the last piece has answered), the refusals
// of routing (a point read's for its own piece only), the folding of the pieces' failures, pieces whose server or
// card goes away, outdated reads (this server's own replica first), the permission checks with their exact
// messages, primary-only reads in replica read modes, and readiness probes.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth/permission_error.hpp"
#include "core/timing.hpp"
#include "datum/datum_builder.hpp"
#include "runtime/coroutines.hpp"
#include "table_client/table_query_client.hpp"
#include "table_client/table_query_fixture.hpp"

namespace {
namespace table_query_client_dispatch_test {

using namespace routing_test;

// The bodies below spawn coroutines and block on conditions, so each of them runs inside the
// runtime's pool and not directly in the gtest thread.
void run(const std::function<void()> &body) { run_in_thread_pool(body, 2); }

// A batched insert of rows with these ids.
write_t insert_of(const std::vector<std::string> &ids) {
  std::vector<ql::datum_t> rows;
  for (const std::string &id : ids) {
    ql::object_builder_t row;
    // The field name must equal the key name given to the insert below, since these ids decide
    // which piece a row is cut to.
    row.add("id", ql::datum_t(datum_string_t(id)));
    rows.push_back(std::move(row).to_datum());
  }
  return write_t(batched_insert_t(std::move(rows), "id", conflict_behavior_t::ERROR, std::nullopt,
                                  ql::configured_limits_t(), auth::user_context_t(), return_changes_t::NO),
                 durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t());
}

// Answers a batched insert with the statistics of the rows it was given.
std::optional<primary_write_reply_t> count_inserts(const write_t &w) {
  // Works for batched inserts only: std::get throws for another kind of write. The number is a
  // double, as the tests read the merged sum with as_num.
  ql::object_builder_t stats;
  stats.add("inserted",
            ql::datum_t(static_cast<double>(std::get<batched_insert_t>(w.write.as_variant()).inserts.size())));
  return primary_write_reply_t(write_response_t(std::move(stats).to_datum()));
}

// The ids of all rows that the primary has been sent. Each handled operation must be a batched
// insert, because std::get throws on a read, so call this before the test sends any read. Being a
// set, it hides an id that was sent twice.
std::set<std::string> ids_written(const fake_primary_t &primary) {
  std::set<std::string> ids;
  for (const handled_t &h : primary.handled) {
    for (const ql::datum_t &row : std::get<batched_insert_t>(std::get<write_t>(h.op).write.as_variant()).inserts)
      ids.insert(row.get_field("id").as_str().to_std());
  }
  return ids;
}

// The refusal the operation throws; fails the test when it throws none.
template <class callable_t>
cannot_perform_query_exc_t refusal_of(const callable_t &operation) {
  // Only a cannot_perform_query_exc_t counts as a refusal; a permission error or an interruption
  // passes through to the caller.
  try {
    operation();
  } catch (const cannot_perform_query_exc_t &e) {
    return e;
  }
  // ADD_FAILURE records the failure but does not leave the function, so a placeholder with an
  // empty message is returned and the caller's own checks run on.
  ADD_FAILURE() << "no refusal";
  return cannot_perform_query_exc_t("", query_state_t::FAILED);
}

// Runs the operation in a coroutine of its own until its request has arrived (the count is 1), then withdraws the
// card published under the key on server 1, or disconnects that server, and gives the refusal the operation ended
// with.
std::optional<cannot_perform_query_exc_t> refusal_after_loss(table_fixture_t *t, bool withdraw_card,
                                                             const table_query_client_t::card_key_t &key,
                                                             watchable_variable_t<size_t> *arrived,
                                                             const std::function<void()> &operation) {
  // Stays empty when the operation succeeds, which is why callers assert that it has a value
  // before they look into it.
  std::optional<cannot_perform_query_exc_t> refusal;
  cond_t done;
  // The operation blocks until contact is lost, and this coroutine is the one that causes the
  // loss, so the two must run apart. The lambda refers to locals of this function, which therefore
  // waits for done before it returns.
  coro_t::spawn_sometime([&] {
    try {
      operation();
    } catch (const cannot_perform_query_exc_t &e) {
      refusal.emplace(e);
    }
    done.pulse();
  });
  wait_for_count(arrived, 1, "the request's arrival");
  if (withdraw_card)
    t->cards.delete_key(key);
  else
    t->servers.disconnect(1);
  wait_for(&done, "the operation's end");
  return refusal;
}

// Sends five rows through two and then three pieces and checks both sides: the merged statistics
// the caller sees, and the rows each primary was handed. The same primaries then serve a
// whole-table read and a point read, so the later checks count on the operations before them.
TEST(TableQueryDispatchTest, AWriteIsCutOverTheShardsAndTheAnswersMerged) {
  run([] {
    for (const std::vector<std::string> &cuts : {std::vector<std::string>{"m"}, std::vector<std::string>{"g", "p"}}) {
      SCOPED_TRACE(cuts.size() + 1);
      table_fixture_t t(3);
      const std::vector<region_t> regions = key_regions(cuts);
      auto primaries = t.primaries_for(regions, {1, 2});
      // Each primary reports only its own rows. Cut at "m", the pieces get a, h, k and q, z and
      // report 3 and 2; cut at "g" and "p" they get a, then h, k, then q, z and report 1, 2 and 2.
      // The merge must give 5 either way.
      for (auto &p : primaries) p->write_answer = count_inserts;
      t.start();
      wait_until_ready(t.client.get());

      write_response_t response;
      t.client->write(user("writer"), insert_of({"a", "h", "k", "q", "z"}), &response, order_token_t(), nullptr);
      EXPECT_EQ(5.0, std::get<ql::datum_t>(response.response.as_variant()).get_field("inserted").as_num());
      std::set<std::string> all;
      for (size_t i = 0; i < regions.size(); ++i) {
        ASSERT_EQ(1u, primaries[i]->handled.size());
        // Taken while the write is still the only operation handled, as ids_written can't take
        // reads.
        for (const std::string &id : ids_written(*primaries[i])) {
          EXPECT_TRUE(region_contains_key(regions[i], pkey(id))) << id;
          all.insert(id);
        }
      }
      // Together with the sum of 5 above, this rules out both a lost row and a row sent to two
      // pieces: a row sent twice would leave this set unchanged but raise the sum to 6.
      EXPECT_EQ((std::set<std::string>{"a", "h", "k", "q", "z"}), all);

      // A read of the whole table goes to every primary, cut to its piece.
      read_response_t read_response;
      t.client->read(user("reader"), whole_table_read(), &read_response, order_token_t(), nullptr);
      for (size_t i = 0; i < regions.size(); ++i) {
        // Entry 0 is the write from above and entry 1 this read, hence the index 1 below.
        ASSERT_EQ(2u, primaries[i]->handled.size());
        // The last piece is read as bounded at the greatest key.
        const region_t &piece =
            std::get<dummy_read_t>(std::get<read_t>(primaries[i]->handled[1].op).read.as_variant()).region;
        // Equality would fail for the last piece, whose right bound differs from its region's, so
        // the check is that the piece stays inside its region and starts at the same key.
        EXPECT_TRUE(region_is_superset(regions[i], piece));
        EXPECT_EQ(regions[i].inner.left, piece.inner.left);
      }

      // A point read goes to the one primary whose piece holds its key.
      t.client->read(user("reader"), point_read("z"), &read_response, order_token_t(), nullptr);
      // "z" lies behind every cut, so the last primary answers: "primary 1" with two pieces,
      // "primary 2" with three.
      EXPECT_EQ("primary " + std::to_string(regions.size() - 1), answered_by(read_response));
      // The write, the whole-table read and this point read.
      EXPECT_EQ(3u, primaries.back()->handled.size());
    }
  });
}

// The pieces of one write are held at their primaries and let answer one by one in the order of the case: the
// write waits for the last of them, whatever the order, and merges all their answers.
TEST(TableQueryDispatchTest, AnOperationEndsOnceItsLastPieceHasAnswered) {
  run([] {
    for (const std::vector<size_t> &order : {std::vector<size_t>{0, 1, 2}, {2, 1, 0}, {1, 2, 0}}) {
      SCOPED_TRACE(::testing::PrintToString(order));
      table_fixture_t t(3);
      // The ids a, h and q written below fall one into each of the three pieces, so every primary
      // reports 1 and the merged count is 3.
      const std::vector<region_t> regions = key_regions({"g", "p"});
      auto primaries = t.primaries_for(regions, {1, 2});
      std::vector<cond_t> released(regions.size());
      for (size_t i = 0; i < regions.size(); ++i) {
        // Holds the answer back inside the primary's handler until the test pulses this piece's
        // condition. The index is captured by value because the loop variable is gone by the time
        // the handler runs.
        primaries[i]->write_answer = [&released, i](const write_t &w) {
          released[i].wait_lazily_unordered();
          return count_inserts(w);
        };
      }
      t.start();
      wait_until_ready(t.client.get());

      write_response_t response;
      cond_t done;
      // The write can't end before all pieces are released, and releasing them is this coroutine's
      // work, so the write needs a coroutine of its own.
      coro_t::spawn_sometime([&] {
        try {
          t.client->write(user("writer"), insert_of({"a", "h", "q"}), &response, order_token_t(), nullptr);
        } catch (const cannot_perform_query_exc_t &e) {
          // A refusal is recorded as a failure here and done is still pulsed, so the test goes on
          // to its end instead of waiting for a write that is over.
          ADD_FAILURE() << e.what();
        }
        done.pulse();
      });
      // All pieces must have arrived before the first is released. This also shows that they are
      // sent side by side: if each were sent only after the previous answer, the second would
      // never arrive, as no answer has been let go yet.
      for (auto &p : primaries) wait_for_count(&p->handled_count, 1, "a piece's arrival");
      for (size_t n = 0; n < order.size(); ++n) {
        released[order[n]].pulse();
        // After the last release the write is free to end, so the check is for the earlier ones
        // only. For the order 2, 1, 0 it runs after the answers of primaries 2 and 1, with primary
        // 0 still held.
        if (n + 1 < order.size()) {
          // Time for the answer to come back.
          cond_t never;
          // Nothing pulses the condition, so the sleep lasts its full 50 ms. A write that ended
          // too early gets time to show it; a correct one passes however slow the machine is.
          sleep_interruptible(50, &never);
          EXPECT_FALSE(done.is_pulsed()) << "ended with " << n + 1 << " answers";
        }
      }
      wait_for(&done, "the write's end");
      const ql::datum_t &stats = std::get<ql::datum_t>(response.response.as_variant());
      // The datum is still empty if the write was refused, and get_field needs a real one, so the
      // test stops here in that case.
      ASSERT_TRUE(stats.has());
      EXPECT_EQ(3.0, stats.get_field("inserted").as_num());
    }
  });
}

// Each case publishes a set of primaries that can't cover the two pieces unambiguously, then
// writes to the whole table. The write must be refused as a whole before any piece leaves, even
// towards a primary that could have served its own piece.
TEST(TableQueryDispatchTest, RoutingRefusalsSendNothing) {
  run([] {
    const std::vector<region_t> two = key_regions({"m"});
    struct case_t {
      const char *what;
      std::vector<region_t> primaries;
      std::string message;
    } cases[] = {
        {"no primary for the second piece", {two[0]}, "primary replica for shard [\"Sm\", +inf) not available"},
        {"two primaries for one piece", {two[0], two[1], two[1]}, "too many primary replicas available"},
        // The whole-table primary is cut by the other card's boundary: it serves neither piece.
        {"a primary cut by another card's boundary",
         {region_t::universe(), two[0]},
         "primary replica for shard [\"Sm\", +inf) not available"},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.what);
      table_fixture_t t(2);
      auto primaries = t.primaries_for(c.primaries, {1});
      t.start();
      wait_until_ready(t.client.get());
      write_response_t response;
      const cannot_perform_query_exc_t e = refusal_of(
          [&] { t.client->write(user("writer"), whole_table_write(), &response, order_token_t(), nullptr); });
      EXPECT_EQ(c.message, e.what());
      // FAILED and not INDETERMINATE: no piece was sent, so the write certainly had no effect.
      EXPECT_EQ(query_state_t::FAILED, e.get_query_state());
      for (auto &p : primaries) EXPECT_TRUE(p->handled.empty());
    }
  });
}

// A read of one key is routed to the piece that holds the key alone: a piece without a primary elsewhere does not
// refuse it, and its own piece's missing primary does.
TEST(TableQueryDispatchTest, APointReadNeedsOnlyThePrimaryOfItsPiece) {
  run([] {
    const std::vector<region_t> two = key_regions({"m"});
    table_fixture_t t(2);
    // Only the piece below "m" gets a primary. "a" falls into it, while "z" falls into the piece
    // that has none.
    auto primaries = t.primaries_for({two[0]}, {1});
    t.start();
    wait_until_ready(t.client.get());
    read_response_t response;
    t.client->read(user("reader"), point_read("a"), &response, order_token_t(), nullptr);
    EXPECT_EQ("primary 0", answered_by(response));
    const cannot_perform_query_exc_t e =
        refusal_of([&] { t.client->read(user("reader"), point_read("z"), &response, order_token_t(), nullptr); });
    EXPECT_EQ("primary replica for shard [\"Sm\", +inf) not available", std::string(e.what()));
    // The one operation is the read of "a"; the refused read of "z" was not sent to the wrong
    // piece's primary.
    EXPECT_EQ(1u, primaries[0]->handled.size());
  });
}

TEST(TableQueryDispatchTest, FailuresOfPiecesAreFoldedIntoOne) {
  run([] {
    // Per piece: the refusal's state, or none for a success.
    typedef std::optional<query_state_t> outcome_t;
    const outcome_t ok = std::nullopt, failed = query_state_t::FAILED, maybe = query_state_t::INDETERMINATE;
    struct case_t {
      // One outcome per piece in key order. Each list needs three entries to match the regions cut
      // at "g" and "p", since the loop below indexes it by region.
      std::vector<outcome_t> pieces;
      // In each case this is the message of the refused piece with the lowest index, whatever its
      // state: with failed, ok, maybe it is piece 0's, although piece 2 is the one that may have
      // run.
      std::string message;
      // FAILED only when every piece was refused with FAILED. A single success or a single
      // INDETERMINATE makes the whole write INDETERMINATE, since part of it may have taken effect.
      query_state_t state;
    } cases[] = {
        // Some pieces ran: the first refused piece's message, and the write may have had an effect.
        {{failed, ok, ok}, "piece 0 refused", query_state_t::INDETERMINATE},
        {{ok, failed, failed}, "piece 1 refused", query_state_t::INDETERMINATE},
        {{failed, ok, maybe}, "piece 0 refused", query_state_t::INDETERMINATE},
        // No piece ran: certainly without effect.
        {{failed, failed, failed}, "piece 0 refused", query_state_t::FAILED},
        // A piece that may have run is passed on as it is.
        {{ok, maybe, failed}, "piece 1 refused", query_state_t::INDETERMINATE},
    };
    for (const case_t &c : cases) {
      // A fresh fixture for each case, so that no card or answer of the previous case takes part
      // in the routing.
      table_fixture_t t(2);
      const std::vector<region_t> regions = key_regions({"g", "p"});
      auto primaries = t.primaries_for(regions, {1});
      for (size_t i = 0; i < regions.size(); ++i) {
        const outcome_t outcome = c.pieces[i];
        primaries[i]->write_answer = [i, outcome](const write_t &) -> std::optional<primary_write_reply_t> {
          if (!outcome.has_value())
            return primary_write_reply_t(write_response_t(dummy_write_response_t()));
          // The refusal travels back as the content of a normal reply, so this covers the folding
          // of answers, apart from the loss of contact tested below.
          return primary_write_reply_t(cannot_perform_query_exc_t("piece " + std::to_string(i) + " refused", *outcome));
        };
      }
      t.start();
      wait_until_ready(t.client.get());
      write_response_t response;
      const cannot_perform_query_exc_t e = refusal_of(
          [&] { t.client->write(user("writer"), whole_table_write(), &response, order_token_t(), nullptr); });
      EXPECT_EQ(c.message, e.what());
      EXPECT_EQ(c.state, e.get_query_state());
    }
  });
}

TEST(TableQueryDispatchTest, APieceWhoseCardOrServerGoesAwayEndsWithLostContact) {
  run([] {
    for (bool withdraw_card : {true, false}) {
      SCOPED_TRACE(withdraw_card ? "card withdrawn" : "server gone");
      table_fixture_t t(2);
      fake_primary_t primary(&t.servers[1].mailbox, region_t::universe());
      // With no value the primary records the write but sends no answer, so the operation is still
      // open when contact is lost.
      primary.write_answer = [](const write_t &) { return std::nullopt; };
      const auto key = t.publish(1, region_t::universe(), &primary);
      t.start();
      wait_until_ready(t.client.get());

      const std::optional<cannot_perform_query_exc_t> refusal =
          refusal_after_loss(&t, withdraw_card, key, &primary.handled_count, [&] {
            write_response_t response;
            t.client->write(user("writer"), whole_table_write(), &response, order_token_t(), nullptr);
          });
      ASSERT_TRUE(refusal.has_value());
      EXPECT_STREQ("lost contact with primary replica", refusal->what());
      // The write had reached the primary, which may have carried it out before it was lost, so
      // the client can't claim that nothing happened. The same loss during an outdated read ends
      // in FAILED.
      EXPECT_EQ(query_state_t::INDETERMINATE, refusal->get_query_state());
    }
  });
}

TEST(TableQueryDispatchTest, TheCallersInterruptionEndsEveryPiece) {
  run([] {
    table_fixture_t t(2);
    auto primaries = t.primaries_for(key_regions({"m"}), {1});
    // Neither primary answers, so nothing but the interruptor can end the read.
    for (auto &p : primaries) p->read_answer = [](const read_t &) { return std::nullopt; };
    t.start();
    wait_until_ready(t.client.get());
    cond_t interruptor, done;
    bool interrupted = false;
    coro_t::spawn_sometime([&] {
      read_response_t response;
      try {
        t.client->read(user("reader"), whole_table_read(), &response, order_token_t(), &interruptor);
      } catch (const interrupted_exc_t &) {
        interrupted = true;
      }
      done.pulse();
    });
    // Both pieces must be under way before the pulse; otherwise the test could interrupt the read
    // before one of them was sent and would not cover ending a waiting piece.
    wait_for_count(&primaries[0]->handled_count, 1, "the first piece's arrival");
    wait_for_count(&primaries[1]->handled_count, 1, "the second piece's arrival");
    interruptor.pulse();
    wait_for(&done, "the read's end");
    // The caller has to see interrupted_exc_t itself and not a refusal made from the unfinished
    // pieces.
    EXPECT_TRUE(interrupted);
  });
}

TEST(TableQueryDispatchTest, OutdatedReadsGoToThisServersReplicaFirst) {
  run([] {
    table_fixture_t t(3);
    fake_direct_t local(&t.servers[0].mailbox, "local"), one(&t.servers[1].mailbox, "one"),
        two(&t.servers[2].mailbox, "two");
    // The client lives on server 0, so this replica is the local one. Its key is kept to withdraw
    // the card later.
    const auto local_key = t.publish(0, region_t::universe(), nullptr, &local);
    t.publish(1, region_t::universe(), nullptr, &one);
    t.publish(2, region_t::universe(), nullptr, &two);
    t.start();
    wait_until_ready(t.client.get());
    // Repeated to tell a preference from luck: a client picking evenly among the three replicas
    // would answer "local" 20 times in a row only once in 3^20, about 3.5 billion, runs.
    for (int i = 0; i < 20; ++i) {
      read_response_t response;
      t.client->read(user("reader"), point_read("k", read_mode_t::OUTDATED), &response, order_token_t(), nullptr);
      EXPECT_EQ("local", answered_by(response));
    }
    EXPECT_TRUE(one.reads.empty());
    EXPECT_TRUE(two.reads.empty());

    // Without this server's replica: a client over the two remote ones.
    t.cards.delete_key(local_key);
    // The old client goes first and the new one is started after the card was withdrawn, so it
    // sees the two remote replicas from its beginning.
    t.client.reset();
    t.start();
    wait_until_ready(t.client.get());
    std::set<std::string> answered;
    for (int i = 0; i < 20; ++i) {
      read_response_t response;
      t.client->read(user("reader"), point_read("k", read_mode_t::OUTDATED), &response, order_token_t(), nullptr);
      answered.insert(answered_by(response));
    }
    EXPECT_EQ(0u, answered.count("local"));
    // Both lists were empty before this loop, so the sum accounts for all 20 reads. How they are
    // shared between the two replicas is left open, as the choice isn't fixed.
    EXPECT_EQ(20u, one.reads.size() + two.reads.size());
  });
}

TEST(TableQueryDispatchTest, OutdatedReadRefusals) {
  run([] {
    // No replica for the second piece.
    {
      table_fixture_t t(2);
      const std::vector<region_t> regions = key_regions({"m"});
      fake_direct_t replica(&t.servers[1].mailbox, "replica");
      // Only the piece below "m" has a replica, so a read of the whole table can't be served in
      // full.
      t.publish(1, regions[0], nullptr, &replica);
      t.start();
      wait_until_ready(t.client.get());
      read_response_t response;
      const cannot_perform_query_exc_t e = refusal_of([&] {
        t.client->read(user("reader"), whole_table_read(read_mode_t::OUTDATED), &response, order_token_t(), nullptr);
      });
      EXPECT_STREQ("no replica is available", e.what());
      EXPECT_EQ(query_state_t::FAILED, e.get_query_state());
      // The available replica got nothing either: the refusal comes before any piece is sent.
      EXPECT_TRUE(replica.reads.empty());
    }
    // The chosen replica's card is withdrawn, or its server goes away, before it answers.
    for (bool withdraw_card : {true, false}) {
      SCOPED_TRACE(withdraw_card ? "card withdrawn" : "server gone");
      table_fixture_t t(2);
      fake_direct_t replica(&t.servers[1].mailbox, "replica");
      // The replica counts the read but does not answer, which leaves the read open for the loss
      // that follows.
      replica.silent = true;
      const auto key = t.publish(1, region_t::universe(), nullptr, &replica);
      t.start();
      wait_until_ready(t.client.get());
      const std::optional<cannot_perform_query_exc_t> refusal =
          refusal_after_loss(&t, withdraw_card, key, &replica.read_count, [&] {
            read_response_t response;
            t.client->read(user("reader"), point_read("k", read_mode_t::OUTDATED), &response, order_token_t(), nullptr);
          });
      ASSERT_TRUE(refusal.has_value());
      EXPECT_STREQ("lost contact with replica", refusal->what());
      // A read changes nothing, so losing the replica is a plain failure, unlike the INDETERMINATE
      // of a write whose primary is lost.
      EXPECT_EQ(query_state_t::FAILED, refusal->get_query_state());
    }
  });
}

TEST(TableQueryDispatchTest, APrimaryOnlyReadInAReplicaModeIsAQueryError) {
  run([] {
    table_fixture_t t(2);
    fake_primary_t primary(&t.servers[1].mailbox, region_t::universe());
    fake_direct_t replica(&t.servers[1].mailbox, "replica");
    // One card offers both a primary and a replica for the whole table, so the refusal can only
    // come from the read's kind and mode, not from a missing server.
    t.publish(1, region_t::universe(), &primary, &replica);
    t.start();
    wait_until_ready(t.client.get());
    for (read_mode_t mode : {read_mode_t::OUTDATED, read_mode_t::DEBUG_DIRECT}) {
      const read_t subscribe(changefeed_stamp_t(changefeed_client_addr_t(), region_t::universe()),
                             ql::profile_flag_t::DONT_PROFILE, mode);
      read_response_t response;
      const cannot_perform_query_exc_t e =
          refusal_of([&] { t.client->read(user("reader"), subscribe, &response, order_token_t(), nullptr); });
      EXPECT_EQ(std::string("This read can only be served by the primary replica, not in read mode `") +
                    (mode == read_mode_t::OUTDATED ? "outdated" : "_debug_direct") + "`.",
                e.what());
      EXPECT_EQ(query_state_t::FAILED, e.get_query_state());
    }
    // The read is not quietly redirected to the primary that could have served it.
    EXPECT_TRUE(primary.handled.empty());
    EXPECT_TRUE(replica.reads.empty());
  });
}

TEST(TableQueryDispatchTest, PermissionsAndTheTablesExistence) {
  run([] {
    table_fixture_t t(2);
    fake_primary_t primary(&t.servers[1].mailbox, region_t::universe());
    t.publish(1, region_t::universe(), &primary);
    t.start();
    wait_until_ready(t.client.get());
    read_response_t read_response;
    write_response_t write_response;
    const read_t read = point_read("k");
    const write_t write = whole_table_write();
    struct case_t {
      const char *what;
      std::function<void()> operation;
      std::string message;
    } cases[] = {
        {"a read by an unknown user",
         [&] { t.client->read(user("nobody"), read, &read_response, order_token_t(), nullptr); },
         "User `nobody` does not have the required `read` permission."},
        {"a write by a reader",
         [&] { t.client->write(user("reader"), write, &write_response, order_token_t(), nullptr); },
         "User `reader` does not have the required `write` permission."},
        {"a write by a read-only connection",
         [&] {
           // The same user may write through an ordinary context, as the write after the loop
           // shows, so the refusal here comes from the read-only flag alone.
           t.client->write(auth::user_context_t(auth::username_t("writer"), true), write, &write_response,
                           order_token_t(), nullptr);
         },
         "User `writer` does not have the required `write` permission."},
        {"a read without the read permission",
         [&] {
           // This context carries bare permissions and no user name, so the message can't name a
           // user and has the internal wording.
           t.client->read(auth::user_context_t(auth::permissions_t(false, false, false)), read, &read_response,
                          order_token_t(), nullptr);
         },
         "Internal permission error, required `read` permission."},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.what);
      // A missing permission is reported by its own exception type, which refusal_of does not
      // catch, so the cases are run by hand here.
      try {
        c.operation();
        ADD_FAILURE() << "not refused";
      } catch (const auth::permission_error_t &e) {
        EXPECT_EQ(c.message, e.what());
      }
    }
    // Checked before the permitted write below, whose arrival would hide a refused operation that
    // had been sent.
    EXPECT_TRUE(primary.handled.empty());
    // The very write refused above goes through for a user with the permission, so the table and
    // its routing were not the cause.
    t.client->write(user("writer"), write, &write_response, order_token_t(), nullptr);
    EXPECT_EQ(1u, primary.handled.size());

    // A table the metadata client does not know.
    table_query_client_t unknown(generate_uuid(), &t.servers[0].mailbox, &t.cards, nullptr, &t.ctx, &t.meta_client);
    // This client shares the fixture's cards and becomes ready like the other one: readiness comes
    // from the cards, and the missing configuration shows only when an operation runs.
    wait_until_ready(&unknown);
    const cannot_perform_query_exc_t e =
        refusal_of([&] { unknown.read(user("reader"), read, &read_response, order_token_t(), nullptr); });
    EXPECT_STREQ("Failed to retrieve the table configuration", e.what());
    EXPECT_EQ(query_state_t::FAILED, e.get_query_state());
  });
}

TEST(TableQueryDispatchTest, ReadinessIsProbedOnTheRoadOfItsOperations) {
  run([] {
    table_fixture_t t(2);
    const std::vector<region_t> regions = key_regions({"m"});
    fake_direct_t replica0(&t.servers[1].mailbox, "r0"), replica1(&t.servers[1].mailbox, "r1");
    t.publish(1, regions[0], nullptr, &replica0);
    t.publish(1, regions[1], nullptr, &replica1);
    t.start();
    wait_until_ready(t.client.get());
    // Secondaries only: outdated reads can be served, up-to-date reads and writes cannot.
    EXPECT_TRUE(t.client->check_readiness(table_readiness_t::UNAVAILABLE, nullptr));
    EXPECT_TRUE(t.client->check_readiness(table_readiness_t::READY_FOR_OUTDATED_READS, nullptr));
    // Exactly one read for each replica means that the probe for outdated reads went to both
    // pieces, and that the probe for UNAVAILABLE before it sent nothing to them.
    EXPECT_EQ(1u, replica0.reads.size());
    EXPECT_EQ(1u, replica1.reads.size());
    EXPECT_FALSE(t.client->check_readiness(table_readiness_t::READY_FOR_READS, nullptr));
    EXPECT_FALSE(t.client->check_readiness(table_readiness_t::READY_FOR_WRITES, nullptr));

    // The primaries are published while the client is already running, and it takes up their cards
    // in its own time. The loop therefore probes again after each yield, and its limit turns a
    // client that never notices them into a failure instead of a hang.
    auto primaries = t.primaries_for(regions, {1});
    for (int i = 0; !t.client->check_readiness(table_readiness_t::READY_FOR_WRITES, nullptr); ++i) {
      ASSERT_LT(i, 100000);
      coro_t::yield();
    }
    EXPECT_TRUE(t.client->check_readiness(table_readiness_t::READY_FOR_READS, nullptr));
    EXPECT_TRUE(t.client->check_readiness(table_readiness_t::ALL_REPLICAS_READY, nullptr));
    // Each probe is one dummy operation per piece, to the piece's primary.
    for (auto &p : primaries) {
      // The loop above may have sent several write probes, so the test looks at their kind and not
      // at their number. Each flag tells about the last operation of its kind in the list.
      bool saw_read = false, saw_write = false;
      for (const handled_t &h : p->handled) {
        if (h.is_write)
          saw_write = std::holds_alternative<dummy_write_t>(std::get<write_t>(h.op).write.as_variant());
        else
          saw_read = std::holds_alternative<dummy_read_t>(std::get<read_t>(h.op).read.as_variant());
      }
      EXPECT_TRUE(saw_read);
      EXPECT_TRUE(saw_write);
    }
  });
}

TEST(TableQueryDispatchTest, ADebugDirectReadWithoutLocalDataIsRefused) {
  run([] {
    table_fixture_t t(2);
    fake_primary_t primary(&t.servers[1].mailbox, region_t::universe());
    // The table's only card is on server 1, while the client is on server 0 and has nothing of the
    // table locally.
    t.publish(1, region_t::universe(), &primary);
    t.start();
    wait_until_ready(t.client.get());
    read_response_t response;
    const cannot_perform_query_exc_t e = refusal_of([&] {
      t.client->read(user("reader"), point_read("k", read_mode_t::DEBUG_DIRECT), &response, order_token_t(), nullptr);
    });
    EXPECT_STREQ("This server does not have any data available for the given table.", e.what());
    EXPECT_EQ(query_state_t::FAILED, e.get_query_state());
    // A debug read stays on its own server: it is refused even though a remote primary holds the
    // key and could have answered.
    EXPECT_TRUE(primary.handled.empty());
  });
}

}  // namespace table_query_client_dispatch_test
}  // namespace
