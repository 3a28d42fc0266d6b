// Table access of user tables against an in-memory table of four shards: point reads, nearest reads, batched writes
// cut into writes of at most 128 rows and applied by the shards, syncs, reads of empty key sets, the failures of routing and
// permission checks as the client sees them, and what profiled queries record.

#include "shard/real_table.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "geo/distances.hpp"
#include "query/changefeed_streamspec.hpp"
#include "query/datum_stream.hpp"
#include "query/datum_test_util.hpp"
#include "query/env.hpp"
#include "query/func_test_util.hpp"
#include "query/sanity_check_util.hpp"
#include "query/val.hpp"
#include "shard/empty_reader.hpp"
#include "shard/memory_namespace.hpp"

namespace {
namespace real_table_test {

using memory_shards::memory_namespace_t;
using test_support::parse_json;

// A client query's environment: its options, the given trace (none: not profiled).
std::unique_ptr<ql::env_t> query_env(global_optargs_t optargs, profile::trace_t *trace) {
  return std::make_unique<ql::env_t>(nullptr, ql::return_empty_normal_batches_t::NO, nullptr,
                                     ql::portable_env_t(std::move(optargs), ql::user_context_without_rights()),
                                     trace);
}

// The failures that the interface reports.
std::function<void()> cannot_perform(const char *message, query_state_t state) {
  // The lambda copies its captures, so it can sit in ns.failures and throw long after this
  // function returned. Of the message it copies the pointer alone, so the text must outlive the
  // lambda, as the string literals passed here do.
  return [=] { throw cannot_perform_query_exc_t(message, state); };
}
// The user is fixed to eve, which is why the expected messages name her; the permission ends up
// between the backquotes of the message.
std::function<void()> refused(const char *permission) {
  return [=] { throw auth::permission_error_t(auth::username_t("eve"), permission); };
}

// The row as it was with "seen": true.
class mark_seen_t : public test_support::test_func_t {
 public:
  mark_seen_t() : test_support::test_func_t(ql::backtrace_id_t(3)) {}
  std::unique_ptr<ql::val_t> call(ql::env_t *, const std::vector<ql::datum_t> &args,
                                  ql::eval_flags_t) const override {
    // Starts from a copy of the old row, so the primary key stays as it was and the other fields
    // survive: {"id": 3, "n": 30} becomes {"id": 3, "n": 30, "seen": true}. Overwriting also
    // accepts a row that already has the field.
    ql::object_builder_t row(args.at(0));
    row.overwrite("seen", ql::datum_t::boolean(true));
    return std::make_unique<ql::val_t>(std::move(row).to_datum(), backtrace());
  }
};

// The factor 10 ties n to the id, so a test can work out a row from its id alone: doc(100) is
// {"id": 100, "n": 1000}. The nearest reads below use n as the row's position.
ql::datum_t doc(int id) { return parse_json(strprintf("{\"id\": %d, \"n\": %d}", id, id * 10)); }

// Rows from, from + 1 and so on up to from + count - 1; a count of 0 gives no rows.
std::vector<ql::datum_t> docs(int from, int count) {
  std::vector<ql::datum_t> out;
  for (int id = from; id < from + count; ++id) out.push_back(doc(id));
  return out;
}

// The primary keys of docs(from, count) in the same order, as numbers without the rest of the row.
std::vector<ql::datum_t> ids(int from, int count) {
  std::vector<ql::datum_t> out;
  for (int id = from; id < from + count; ++id) out.push_back(ql::datum_t(static_cast<double>(id)));
  return out;
}

// Runs a real_table_t against the in-memory ns. Tests act through table and then look at ns: rows
// holds what was stored by primary key, reads and writes record what was sent in order, and
// failures and wrong_kind make it misbehave. Tests that count operations must clear the records
// after their set-up writes.
class RealTable : public ::testing::Test {
 protected:
  // Three split keys make the four shards, and docs(0, 300) puts rows into each of them. The table
  // receives the address of ns and does not own it.
  RealTable()
      : ns(memory_shards::key_shards({50, 150, 250})),
        table(make_counted<real_table_t>(table_id, namespace_interface_access_t(&ns, nullptr, threadnum_t(0)), "id",
                                         nullptr, nullptr)),
        env(test_support::minimal_env()) {}

  // Inserts with soft durability, and a row whose key exists is a conflict error, so inserting the
  // same ids twice needs ns.rows cleared in between. The flags, one per row, are sized before rows
  // is moved away.
  ql::datum_t insert(std::vector<ql::datum_t> rows, return_changes_t changes = return_changes_t::NO) {
    std::vector<bool> flags(rows.size(), false);
    return table->write_batched_insert(env.get(), std::move(rows), std::move(flags), conflict_behavior_t::ERROR,
                                       counted_t<const ql::func_t>(), changes, durability_choice_t::SOFT);
  }
  // Replaces with hard durability where insert uses soft, so a test can tell that each call's own
  // setting arrives in the write.
  ql::datum_t mark_seen(const std::vector<ql::datum_t> &keys) {
    return table->write_batched_replace(env.get(), keys, make_counted<mark_seen_t>(), return_changes_t::NO,
                                        durability_choice_t::HARD);
  }
  // A missing row gives an empty datum, for which has() is false, and not a null datum. Tests that
  // count the rows written rely on that difference.
  ql::datum_t stored(int id) const {
    auto it = ns.rows.find(memory_shards::primary_key(id));
    return it == ns.rows.end() ? ql::datum_t() : it->second;
  }

  // The number of rows of each write sent.
  std::vector<size_t> sent_batch_sizes() const {
    std::vector<size_t> out;
    for (const write_t &w : ns.writes) out.push_back(w.expected_change_count());
    return out;
  }

  // Members are initialized in the order of declaration, so table_id and ns must stay above table,
  // whose construction uses both. Destruction runs the other way round, so table lets go of ns
  // before ns is destroyed.
  const uuid_u table_id = generate_uuid();
  memory_namespace_t ns;
  counted_t<real_table_t> table;
  // Not profiled and with default settings; tests that need a trace or options replace it through
  // query_env before the operations they observe.
  std::unique_ptr<ql::env_t> env;
};

// The sizes follow one pattern: while more than 256 rows are left, a batch takes 128; from 129 to
// 256 the rest is halved, the smaller half first; 128 or fewer go as one. So 300 gives 128, then
// 172 left gives 86 and 86; 385 gives 128, 128, then 129 left gives 64 and 65. Halving avoids a
// tiny last batch such as 128 and 1.
TEST_F(RealTable, BatchedWritesAreCutIntoWritesOfAtMost128RowsAndAllRowsAreWritten) {
  const struct {
    int rows;
    std::vector<size_t> batches;
  } cases[] = {{0, {}},          {1, {1}},          {127, {127}},          {128, {128}},          {129, {64, 65}},
               {255, {127, 128}}, {256, {128, 128}}, {300, {128, 86, 86}}, {385, {128, 128, 64, 65}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rows);
    // Each case inserts from id 0 again, so rows kept from the previous case would turn these
    // inserts into conflicts.
    ns.rows.clear();
    ns.writes.clear();
    const ql::datum_t inserted = insert(docs(0, c.rows));
    EXPECT_EQ(c.batches, sent_batch_sizes());
    EXPECT_EQ(static_cast<size_t>(c.rows), ns.rows.size());
    // With no rows no write is sent, so there are no statistics to add up and the result is an
    // empty object without an "inserted" field.
    if (c.rows == 0) {
      EXPECT_EQ(parse_json("{}"), inserted);
    } else {
      EXPECT_EQ(static_cast<double>(c.rows), inserted.get_field("inserted").as_num());
      // The last row belongs to the last batch, so a tail lost in the cutting shows here.
      EXPECT_EQ(parse_json(strprintf("{\"id\": %d, \"n\": %d}", c.rows - 1, (c.rows - 1) * 10)), stored(c.rows - 1));
    }

    // Clears the record of writes but keeps the rows, which the replace below needs as its old
    // values.
    ns.writes.clear();
    const ql::datum_t replaced = mark_seen(ids(0, c.rows));
    EXPECT_EQ(c.batches, sent_batch_sizes());
    if (c.rows == 0) {
      EXPECT_EQ(parse_json("{}"), replaced);
    } else {
      // Every row gains a field, so each one counts as replaced and none as unchanged.
      EXPECT_EQ(static_cast<double>(c.rows), replaced.get_field("replaced").as_num());
      EXPECT_EQ(ql::datum_t::boolean(true), stored(0).get_field("seen"));
      EXPECT_EQ(ql::datum_t::boolean(true), stored(c.rows - 1).get_field("seen"));
    }
  }
}

TEST_F(RealTable, BatchedWritesCarryTheTableAndTheCallersSettingsInOrder) {
  // 200 rows are halved into ids 0 to 99 and 100 to 199, which is why the second write must begin
  // with doc(100) and end with doc(199).
  insert(docs(0, 200), return_changes_t::ALWAYS);
  ASSERT_EQ(2u, ns.writes.size());
  const batched_insert_t &second = std::get<batched_insert_t>(ns.writes[1].write.as_variant());
  EXPECT_EQ("id", second.pkey);
  EXPECT_EQ(return_changes_t::ALWAYS, second.return_changes);
  EXPECT_EQ(conflict_behavior_t::ERROR, second.conflict);
  // The null function passed by insert must arrive as an absent one, not as a present but null
  // function.
  EXPECT_FALSE(second.conflict_func.has_value());
  EXPECT_EQ(doc(100), second.inserts.front());
  EXPECT_EQ(doc(199), second.inserts.back());
  EXPECT_EQ(durability_choice_t::SOFT, ns.writes[1].durability);

  ns.writes.clear();
  // The keys are given in descending order, so a table that sorted them on the way would fail the
  // comparison below.
  mark_seen({ql::datum_t(7.0), ql::datum_t(3.0)});
  ASSERT_EQ(1u, ns.writes.size());
  const batched_replace_t &replace = std::get<batched_replace_t>(ns.writes[0].write.as_variant());
  EXPECT_EQ((std::vector<store_key_t>{memory_shards::primary_key(7), memory_shards::primary_key(3)}), replace.keys);
  EXPECT_EQ(durability_choice_t::HARD, ns.writes[0].durability);
  EXPECT_EQ(ql::profile_flag_t::DONT_PROFILE, ns.writes[0].profile);
}

TEST_F(RealTable, StatisticsOfTheBatchesAddUpAndLongChangeListsAreCutWithOneWarning) {
  global_optargs_t optargs;
  // The option is read when the environment is built, so it has to be in optargs before query_env;
  // the assertion below makes sure the limit took hold before the result is judged by it.
  optargs.add("array_limit", [] { return test_support::returning(ql::datum_t(150.0)); });
  env = query_env(std::move(optargs), nullptr);
  ASSERT_EQ(150u, env->limits.array_size_limit());

  // The batches are 128, 86 and 86 rows. The first list of changes fits under 150, the second
  // would bring it to 214, and the third adds more still. The list stops at 150 and the warning
  // appears once, while the count of inserted rows remains the full 300.
  const ql::datum_t result = insert(docs(0, 300), return_changes_t::ALWAYS);
  EXPECT_EQ(3u, ns.writes.size());
  EXPECT_EQ(300.0, result.get_field("inserted").as_num());
  EXPECT_EQ(150u, result.get_field("changes").arr_size());
  EXPECT_EQ(parse_json(R"(["Too many changes, array truncated to 150."])"), result.get_field("warnings"));
}

// What the client sees of each failure of the interface, in reads and in writes.
TEST_F(RealTable, FailuresOfTheInterfaceBecomeTheClientsErrors) {
  // A read changes nothing, so an uncertain outcome is still a plain failure for it; for a write
  // the uncertainty must reach the client. Refusals keep their own type and text, without the
  // "Cannot perform" prefix.
  const struct {
    const char *name;
    std::function<void()> failure;
    ql::base_exc_t::type_t read_type;
    std::string read_message;
    ql::base_exc_t::type_t write_type;
    std::string write_message;
  } cases[] = {
      {"no effect", cannot_perform("Failed to retrieve the table configuration", query_state_t::FAILED),
       ql::base_exc_t::OP_FAILED, "Cannot perform read: Failed to retrieve the table configuration",
       ql::base_exc_t::OP_FAILED, "Cannot perform write: Failed to retrieve the table configuration"},
      {"may have had effect", cannot_perform("lost contact", query_state_t::INDETERMINATE),
       ql::base_exc_t::OP_FAILED, "Cannot perform read: lost contact", ql::base_exc_t::OP_INDETERMINATE,
       "Cannot perform write: lost contact"},
      {"refused", refused("read"), ql::base_exc_t::PERMISSION_ERROR,
       "User `eve` does not have the required `read` permission.", ql::base_exc_t::PERMISSION_ERROR,
       "User `eve` does not have the required `read` permission."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ns.reads.clear();
    ns.writes.clear();
    // The key is the number of the operation that fails, counted from 1 over the reads and writes
    // recorded in ns. With both records just cleared, 1 is the next operation.
    ns.failures = {{1, c.failure}};
    try {
      table->read_point(env.get(), ql::datum_t(1.0), read_mode_t::SINGLE);
      ADD_FAILURE() << "the read succeeded";
    } catch (const ql::datum_exc_t &e) {
      EXPECT_EQ(c.read_type, e.get_type());
      EXPECT_EQ(c.read_message, e.what());
    }
    // The failed read was recorded too. Clearing it makes the sync operation number 1 again, so
    // the same entry in failures strikes it.
    ns.reads.clear();
    try {
      table->sync(env.get(), durability_choice_t::HARD);
      ADD_FAILURE() << "the sync succeeded";
    } catch (const ql::datum_exc_t &e) {
      EXPECT_EQ(c.write_type, e.get_type());
      EXPECT_EQ(c.write_message, e.what());
    }
  }
}

// A batched write whose later batch fails has already written the earlier batches: the client must not be told that
// the write failed without effect, whether it inserted or replaced. A failure of the first batch changed nothing.
TEST_F(RealTable, AFailureAfterAnAppliedBatchIsIndeterminate) {
  // 300 rows go out as 128, 86 and 86. A failure of the second write therefore leaves 128 rows
  // written, and one of the third leaves 128 + 86 = 214. Once a batch was applied, even a refusal
  // turns indeterminate, though its message stays the same.
  const struct {
    const char *name;
    size_t failing_write;
    std::function<void()> failure;
    ql::base_exc_t::type_t type;
    std::string message;
    size_t rows_written;
  } cases[] = {
      {"first batch, no effect", 1, cannot_perform("no route", query_state_t::FAILED), ql::base_exc_t::OP_FAILED,
       "Cannot perform write: no route", 0},
      {"first batch, refused", 1, refused("write"), ql::base_exc_t::PERMISSION_ERROR,
       "User `eve` does not have the required `write` permission.", 0},
      {"second batch, no effect", 2, cannot_perform("no route", query_state_t::FAILED),
       ql::base_exc_t::OP_INDETERMINATE, "Cannot perform write: no route", 128},
      {"third batch, refused", 3, refused("write"), ql::base_exc_t::OP_INDETERMINATE,
       "User `eve` does not have the required `write` permission.", 128 + 86},
  };
  for (const bool replace : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(replace ? "replace, " : "insert, ") + c.name);
      ns.rows.clear();
      if (replace)
        insert(docs(0, 300));
      // Drops the set-up insert's writes from the count, so that failing_write numbers the batches
      // of the write under test.
      ns.writes.clear();
      ns.failures = {{c.failing_write, c.failure}};
      try {
        if (replace) {
          mark_seen(ids(0, 300));
        } else {
          insert(docs(0, 300));
        }
        ADD_FAILURE() << "the write succeeded";
      } catch (const ql::datum_exc_t &e) {
        EXPECT_EQ(c.type, e.get_type());
        EXPECT_EQ(c.message, e.what());
      }
      // Otherwise the entry would still be there when the next replace case inserts its rows, and
      // that set-up would fail.
      ns.failures.clear();
      // The failed write is recorded as well, so failing at the second batch leaves two records.
      EXPECT_EQ(c.failing_write, ns.writes.size()) << "no batch is sent after the failed one";
      size_t written = 0;
      for (int id = 0; id < 300; ++id) {
        const ql::datum_t row = stored(id);
        // After a replace all 300 rows exist whatever happened, so the mark tells which were
        // written; after an insert the presence of the row does. NOTHROW is needed because an
        // unmarked row has no such field.
        written += replace ? row.get_field("seen", ql::NOTHROW).has() : row.has();
      }
      EXPECT_EQ(c.rows_written, written);
    }
  }
}

// A query error of a shard's row (a query-side error, not a routing one) keeps its position when it is made
// indeterminate.
TEST_F(RealTable, AnErrorOfALaterBatchKeepsItsPosition) {
  insert(docs(0, 200));
  ns.writes.clear();
  // The 200 keys go out as two batches of 100, so the error strikes after the first was applied.
  // It is a ql::exc_t, which carries a position, here 9 with 1 dummy frame; only the type may
  // change on the way to the client.
  ns.failures = {{2, [] { throw ql::exc_t(ql::base_exc_t::QUERY_LOGIC, "bad row", ql::backtrace_id_t(9), 1); }}};
  try {
    mark_seen(ids(0, 200));
    ADD_FAILURE() << "the write succeeded";
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(ql::base_exc_t::OP_INDETERMINATE, e.get_type());
    EXPECT_STREQ("bad row", e.what());
    EXPECT_EQ(9u, e.backtrace().get());
    EXPECT_EQ(1u, e.dummy_frames());
  }
}

TEST_F(RealTable, PointReadsAnswerTheShardsRowOrNull) {
  insert(docs(0, 300));
  ns.reads.clear();
  for (const read_mode_t mode : {read_mode_t::SINGLE, read_mode_t::MAJORITY, read_mode_t::OUTDATED}) {
    EXPECT_EQ(doc(170), table->read_point(env.get(), ql::datum_t(170.0), mode));
    // Only ids 0 to 299 exist. A missing row is answered as a null datum, not as an error or an
    // empty datum.
    EXPECT_EQ(ql::datum_t::null(), table->read_point(env.get(), ql::datum_t(1000.0), mode));
    ASSERT_FALSE(ns.reads.empty());
    // The last read recorded is the one for the missing row, so the key checked below is 1000 and
    // not 170.
    EXPECT_EQ(mode, ns.reads.back().read_mode);
    EXPECT_EQ(memory_shards::primary_key(1000),
              std::get<point_read_t>(ns.reads.back().read.as_variant()).key);
  }
}

// A key that cannot be encoded fails before anything is sent, so a batched replace writes none of its keys.
TEST_F(RealTable, KeysTooLongToEncodeFailBeforeAnythingIsSent) {
  insert(docs(0, 10));
  ns.writes.clear();
  const ql::datum_t long_key(std::string(200, 'k'));
  EXPECT_THROW(table->read_point(env.get(), long_key, read_mode_t::SINGLE), ql::base_exc_t);
  // The bad key comes last, after enough good ones for two batches: 201 keys would be cut into 100
  // and 101. Encoding each batch just before sending it would write the first batch and then fail,
  // so every key has to be encoded before the first write.
  std::vector<ql::datum_t> keys = ids(0, 200);
  keys.push_back(long_key);
  try {
    mark_seen(keys);
    ADD_FAILURE() << "the replace succeeded";
  } catch (const ql::base_exc_t &e) {
    // Finding the text at position 0 means that the message begins with it; the limit that follows
    // is left unchecked.
    EXPECT_EQ(0u, std::string(e.what()).find("Primary key too long (max ")) << e.what();
  }
  EXPECT_TRUE(ns.reads.empty());
  EXPECT_TRUE(ns.writes.empty());
  EXPECT_FALSE(stored(0).get_field("seen", ql::NOTHROW).has());
}

TEST_F(RealTable, SyncIsOneWriteOverTheWholeTable) {
  EXPECT_TRUE(table->sync(env.get(), durability_choice_t::SOFT));
  ASSERT_EQ(1u, ns.writes.size());
  EXPECT_EQ(region_t::universe(), std::get<sync_t>(ns.writes[0].write.as_variant()).region);
  EXPECT_EQ(durability_choice_t::SOFT, ns.writes[0].durability);
  EXPECT_EQ(env->limits, ns.writes[0].limits);
}

TEST_F(RealTable, AnswersOfTheWrongKindAreBrokenInvariants) {
  // Makes ns answer with a response of another kind than the request calls for. Each operation
  // must stop at its own check, whose text is expected below, rather than take the answer for an
  // empty result.
  ns.wrong_kind = true;
  test_support::expect_sanity_failure([&] { table->read_point(env.get(), ql::datum_t(1.0), read_mode_t::SINGLE); },
                                      "p_res");
  test_support::expect_sanity_failure([&] { insert(docs(0, 3)); }, "dp != 0");
  test_support::expect_sanity_failure([&] { mark_seen(ids(0, 3)); }, "dp != 0");
  test_support::expect_sanity_failure([&] { table->sync(env.get(), durability_choice_t::DEFAULT); }, "response");
}

TEST_F(RealTable, ProfiledOperationsRecordTheirTaskAndTheShardsEvents) {
  profile::trace_t trace;
  env = query_env(global_optargs_t(), &trace);
  insert(docs(0, 3));
  table->read_point(env.get(), ql::datum_t(1.0), read_mode_t::OUTDATED);
  // Three rows fit into one write, and the point read is the second operation; the checks below
  // index the first of each.
  ASSERT_EQ(2u, ns.writes.size() + ns.reads.size());
  EXPECT_EQ(ql::profile_flag_t::PROFILE, ns.writes[0].profile);
  EXPECT_EQ(ql::profile_flag_t::PROFILE, ns.reads[0].profile);
  const std::string printed = trace.as_datum().print(quql_version_t::LATEST);
  const size_t write_task = printed.find("\"Perform write\"");
  const size_t read_task = printed.find("\"Perform outdated read.\"");
  ASSERT_NE(std::string::npos, write_task) << printed;
  ASSERT_NE(std::string::npos, read_task) << printed;
  // Searching from the task's position on requires the shard's event to be printed after the task,
  // as it is when recorded inside it.
  EXPECT_NE(std::string::npos, printed.find("shard write", write_task)) << printed;
  EXPECT_NE(std::string::npos, printed.find("shard read", read_task)) << printed;
}

TEST_F(RealTable, ReadTasksAreNamedByTheReadMode) {
  // The last case is a value that no enumerator here has; it falls back to the name of the
  // majority read.
  const struct {
    read_mode_t mode;
    const char *task;
  } cases[] = {{read_mode_t::MAJORITY, "Perform majority read."},
               {read_mode_t::SINGLE, "Perform read."},
               {read_mode_t::OUTDATED, "Perform outdated read."},
               {read_mode_t::DEBUG_DIRECT, "Perform debug_direct read."},
               {static_cast<read_mode_t>(7), "Perform majority read."}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.task);
    // A fresh trace for each case, so that a name recorded by an earlier one cannot satisfy the
    // search.
    profile::trace_t trace;
    env = query_env(global_optargs_t(), &trace);
    // Calls send_read directly to pass the mode through unchanged. The read must be flagged
    // PROFILE because the environment has a trace and the two have to agree. The temporary
    // response lives until the end of this statement, long enough for the call.
    table->send_read(env.get(), read_t(point_read_t(memory_shards::primary_key(1)), ql::profile_flag_t::PROFILE, c.mode),
                     std::make_unique<read_response_t>().get());
    // The quotes make the search match the whole task name rather than a part of a longer one.
    EXPECT_NE(std::string::npos, trace.as_datum().print(quql_version_t::LATEST).find(std::string("\"") + c.task + "\""));
  }
}

TEST_F(RealTable, AReadWhoseProfileFlagIsNotTheQueriesIsRefusedUnsent) {
  read_response_t response;
  test_support::expect_sanity_failure(
      [&] {
        // The fixture's environment has no trace, so a read flagged PROFILE contradicts it. The
        // check must come before the sending, which the empty record below confirms.
        table->send_read(env.get(),
                         read_t(point_read_t(memory_shards::primary_key(1)), ql::profile_flag_t::PROFILE,
                                read_mode_t::SINGLE),
                         &response);
      },
      "read.profile == env->profile()");
  EXPECT_TRUE(ns.reads.empty());
}

// An empty key set reads nothing: the reader and the stream are done at once and a changefeed on them watches
// nothing of this table.
TEST_F(RealTable, AnEmptyKeySetSendsNoRead) {
  // A set of values with no members, which is the opposite of the universe that a read without key
  // restrictions uses.
  const ql::datumspec_t nothing{ql::datumspec_t::values_t()};
  // The primary key, a name that differs from it by case alone, and another index name: with no
  // keys wanted, none of them leads to a read.
  for (const char *index : {"id", "Id", "by_name"}) {
    SCOPED_TRACE(index);
    std::unique_ptr<ql::reader_t> reader =
        table->reader_by_index(env.get(), index, ql::backtrace_id_t(2), "people", nothing, sorting_t::ASCENDING,
                               read_mode_t::SINGLE);
    EXPECT_TRUE(reader->is_done());
    EXPECT_TRUE(reader->next_item_batch(env.get(), ql::batchspec_t::all()).empty());
    const ql::changefeed::keyspec_t spec = reader->changefeed_keyspec();
    EXPECT_TRUE(std::holds_alternative<ql::changefeed::keyspec_t::empty_t>(spec.spec));
    EXPECT_EQ(table.get(), spec.table.get());
    EXPECT_EQ("people", spec.table_name);
    // There is no read position to report, so asking for one is a broken invariant and not an
    // empty answer.
    test_support::expect_sanity_failure([&] { reader->get_active_state(); }, "false");

    counted_t<ql::datum_stream_t> stream = table->read_by_index(env.get(), index, ql::backtrace_id_t(2), "people",
                                                                nothing, sorting_t::UNORDERED, read_mode_t::SINGLE);
    EXPECT_TRUE(stream->is_exhausted());
    EXPECT_TRUE(stream->next_batch(env.get(), ql::batchspec_t::all()).empty());
    // A terminal still gives its value for no rows: the count is 0, not null and not an error.
    EXPECT_EQ(0.0, stream->run_terminal(env.get(), ql::count_wire_func_t())->as_datum().as_num());
    const std::vector<ql::changefeed::changespec_t> changespecs = stream->changespecs();
    // The stream still reports one changespec, with an empty key set and itself as the stream,
    // rather than an empty list.
    ASSERT_EQ(1u, changespecs.size());
    EXPECT_TRUE(std::holds_alternative<ql::changefeed::keyspec_t::empty_t>(changespecs[0].keyspec.spec));
    EXPECT_EQ(stream.get(), changespecs[0].stream.get());
  }
  EXPECT_TRUE(ns.reads.empty());
}

class RealTableNearest : public RealTable {
 protected:
  // Searches around 1000, the number that n is measured against. max_dist is in meters whatever
  // the unit; the unit affects the distances in the answer alone.
  ql::datum_t nearest(double max_dist, uint64_t max_results, distance_unit_t unit,
                      const ql::configured_limits_t &limits = ql::configured_limits_t()) {
    return table->read_nearest(env.get(), "where", "places", read_mode_t::OUTDATED, lat_lon_point_t(1000, 0),
                               max_dist, max_results, ellipsoid_spec_t(6378137, 1 / 298.257223563), unit, limits);
  }
};

// Rows lie |n - 1000| meters away: the rows 98 to 103 at 20, 10, 0, 10, 20 and 30.
TEST_F(RealTableNearest, AnswersTheNearestRowsWithTheirDistanceInTheUnit) {
  insert(docs(0, 300));
  ns.reads.clear();
  const struct {
    distance_unit_t unit;
    double meters_per_unit;
  } units[] = {{distance_unit_t::METER, 1},        {distance_unit_t::KILOMETER, 1000},    {distance_unit_t::INTERNATIONAL_MILE, 1609.344},
               {distance_unit_t::NAUTICAL_MILE, 1852},    {distance_unit_t::INTERNATIONAL_FOOT, 0.3048}};
  for (const auto &u : units) {
    SCOPED_TRACE(u.meters_per_unit);
    // 15 meters take in the rows 99, 100 and 101 in every unit. If the radius were read in the
    // unit, 15 kilometers would match far more rows. In kilometers the distance of 10 meters is
    // answered as 0.01.
    const ql::datum_t found = nearest(15, 10, u.unit);
    ASSERT_EQ(3u, found.arr_size());
    EXPECT_EQ(ql::datum_t(0.0), found.get(0).get_field("dist"));
    EXPECT_EQ(doc(100), found.get(0).get_field("doc"));
    EXPECT_EQ(2u, found.get(0).obj_size());
    // Rows 99 and 101 are equally far away, so the distance of both is checked but not which of
    // them comes first.
    EXPECT_DOUBLE_EQ(10 / u.meters_per_unit, found.get(1).get_field("dist").as_num());
    EXPECT_DOUBLE_EQ(10 / u.meters_per_unit, found.get(2).get_field("dist").as_num());
  }
  // The radius covers every row here, so max_results does the cutting.
  EXPECT_EQ(parse_json(R"([{"dist": 0, "doc": {"id": 100, "n": 1000}}, {"dist": 10, "doc": {"id": 99, "n": 990}}])"),
            nearest(1e9, 2, distance_unit_t::METER));

  // The last read sent is the one with max_results 2 just above, not one from the loop.
  const nearest_geo_read_t &sent = std::get<nearest_geo_read_t>(ns.reads.back().read.as_variant());
  EXPECT_EQ("where", sent.sindex_id);
  EXPECT_EQ("places", sent.table_name);
  EXPECT_EQ(region_t::universe(), sent.region);
  EXPECT_EQ(2u, sent.max_results);
  EXPECT_EQ(ellipsoid_spec_t(6378137, 1 / 298.257223563), sent.geo_system);
  EXPECT_EQ(read_mode_t::OUTDATED, ns.reads.back().read_mode);
}

TEST_F(RealTableNearest, FailuresReachTheClient) {
  insert(docs(0, 300));
  try {
    // Ten rows are wanted and found, but the limits passed to this call allow arrays of 4.
    nearest(1e9, 10, distance_unit_t::METER, ql::configured_limits_t(100, 4));
    ADD_FAILURE() << "more rows than the array limit were answered";
  } catch (const ql::base_exc_t &e) {
    EXPECT_EQ(ql::base_exc_t::RESOURCE_LIMIT, e.get_type());
    EXPECT_STREQ("Array over size limit `4`.", e.what());
  }

  // This error comes inside the shards' answer instead of being thrown by the interface, so its
  // type, message and position must reach the client unchanged.
  ns.nearest_error = ql::exc_t(ql::base_exc_t::QUERY_LOGIC, "Index `where` is not a geospatial index.",
                               ql::backtrace_id_t(6), 1);
  try {
    nearest(1e9, 10, distance_unit_t::METER);
    ADD_FAILURE() << "the shards' error was lost";
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
    EXPECT_STREQ("Index `where` is not a geospatial index.", e.what());
    EXPECT_EQ(6u, e.backtrace().get());
    EXPECT_EQ(1u, e.dummy_frames());
  }

  // The records were not cleared, so the number of the next operation is one past those already
  // recorded: after three writes and two reads it would be 6.
  ns.failures = {{ns.reads.size() + ns.writes.size() + 1,
                  cannot_perform("lost contact", query_state_t::INDETERMINATE)}};
  try {
    nearest(1e9, 10, distance_unit_t::METER);
    ADD_FAILURE() << "the read succeeded";
  } catch (const ql::datum_exc_t &e) {
    // The interface reports an uncertain outcome, but a read has no effect to be uncertain about,
    // so the client sees a plain failure.
    EXPECT_EQ(ql::base_exc_t::OP_FAILED, e.get_type());
    EXPECT_STREQ("Cannot perform read: lost contact", e.what());
  }
}

TEST_F(RealTableNearest, RecordsNoTaskOfItsOwn) {
  insert(docs(0, 10));
  profile::trace_t trace;
  // The trace is attached after the insert; otherwise the insert's own "Perform write" task would
  // be found below.
  env = query_env(global_optargs_t(), &trace);
  nearest(1e9, 10, distance_unit_t::METER);
  // The read is still flagged for profiling, so the shards can record their events although the
  // table adds no task.
  EXPECT_EQ(ql::profile_flag_t::PROFILE, ns.reads.back().profile);
  EXPECT_EQ(std::string::npos, trace.as_datum().print(quql_version_t::LATEST).find("Perform"));
}

// A server without the changefeed subsystem answers a subscription with a clear refusal, never with a feed.
TEST_F(RealTable, ChangefeedsAreRefusedUntilTheServerHasThem) {
  const ql::changefeed::streamspec_t spec{counted_t<ql::datum_stream_t>(),
                                          "db.t",
                                          false,
                                          false,
                                          false,
                                          ql::configured_limits_t(),
                                          ql::datum_t::boolean(false),
                                          ql::changefeed::keyspec_t::point_t{ql::datum_t(1.0)},
                                          ql::backtrace_id_t::empty()};
  try {
    table->subscribe_changes(env.get(), spec, ql::backtrace_id_t::empty());
    ADD_FAILURE() << "subscribed";
  } catch (const ql::datum_exc_t &e) {
    EXPECT_EQ(ql::base_exc_t::OP_FAILED, e.get_type());
    EXPECT_STREQ("Changefeeds are not available on this server yet.", e.what());
  }
  // The refusal must come before anything is read for the subscription.
  EXPECT_TRUE(ns.reads.empty());
}

TEST_F(RealTable, KeepsItsIdentity) {
  EXPECT_EQ(table_id, table->get_table_id());
  EXPECT_EQ("id", table->get_pkey());
}

}  // namespace real_table_test
}  // namespace
