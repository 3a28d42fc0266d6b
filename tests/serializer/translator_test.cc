// The proxies' id arithmetic, what they hand to the store beneath them, read-ahead offers, and the multiplexer's
// configuration block with the checks made when the stores are opened. A scripted store stands in for the store
// beneath: its tokens are all null, and it keeps every block image written to it by id.

#include "serializer/translator.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "perfmon/core.hpp"
#include "runtime/threading.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/merger.hpp"
#include "serializer_test_util.hpp"
#include "support/child_process.hpp"

namespace {
namespace translator_test {

// Auxiliary ids form a second id space starting here; an end id equal to AUX means that space is
// empty.
constexpr block_id_t AUX = FIRST_AUX_BLOCK_ID;

// A store with settable end ids and live ids that records what reaches it.
class scripted_store_t : public serializer_t {
 public:
  file_account_t *make_io_account(int, int) override { return nullptr; }
  using serializer_t::make_io_account;
  // Registration order is kept, so a test can tell which proxy registered first by its position.
  void register_read_ahead_cb(serializer_read_ahead_callback_t *cb) override { callbacks.push_back(cb); }
  void unregister_read_ahead_cb(serializer_read_ahead_callback_t *cb) override {
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
      if (*it == cb) {
        callbacks.erase(it);
        return;
      }
    }
    // Reached only when the loop found no match. The failure is recorded without ending the test,
    // so a wrong or repeated unregistration shows up.
    ADD_FAILURE() << "unregistering a callback that is not registered";
  }
  // Answers with the image written for the id of the last index_read.
  buf_ptr_t block_read(const block_token_t &, file_account_t *) override {
    // The null tokens carry no id, so each block_read must follow its own index_read with no other
    // index_read in between. An id that was never written gives an empty buffer.
    auto it = images.find(last_index_read);
    if (it == images.end())
      return buf_ptr_t();
    // The buffer takes its size from the stored image, not from max_block_size, so a test that
    // shortens an image gets a short block back.
    buf_ptr_t buf = buf_ptr_t::allocate_zeroed(block_size_t::make_from_ser(it->second.size()));
    memcpy(buf.ser_data(), it->second.data(), it->second.size());
    return buf;
  }
  block_id_t end_block_id() override { return end_block; }
  block_id_t end_aux_block_id() override { return end_aux_block; }
  recency_vector_t get_all_recencies(block_id_t first, block_id_t step) override {
    // Only the arguments are of interest; the caller gets an empty vector whatever it asks for.
    recencies_asked.emplace_back(first, step);
    return recency_vector_t();
  }
  // Liveness comes from the live set alone. Writes through index_write or block_writes do not
  // change it, so a test sets it by hand.
  bool is_block_deleted(block_id_t id) override { return live.count(id) == 0; }
  block_token_t index_read(block_id_t block_id) override {
    last_index_read = block_id;
    return block_token_t();
  }
  void index_write(new_mutex_in_line_t *mutex_acq, const std::function<void()> &on_writes_reflected,
                   const std::vector<index_write_op_t> &write_ops) override {
    // The ops are copied, so they can be inspected after the caller's vector is gone.
    index_writes.push_back(write_ops);
    // Everything happens within the call: the ops are recorded, the caller is told that they are
    // reflected, and only then is its place in the mutex line given up.
    on_writes_reflected();
    mutex_acq->reset();
  }
  std::vector<block_token_t> block_writes(const std::vector<buf_write_info_t> &write_infos, file_account_t *,
                                          linux_iocallback_t *cb) override {
    for (const buf_write_info_t &info : write_infos) {
      written_ids.push_back(info.block_id);
      // The bytes are copied here, header included, so the caller may free its buffer afterwards.
      // A second write of an id replaces the image but adds another entry to written_ids.
      images[info.block_id] = std::string(reinterpret_cast<const char *>(info.buf), info.block_size.ser_value());
    }
    // Completion is reported before the call returns, once for the whole batch and not once per
    // request.
    cb->on_io_complete();
    // One null token per request, so the result has the length that callers expect.
    return std::vector<block_token_t>(write_infos.size());
  }
  // 4096 counts the serialized size, block header included.
  block_size_t max_block_size() const override { return block_size_t::make_from_ser(4096); }
  bool check_file_lock() override { return true; }
  bool is_gc_active() const override { return false; }

  block_id_t end_block = 0;
  block_id_t end_aux_block = AUX;
  std::set<block_id_t> live;
  std::vector<serializer_read_ahead_callback_t *> callbacks;
  std::vector<std::pair<block_id_t, block_id_t>> recencies_asked;
  // Holds the null id until the first index_read, so an earlier block_read finds no image.
  block_id_t last_index_read = NULL_BLOCK_ID;
  std::vector<std::vector<index_write_op_t>> index_writes;
  std::vector<block_id_t> written_ids;
  std::map<block_id_t, std::string> images;
};

// Records the blocks offered to it and takes them when told to.
class offer_recorder_t : public serializer_read_ahead_callback_t {
 public:
  explicit offer_recorder_t(bool take) : take_(take) {}
  // Moving the buffer out leaves *buf empty, which is how the offering side sees that the block
  // was taken. With take_ false the buffer stays where it was.
  void offer_read_ahead_buf(block_id_t block_id, buf_ptr_t *buf, const block_token_t &) override {
    offered_ids.push_back(block_id);
    if (take_)
      taken.push_back(std::move(*buf));
  }
  std::vector<block_id_t> offered_ids;
  std::vector<buf_ptr_t> taken;

 private:
  bool take_;
};

// Drops the disk environment, which these tests have no use for, and keeps the coroutine and the
// pool of workers + 1 threads.
void in_pool(const std::function<void()> &fn, int workers = 1) {
  serializer_test::run_with_disk([&](serializer_test::disk_env_t *) { fn(); }, workers);
}

// Within each id space the inner id is id * mod_count + mod_id + 1, the 1 leaving room for the
// configuration block. Block 1 of proxy 3 among 8 is 1 * 8 + 3 + 1 = 12, and auxiliary block 1 is
// AUX + 12.
TEST(TranslatorIds, TranslationOfKnownIds) {
  struct case_t {
    int mod_count, mod_id;
    block_id_t id, inner;
  };
  const case_t cases[] = {
      {8, 3, 0, 4}, {8, 3, 1, 12},  {8, 3, AUX, AUX + 4}, {8, 3, AUX + 1, AUX + 12}, {8, 0, 0, 1}, {8, 7, 0, 8},
      {1, 0, 0, 1}, {1, 0, 41, 42}, {2, 1, 5, 12},        {3, 2, AUX + 2, AUX + 9},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::Message() << "mod_count " << c.mod_count << " mod_id " << c.mod_id << " id " << c.id);
    EXPECT_EQ(c.inner, translator_serializer_t::translate_block_id(c.id, c.mod_count, c.mod_id, CONFIG_BLOCK_ID));
    // The way back is checked on the same rows: the inner id must give both the proxy id and the
    // proxy's number.
    EXPECT_EQ(c.id, translator_serializer_t::untranslate_block_id(c.inner, c.mod_count, c.mod_id, CONFIG_BLOCK_ID));
    EXPECT_EQ(c.mod_id, translator_serializer_t::untranslate_block_id_to_mod_id(c.inner, c.mod_count, CONFIG_BLOCK_ID));
  }
}

TEST(TranslatorIds, EightProxiesCutOneStoreWithoutGapsOrOverlaps) {
  // Every inner id from 1 up belongs to exactly one proxy, in both id spaces; inner id 0 to none.
  for (block_id_t base : {block_id_t(0), AUX}) {
    // Covers 64 full rounds of eight proxies, inner offsets 1 to 512.
    for (block_id_t inner = base + 1; inner < base + 8 * 64 + 1; ++inner) {
      const int j = translator_serializer_t::untranslate_block_id_to_mod_id(inner, 8, CONFIG_BLOCK_ID);
      // Fatal, because j is passed on as a proxy number in the next calls.
      ASSERT_GE(j, 0);
      ASSERT_LT(j, 8);
      const block_id_t p = translator_serializer_t::untranslate_block_id(inner, 8, j, CONFIG_BLOCK_ID);
      // Inner 12 gives (12 - 1) / 8 = 1 for proxy 3, and translating block 1 of proxy 3 gives 12
      // again. The round trip rules out two inner ids sharing one proxy block.
      EXPECT_EQ(base + (inner - base - 1) / 8, p) << inner;
      EXPECT_EQ(inner, translator_serializer_t::translate_block_id(p, 8, j, CONFIG_BLOCK_ID)) << inner;
    }
  }
}

TEST(TranslatorIds, ProxyIdsBelowAnInnerEndMatchACount) {
  for (int mod_count = 1; mod_count <= 5; ++mod_count) {
    for (int mod_id = 0; mod_id < mod_count; ++mod_id) {
      for (block_id_t inner_end = 0; inner_end < 40; ++inner_end) {
        block_id_t expected = 0;
        // Counts by trying ids in turn, which works because translated ids rise with the proxy id.
        // With mod_count 2 and mod_id 1 the inner ids are 2, 4, 6, so an inner end of 5 gives 2.
        // An end of 0 or 1 gives 0 for every proxy.
        while (translator_serializer_t::translate_block_id(expected, mod_count, mod_id, CONFIG_BLOCK_ID) < inner_end) {
          ++expected;
        }
        EXPECT_EQ(expected, translator_serializer_t::proxy_ids_below(inner_end, mod_count, mod_id, CONFIG_BLOCK_ID))
            << "mod_count " << mod_count << " mod_id " << mod_id << " inner end " << inner_end;
      }
    }
  }
}

TEST(TranslatorProxy, EndIdsLeaveOutTrailingDeletedIds) {
  in_pool([] {
    scripted_store_t inner;
    translator_serializer_t proxy(&inner, 8, 3, CONFIG_BLOCK_ID);
    // An inner store with nothing, or with only the configuration block, gives the proxy nothing.
    for (block_id_t end : {block_id_t(0), block_id_t(1)}) {
      // The end is exclusive: 1 means that only inner id 0 exists, and that id belongs to no
      // proxy.
      inner.end_block = end;
      inner.live = {0};
      EXPECT_EQ(0u, proxy.end_block_id()) << end;
    }
    // The auxiliary end is reported in the proxy's own auxiliary ids, so the empty value is AUX
    // and not 0.
    EXPECT_EQ(AUX, proxy.end_aux_block_id());

    // Proxy blocks 0..4 are inner 4, 12, 20, 28, 36; block 1 is deleted in the middle, 3 and 4 at the end.
    inner.end_block = 37;
    // Only proxy blocks 0 and 2 are live. Five ids lie below the inner end; stripping deleted ids
    // from the top removes 4 and 3 and stops at 2, so the end is 3. Block 1 is deleted too but
    // lies below a live block, so it stays inside the range.
    inner.live = {0, 4, 20};
    EXPECT_EQ(3u, proxy.end_block_id());
    // Inner 36 is proxy block 4, the topmost id, so nothing is stripped any more, although block 3
    // is still deleted.
    inner.live.insert(36);
    EXPECT_EQ(5u, proxy.end_block_id());
    // An inner end past the proxy's last id that lies below it does not count a further id.
    inner.end_block = 44;
    // Block 5 would be inner 5 * 8 + 3 + 1 = 44, which an exclusive end of 44 does not reach.
    EXPECT_EQ(5u, proxy.end_block_id());
    inner.end_block = 45;
    EXPECT_EQ(5u, proxy.end_block_id());  // id 5 (inner 44) is counted, then left out as deleted
    // With nothing live the stripping has to run down to the start of the id space and stop there.
    inner.live = {};
    EXPECT_EQ(0u, proxy.end_block_id());

    // Auxiliary blocks 0 and 1 of this proxy are AUX + 4 and AUX + 12, both below this end. The
    // first live set strips block 1; the second keeps both, as the deleted block 0 lies under a
    // live one.
    inner.end_aux_block = AUX + 13;
    inner.live = {AUX + 4};
    EXPECT_EQ(AUX + 1, proxy.end_aux_block_id());
    inner.live = {AUX + 12};
    EXPECT_EQ(AUX + 2, proxy.end_aux_block_id());
  });
}

TEST(TranslatorProxy, RequestsReachTheInnerStoreUnderTranslatedIds) {
  in_pool([] {
    scripted_store_t inner;
    translator_serializer_t proxy(&inner, 8, 3, CONFIG_BLOCK_ID);

    // Inner 12 is the proxy's block 1, so its block 0, inner 4, counts as deleted.
    inner.live = {12};
    EXPECT_FALSE(proxy.is_block_deleted(1));
    EXPECT_TRUE(proxy.is_block_deleted(0));
    proxy.index_read(AUX + 1);
    EXPECT_EQ(AUX + 12, inner.last_index_read);

    // Both arguments change: first id 2 becomes inner 20, and a step of one proxy block becomes a
    // step of 8 inner ids.
    proxy.get_all_recencies(2, 1);
    ASSERT_EQ(1u, inner.recencies_asked.size());
    EXPECT_EQ(20u, inner.recencies_asked[0].first);
    EXPECT_EQ(8u, inner.recencies_asked[0].second);

    std::vector<index_write_op_t> ops;
    // The three ops differ in which optional fields are set: a null token with a recency, neither,
    // and a recency alone. An absent field must arrive absent, because a null token is a deletion
    // while no token at all is not.
    ops.emplace_back(0, block_token_t(), repli_timestamp_t{7});
    ops.emplace_back(AUX, std::nullopt, std::nullopt);
    ops.emplace_back(2, std::nullopt, repli_timestamp_t{9});
    // The place in line is passed down through the proxy, and the scripted store gives it up.
    new_mutex_t mutex;
    new_mutex_in_line_t acq(&mutex);
    bool reflected = false;
    proxy.index_write(
        &acq, [&] { reflected = true; }, ops);
    EXPECT_TRUE(reflected);
    // Fatal, because the first entry is indexed next.
    ASSERT_EQ(1u, inner.index_writes.size());
    const std::vector<index_write_op_t> &got = inner.index_writes[0];
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(4u, got[0].block_id);
    EXPECT_TRUE(got[0].token.has_value());
    EXPECT_EQ(7u, got[0].recency->value);
    EXPECT_EQ(AUX + 4, got[1].block_id);
    EXPECT_FALSE(got[1].token.has_value());
    EXPECT_FALSE(got[1].recency.has_value());
    EXPECT_EQ(20u, got[2].block_id);
    EXPECT_EQ(9u, got[2].recency->value);
    // The caller's ops are left as they were.
    EXPECT_EQ(0u, ops[0].block_id);

    buf_ptr_t a = buf_ptr_t::allocate_zeroed(block_size_t::make_from_ser(4096));
    buf_ptr_t b = buf_ptr_t::allocate_zeroed(block_size_t::make_from_ser(4096));
    std::vector<buf_write_info_t> infos;
    // The infos point into a and b, so both buffers have to live until block_writes returns.
    infos.emplace_back(a.ser_buffer(), a.block_size(), 1);
    infos.emplace_back(b.ser_buffer(), b.block_size(), AUX + 2);
    struct : linux_iocallback_t {
      void on_io_complete() override { ++completions; }
      int completions = 0;
    } cb;
    // One result per request must come back through the proxy, though all the tokens are null.
    EXPECT_EQ(2u, proxy.block_writes(infos, nullptr, &cb).size());
    EXPECT_EQ(1, cb.completions);
    // Block 1 becomes 1 * 8 + 3 + 1 = 12 and auxiliary block 2 becomes AUX + 2 * 8 + 3 + 1 = AUX +
    // 20, in request order.
    EXPECT_EQ((std::vector<block_id_t>{12, AUX + 20}), inner.written_ids);
    // The caller's requests keep their own ids, so the translation must not be written back into
    // them.
    EXPECT_EQ(1u, infos[0].block_id);
  });
}

TEST(TranslatorProxy, BlockWriteOfTheNullIdCrashes) {
  // A failed guarantee ends the process, so the whole pool is started inside a child.
  test_support::child_result_t r = test_support::run_in_child([] {
    in_pool([] {
      scripted_store_t inner;
      translator_serializer_t proxy(&inner, 8, 3, CONFIG_BLOCK_ID);
      buf_ptr_t a = buf_ptr_t::allocate_zeroed(block_size_t::make_from_ser(4096));
      std::vector<buf_write_info_t> infos;
      infos.emplace_back(a.ser_buffer(), a.block_size(), NULL_BLOCK_ID);
      struct : linux_iocallback_t {
        void on_io_complete() override {}
      } cb;
      proxy.block_writes(infos, nullptr, &cb);
    });
  });
  EXPECT_TRUE(r.crashed());
  // The report quotes the source text of the condition, so rewording that condition in the proxy
  // means changing this string too.
  EXPECT_NE(std::string::npos, r.err.find("Guarantee failed: [it->block_id != (block_id_t(-1))]")) << r.err;
}

TEST(TranslatorProxy, ReadAheadGoesToTheProxyThatOwnsTheBlock) {
  in_pool([] {
    scripted_store_t inner;
    translator_serializer_t proxy2(&inner, 8, 2, CONFIG_BLOCK_ID);
    translator_serializer_t proxy5(&inner, 8, 5, CONFIG_BLOCK_ID);
    // Both take what they are offered, so an empty buffer after an offer means the block reached a
    // callback.
    offer_recorder_t cache2(true), cache5(true);
    proxy2.register_read_ahead_cb(&cache2);
    proxy5.register_read_ahead_cb(&cache5);
    // The proxies register themselves, not their callbacks.
    ASSERT_EQ(2u, inner.callbacks.size());
    EXPECT_EQ(&proxy2, inner.callbacks[0]);
    EXPECT_EQ(&proxy5, inner.callbacks[1]);

    struct offer_t {
      block_id_t inner_id;
      bool taken_by_2, taken_by_5;
    };
    // The inner ids are 30, AUX + 54, 35, the configuration block, and 9. The last belongs to
    // proxy 0, so neither of the two proxies here may take it.
    const offer_t offers[] = {
        {translator_serializer_t::translate_block_id(3, 8, 5, CONFIG_BLOCK_ID), false, true},
        {translator_serializer_t::translate_block_id(AUX + 6, 8, 5, CONFIG_BLOCK_ID), false, true},
        {translator_serializer_t::translate_block_id(4, 8, 2, CONFIG_BLOCK_ID), true, false},
        {CONFIG_BLOCK_ID, false, false},
        {translator_serializer_t::translate_block_id(1, 8, 0, CONFIG_BLOCK_ID), false, false},
    };
    for (const offer_t &o : offers) {
      SCOPED_TRACE(o.inner_id);
      for (translator_serializer_t *proxy : {&proxy2, &proxy5}) {
        // A fresh buffer for every proxy, since an owner empties the one it is given.
        buf_ptr_t buf = buf_ptr_t::allocate_zeroed(block_size_t::make_from_ser(4096));
        proxy->offer_read_ahead_buf(o.inner_id, &buf, block_token_t());
        const bool should_take = proxy == &proxy2 ? o.taken_by_2 : o.taken_by_5;
        // A proxy that does not own the block has to leave the buffer filled, so that the owner
        // can still get it.
        EXPECT_EQ(should_take, !buf.has());
      }
    }
    // The callbacks see proxy ids, not the inner ids that were offered.
    EXPECT_EQ((std::vector<block_id_t>{4}), cache2.offered_ids);
    EXPECT_EQ((std::vector<block_id_t>{3, AUX + 6}), cache5.offered_ids);
    EXPECT_EQ(2u, cache5.taken.size());

    // A buffer that the proxy's callback leaves is the proxy's to free.
    offer_recorder_t leaving(false);
    // Proxy 5 now gets a callback that leaves its buffers, to tell a buffer taken by the callback
    // from one disposed of by the proxy.
    proxy5.unregister_read_ahead_cb(&cache5);
    proxy5.register_read_ahead_cb(&leaving);
    buf_ptr_t buf = buf_ptr_t::allocate_zeroed(block_size_t::make_from_ser(4096));
    proxy5.offer_read_ahead_buf(translator_serializer_t::translate_block_id(0, 8, 5, CONFIG_BLOCK_ID), &buf,
                                block_token_t());
    EXPECT_FALSE(buf.has());
    EXPECT_EQ((std::vector<block_id_t>{0}), leaving.offered_ids);

    // The scripted store records a failure for an unknown pointer, so this also checks that each
    // proxy unregisters the same pointer that it registered, itself.
    proxy2.unregister_read_ahead_cb(&cache2);
    proxy5.unregister_read_ahead_cb(&leaving);
    EXPECT_TRUE(inner.callbacks.empty());
  });
}

// Copies the bytes because the offsets need not be aligned for T: the 8-byte stamp sits at offset
// 12. The bytes are taken in the host's order, and offset + sizeof(T) must lie within the string.
template <class T>
T read_le(const std::string &bytes, size_t offset) {
  T value;
  memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

TEST(Multiplexer, CreateWritesThePackedConfigurationBlock) {
  in_pool([] {
    scripted_store_t a, b;
    // Reading the clock on both sides of create bounds the stamp without assuming that the second
    // stays the same.
    const int64_t before = get_secs();
    serializer_multiplexer_t::create({&a, &b}, 8);
    const int64_t after = get_secs();

    // -1 stands for no stamp seen yet; from the second store on, the stamp has to equal the one
    // before.
    int64_t stamp = -1;
    int32_t index = 0;
    for (scripted_store_t *store : {&a, &b}) {
      SCOPED_TRACE(index);
      ASSERT_EQ(1u, store->images.count(CONFIG_BLOCK_ID));
      const std::string &image = store->images[CONFIG_BLOCK_ID];
      ASSERT_EQ(4096u, image.size());
      // The contents begin behind the 8-byte block header: magic, stamp, file count, index, proxy count.
      EXPECT_EQ("cfg_", image.substr(8, 4));
      // The fields are packed with no padding: 4 bytes of magic at 8, the stamp at 12 to 19, then
      // three 32-bit integers at 20, 24 and 28, ending at 32.
      const int64_t this_stamp = read_le<int64_t>(image, 12);
      EXPECT_GE(this_stamp, before);
      EXPECT_LE(this_stamp, after);
      if (stamp != -1) {
        EXPECT_EQ(stamp, this_stamp);
      }
      stamp = this_stamp;
      EXPECT_EQ(2, read_le<int32_t>(image, 20));
      // A store's index is its position in the list given to create.
      EXPECT_EQ(index, read_le<int32_t>(image, 24));
      EXPECT_EQ(8, read_le<int32_t>(image, 28));
      // The remaining 4064 bytes must be zero, so nothing undefined reaches the disk.
      EXPECT_EQ(std::string(4096 - 32, '\0'), image.substr(32));

      // One index write of block 0 with the written token and no recency.
      ASSERT_EQ(1u, store->index_writes.size());
      ASSERT_EQ(1u, store->index_writes[0].size());
      const index_write_op_t &op = store->index_writes[0][0];
      EXPECT_EQ(CONFIG_BLOCK_ID, op.block_id);
      EXPECT_TRUE(op.token.has_value());
      // The recency field is set, but to the invalid timestamp; that differs from an absent one.
      ASSERT_TRUE(op.recency.has_value());
      EXPECT_EQ(repli_timestamp_t::invalid, *op.recency);
      ++index;
    }
  });
}

TEST(Multiplexer, ProxiesAreCutOverTheStoresOnTheirThreads) {
  in_pool(
      [] {
        const threadnum_t other_thread = 0;
        // The test needs two different threads, so it stops here if the coroutine already runs on
        // thread 0. The pool has three threads, as workers is 2.
        ASSERT_NE(other_thread, get_thread_id());
        scripted_store_t a;
        std::unique_ptr<scripted_store_t> b;
        {
          // Moves the coroutine to the other thread for this scope, so that b is built there and
          // has it as its home thread.
          on_thread_t thread_switcher(other_thread);
          b = std::make_unique<scripted_store_t>();
        }
        serializer_multiplexer_t::create({&a, b.get()}, 3);
        {
          serializer_multiplexer_t mux({&a, b.get()});
          // The multiplexer must report the stamp that create stored in the block, not the time of
          // opening.
          EXPECT_EQ(read_le<int64_t>(a.images[CONFIG_BLOCK_ID], 12), mux.creation_timestamp);
          ASSERT_EQ(3u, mux.proxies.size());
          // Store 0 holds proxies 0 and 2, store 1 proxy 1; every proxy lives on its store's thread.
          struct expected_t {
            serializer_t *store;
            int mod_count, mod_id;
          };
          // Proxy j lives on store j % 2 as number j / 2, and mod_count is the number of proxies
          // on that store: two on the first, one on the second.
          const expected_t expected[] = {{&a, 2, 0}, {b.get(), 1, 0}, {&a, 2, 1}};
          for (size_t j = 0; j < 3; ++j) {
            SCOPED_TRACE(j);
            translator_serializer_t *proxy = mux.proxies[j];
            ASSERT_NE(nullptr, proxy);
            EXPECT_EQ(expected[j].store->home_thread(), proxy->home_thread());
            // The proxy and its store are used on their home thread; the switch is undone at the
            // end of each round.
            on_thread_t thread_switcher(proxy->home_thread());
            // A copy, since the write below appends to the same list. Store 0 has already seen its
            // configuration block and, by the last round, proxy 0's write.
            const std::vector<block_id_t> written_before =
                static_cast<scripted_store_t *>(expected[j].store)->written_ids;
            buf_ptr_t buf = buf_ptr_t::allocate_zeroed(proxy->max_block_size());
            serializer_block_write(proxy, buf, 5, nullptr);
            const std::vector<block_id_t> &written = static_cast<scripted_store_t *>(expected[j].store)->written_ids;
            ASSERT_EQ(written_before.size() + 1, written.size());
            // Block 5 lands on 5 * 2 + 0 + 1 = 11 for proxy 0, 5 * 1 + 0 + 1 = 6 for proxy 1 and 5
            // * 2 + 1 + 1 = 12 for proxy 2.
            EXPECT_EQ(translator_serializer_t::translate_block_id(5, expected[j].mod_count, expected[j].mod_id,
                                                                  CONFIG_BLOCK_ID),
                      written.back());
          }
        }
        // By now the multiplexer is gone. Store b is destroyed on the thread it was built on; the
        // switch back then happens before a is destroyed on its own thread.
        on_thread_t thread_switcher(other_thread);
        b.reset();
      },
      2);
}

// A proxy's image: the proxy's letter, then the proxy id's low byte, then zeros.
buf_ptr_t proxy_image(serializer_t *proxy, int j, block_id_t id) {
  buf_ptr_t buf = buf_ptr_t::allocate_zeroed(proxy->max_block_size());
  // Two bytes identify an image: block 2 of proxy 6 starts with 'g' and 2. They go into the
  // contents, behind the block header, which keeps its own id field.
  static_cast<char *>(buf.cache_data())[0] = static_cast<char>('a' + j);
  static_cast<char *>(buf.cache_data())[1] = static_cast<char>(id & 0xff);
  return buf;
}

void index_write_through(serializer_t *ser, std::vector<index_write_op_t> ops) {
  new_mutex_t mutex;
  new_mutex_in_line_t acq(&mutex);
  // Waits for the turn at the mutex before writing. The mutex is local and nobody else is in line,
  // so the wait cannot block on another writer.
  acq.acq_signal()->wait_lazily_unordered();
  ser->index_write(
      &acq, [] {}, ops);
}

TEST(Multiplexer, EightProxiesOverAMergedLogStoreKeepTheirOwnBlocksAcrossAReopen) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    filepath_file_opener_t opener(env->path("table"), env->io());
    log_serializer_t::create(&opener, default_static_config());
    opener.promote_to_permanent_path();
    perfmon_collection_t stats;
    // Each call opens the same file again through the shared opener. The merger owns the log store
    // beneath it, so dropping the merger closes both.
    auto open_stack = [&] {
      return std::make_unique<merger_serializer_t>(
          std::make_unique<log_serializer_t>(log_serializer_dynamic_config_t(), &opener, &stats), 1);
    };
    // Proxy j (of 1, 3 and 6) writes blocks 0 .. j; proxy 3 then deletes its last block, proxy 6 writes aux block 0.
    const int writers[] = {1, 3, 6};
    // Proxy 1 ends at 2 and proxy 6 at 7, one past the last block written. Proxy 3 wrote 0 to 3
    // and deleted 3, so it ends at 3. The others wrote nothing and end at 0.
    auto expected_end = [](int j) -> block_id_t { return j == 1 || j == 6 ? j + 1 : j == 3 ? 3 : 0; };

    int64_t stamp;
    {
      std::unique_ptr<merger_serializer_t> merger = open_stack();
      serializer_multiplexer_t::create({merger.get()}, 8);
      // Declared after the merger, so it is destroyed before the store that its proxies point to.
      serializer_multiplexer_t mux({merger.get()});
      stamp = mux.creation_timestamp;
      ASSERT_EQ(8u, mux.proxies.size());
      for (int j : writers) {
        translator_serializer_t *proxy = mux.proxies[j];
        std::vector<index_write_op_t> ops;
        for (block_id_t p = 0; p <= static_cast<block_id_t>(j); ++p) {
          // The block is written first because its token goes into the index op. All of a proxy's
          // ops are collected and reach the index in one write.
          ops.emplace_back(p, serializer_block_write(proxy, proxy_image(proxy, j, p), p, nullptr),
                           repli_timestamp_t{p});
        }
        if (j == 6)
          ops.emplace_back(AUX, serializer_block_write(proxy, proxy_image(proxy, j, 0), AUX, nullptr));
        index_write_through(proxy, std::move(ops));
      }
      std::vector<index_write_op_t> deletion;
      // A token that is present but null deletes the block.
      deletion.emplace_back(3, block_token_t());
      index_write_through(mux.proxies[3], std::move(deletion));
      for (int j = 0; j < 8; ++j) EXPECT_EQ(expected_end(j), mux.proxies[j]->end_block_id()) << j;
    }

    // The first stack was destroyed with the scope above, so what is read from here on has come
    // back from the file.
    std::unique_ptr<merger_serializer_t> merger = open_stack();
    {
      // The configuration block sits at inner block 0, under its own id.
      buf_ptr_t config = merger->block_read(merger->index_read(CONFIG_BLOCK_ID), nullptr);
      EXPECT_EQ(CONFIG_BLOCK_ID, config.ser_buffer()->block_id);
      EXPECT_EQ(0, memcmp(config.cache_data(), "cfg_", 4));
      const multiplexer_config_block_t *c = static_cast<const multiplexer_config_block_t *>(config.cache_data());
      EXPECT_EQ(1, c->n_files);
      EXPECT_EQ(0, c->this_serializer);
      EXPECT_EQ(8, c->n_proxies);
    }
    // Opened without another create, so the proxy count and the stamp can come only from the
    // stored block.
    serializer_multiplexer_t mux({merger.get()});
    EXPECT_EQ(stamp, mux.creation_timestamp);
    for (int j = 0; j < 8; ++j) {
      SCOPED_TRACE(j);
      translator_serializer_t *proxy = mux.proxies[j];
      const block_id_t end = expected_end(j);
      EXPECT_EQ(end, proxy->end_block_id());
      // Eight ids go past the largest end, 7, so every proxy is also asked for at least one block
      // that it does not have.
      for (block_id_t p = 0; p < 8; ++p) {
        block_token_t token = proxy->index_read(p);
        // Deleted blocks and blocks never written must look alike: reported deleted, with a null
        // token.
        EXPECT_EQ(p >= end, proxy->is_block_deleted(p)) << p;
        if (p >= end) {
          EXPECT_FALSE(token.has()) << p;
          continue;
        }
        ASSERT_TRUE(token.has()) << p;
        buf_ptr_t buf = proxy->block_read(token, nullptr);
        // Only the proxy's own image, stored under the translated id.
        EXPECT_EQ('a' + j, static_cast<const char *>(buf.cache_data())[0]) << p;
        EXPECT_EQ(static_cast<char>(p), static_cast<const char *>(buf.cache_data())[1]) << p;
        // The header holds the inner id, not the proxy's: block 2 of proxy 6 is 2 * 8 + 6 + 1 =
        // 23.
        EXPECT_EQ(translator_serializer_t::translate_block_id(p, 8, j, CONFIG_BLOCK_ID), buf.ser_buffer()->block_id);
      }
      // Only proxy 6 wrote an auxiliary block; for the other proxies that space must still be
      // empty.
      EXPECT_EQ(j == 6 ? AUX + 1 : AUX, proxy->end_aux_block_id());
    }
    buf_ptr_t aux = mux.proxies[6]->block_read(mux.proxies[6]->index_read(AUX), nullptr);
    EXPECT_EQ('g', static_cast<const char *>(aux.cache_data())[0]);
    // Auxiliary block 0 of proxy 6 is AUX + 0 * 8 + 6 + 1.
    EXPECT_EQ(AUX + 7, aux.ser_buffer()->block_id);
  });
}

// Opening stores whose block 0 was tampered with in one of these ways.
enum class tamper_t {
  none,
  second_magic,
  second_stamp,
  first_magic,
  n_files,
  this_serializer,
  n_proxies_first,
  n_proxies_second,
  duplicate_index,
  short_block
};

// Lets create write two valid configuration blocks, changes one stored image in memory and then
// opens the pair. It runs in a child because most changes end the process.
test_support::child_result_t open_tampered(tamper_t tamper) {
  return test_support::run_in_child([tamper] {
    in_pool([tamper] {
      scripted_store_t a, b;
      serializer_multiplexer_t::create({&a, &b}, 8);
      // These point into the stores' maps, so a change through them is what the opening reads
      // back.
      std::string *first = &a.images[CONFIG_BLOCK_ID];
      std::string *second = &b.images[CONFIG_BLOCK_ID];
      // The offsets are those of the packed block: 20 for the file count, 24 for the store's
      // index, 28 for the proxy count.
      auto put32 = [](std::string *image, size_t offset, int32_t v) { memcpy(image->data() + offset, &v, 4); };
      switch (tamper) {
        case tamper_t::none:
          break;
        case tamper_t::second_magic:
          second->replace(8, 4, "cfgX");
          break;
        // Flipping one bit guarantees a stamp that differs from the first store's, whatever the
        // clock gave.
        case tamper_t::second_stamp:
          (*second)[12] ^= 1;
          break;
        case tamper_t::first_magic:
          first->replace(8, 4, "bad!");
          break;
        case tamper_t::n_files:
          put32(second, 20, 3);
          break;
        case tamper_t::this_serializer:
          // With two stores the valid indexes are 0 and 1, so 2 is the first one out of range.
          put32(second, 24, 2);
          break;
        case tamper_t::n_proxies_first:
          put32(first, 28, -5);
          break;
        case tamper_t::n_proxies_second:
          // The first store still says 8, so the two blocks disagree.
          put32(second, 28, 9);
          break;
        case tamper_t::duplicate_index:
          // Index 0 is valid by itself, but the first store already has it, so both claim proxy 0.
          put32(second, 24, 0);
          break;
        case tamper_t::short_block:
          // The scripted store sizes its buffers by the image, so the read returns 2048 bytes
          // where 4096 are expected.
          second->resize(2048);
          break;
      }
      serializer_multiplexer_t mux({&a, &b});
      // Printed only if the constructor returned; the test searches the child's output for this
      // text.
      printf("opened with %zu proxies\n", mux.proxies.size());
    });
  });
}

TEST(Multiplexer, OpeningChecksEveryConfigurationBlock) {
  struct case_t {
    tamper_t tamper;
    // Exit status 1 with a user error, or a crash report.
    bool user_error;
    const char *text;
  };
  // The same field can fail differently in each store. A wrong magic is a user error in the second
  // block but a crash in the first. The first proxy count fails by its own value, -5, and the
  // second, 9, by comparison with the number of proxies already set up.
  const case_t cases[] = {
      {tamper_t::second_magic, true, "File did not come from 'quillmoor create'."},
      {tamper_t::second_stamp, true,
       "The files that the server was started with didn't all come from the same call to 'quillmoor create'."},
      {tamper_t::first_magic, false,
       "Guarantee failed: [c->magic == multiplexer_config_block_t::expected_magic] c->magic is block_magic{bad!}"},
      {tamper_t::n_files, false, "Guarantee failed: [c->n_files == static_cast<int>(underlying.size())]"},
      {tamper_t::this_serializer, false,
       "Guarantee failed: [c->this_serializer >= 0 && c->this_serializer < static_cast<int>(underlying.size())]"},
      {tamper_t::n_proxies_first, false, "n_proxies is -5"},
      {tamper_t::n_proxies_second, false, "Guarantee failed: [c->n_proxies == static_cast<int>(proxies->size())]"},
      {tamper_t::duplicate_index, false, "two files claim proxy 0"},
      {tamper_t::short_block, false, "Guarantee failed: [buf.block_size() == ser->max_block_size()]"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tamper));
    test_support::child_result_t r = open_tampered(c.tamper);
    if (c.user_error) {
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(1, r.exit_code);
    } else {
      EXPECT_TRUE(r.crashed());
    }
    // Both streams are searched together, so the check does not depend on which one carries the
    // message.
    EXPECT_NE(std::string::npos, (r.out + r.err).find(c.text)) << r.out << r.err;
    // The right message is not enough: the opening must also not have gone through.
    EXPECT_EQ(std::string::npos, r.out.find("opened with"));
  }

  // The control case: the same steps with nothing changed must open, which ties the failures above
  // to the tampering.
  test_support::child_result_t r = open_tampered(tamper_t::none);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(0, r.exit_code) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("opened with 8 proxies")) << r.out << r.err;
}

}  // namespace translator_test
}  // namespace
