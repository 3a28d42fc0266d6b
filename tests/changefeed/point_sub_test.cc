// Tests of point subscriptions: the start from the row's stamp and value, which settles the changes that came
// before it (older ones go, as do those of another server), and the documents in order: "initializing", the initial
// value ({"new_val": null} for a missing row), "ready", then the changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "changefeed/feed_subs.hpp"
#include "changefeed/filing_feed.hpp"
#include "changefeed/stamp_ns.hpp"
#include "changefeed/test_subs.hpp"
#include "query/changefeed/filled_uuid.hpp"
#include "query/datum_stream.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace point_sub_test {

using ql::changefeed::indexed_datum_t;

const uuid_u A = changefeed_test::filled_uuid(1);
const uuid_u B = changefeed_test::filled_uuid(2);

struct flags_t {
  bool states = true;
  bool types = false;
  bool initial = true;
};

// A point subscription of row "r", started against the answer, with the changes (server, stamp, new value) that
// came before its start, then those that came after; its documents as JSON texts.
struct point_case_t {
  const char *name;
  flags_t flags;
  std::optional<std::pair<uuid_u, uint64_t>> answer;  // none: no stamp could be taken
  const char *row;                                    // the row's value at the start
  std::vector<std::tuple<uuid_u, uint64_t, int>> before;
  std::vector<std::tuple<uuid_u, uint64_t, int>> after;
  std::vector<std::string> documents;
};

std::vector<std::string> run_point_case(const point_case_t &c) {
  std::vector<std::string> out;
  changefeed_test::filing_feed_t feed;
  changefeed_test::stamp_ns_t ns;
  if (c.answer) {
    ns.point_answer.resp =
        changefeed_point_stamp_response_t::valid_response_t{*c.answer, test_support::parse_json(c.row)};
  }
  const ql::changefeed::sub_args_t args{
      nullptr,        auth::user_context_t(), &feed, ql::configured_limits_t(), ql::datum_t::boolean(false),
      c.flags.states, c.flags.types};
  auto sub = std::make_unique<ql::changefeed::point_sub_t>(args, ql::datum_t("r"));
  ql::changefeed::point_sub_t *p = sub.get();
  const store_key_t key = changefeed_test::point_key("r");
  const auto queue = [&](const std::tuple<uuid_u, uint64_t, int> &ch) {
    p->queue_change(std::get<0>(ch), std::get<1>(ch), key, std::nullopt, std::nullopt,
                    indexed_datum_t(ql::datum_t(static_cast<double>(std::get<2>(ch))), std::nullopt));
  };
  for (const auto &ch : c.before) queue(ch);
  std::unique_ptr<ql::changefeed::subscription_t> self = std::move(sub);
  ql::env_t *env = changefeed_test::plain_env();
  counted_t<ql::datum_stream_t> initial;
  if (c.flags.initial)
    initial = ql::as_datum_stream(test_support::parse_json("[]"), ql::backtrace_id_t::empty());
  counted_t<ql::datum_stream_t> stream;
  try {
    stream = p->start_on_table(env, "t", &ns, changefeed_client_addr_t(), initial, &self, ql::backtrace_id_t::empty());
  } catch (const ql::base_exc_t &e) {
    return {std::to_string(e.get_type()) + ": " + e.what()};
  }
  EXPECT_EQ(nullptr, self.get());
  EXPECT_EQ(ql::feed_type_t::point, stream->cfeed_type());
  EXPECT_TRUE(std::holds_alternative<changefeed_point_stamp_t>(ns.reads.at(0).read));
  EXPECT_EQ(key, std::get<changefeed_point_stamp_t>(ns.reads.at(0).read).key);
  for (const auto &ch : c.after) queue(ch);
  ql::batchspec_t spec = ql::batchspec_t::default_for(ql::batch_type_t::NORMAL_FIRST);
  for (const ql::datum_t &d : stream->next_batch(env, spec)) out.push_back(test_support::to_json(d));
  return out;
}

TEST(PointSubTest, TheStartSettlesEarlierChangesAndTheDocumentsComeInOrder) {
  const point_case_t cases[] = {
      {"changes at or after the read's stamp stay, older ones go",
       {},
       {{A, 5}},
       "{\"id\":\"r\",\"v\":0}",
       {{A, 3, 3}, {A, 6, 6}},
       {{A, 7, 7}},
       {"{\"state\":\"initializing\"}", "{\"new_val\":{\"id\":\"r\",\"v\":0}}", "{\"state\":\"ready\"}",
        "{\"new_val\":6,\"old_val\":null}", "{\"new_val\":7,\"old_val\":null}"}},
      {"a change of another server before the start goes, without a stop",
       {},
       {{A, 5}},
       "null",
       {{B, 9, 9}, {A, 10, 10}},
       {},
       {"{\"state\":\"initializing\"}", "{\"new_val\":null}", "{\"state\":\"ready\"}",
        "{\"new_val\":10,\"old_val\":null}"}},
      {"everything queued is older than the read: later changes below its stamp go too",
       {true, true, true},
       {{A, 5}},
       "null",
       {{A, 1, 1}},
       {{A, 4, 4}, {A, 5, 5}},
       {"{\"state\":\"initializing\",\"type\":\"state\"}", "{\"new_val\":null,\"type\":\"initial\"}",
        "{\"state\":\"ready\",\"type\":\"state\"}", "{\"new_val\":5,\"old_val\":null,\"type\":\"add\"}"}},
      {"without initial values, ready first",
       {true, false, false},
       {{A, 0}},
       "{\"id\":\"r\"}",
       {},
       {{A, 0, 1}},
       {"{\"state\":\"ready\"}", "{\"new_val\":1,\"old_val\":null}"}},
      {"no start stamp",
       {},
       std::nullopt,
       "null",
       {},
       {},
       {"3: Unable to retrieve start stamp.  (Did you just reshard?)"}},
  };
  for (const point_case_t &c : cases) {
    run_in_thread_pool([&] { EXPECT_EQ(c.documents, run_point_case(c)) << c.name; }, 1);
  }
}

}  // namespace point_sub_test
}  // namespace
