// Rows in a shard's primary tree over a real cache: documents of every size around the 251-byte reference limit,
// the sizer's view of their references, point writes and deletes with their reports, documents that can't be
// written, replacements with their statistics, and which deletion context frees an old row's blocks.

#include "store/btree_point_ops.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "core/concurrency/interruptor.hpp"
#include "datum/error.hpp"
#include "datum/serialize_datum.hpp"
#include "query/datum_test_util.hpp"
#include "store/btree_rows_fixture.hpp"
#include "store/btree_value_sizer.hpp"

namespace {
namespace btree_point_ops_test {

using rows_test::rows_env_t;
using rows_test::with_rows;
using test_support::parse_json;

// Each write and delete below carries this same timestamp, so no result here depends on the order
// of timestamps.
const repli_timestamp_t TS{7};

// A string datum whose serialized form is exactly `serialized` bytes long.
ql::datum_t doc_of_size(size_t serialized) {
  // The search starts 8 bytes below the target to leave room for what the serialized form adds to
  // the characters, and adds one character at a time. "hi" serializes to 4 bytes (tag, length, two
  // characters), so a target of 4 starts at n = 0 and ends at n = 2. The subtraction is guarded
  // because size_t would wrap for targets under 8.
  for (size_t n = serialized > 8 ? serialized - 8 : 0;; ++n) {
    ql::datum_t d{datum_string_t(std::string(n, 'x'))};
    const size_t size = datum_serialized_size(d, datum_serialization_check_t::CHECK_NESTED);
    if (size == serialized)
      return d;
    // The serialized size grows with n, so once it is past the target no longer string can match.
    // Without this exit the loop would never end for a size that the strings skip.
    if (size > serialized) {
      ADD_FAILURE() << "no string serializes to " << serialized << " bytes";
      return d;
    }
  }
}

// Runs one set_row in a write transaction of its own. An exception from set_row leaves through
// env->write to the caller, which the test of unstorable documents relies on. The live context's
// post deleter is not run here, so overwriting a row with an out-of-line reference detaches its
// blocks but does not free them.
point_write_response_t put(rows_env_t *env, const std::string &key, const ql::datum_t &doc, bool overwrite,
                           row_change_info_t *info = nullptr) {
  point_write_response_t response;
  qmo_live_deletion_context_t live;
  env->write([&](txn_t *, real_superblock_t *sb) {
    set_row(store_key_t(key), doc, overwrite, env->primary(), TS, sb, &live, &response, info, nullptr, nullptr);
  });
  return response;
}

// The counterpart of put for delete_row. It doesn't run the post deleter either, so a caller that
// wants the old row's blocks freed has to work with its own deletion context.
point_delete_response_t remove(rows_env_t *env, const std::string &key, delete_mode_t mode,
                               row_change_info_t *info = nullptr) {
  point_delete_response_t response;
  qmo_live_deletion_context_t live;
  env->write([&](txn_t *, real_superblock_t *sb) {
    delete_row(store_key_t(key), env->primary(), TS, sb, &live, mode, &response, info, nullptr, nullptr);
  });
  return response;
}

// Reads in a fresh read transaction, so it sees what earlier writes left in the tree and not a
// writer's own state. A key without a row comes back as the null datum, not as an empty datum_t.
ql::datum_t get(rows_env_t *env, const std::string &key) {
  txn_t txn(env->conn(), read_access_t());
  real_superblock_t sb(buf_lock_t(buf_parent_t(&txn), SUPERBLOCK_ID, access_t::read));
  point_read_response_t response;
  get_row(store_key_t(key), env->primary(), &sb, &response, nullptr);
  return response.data;
}

uint64_t le64(const char *p) {
  uint64_t v = 0;
  // Goes from the last byte down, so p[0] ends up lowest: A0 0F followed by six zero bytes gives
  // 0x0FA0 = 4000. The cast to uint8_t stops a negative char from sign-extending over the higher
  // bytes. Eight bytes must be readable at p.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

TEST(RowValues, DocumentsOfEverySizeAroundTheReferenceLimit) {
  with_rows([](rows_env_t *env) {
    const qmo_value_sizer_t sizer(env->block_size());
    // 250 is the last size kept inline and 251 the first that moves to blocks of its own, so the
    // values around them pin the boundary from both sides. The larger sizes take references with
    // one or more block ids.
    for (size_t size : {2, 100, 249, 250, 251, 252, 4087, 4096, 20000, 300000}) {
      SCOPED_TRACE(size);
      const std::string key = "k" + std::to_string(size);
      const ql::datum_t doc = doc_of_size(size);
      row_change_info_t info;
      EXPECT_EQ(point_write_outcome_t::NEW_ROW, put(env, key, doc, true, &info).result);
      const std::vector<char> ref = env->entries().at(key).ref;
      EXPECT_EQ(ref, info.added.second);
      EXPECT_TRUE(info.deleted.second.empty());
      if (size <= 250) {
        // An inline reference is one size byte followed by the serialized document, so a document
        // of 250 bytes makes a reference of 251, the longest allowed. The cast matters because 249
        // and 250 don't fit a signed char.
        EXPECT_EQ(size + 1, ref.size());
        EXPECT_EQ(size, static_cast<uint8_t>(ref[0]));
      } else {
        // A first byte above 250 can't be an inline size, and that is what marks the reference as
        // out of line.
        EXPECT_GT(static_cast<uint8_t>(ref[0]), 250);
        // The smallest out-of-line form is 1 size byte, 8 bytes of length and one 8-byte block id,
        // 17 in all. Within the limit of 251 there is room for at most 30 ids, since 9 + 30 * 8 =
        // 249.
        ASSERT_GE(ref.size(), 17u);
        EXPECT_LE(ref.size(), 251u);
        EXPECT_EQ(0u, (ref.size() - 9) % 8);
        EXPECT_EQ(size, le64(ref.data() + 1));
      }
      // The sizer works from the reference's bytes alone, so its answer has to match the length
      // the tree really stored, and one byte less room must be refused.
      EXPECT_EQ(static_cast<int>(ref.size()), sizer.size(ref.data()));
      EXPECT_TRUE(sizer.fits(ref.data(), ref.size()));
      EXPECT_FALSE(sizer.fits(ref.data(), ref.size() - 1));
      EXPECT_EQ(doc, get(env, key));
    }
  });
}

TEST(RowValues, SizerFitsAndConstants) {
  const qmo_value_sizer_t sizer(block_size_t::make_from_ser(4096));
  const char inline_ref[] = {3, 'a', 'b', 'c'};
  // An out-of-line reference: the size field, an 8-byte length of 4000 and one block id.
  char big_ref[17] = {static_cast<char>(251), static_cast<char>(0xA0), 0x0F};
  struct fits_case_t {
    const char *ref;
    int length;
    bool fits;
  };
  // The lengths sit on each side of a whole reference: 1 + 3 = 4 bytes inline and 1 + 8 + 8 = 17
  // out of line. With 0 or -1 not even the size byte may be used, and with 1 or 8 the out-of-line
  // length field is cut short. Spare room, as in 200, is accepted.
  for (const fits_case_t &c : std::vector<fits_case_t>{{inline_ref, 0, false},
                                                        {inline_ref, -1, false},
                                                        {inline_ref, 3, false},
                                                        {inline_ref, 4, true},
                                                        {inline_ref, 200, true},
                                                        {big_ref, 0, false},
                                                        {big_ref, 1, false},
                                                        {big_ref, 8, false},
                                                        {big_ref, 16, false},
                                                        {big_ref, 17, true}}) {
    SCOPED_TRACE(testing::Message() << (c.ref == big_ref ? "out of line" : "inline") << " in " << c.length);
    EXPECT_EQ(c.fits, sizer.fits(c.ref, c.length));
    // The free function and the sizer's method must give the same answer for each case.
    EXPECT_EQ(c.fits, qmo_value_fits(sizer.block_size(), c.ref, c.length));
  }
  EXPECT_EQ(4, sizer.size(inline_ref));
  EXPECT_EQ(17, sizer.size(big_ref));
  // Neither the largest reference nor the leaf magic may vary with the block size. The magic is
  // compared as exactly 4 bytes, without a terminator.
  for (uint32_t bs : {512u, 4096u, 65536u}) {
    const qmo_value_sizer_t other(block_size_t::make_from_ser(bs));
    EXPECT_EQ(251, other.max_possible_size());
    EXPECT_EQ(0, memcmp("qmol", other.btree_leaf_magic().bytes, 4));
  }
}

// The steps build on each other with the single key "a": create, refused write, overwrite, delete,
// then deletes that find nothing. The reference reported as added by one step must come back byte
// for byte as the deleted one in a later step.
TEST(PointOperations, WritesAndDeletesReportWhatChanged) {
  with_rows([](rows_env_t *env) {
    const ql::datum_t first = parse_json(R"({"id":"a","v":1})");
    const ql::datum_t second = parse_json(R"({"id":"a","v":"two"})");

    row_change_info_t created;
    EXPECT_EQ(point_write_outcome_t::NEW_ROW, put(env, "a", first, false, &created).result);
    EXPECT_FALSE(created.deleted.first.has());
    EXPECT_EQ(first, created.added.first);
    const std::vector<char> first_ref = created.added.second;

    row_change_info_t refused;
    // A refused write answers ROW_EXISTED just like the successful overwrite further down. Only
    // the empty report and the unchanged row tell the two apart.
    EXPECT_EQ(point_write_outcome_t::ROW_EXISTED, put(env, "a", second, false, &refused).result);
    EXPECT_FALSE(refused.deleted.first.has());
    EXPECT_FALSE(refused.added.first.has());
    EXPECT_TRUE(refused.deleted.second.empty() && refused.added.second.empty());
    EXPECT_EQ(first, get(env, "a"));

    row_change_info_t overwritten;
    EXPECT_EQ(point_write_outcome_t::ROW_EXISTED, put(env, "a", second, true, &overwritten).result);
    EXPECT_EQ(first, overwritten.deleted.first);
    EXPECT_EQ(first_ref, overwritten.deleted.second);
    EXPECT_EQ(second, overwritten.added.first);
    EXPECT_EQ(env->entries().at("a").ref, overwritten.added.second);

    row_change_info_t deleted;
    EXPECT_EQ(point_delete_outcome_t::REMOVED, remove(env, "a", delete_mode_t::regular, &deleted).result);
    EXPECT_EQ(second, deleted.deleted.first);
    EXPECT_EQ(overwritten.added.second, deleted.deleted.second);
    EXPECT_FALSE(deleted.added.first.has());
    EXPECT_TRUE(env->entries().empty());
    EXPECT_EQ(ql::datum_t::null(), get(env, "a"));

    // Both modes answer alike when there is no row: NOT_FOUND and a report left empty. The regular
    // pass runs first, so the forced one also starts from a key without a row.
    for (delete_mode_t mode : {delete_mode_t::regular, delete_mode_t::force_deletion_entry}) {
      row_change_info_t missing;
      EXPECT_EQ(point_delete_outcome_t::NOT_FOUND, remove(env, "a", mode, &missing).result);
      EXPECT_FALSE(missing.deleted.first.has());
      EXPECT_TRUE(missing.deleted.second.empty());
    }
  });
}

TEST(PointOperations, DocumentsThatCantBeStoredChangeNothing) {
  // One element more than the 100,000 that may be written. The constructor tag turns off the size
  // check in memory, so that the document can be built at all and the write is what rejects it.
  std::vector<ql::datum_t> many(100001, ql::datum_t(1.0));
  const ql::datum_t too_long(std::move(many), ql::datum_t::no_array_size_limit_check_t());
  struct case_t {
    ql::datum_t doc;
    std::string message;
  };
  // The minval case is wrapped in an array, so the check has to look inside containers, while
  // maxval stands at the top level.
  const std::vector<case_t> cases{
      {too_long, "Array too large for disk writes (limit 100,000 elements)."},
      {ql::datum_t(std::vector<ql::datum_t>{ql::datum_t::minval()}, ql::datum_t::no_array_size_limit_check_t()),
       "`r.minval` and `r.maxval` cannot be written to disk."},
      {ql::datum_t::maxval(), "`r.minval` and `r.maxval` cannot be written to disk."},
  };
  with_rows([&](rows_env_t *env) {
    put(env, "k", parse_json(R"({"id":"k"})"), true);
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.message);
      // "k" tries to overwrite an existing row and "new" to insert one, so a failed write is
      // checked both for damaging the old row and for leaving a new entry behind.
      for (const std::string key : {"k", "new"}) {
        row_change_info_t info;
        try {
          put(env, key, c.doc, true, &info);
          // Reached only if put did not throw.
          ADD_FAILURE() << "stored";
        } catch (const ql::base_exc_t &e) {
          EXPECT_EQ(c.message, e.what());
          EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
        }
        EXPECT_FALSE(info.deleted.first.has() || info.added.first.has());
        EXPECT_TRUE(info.deleted.second.empty() && info.added.second.empty());
      }
      EXPECT_EQ(1u, env->entries().size());
      EXPECT_EQ(parse_json(R"({"id":"k"})"), get(env, "k"));
    }
  });
}

// Adapts a plain function to the replacer interface that replace_row calls with the old row.
// Returning the null datum asks for no row to remain, which counts as "deleted" or "skipped"
// depending on whether one was there. An exception from the function passes through here, and
// replace_row turns it into an error in its statistics.
class fn_replacer_t : public btree_point_replacer_t {
 public:
  explicit fn_replacer_t(std::function<ql::datum_t(const ql::datum_t &)> fn) : fn_(std::move(fn)) {}
  ql::datum_t replace(const ql::datum_t &old_val) const override { return fn_(old_val); }
  return_changes_t return_changes_mode() const override { return return_changes_t::NO; }

 private:
  std::function<ql::datum_t(const ql::datum_t &)> fn_;
};

TEST(PointOperations, ReplacementsCountWhatTheyDidAndReportIt) {
  const ql::datum_t stored = parse_json(R"({"id":"r","v":1})");
  const ql::datum_t changed = parse_json(R"({"id":"r","v":2})");
  struct case_t {
    const char *name;
    bool row_exists;
    std::function<ql::datum_t(const ql::datum_t &)> fn;
    // The counter that is 1, or "errors".
    const char *counted;
    // The start of "first_error" for errors.
    std::string error;
    // The row afterwards (the empty datum: no row).
    ql::datum_t after;
    // True only when the row really changes. An interruption just before the change leaves the
    // report empty even though the callback has already seen both documents.
    bool reported;
    // Whether what must be ready before the change is interrupted.
    bool interrupted_before_change = false;
  };
  const std::vector<case_t> cases{
      {"skip absent", false, [](const ql::datum_t &) { return ql::datum_t::null(); }, "skipped", "", ql::datum_t(),
       false},
      {"insert", false, [&](const ql::datum_t &) { return changed; }, "inserted", "", changed, true},
      {"unchanged", true, [](const ql::datum_t &old) { return old; }, "unchanged", "", stored, false},
      {"replace", true, [&](const ql::datum_t &) { return changed; }, "replaced", "", changed, true},
      {"delete", true, [](const ql::datum_t &) { return ql::datum_t::null(); }, "deleted", "", ql::datum_t(), true},
      {"changed key", true, [](const ql::datum_t &) { return parse_json(R"({"id":"s"})"); }, "errors",
       "Primary key `id` cannot be changed", stored, false},
      {"not an object", false, [](const ql::datum_t &) { return ql::datum_t(3.0); }, "errors",
       "Inserted value must be an OBJECT", ql::datum_t(), false},
      {"failing function", true,
       [](const ql::datum_t &) -> ql::datum_t { rfail_datum(ql::base_exc_t::QUERY_LOGIC, "boom"); }, "errors",
       "boom", stored, false},
      {"interrupted", true, [](const ql::datum_t &) -> ql::datum_t { throw interrupted_exc_t(); }, "errors",
       "interrupted (", stored, false},
      {"interrupted before the change", true, [&](const ql::datum_t &) { return changed; }, "errors",
       "interrupted (", stored, false, true},
      {"interrupted before an insert", false, [&](const ql::datum_t &) { return changed; }, "errors",
       "interrupted (", ql::datum_t(), false, true},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    with_rows([&](rows_env_t *env) {
      // put takes the key's raw bytes, while replace_row is given the printed primary key of "r".
      // The row must be stored under that same printed form or replace_row would not find it.
      const std::string pkey = ql::datum_t("r").print_primary();
      if (c.row_exists) {
        put(env, pkey, stored, true);
      }
      const fn_replacer_t replacer(c.fn);
      const btree_info_t info(env->primary(), TS, datum_string_t("id"));
      const store_key_t key(ql::datum_t("r").print_primary());
      row_change_info_t report;
      ql::datum_t stats;
      qmo_live_deletion_context_t live;
      // Told of the change with the documents the report then carries, before the tree changes.
      std::optional<std::pair<ql::datum_t, ql::datum_t>> told;
      env->write([&](txn_t *, real_superblock_t *sb) {
        // The callback is the last point at which the change can still be stopped. When it throws,
        // replace_row counts an error, and the tree and the report stay as they were.
        stats = replace_row(btree_loc_info_t(&info, sb, &key), &replacer, &live, nullptr, &report, nullptr,
                            [&](const ql::datum_t &old_doc, const ql::datum_t &new_doc) {
                              told.emplace(old_doc, new_doc);
                              if (c.interrupted_before_change)
                                throw interrupted_exc_t();
                            });
      });
      // Skipped, unchanged and failed replacements never get as far as the callback. It runs for
      // real changes and for the two cases that are interrupted inside it.
      EXPECT_EQ(c.reported || c.interrupted_before_change, told.has_value());
      if (c.reported && told.has_value()) {
        // For an insert the old side is an empty datum, and for a delete the new side is. Presence
        // is therefore compared first, and the values only where both sides have one.
        for (const auto &[reported, seen] : {std::make_pair(report.deleted.first, told->first),
                                             std::make_pair(report.added.first, told->second)}) {
          ASSERT_EQ(reported.has(), seen.has());
          if (reported.has()) {
            EXPECT_EQ(reported, seen);
          }
        }
      }
      EXPECT_EQ(1.0, stats.get_field(c.counted).as_num()) << test_support::to_json(stats);
      if (!c.error.empty()) {
        // A find result of 0 means that the message begins with the expected text. What follows
        // it, such as the rest of "interrupted (", is left open.
        EXPECT_EQ(0u, stats.get_field("first_error").as_str().to_std().find(c.error)) << test_support::to_json(stats);
      }
      const rows_test::entries_t entries = env->entries();
      if (c.after.has()) {
        ASSERT_EQ(1u, entries.count(pkey));
        EXPECT_EQ(c.after, entries.at(pkey).doc);
      } else {
        EXPECT_EQ(0u, entries.count(pkey));
      }
      EXPECT_EQ(c.reported, report.deleted.first.has() || report.added.first.has());
      // On each side of the report the document and its reference come together or not at all. The
      // byte form of a report insists on the same rule for a reference without its document.
      EXPECT_EQ(report.deleted.first.has(), !report.deleted.second.empty());
      EXPECT_EQ(report.added.first.has(), !report.added.second.empty());
      if (c.reported && c.row_exists) {
        EXPECT_EQ(stored, report.deleted.first);
      }
      if (report.added.first.has()) {
        EXPECT_EQ(entries.at(pkey).ref, report.added.second);
      }
    });
  }
}

// The top-level block ids of an out-of-line reference.
std::set<uint64_t> block_ids(const std::vector<char> &ref) {
  std::set<uint64_t> ids;
  // The ids start after the size byte and the 8-byte length. This holds only for out-of-line
  // references: an inline one would have its document's bytes read as ids.
  for (size_t at = 9; at + 8 <= ref.size(); at += 8) ids.insert(le64(ref.data() + at));
  return ids;
}

// Deleting has two steps under the live context: delete_row takes the row out of the tree, and the
// post deleter later frees its blocks through the reference kept in the report. The row has to be
// read between the two, because afterwards the reference points at freed blocks.
TEST(DeletionContexts, TheLiveContextDetachesInTheTreeAndFreesAfterwards) {
  with_rows([](rows_env_t *env) {
    const ql::datum_t big = doc_of_size(20000);
    put(env, "big", big, true);
    row_change_info_t info;
    qmo_live_deletion_context_t live;
    env->write([&](txn_t *txn, real_superblock_t *sb) {
      point_delete_response_t response;
      delete_row(store_key_t("big"), env->primary(), TS, sb, &live, delete_mode_t::regular, &response, &info,
                 nullptr, nullptr);
      // Detached, not freed: the report's copy of the reference still reads the row.
      EXPECT_EQ(big, load_row_datum(buf_parent_t(txn), info.deleted.second.data()));
      live.post_deleter()->delete_value(buf_parent_t(txn), info.deleted.second.data());
    }, write_durability_t::hard);
    // The set drops duplicates, so a size of 5 also shows that the ids are distinct. The reference
    // is 9 + 5 * 8 = 49 bytes long. The assertion also keeps the loop below from passing on an
    // empty set.
    ASSERT_EQ(5u, block_ids(info.deleted.second).size());
    for (uint64_t id : block_ids(info.deleted.second)) EXPECT_TRUE(env->block_deleted(id)) << id;
  });
}

// Covers the two ways in which blocks outlive their row: the live context whose post deleter is
// never called, and the no-op context whose post deleter is called but does nothing.
TEST(DeletionContexts, DetachingAndTheNoopContextFreeNothing) {
  with_rows([](rows_env_t *env) {
    const ql::datum_t big = doc_of_size(20000);
    // The second pass inserts "big" anew, since the first one deleted it, but overwrites the
    // "next" that the first one left behind.
    for (bool noop : {false, true}) {
      SCOPED_TRACE(noop ? "no-op context" : "live context without its post deleter");
      row_change_info_t first;
      put(env, "big", big, true, &first);
      row_change_info_t info;
      env->write([&](txn_t *txn, real_superblock_t *sb) {
        qmo_live_deletion_context_t live;
        qmo_noop_deletion_context_t none;
        // The cast gives both arms of the conditional a common type, as pointers to two different
        // derived classes don't convert to each other.
        const deletion_context_t *context = noop ? static_cast<const deletion_context_t *>(&none) : &live;
        point_delete_response_t response;
        delete_row(store_key_t("big"), env->primary(), TS, sb, context, delete_mode_t::regular, &response, &info,
                   nullptr, nullptr);
        if (noop)
          none.post_deleter()->delete_value(buf_parent_t(txn), info.deleted.second.data());
      }, write_durability_t::hard);
      for (uint64_t id : block_ids(info.deleted.second)) EXPECT_FALSE(env->block_deleted(id)) << id;
      // Still readable in a later transaction, and the next blob gets other blocks.
      {
        txn_t txn(env->conn(), read_access_t());
        EXPECT_EQ(big, load_row_datum(buf_parent_t(&txn), info.deleted.second.data()));
      }
      row_change_info_t next;
      put(env, "next", big, true, &next);
      // Blocks that were never freed keep their ids taken. A shared id would mean that the new
      // blob had overwritten data the old reference still reads.
      for (uint64_t id : block_ids(info.deleted.second)) EXPECT_EQ(0u, block_ids(next.added.second).count(id));
    }
  });
}

}  // namespace btree_point_ops_test
}  // namespace
