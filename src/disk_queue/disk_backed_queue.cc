// The disk-backed queue: its own store and cache on a temporary file, a chain of queue blocks holding the blob
// references of the items oldest first, and the items' bytes in blobs.

#include "disk_queue/disk_backed_queue.hpp"

#include <inttypes.h>
#include <string.h>

#include "base/archive/archive.hpp"
#include "base/archive/buffer_group.hpp"
#include "base/errors.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/blob.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "buffer_cache/serialize_onto_blob.hpp"
#include "disk_queue/disk_backed_queue_block.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/log/static_config.hpp"

namespace {

// The memory of the queue's cache.
constexpr int64_t CACHE_BUDGET = 2097152;
// The store's block and extent sizes.
constexpr uint64_t QUEUE_BLOCK_SIZE = 4096;
// An extent holds 2097152 / 4096 = 512 blocks.
constexpr uint64_t QUEUE_EXTENT_SIZE = 0x200000;
// Changed blocks expected of a push or pop, and of the creating transaction.
constexpr int64_t OPERATION_EXPECTED_CHANGE_COUNT = 2;
constexpr int64_t CREATION_EXPECTED_CHANGE_COUNT = 1;

const queue_block_t *read_queue_block(buf_reader_t *reader) {
  return static_cast<const queue_block_t *>(reader->get_data_read());
}

queue_block_t *write_queue_block(buf_writer_t *writer) {
  return static_cast<queue_block_t *>(writer->get_data_write());
}

}  // namespace

// Appends the pieces in order after whatever out_ already holds, without clearing it.
void copying_viewer_t::view_buffer_group(const const_buffer_group_t *group) {
  for (size_t i = 0; i < group->num_buffers(); ++i) {
    const const_buffer_group_t::buffer_t &buffer = group->get_buffer(i);
    out_->append(buffer.data, buffer.size);
  }
}

disk_backed_queue_t::disk_backed_queue_t(disk_io_service_t *io_backender, const std::string &file_path,
                                         perfmon_collection_t *parent)
    : perfmon_membership_(parent, &perfmon_collection_, file_path),
      queue_size_(0),
      head_block_id_(NULL_BLOCK_ID),
      tail_block_id_(NULL_BLOCK_ID) {
  // The order matters: the file is formatted by create before the serializer opens it, and each
  // later object is built on the ones before it.
  file_opener_ = std::make_unique<filepath_file_opener_t>(file_path, io_backender);
  log_serializer_t::create(file_opener_.get(),
                           log_serializer_on_disk_static_config_t{QUEUE_BLOCK_SIZE, QUEUE_EXTENT_SIZE});
  serializer_ =
      std::make_unique<log_serializer_t>(log_serializer_dynamic_config_t(), file_opener_.get(), &perfmon_collection_);
  balancer_ = std::make_unique<dummy_cache_balancer_t>(CACHE_BUDGET);
  cache_ = std::make_unique<cache_t>(serializer_.get(), balancer_.get(), &perfmon_collection_);
  cache_connection_ = std::make_unique<cache_connection_t>(cache_.get());

  // The store's first block; it is never read.
  txn_t txn(cache_connection_.get(), write_durability_t::soft, CREATION_EXPECTED_CHANGE_COUNT);
  // This block stays out of the chain: both ends remain NULL_BLOCK_ID until the first push adds a
  // queue block.
  buf_lock_t block(buf_parent_t(&txn), alt_create);
  buf_writer_t writer(&block);
  memset(writer.get_data_write(), 0, cache_->max_block_size().value());
}

disk_backed_queue_t::~disk_backed_queue_t() {
  // Taken down in the reverse of the order of construction, each user before what it uses. The
  // file goes last, so the items do not outlive the queue.
  cache_connection_.reset();
  cache_.reset();
  balancer_.reset();
  serializer_.reset();
  file_opener_->remove_file();
}

void disk_backed_queue_t::push(const write_message_t &value) {
  // Held for the whole operation, as the chain's ends and the item count are plain members shared
  // by push and pop. Being declared before the transaction, it is released after the transaction
  // ends.
  mutex_t::acq_t mutex_acq(&mutex_, false);
  txn_t txn(cache_connection_.get(), write_durability_t::hard, OPERATION_EXPECTED_CHANGE_COUNT);
  push_single(&txn, value);
}

void disk_backed_queue_t::push(const std::vector<write_message_t> &values) {
  mutex_t::acq_t mutex_acq(&mutex_, false);
  txn_t txn(cache_connection_.get(), write_durability_t::hard, OPERATION_EXPECTED_CHANGE_COUNT);
  // The items share one transaction and are appended in the order of the vector, so they are
  // popped in that order.
  for (const write_message_t &value : values) {
    push_single(&txn, value);
  }
}

// The caller holds the mutex. The item's bytes go into a blob first; only the blob's reference,
// whose size varies, is stored in the tail block.
void disk_backed_queue_t::push_single(txn_t *txn, const write_message_t &value) {
  if (tail_block_id_ == NULL_BLOCK_ID) {
    add_block_to_tail(txn);
  }
  const block_size_t block_size = cache_->max_block_size();
  auto tail = std::make_unique<buf_lock_t>(buf_parent_t(txn), tail_block_id_, access_t::write);

  char ref[QUEUE_MAX_REF_SIZE] = {};
  blob_t blob(block_size, ref, QUEUE_MAX_REF_SIZE);
  serialize_onto_blob(buf_parent_t(tail.get()), &blob, value);
  const int ref_size = blob.ref_size(block_size);

  int32_t used_bytes;
  {
    buf_reader_t reader(tail.get());
    used_bytes = read_queue_block(&reader)->used_bytes;
  }
  // A reference is never split between blocks. If header and used bytes came to 4000 in a block of
  // 4050, a reference of 50 bytes would still fit and one of 51 would start a new block.
  if (static_cast<int64_t>(sizeof(queue_block_t)) + used_bytes + ref_size > block_size.value()) {
    // Adding a block locks the old tail again, so this lock must go first.
    tail.reset();
    add_block_to_tail(txn);
    tail = std::make_unique<buf_lock_t>(buf_parent_t(txn), tail_block_id_, access_t::write);
  }

  buf_writer_t writer(tail.get());
  queue_block_t *block = write_queue_block(&writer);
  // Appending at used_bytes keeps the references in a block oldest first.
  memcpy(block->references + block->used_bytes, ref, ref_size);
  block->used_bytes += ref_size;
  ++queue_size_;
}

void disk_backed_queue_t::pop(buffer_group_viewer_t *viewer) {
  mutex_t::acq_t mutex_acq(&mutex_, false);
  // Callers must not pop an empty queue: head_block_id_ would be NULL_BLOCK_ID, with no block to
  // lock.
  guarantee(size() != 0);
  txn_t txn(cache_connection_.get(), write_durability_t::hard, OPERATION_EXPECTED_CHANGE_COUNT);
  const block_size_t block_size = cache_->max_block_size();
  buf_lock_t head(buf_parent_t(&txn), head_block_id_, access_t::write);

  char ref[QUEUE_MAX_REF_SIZE];
  int ref_size;
  {
    buf_reader_t reader(&head);
    // The reference is copied out of the block, so the blob can still be read and cleared after
    // the reader is gone.
    ref_size = take_oldest_reference(read_queue_block(&reader), block_size,
                                     serializer_->end_aux_block_id() - FIRST_AUX_BLOCK_ID, ref);
  }

  blob_t blob(block_size, ref, QUEUE_MAX_REF_SIZE);
  {
    // The exposed buffers last only as long as this scope, so a viewer has to copy what it wants
    // to keep. It runs while the mutex and the head's lock are held.
    buffer_group_t group;
    blob_acquisition_t acq;
    blob.expose_all(buf_parent_t(&head), access_t::read, &group, &acq);
    const const_buffer_group_t const_group = group.as_const();
    viewer->view_buffer_group(&const_group);
  }

  bool block_consumed;
  {
    buf_writer_t writer(&head);
    queue_block_t *block = write_queue_block(&writer);
    // References stay where they are and only the counter moves. With two references of 40 bytes,
    // used_bytes is 80; the first pop brings consumed_bytes to 40 and the second to 80, which
    // marks the block as finished.
    block->consumed_bytes += ref_size;
    block_consumed = block->consumed_bytes == block->used_bytes;
  }
  // Only now may the item's bytes go, as the viewer has seen them.
  blob.clear(buf_parent_t(&head));
  --queue_size_;
  // remove_block_from_head locks the same block again, so this lock has to be released first.
  head.reset_buf_lock();

  if (block_consumed) {
    remove_block_from_head(&txn);
  }
}

bool disk_backed_queue_t::empty() const { return queue_size_ == 0; }

int64_t disk_backed_queue_t::size() const { return queue_size_; }

void disk_backed_queue_t::add_block_to_tail(txn_t *txn) {
  buf_lock_t new_block(buf_parent_t(txn), alt_create);
  const block_id_t new_block_id = new_block.block_id();
  // The two ends are NULL_BLOCK_ID together or not at all. In an empty chain the new block becomes
  // both; otherwise the old tail is linked to it.
  if (tail_block_id_ == NULL_BLOCK_ID) {
    head_block_id_ = new_block_id;
  } else {
    buf_lock_t old_tail(buf_parent_t(txn), tail_block_id_, access_t::write);
    buf_writer_t writer(&old_tail);
    write_queue_block(&writer)->next_block = new_block_id;
  }
  tail_block_id_ = new_block_id;

  buf_writer_t writer(&new_block);
  queue_block_t *block = write_queue_block(&writer);
  block->next_block = NULL_BLOCK_ID;
  block->used_bytes = 0;
  block->consumed_bytes = 0;
}

void disk_backed_queue_t::remove_block_from_head(txn_t *txn) {
  buf_lock_t head(buf_parent_t(txn), head_block_id_, access_t::write);
  // The link is read before the block is deleted, as it is the only record of the block that
  // follows.
  block_id_t next_block;
  {
    buf_reader_t reader(&head);
    next_block = read_queue_block(&reader)->next_block;
  }
  // The link comes back from the file; the chain's ends are known here.
  guarantee((next_block == NULL_BLOCK_ID) == (head_block_id_ == tail_block_id_),
            "The head block of a disk-backed queue links to block %" PRIu64 ", but the chain %s.", next_block,
            head_block_id_ == tail_block_id_ ? "ends there" : "goes on");
  // Both ends are cleared with the last block, so that the next push starts a new chain instead of
  // appending to a deleted block.
  if (next_block == NULL_BLOCK_ID) {
    head_block_id_ = NULL_BLOCK_ID;
    tail_block_id_ = NULL_BLOCK_ID;
  } else {
    head_block_id_ = next_block;
  }
  // The write lock must really have been acquired before the block is marked deleted.
  head.write_acq_signal()->wait_lazily_unordered();
  head.mark_block_deleted();
}
