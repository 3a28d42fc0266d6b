// The LBA tests' shared store over a real file, its metablock stand-in, the file kept with its model, the model
// checks and raw file access.

#include "serializer/log/lba/lba_test_util.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "core/concurrency/cond_var.hpp"
#include "disk/co_io.hpp"
#include "disk/linux_file.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/buf_ptr.hpp"

namespace lba_test {

// Starting the saved sequence one below the next lets the first write, number 1, replace this
// initial member. Until then a store opens from the initial member.
test_metablock_t::test_metablock_t() : saved_sequence(0), next_sequence(1) {
  lba_list_t::fill_initial_metablock(&member);
}

// The members are built in declaration order, each from earlier ones: the extent manager takes the
// address of config_ and the statistics, and extent 0 is reserved before the index can load.
lba_store_t::lba_store_t(file_t *file, uint64_t extent_size, test_metablock_t *mb)
    : config_{4096, extent_size},
      collection_(new perfmon_collection_t()),
      stats_(new log_serializer_stats_t(collection_.get())),
      em_(new extent_manager_t(file, &config_, stats_.get())),
      extent_zero_(em_->reserve_extent(0)),
      account_(file, 128),
      mb_(mb),
      metablock_writes_(0) {
  // The list calls this for metablocks of its own, so they share one numbering with those of
  // index_write.
  lba_.reset(new lba_list_t(
      em_.get(), [this](const signal_t *safe_to_write) { write_metablock(safe_to_write); }));
  struct ready_t : public lba_list_t::ready_callback_t {
    void on_lba_ready() override { done.pulse(); }
    cond_t done;
  } ready;
  // The list must not keep the metablock it loads from.
  std::unique_ptr<lba_metablock_mixin_t> copy(new lba_metablock_mixin_t(mb->member));
  loaded_at_once_ = lba_->start_existing(file, copy.get(), &ready);
  // Freed before the wait, while the load may still be running, so a list that held on to the
  // pointer would read freed memory.
  copy.reset();
  // ready lives on this stack, so the constructor must not go on before the callback has fired.
  if (!loaded_at_once_)
    ready.done.wait_lazily_unordered();
  extent_manager_metablock_mixin_t em_member{0};
  em_->start_existing(&em_member);
}

lba_store_t::lba_store_t(lba_file_t *f) : lba_store_t(f->file.get(), f->extent_size, &f->mb) {}

lba_store_t::~lba_store_t() {
  // The list holds a raw pointer to the extent manager, so it is shut down and destroyed first.
  lba_->shutdown();
  lba_->finish_shutdown();
  lba_.reset();
  em_->shut_down();
  extent_zero_.release();
}

// Calls may overlap while they wait. If writes 5 and 6 are both waiting and 6 finishes first,
// saved_sequence becomes 6, and 5 then leaves the newer member alone.
void lba_store_t::write_metablock(const signal_t *safe_to_write) {
  lba_metablock_mixin_t member;
  lba_->fill_metablock(&member);
  // Numbered right after the fill and before the wait, so the order follows when the contents were
  // captured, not when the signals fire.
  const int64_t sequence = mb_->next_sequence++;
  safe_to_write->wait_lazily_unordered();
  if (sequence > mb_->saved_sequence) {
    mb_->member = member;
    mb_->saved_sequence = sequence;
  }
  // Counts finished writes, including one that a newer sequence had already overtaken.
  ++metablock_writes_;
}

void lba_store_t::index_write(const std::vector<op_t> &ops, bool consider_gc) {
  if (consider_gc)
    lba_->consider_gc();
  extent_transaction_t txn;
  em_->begin_transaction(&txn);
  for (const op_t &op : ops) {
    lba_->set_block_info(op.id, op.value.recency, op.value.offset, op.value.size, &account_, &txn);
  }
  struct synced_t : public lba_list_t::sync_callback_t {
    void on_lba_sync() override { done.pulse(); }
    cond_t done;
  } synced;
  lba_->write_outstanding(&account_, &synced);
  em_->end_transaction(&txn);
  // Returns only after on_lba_sync has pulsed, which also keeps the stack-held synced alive long
  // enough. The transaction is committed only once the metablock is saved.
  write_metablock(&synced.done);
  em_->commit_transaction(&txn);
}

void lba_store_t::wait_for_gc() {
  while (lba_->is_any_gc_active()) coro_t::yield();
}

std::unique_ptr<file_t> make_file(serializer_test::disk_env_t *env, const std::string &name, uint64_t extent_size) {
  std::unique_ptr<file_t> file = env->open(name, OPEN_READ | OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE);
  file->set_file_size_at_least(static_cast<int64_t>(extent_size));
  return file;
}

lba_file_t::lba_file_t(serializer_test::disk_env_t *env, uint64_t _extent_size)
    : extent_size(_extent_size), file(make_file(env, "data", _extent_size)) {}

void lba_file_t::write(lba_store_t *store, const std::vector<op_t> &ops, bool consider_gc) {
  store->index_write(ops, consider_gc);
  apply(&model, ops);
}

// Checks what the file and the saved metablock hold, not the memory of an earlier store.
void lba_file_t::expect_reopened_matches() {
  lba_store_t store(this);
  expect_matches(store.lba(), model);
}

void run_with_file(uint64_t extent_size, const std::function<void(lba_file_t *)> &fn) {
  serializer_test::run_with_disk([&](serializer_test::disk_env_t *env) {
    lba_file_t f(env, extent_size);
    fn(&f);
  });
}

void apply(model_t *model, const std::vector<op_t> &ops) {
  // A later op on the same id wins. Deletions overwrite the entry instead of erasing it.
  for (const op_t &op : ops) (*model)[op.id] = op.value;
}

// With ordinary ids 3 and 7 in the model, the expected end is 8, even if 7 is deleted. With no aux
// ids, the aux end stays at FIRST_AUX_BLOCK_ID.
void expect_matches(lba_list_t *lba, const model_t &model, const std::vector<block_id_t> &unset_ids) {
  block_id_t end = 0;
  block_id_t aux_end = FIRST_AUX_BLOCK_ID;
  int failures = 0;
  for (const auto &[id, v] : model) {
    if (is_aux_block_id(id)) {
      aux_end = std::max(aux_end, id + 1);
    } else {
      end = std::max(end, id + 1);
    }
    // The index keeps no recency for aux ids, whatever the op passed.
    const repli_timestamp_t recency = is_aux_block_id(id) ? repli_timestamp_t::invalid : v.recency;
    if (lba->get_block_offset(id) != v.offset || lba->get_ser_block_size(id) != v.size ||
        lba->get_block_recency(id) != recency) {
      // Only the first ten mismatches are printed, but all are counted for the check below.
      if (++failures <= 10) {
        ADD_FAILURE() << "block " << id << ": offset " << lba->get_block_offset(id) << " (want " << v.offset
                      << "), size " << lba->get_ser_block_size(id) << " (want " << v.size << "), recency "
                      << lba->get_block_recency(id).value << " (want " << recency.value << ")";
      }
    }
  }
  EXPECT_EQ(0, failures) << "blocks with a wrong entry";
  for (block_id_t id : unset_ids) {
    // An id that the model does hold is a mistake in the test and ends the function here, before
    // the end ids are checked.
    ASSERT_EQ(0u, model.count(id)) << id;
    EXPECT_EQ(-1, lba->get_block_offset(id)) << id;
    EXPECT_EQ(0u, lba->get_ser_block_size(id)) << id;
    EXPECT_EQ(repli_timestamp_t::invalid, lba->get_block_recency(id)) << id;
  }
  EXPECT_EQ(end, lba->end_block_id());
  EXPECT_EQ(aux_end, lba->end_aux_block_id());
}

// If ids 0 to 9 have images and 10 to 19 are deleted, any end from 10 to 20 passes.
void expect_matches_after_gc(lba_list_t *lba, const model_t &model) {
  // One past the highest id of the model and one past the highest with an image, per range.
  block_id_t end = 0, aux_end = FIRST_AUX_BLOCK_ID, live_end = 0, live_aux_end = FIRST_AUX_BLOCK_ID;
  for (const auto &[id, v] : model) {
    const bool aux = is_aux_block_id(id);
    (aux ? aux_end : end) = std::max(aux ? aux_end : end, id + 1);
    if (v.offset >= 0) {
      (aux ? live_aux_end : live_end) = std::max(aux ? live_aux_end : live_end, id + 1);
      EXPECT_EQ(aux ? repli_timestamp_t::invalid : v.recency, lba->get_block_recency(id)) << id;
    }
    // Checked for deleted ids too, so a deletion in the model must carry the offset and size that
    // a lookup gives once the entry is gone.
    EXPECT_EQ(v.offset, lba->get_block_offset(id)) << id;
    EXPECT_EQ(v.size, lba->get_ser_block_size(id)) << id;
  }
  EXPECT_LE(live_end, lba->end_block_id());
  EXPECT_GE(end, lba->end_block_id());
  EXPECT_LE(live_aux_end, lba->end_aux_block_id());
  EXPECT_GE(aux_end, lba->end_aux_block_id());
}

std::vector<char> read_file(file_t *file, int64_t offset, size_t length) {
  // The read covers whole device blocks and the surplus is dropped: 700 bytes are read as 1024.
  const size_t aligned = device_block_aligned(length);
  scoped_device_block_aligned_ptr_t<char> buf(aligned);
  co_read(file, offset, aligned, buf.get(), nullptr);
  return std::vector<char>(buf.get(), buf.get() + length);
}

void write_file(file_t *file, int64_t offset, const std::vector<char> &bytes) {
  const size_t aligned = device_block_aligned(bytes.size());
  EXPECT_EQ(aligned, bytes.size()) << "writes are whole 512-byte blocks";
  // The vector's memory need not be aligned for the device, so the bytes go through an aligned
  // buffer.
  scoped_device_block_aligned_ptr_t<char> buf(aligned);
  memcpy(buf.get(), bytes.data(), bytes.size());
  co_write(file, offset, aligned, buf.get(), nullptr, file_t::NO_SYNC);
}

}  // namespace lba_test
