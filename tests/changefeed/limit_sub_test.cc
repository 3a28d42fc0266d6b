// Tests of limit subscriptions: the merge of the shards' first rows into the first N with their offsets, the
// documents of rows entering, leaving and changing, the changes that come before the last start, squashing, the
// bound on what waits for the reader, and (against a model of two shards' windows under random changes) the list a
// client keeps from the offsets, with and without squash.
#include "changefeed/limit_sub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "changefeed/filing_feed.hpp"
#include "changefeed/test_subs.hpp"
#include "query/batchspec.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace limit_sub_test {

using ql::datum_t;
using ql::changefeed::item_t;
using ql::changefeed::limit_sub_t;

// A row "k" with the value v: its key string is the id.
item_t item(const std::string &id, double v) {
  // The number is printed with six decimals, so the values used here, such as 2.5 and 1.5, come
  // back from the JSON text exactly and the sort value equals the row's "v". The id goes in
  // unescaped and must hold no quote or backslash.
  return item_t(id, {datum_t(v), test_support::parse_json("{\"id\":\"" + id + "\",\"v\":" + std::to_string(v) + "}")});
}

// What a test may vary in its subscription. The defaults give first rows and offsets but no state
// documents, so a case that leaves states alone expects none.
struct flags_t {
  bool include_initial = true;
  bool include_states = false;
  // kept_rows_t can follow the list only while this is on: without offsets it finds nothing to
  // erase or insert.
  bool include_offsets = true;
  bool squash = false;
  // The bound counts waiting changes, not documents: with 10, eleven changes overflow it even
  // where squash would fold them into one.
  size_t queue_size = ql::configured_limits_t::default_changefeed_queue_size;
};

// A limit subscription on the filing feed, ordered by "v".
struct limit_env_t {
  // The feed's address goes into the arguments, which works because feed is declared before sub
  // and is already constructed. Squash travels as a boolean datum, the states as a plain flag.
  limit_env_t(uint32_t limit, sorting_t sorting, const flags_t &f)
      : sub(std::make_unique<limit_sub_t>(
            ql::changefeed::sub_args_t{
                nullptr, auth::user_context_t(), &feed,
                ql::configured_limits_t(f.queue_size, ql::configured_limits_t::default_array_size_limit),
                datum_t::boolean(f.squash), f.include_states, false},
            f.include_offsets, spec(limit, sorting))),
        include_initial(f.include_initial) {}

  // Static, so that the test of the refused sort order can build a spec without an environment.
  // The range takes in the whole of "v"; the limit and the sorting alone narrow the result.
  static ql::changefeed::keyspec_t::limit_t spec(uint32_t limit, sorting_t sorting) {
    ql::changefeed::keyspec_t::limit_t s;
    s.range = ql::changefeed::keyspec_t::range_t{
        {}, std::string("v"), sorting, ql::datumspec_t(ql::datum_range_t::universe()), std::nullopt};
    s.limit = limit;
    return s;
  }
  // shards is the number of init calls needed before the first rows are settled. An init may also
  // run ahead of this call: one case sends a shard's rows and a change first and subscribes
  // afterwards.
  void subscribed(int64_t shards) { sub->note_subscribed(shards, {}, include_initial); }

  // Every document waiting, as JSON; also kept in seen.
  std::vector<std::string> docs() {
    // Reads until a batch comes back empty, with a new batcher for each turn, so that a limit on
    // the batch size cannot cut the result short. An error of the subscription is thrown out of
    // here by collect_batch.
    std::vector<std::string> out;
    cond_t never;
    for (;;) {
      ql::batcher_t batcher = ql::batchspec_t::default_for(ql::batch_type_t::NORMAL_FIRST).make_batcher();
      std::vector<datum_t> batch = sub->collect_batch(&batcher, ql::return_empty_normal_batches_t::NO, &never);
      if (batch.empty())
        break;
      for (const datum_t &d : batch) out.push_back(test_support::to_json(d));
    }
    // A case may read in the middle of its steps, which separates what squash could otherwise
    // fold. seen joins those reads, so the expected list covers the whole run, while the return
    // value holds this call's documents alone.
    seen.insert(seen.end(), out.begin(), out.end());
    return out;
  }

  // Declared before sub: members are destroyed in reverse order, so the subscription, which was
  // given this feed's address, goes first.
  changefeed_test::filing_feed_t feed;
  std::unique_ptr<limit_sub_t> sub;
  bool include_initial;
  std::vector<std::string> seen;
};

// Built through item and to_json like the real documents, so number format and field order agree
// when the texts are compared. second.second is the row, second.first the value it is sorted by.
std::string row_json(const std::string &id, double v) { return test_support::to_json(item(id, v).second.second); }
// A first row has no old side at all, not a null one. Offsets count from 0.
std::string initial(const std::string &id, double v, int offset) {
  return "{\"new_offset\":" + std::to_string(offset) + ",\"new_val\":" + row_json(id, v) + "}";
}
// A change document with offsets; an absent side is null.
std::string change(const std::optional<std::pair<std::string, double>> &old_row, std::optional<int> old_offset,
                   const std::optional<std::pair<std::string, double>> &new_row, std::optional<int> new_offset) {
  // old_offset is a place in the list before the change, new_offset one in the list after it. When
  // [a b] becomes [z a], b goes from 1 and z comes in at 0; a moves from 0 to 1 without a document
  // of its own.
  const auto off = [](std::optional<int> o) { return o ? std::to_string(*o) : std::string("null"); };
  const auto val = [](const std::optional<std::pair<std::string, double>> &r) {
    return r ? row_json(r->first, r->second) : std::string("null");
  };
  return "{\"new_offset\":" + off(new_offset) + ",\"new_val\":" + val(new_row) + ",\"old_offset\":" + off(old_offset) +
         ",\"old_val\":" + val(old_row) + "}";
}

typedef std::pair<std::string, double> r_t;

// Runs the body on a pool of one thread. A failing ASSERT_ macro returns from the body, which also
// ends the loops inside it.
template <class fn_t>
void in_pool(const fn_t &fn) {
  run_in_thread_pool(fn, 1);
}

TEST(LimitSubTest, TheDocumentsOfTheFirstRowsAndTheirChanges) {
  in_pool([] {
    struct case_t {
      const char *name;
      uint32_t limit;
      sorting_t sorting;
      flags_t flags;
      // Run against the subscription.
      std::function<void(limit_env_t *)> steps;
      std::vector<std::string> docs;
    };
    flags_t states;
    states.include_states = true;
    // States stay on here to show that "ready" still comes, and "initializing" does not, when no
    // first rows are to be sent.
    flags_t no_initial;
    no_initial.include_initial = false;
    no_initial.include_states = true;
    flags_t squashed;
    squashed.squash = true;
    const case_t cases[] = {
        {"two shards' starts merge into the first three",
         3,
         sorting_t::ASCENDING,
         states,
         [](limit_env_t *e) {
           // The five rows merge by value into a b c d e, of which the limit of 3 lists a, b and
           // c. No shard's own order gives that result: b comes from the second start.
           e->subscribed(2);
           e->sub->init({item("a", 1), item("c", 3), item("e", 5)});
           e->sub->init({item("b", 2), item("d", 4)});
         },
         {"{\"state\":\"initializing\"}", initial("a", 1, 0), initial("b", 2, 1), initial("c", 3, 2),
          "{\"state\":\"ready\"}"}},
        {"a row before every listed row pushes out the last",
         2,
         sorting_t::ASCENDING,
         flags_t(),
         [](limit_env_t *e) {
           // z takes place 0 and a shifts to 1, so b leaves from its former place 1. The shift of
           // a has to be worked out by the client from the two offsets.
           e->subscribed(1);
           e->sub->init({item("a", 1), item("b", 2)});
           e->sub->take_limit_change(std::string("b"), item("z", 0));
         },
         {initial("a", 1, 0), initial("b", 2, 1), change(r_t("b", 2), 1, r_t("z", 0), 0)}},
        {"a listed row deleted: the best known row takes the last place, then none is left",
         2,
         sorting_t::DESCENDING,
         flags_t(),
         [](limit_env_t *e) {
           // Descending, the rows are c b a and the limit of 2 lists c and b, yet a stays known.
           // When c goes, a enters at 1 in the same document. After that no row is left to enter,
           // so b and then a leave from place 0 with a null new side.
           e->subscribed(2);
           e->sub->init({item("c", 3), item("a", 1)});
           e->sub->init({item("b", 2)});
           e->sub->take_limit_change(std::string("c"), std::nullopt);
           e->sub->take_limit_change(std::string("b"), std::nullopt);
           e->sub->take_limit_change(std::string("a"), std::nullopt);
         },
         {initial("c", 3, 0), initial("b", 2, 1), change(r_t("c", 3), 0, r_t("a", 1), 1),
          change(r_t("b", 2), 0, std::nullopt, std::nullopt), change(r_t("a", 1), 0, std::nullopt, std::nullopt)}},
        {"a listed row updated in place gives nothing; a new value that moves it gives one change",
         3,
         sorting_t::ASCENDING,
         flags_t(),
         [](limit_env_t *e) {
           // Replacing b by an equal row is silent. a going from 1 to 2.5 lands between b (2) and
           // c (3): it leaves place 0 and, with b moved up, its new place is 1.
           e->subscribed(1);
           e->sub->init({item("a", 1), item("b", 2), item("c", 3)});
           e->sub->take_limit_change(std::string("b"), item("b", 2));
           e->sub->take_limit_change(std::string("a"), item("a", 2.5));
         },
         {initial("a", 1, 0), initial("b", 2, 1), initial("c", 3, 2), change(r_t("a", 1), 0, r_t("a", 2.5), 1)}},
        {"changes before the last start come after the first rows, in arrival order",
         2,
         sorting_t::ASCENDING,
         flags_t(),
         [](limit_env_t *e) {
           // The change arrives while only one of two starts is in. The first rows must still be b
           // and c, picked from b, c and d; only then does c leave from 1 and a enter at 0.
           // Applying the change at once would put a among the first rows.
           e->sub->init({item("b", 2), item("c", 3)});
           e->sub->take_limit_change(std::string("c"), item("a", 1));
           e->subscribed(2);
           e->sub->init({item("d", 4)});
         },
         {initial("b", 2, 0), initial("c", 3, 1), change(r_t("c", 3), 1, r_t("a", 1), 0)}},
        {"without initial values: no first rows, but the states",
         2,
         sorting_t::ASCENDING,
         no_initial,
         [](limit_env_t *e) {
           // The rows of init are not sent but still fill the window: that is why b enters at
           // place 1, behind a, and not at 0.
           e->subscribed(1);
           e->sub->init({item("a", 1)});
           e->sub->take_limit_change(std::nullopt, item("b", 2));
         },
         {"{\"state\":\"ready\"}", change(std::nullopt, std::nullopt, r_t("b", 2), 1)}},
        {"squash: a row updated twice is one document from its first to its last value",
         3,
         sorting_t::ASCENDING,
         squashed,
         [](limit_env_t *e) {
           // The first rows are read before the changes, so the two updates of b are folded on
           // their own. The list goes from [a b] to [b a], and the passing value 5 shows in no
           // document.
           e->subscribed(1);
           e->sub->init({item("a", 1), item("b", 2)});
           e->docs();
           e->sub->take_limit_change(std::string("b"), item("b", 5));
           e->sub->take_limit_change(std::string("b"), item("b", 0));
         },
         {initial("a", 1, 0), initial("b", 2, 1), change(r_t("b", 2), 1, r_t("b", 0), 0)}},
        {"squash: a row leaving and another entering is one change",
         2,
         sorting_t::ASCENDING,
         squashed,
         [](limit_env_t *e) {
           // After a leaves, the list is [b], and c then enters at 1. Folded, the two changes pair
           // into one document with a going from 0 and c coming at 1.
           e->subscribed(1);
           e->sub->init({item("a", 1), item("b", 2)});
           e->sub->take_limit_change(std::string("a"), std::nullopt);
           e->sub->take_limit_change(std::nullopt, item("c", 3));
         },
         {initial("a", 1, 0), initial("b", 2, 1), change(r_t("a", 1), 0, r_t("c", 3), 1)}},
        {"squash: a row that leaves and comes back through another row's chain: its former version goes from its "
         "own place",
         2,
         sorting_t::ASCENDING,
         squashed,
         [](limit_env_t *e) {
           // The window goes [a m], [m k], [k x], [m' x], where m' is the m with value 0. k came
           // and went between two reads and must not show. After the first document the client
           // holds both versions of m, so the old one has to be named by its place in that
           // half-changed list, 1, and not by 0, its place once a is gone.
           e->subscribed(1);
           e->sub->init({item("a", 1), item("m", 2)});
           e->docs();
           e->sub->take_limit_change(std::string("a"), item("k", 3));
           e->sub->take_limit_change(std::string("m"), item("x", 4));
           e->sub->take_limit_change(std::string("k"), item("m", 0));
         },
         // [a m] -> [m' m] -> [m' x]
         {initial("a", 1, 0), initial("m", 2, 1), change(r_t("a", 1), 0, r_t("m", 0), 0),
          change(r_t("m", 2), 1, r_t("x", 4), 1)}},
    };
    for (const case_t &c : cases) {
      // A new environment for each case keeps windows and waiting changes apart. The docs call
      // fetches what the steps left unread, and the comparison is with seen, not with its result.
      limit_env_t env(c.limit, c.sorting, c.flags);
      c.steps(&env);
      env.docs();
      EXPECT_EQ(c.docs, env.seen) << c.name;
    }
  });
}

TEST(LimitSubTest, AnUnorderedSpecIsRefused) {
  in_pool([] {
    changefeed_test::filing_feed_t feed;
    try {
      // The constructor itself has to throw, before there is any object to use or destroy.
      limit_sub_t sub(ql::changefeed::sub_args_t{nullptr, auth::user_context_t(), &feed, ql::configured_limits_t(),
                                                 datum_t::boolean(false), false, false},
                      false, limit_env_t::spec(1, sorting_t::UNORDERED));
      ADD_FAILURE() << "made";
    } catch (const ql::exc_t &e) {
      EXPECT_STREQ("Cannot get changes on the first elements of an unordered stream.", e.what());
    }
    // A refused subscription must not stay filed with the feed, which would otherwise keep a
    // pointer to an object that was never finished.
    EXPECT_EQ(0, feed.sub_count());
  });
}

// A server's change that does not fit the rows it sent (a row leaving that never came, a row coming that is there)
// ends the subscription instead of the server.
TEST(LimitSubTest, AChangeThatDoesNotFitTheRowsEndsTheSubscription) {
  in_pool([] {
    // The rows sent are a and b. The first fault removes a key that never came, the second adds a
    // while a is listed. In the third the leaving a is right, but the arriving b is still there.
    const std::pair<std::optional<std::string>, std::optional<item_t>> faults[] = {
        {std::string("nobody"), item("x", 1)},
        {std::nullopt, item("a", 5)},
        {std::string("a"), item("b", 5)},
    };
    for (const auto &[old_key, new_val] : faults) {
      for (bool squash : {false, true}) {
        flags_t f;
        f.squash = squash;
        limit_env_t env(2, sorting_t::ASCENDING, f);
        env.subscribed(1);
        env.sub->init({item("a", 1), item("b", 2)});
        env.docs();
        // Outside the try on purpose of the check: the faulty change must be taken without an
        // exception, and the error must reach the reader at the next collect_batch.
        env.sub->take_limit_change(old_key, new_val);
        cond_t never;
        ql::batcher_t batcher = ql::batchspec_t::default_for(ql::batch_type_t::NORMAL).make_batcher();
        try {
          env.sub->collect_batch(&batcher, ql::return_empty_normal_batches_t::NO, &never);
          ADD_FAILURE() << "no error";
        } catch (const ql::base_exc_t &e) {
          EXPECT_EQ(ql::base_exc_t::OP_FAILED, e.get_type());
          EXPECT_STREQ("Changefeed aborted (unavailable).", e.what());
        }
      }
    }
  });
}

TEST(LimitSubTest, MoreWaitingThanTheQueueSizeIsReportedOnceAndTheWindowStaysRight) {
  in_pool([] {
    for (bool squash : {false, true}) {
      flags_t f;
      f.queue_size = 10;
      f.squash = squash;
      limit_env_t env(2, sorting_t::ASCENDING, f);
      env.subscribed(1);
      env.sub->init({item("a", 1), item("b", 2)});
      ASSERT_EQ(2u, env.docs().size());
      // Eleven waiting changes: more than ten.
      for (int i = 0; i < 11; ++i) {
        // The rows replace one another in a chain: b by x0, x0 by x1, and so on up to x10. With
        // the value 1.5 each stands behind a (1), so the window stays full and every step is a
        // valid change.
        env.sub->take_limit_change(i == 0 ? std::string("b") : "x" + std::to_string(i - 1),
                                   item("x" + std::to_string(i), 1.5));
      }
      EXPECT_EQ((std::vector<std::string>{"{\"error\":\"Changefeed cache over array size limit, skipped 11 "
                                          "elements.\"}"}),
                env.docs())
          << squash;
      // The window went along: the last row replaces the first.
      env.sub->take_limit_change(std::string("a"), std::nullopt);
      // The window is [a x10] by now, although none of the skipped changes was delivered. a leaves
      // from 0 and nothing enters, and the error does not come a second time.
      EXPECT_EQ((std::vector<std::string>{change(r_t("a", 1), 0, std::nullopt, std::nullopt)}), env.docs()) << squash;
    }
  });
}

// Two shards, each with its own first N of its rows; a random change of a row of one shard sends the movement of
// that shard's window as the limit manager does: replacements, then rows that left, then rows that entered.
struct shard_model_t {
  // The shard's whole contents by id, including rows that are not among its first N and of which
  // the subscription has not been told.
  std::map<std::string, double> rows;
  // The ids the subscription currently knows from this shard. It must match the messages sent so
  // far, since the next movement is worked out against it.
  std::set<std::string> window;
};

// The reference order: by value, then by id, both turned round for descending. With a=1, b=1, c=2
// and n=2, ascending gives a b and descending gives c b. Fewer than n rows give a shorter list.
std::vector<std::string> first_n(const std::map<std::string, double> &rows, size_t n, sorting_t sorting) {
  std::vector<std::pair<double, std::string>> sorted;
  // Negating the value lets one comparison serve both directions; the id cannot be negated, so the
  // tie-break below has to look at the sorting again.
  for (const auto &[id, v] : rows) sorted.emplace_back(sorting == sorting_t::ASCENDING ? v : -v, id);
  std::sort(sorted.begin(), sorted.end(), [&](const auto &a, const auto &b) {
    if (a.first != b.first)
      return a.first < b.first;
    return sorting == sorting_t::ASCENDING ? a.second < b.second : a.second > b.second;
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < sorted.size() && i < n; ++i) out.push_back(sorted[i].second);
  return out;
}

// A client's list kept from the documents' offsets: whole rows, so that a row kept at a former place or with a
// former value shows.
struct kept_rows_t {
  std::vector<std::string> rows;

  // Returns void because the ASSERT_ macros need that. They leave this function only, so callers
  // have to test HasFatalFailure afterwards.
  void apply(const std::vector<std::string> &docs) {
    for (const std::string &doc : docs) {
      const datum_t d = test_support::parse_json(doc);
      // First rows have no old_offset field and changes may have a null one. NOTHROW and the type
      // check treat both as nothing to remove.
      const datum_t old_offset = d.get_field("old_offset", ql::NOTHROW);
      const datum_t new_offset = d.get_field("new_offset", ql::NOTHROW);
      if (old_offset.has() && old_offset.get_type() == datum_t::R_NUM) {
        // The removal must come before the insertion, because new_offset counts without the old
        // row. For [a b c] with a going from 0 to 1, erasing gives [b c] and inserting at 1 gives
        // [b a c].
        const size_t at = static_cast<size_t>(old_offset.as_num());
        ASSERT_LT(at, rows.size()) << doc;
        ASSERT_EQ(test_support::to_json(d.get_field("old_val")), rows[at]) << doc;
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
      }
      if (new_offset.has() && new_offset.get_type() == datum_t::R_NUM) {
        const size_t at = static_cast<size_t>(new_offset.as_num());
        // Equality is allowed here, unlike for the removal: a row may be added behind the last
        // one, as happens with the first rows on an empty list.
        ASSERT_LE(at, rows.size()) << doc;
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), test_support::to_json(d.get_field("new_val")));
      }
    }
  }
};

// The documents are read every read_every changes, or after a random number of changes up to that when
// random_reads is set: long runs between reads give the squashed feed long chains of changes to fold.
struct model_run_t {
  // Fixes the whole run: the start values, the changes and the random read distances are drawn
  // from one generator.
  uint32_t seed;
  int read_every;
  bool random_reads;
};

TEST(LimitSubTest, TheListKeptFromTheOffsetsIsTheFirstRowsOfEveryShard) {
  in_pool([] {
    for (sorting_t sorting : {sorting_t::ASCENDING, sorting_t::DESCENDING}) {
      for (bool squash : {false, true}) {
        const model_run_t runs[] = {
            {squash ? 7u : 3u, 7, false}, {11, 30, true}, {12, 30, true}, {13, 30, true}, {14, 30, true},
        };
        for (const model_run_t &run : runs) {
          SCOPED_TRACE(testing::Message() << "seed " << run.seed << " squash " << squash << " descending "
                                          << (sorting == sorting_t::DESCENDING));
          std::mt19937 rng(run.seed);
          const uint32_t n = 5;
          flags_t f;
          f.squash = squash;
          limit_env_t env(n, sorting, f);
          shard_model_t shards[2];
          // Even ids go to the first shard and odd ones to the second, six rows each, one more
          // than a window holds. Eight possible values for twelve rows make ties certain, so the
          // order by id is tested too.
          for (int i = 0; i < 12; ++i) shards[i % 2].rows["r" + std::to_string(i)] = static_cast<double>(rng() % 8);
          env.subscribed(2);
          for (shard_model_t &s : shards) {
            std::vector<item_t> start;
            for (const std::string &id : first_n(s.rows, n, sorting)) {
              // Each shard sends its own first five, so the subscription may know ten rows while
              // it lists five.
              start.push_back(item(id, s.rows[id]));
              s.window.insert(id);
            }
            env.sub->init(start);
          }
          kept_rows_t list;
          list.apply(env.docs());
          // A failure inside apply has only ended apply; without this check the run would go on
          // with a broken list.
          ASSERT_FALSE(testing::Test::HasFatalFailure());
          int next_read = run.read_every;
          for (int step = 0; step < 400; ++step) {
            shard_model_t &s = shards[rng() % 2];
            // Sixteen ids against twelve starting rows, so some changes create rows. Removing an
            // id that does not exist changes nothing and sends nothing, but still counts towards
            // the next read.
            const std::string id = "r" + std::to_string(rng() % 16);
            const bool remove = rng() % 4 == 0;
            std::map<std::string, double> all = shards[0].rows;
            all.insert(shards[1].rows.begin(), shards[1].rows.end());
            if (all.count(id) != 0 && s.rows.count(id) == 0)
              continue;  // the row lives on the other shard
            if (remove) {
              s.rows.erase(id);
            } else {
              s.rows[id] = static_cast<double>(rng() % 8);
            }
            const std::vector<std::string> now = first_n(s.rows, n, sorting);
            const std::set<std::string> next(now.begin(), now.end());
            // The changed row itself, when it stays, is replaced in one message.
            std::vector<std::string> gone;
            std::vector<std::string> came;
            // A row listed before and after keeps its key, so it goes as one replacement by
            // itself, even when its value came out the same. The window then has no other
            // movement.
            const bool stays = s.window.count(id) != 0 && next.count(id) != 0;
            if (stays)
              env.sub->take_limit_change(id, item(id, s.rows[id]));
            for (const std::string &k : s.window) {
              if (next.count(k) == 0 || (k == id && !stays))
                gone.push_back(k);
            }
            for (const std::string &k : now) {
              if (s.window.count(k) == 0)
                came.push_back(k);
            }
            // A single row's change moves at most one id out and one in. If a listed row goes from
            // a shard of six, the sixth takes its place in the same message; from a shard of five,
            // the row just leaves.
            size_t i = 0;
            for (; i < gone.size() && i < came.size(); ++i) {
              env.sub->take_limit_change(gone[i], item(came[i], s.rows[came[i]]));
            }
            for (size_t j = i; j < gone.size(); ++j) env.sub->take_limit_change(gone[j], std::nullopt);
            for (size_t j = i; j < came.size(); ++j) {
              env.sub->take_limit_change(std::nullopt, item(came[j], s.rows[came[j]]));
            }
            // Only after the messages: gone and came are differences against the former window.
            s.window = next;
            if (--next_read == 0) {
              // The random distance is 1 to read_every, never 0, which the countdown above would
              // step past.
              next_read = run.random_reads ? 1 + static_cast<int>(rng() % static_cast<uint32_t>(run.read_every))
                                           : run.read_every;
              list.apply(env.docs());
              ASSERT_FALSE(testing::Test::HasFatalFailure()) << "step " << step;
              // The right answer comes from all rows of both shards, not from the windows. The two
              // must agree, since a row among the first five overall is also among the first five
              // of its own shard.
              std::map<std::string, double> both = shards[0].rows;
              both.insert(shards[1].rows.begin(), shards[1].rows.end());
              std::vector<std::string> expected;
              for (const std::string &k : first_n(both, n, sorting)) expected.push_back(row_json(k, both[k]));
              ASSERT_EQ(expected, list.rows) << "step " << step;
            }
          }
        }
      }
    }
  });
}

}  // namespace limit_sub_test
}  // namespace
