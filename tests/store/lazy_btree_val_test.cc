// Lazily loaded row documents: nothing is read before the first get, the document is read once and shared by the
// copies, a load at once reads only what needs no wait, and the blob wrapper refuses to hand out a row's blob for
// writing.

#include "store/lazy_btree_val.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <optional>

#include "query/datum_test_util.hpp"
#include "store/blob_wrapper.hpp"
#include "store/btree_point_ops.hpp"
#include "store/btree_rows_fixture.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace lazy_btree_val_test {

using rows_test::rows_env_t;

// Stores the document under key "k" and returns a copy of its reference.
std::vector<char> store_row(rows_env_t *env, const ql::datum_t &doc) {
  row_change_info_t info;
  qmo_live_deletion_context_t live;
  point_write_response_t response;
  env->write([&](txn_t *, real_superblock_t *sb) {
    set_row(store_key_t("k"), doc, true, env->primary(), repli_timestamp_t{1}, sb, &live, &response, &info, nullptr,
            nullptr);
  });
  return info.added.second;
}

TEST(LazyRowValue, LoadsOnceAtTheFirstGetAndSharesWithCopies) {
  rows_test::with_rows([](rows_env_t *env) {
    const ql::datum_t doc = test_support::parse_json(R"({"id":"k","text":")" + std::string(3000, 'z') + R"("})");
    std::vector<char> ref = store_row(env, doc);
    txn_t txn(env->conn(), read_access_t());

    lazy_row_value_t empty;
    EXPECT_FALSE(empty.is_unloaded());

    lazy_row_value_t value(buf_parent_t(&txn), ref.data());
    lazy_row_value_t copy = value;
    EXPECT_TRUE(value.is_unloaded());
    EXPECT_TRUE(copy.is_unloaded());
    EXPECT_EQ(doc, value.get());
    // The holder forgot the reference: a spoiled reference is never read again.
    ref.assign(ref.size(), 0);
    EXPECT_FALSE(copy.is_unloaded());
    EXPECT_EQ(doc, copy.get());
    EXPECT_EQ(doc, value.get());
    lazy_row_value_t assigned;
    assigned = copy;
    EXPECT_EQ(doc, assigned.get());
  });
}

// A document inline in its reference or in one leaf in memory is loaded at once; one whose leaf a writer holds is
// left for a load that waits.
TEST(LoadRowDatumAtOnce, LoadsOnlyWhatNeedsNoWait) {
  rows_test::with_rows([](rows_env_t *env) {
    const ql::datum_t small = test_support::parse_json(R"({"id":"k"})");
    std::vector<char> ref = store_row(env, small);
    {
      txn_t txn(env->conn(), read_access_t());
      EXPECT_EQ(small, load_row_datum_at_once(buf_parent_t(&txn), ref.data()));
    }

    const ql::datum_t doc = test_support::parse_json(R"({"id":"k","text":")" + std::string(1000, 'z') + R"("})");
    ref = store_row(env, doc);
    txn_t txn(env->conn(), read_access_t());
    EXPECT_EQ(doc, load_row_datum_at_once(buf_parent_t(&txn), ref.data()));
    block_id_t leaf_id;
    memcpy(&leaf_id, ref.data() + blob::block_ids_offset(QMO_BLOB_MAXREFLEN), sizeof(leaf_id));
    {
      txn_t write_txn(env->conn(), write_durability_t::soft, 1);
      buf_lock_t leaf(buf_parent_t(&write_txn), leaf_id, access_t::write);
      EXPECT_EQ(std::nullopt, load_row_datum_at_once(buf_parent_t(&txn), ref.data()));
    }
    EXPECT_EQ(doc, load_row_datum_at_once(buf_parent_t(&txn), ref.data()));
  });
}

TEST(BlobWrapper, WriteAccessEndsTheProcess) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        rows_test::with_rows([](rows_env_t *env) {
          std::vector<char> ref = store_row(env, test_support::parse_json(R"({"id":"k"})"));
          txn_t txn(env->conn(), write_durability_t::soft, 1);
          blob_wrapper_t blob(env->block_size(), ref.data(), QMO_BLOB_MAXREFLEN);
          buffer_group_t group;
          blob_acquisition_t acq;
          blob.expose_all(buf_parent_t(&txn), access_t::write, &group, &acq);
        });
      },
      "Other blocks might be referencing this blob, it's invalid to modify it in place."));
}

}  // namespace lazy_btree_val_test
}  // namespace
