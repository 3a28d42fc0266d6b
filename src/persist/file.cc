// The metadata file: creating and opening the store under it (with the superblock's version letter checked),
// transactions, and single reads, prefix reads and writes of blob values in the tree.

#include "persist/file.hpp"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "base/archive/buffer_group_stream.hpp"
#include "base/logger.hpp"
#include "base/os/filesystem.hpp"
#include "base/os/io_utils.hpp"
#include "base/serializer_file_path.hpp"
#include "btree/depth_first_traversal.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/operations.hpp"
#include "btree/stats.hpp"
#include "buffer_cache/blob.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "buffer_cache/serialize_onto_blob.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "perfmon/core.hpp"
#include "persist/metadata_superblock.hpp"
#include "persist/metadata_value.hpp"
#include "persist/migrate/migrate_v1_16.hpp"
#include "persist/migrate/migrate_v2_1.hpp"
#include "runtime/exclusive_files.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/log/static_config.hpp"
#include "serializer/merger.hpp"

namespace {

const char *const METADATA_FILE_NAME = "metadata";
constexpr uint64_t METADATA_BLOCK_SIZE = 4096;
constexpr uint64_t METADATA_EXTENT_SIZE = 2097152;
// The fixed memory budget of the file's cache.
constexpr int64_t METADATA_CACHE_BUDGET = 33554432;
// The merger's index writes run one at a time.
constexpr int METADATA_MAX_ACTIVE_INDEX_WRITES = 1;
constexpr int64_t WRITE_TXN_EXPECTED_CHANGE_COUNT = 1;

// Calls the callback with a stream over the blob of the value that hangs below parent.
void read_value_blob(buf_parent_t parent, const void *value, const std::function<void(read_stream_t *)> &callback) {
  metadata_value_blob_t blob(parent, value);
  buffer_group_t group;
  blob_acquisition_t acquisition;
  blob.get()->expose_all(parent, access_t::read, &group, &acquisition);
  const const_buffer_group_t const_group = group.as_const();
  buffer_group_read_stream_t stream(&const_group);
  callback(&stream);
}

// The traversal of one prefix: every pair's suffix and value stream go to the callback.
class prefix_reader_t : public depth_first_traversal_callback_t {
 public:
  prefix_reader_t(const store_key_t &prefix,
                  const std::function<void(const std::string &suffix, read_stream_t *)> &callback)
      : key_prefix(prefix), callback_(callback) {}

  continue_bool_t visit_pair(scoped_key_value_t &&kv, signal_t *) override {
    guarantee(kv.key()->size >= key_prefix.size());
    // clang-format off
    guarantee(memcmp( kv.key()->contents, key_prefix.contents(), key_prefix.size()) == 0);
    // clang-format on
    const std::string suffix(reinterpret_cast<const char *>(kv.key()->contents) + key_prefix.size(),
                             kv.key()->size - key_prefix.size());
    read_value_blob(kv.expose_buf(), kv.value(), [&](read_stream_t *stream) { callback_(suffix, stream); });
    return continue_bool_t::CONTINUE;
  }

  const store_key_t &key_prefix;

 private:
  const std::function<void(const std::string &suffix, read_stream_t *)> &callback_;
};

// Every key that begins with the prefix: from the prefix itself to the prefix padded with 0xFF bytes to the
// longest key, both inclusive; the whole key space for an empty prefix.
key_range_t prefix_range(const store_key_t &prefix) {
  if (prefix.size() == 0) {
    return key_range_t::universe();
  }
  std::string last = prefix.as_string();
  last.append(MAX_KEY_SIZE - last.size(), '\xFF');
  return key_range_t(key_range_t::closed, prefix, key_range_t::closed, store_key_t(last));
}

// The user-error stop: the report, then the end of the process.
[[noreturn]] void stop_for_user_error(const char *message) {
  report_user_error("%s", message);
  exit_after_user_error();
}

}  // namespace

metadata_file_t::read_txn_t::read_txn_t(metadata_file_t *file, const signal_t *interruptor)
    : file_(file),
      txn_(file->cache_conn_.get(), read_access),
      rwlock_acq_(&file->rwlock_, access_t::read, interruptor) {}

metadata_file_t::read_txn_t::read_txn_t(metadata_file_t *file, write_tag_t, const signal_t *interruptor)
    : file_(file),
      txn_(file->cache_conn_.get(), write_durability_t::hard, WRITE_TXN_EXPECTED_CHANGE_COUNT),
      rwlock_acq_(&file->rwlock_, access_t::write, interruptor) {}

void metadata_file_t::read_txn_t::read_bin(const store_key_t &key, const std::function<void(read_stream_t *)> &callback,
                                           const signal_t *interruptor) {
  metadata_superblock_t superblock(buf_lock_t(buf_parent_t(&txn_), METADATA_SUPERBLOCK_ID, access_t::read));
  wait_interruptible(superblock.lock()->read_acq_signal(), interruptor);
  const metadata_value_sizer_t sizer(file_->cache_->max_block_size());
  leaf_location_t location;
  btree_find_leaf_for_read(&sizer, &superblock, key.btree_key(), &location, file_->btree_stats_.get(), nullptr);
  if (location.had_live_value) {
    read_value_blob(buf_parent_t(&location.leaf_lock), location.value.get(), callback);
  }
}

void metadata_file_t::read_txn_t::read_many_bin(
    const store_key_t &key_prefix, const std::function<void(const std::string &suffix, read_stream_t *)> &callback,
    const signal_t *interruptor) {
  metadata_superblock_t superblock(buf_lock_t(buf_parent_t(&txn_), METADATA_SUPERBLOCK_ID, access_t::read));
  wait_interruptible(superblock.lock()->read_acq_signal(), interruptor);
  prefix_reader_t reader(key_prefix, callback);
  // The traversal only waits on the interruptor.
  btree_depth_first_traversal(&superblock, prefix_range(key_prefix), &reader, access_t::read,
                              traversal_direction_t::forward, release_superblock_t::RELEASE,
                              const_cast<signal_t *>(interruptor));
}

metadata_file_t::write_txn_t::write_txn_t(metadata_file_t *file, const signal_t *interruptor)
    : read_txn_t(file, write_tag_t(), interruptor) {}

void metadata_file_t::write_txn_t::write_bin(const store_key_t &key, const write_message_t *msg,
                                             const signal_t *interruptor) {
  metadata_superblock_t superblock(buf_lock_t(buf_parent_t(&txn_), METADATA_SUPERBLOCK_ID, access_t::write));
  wait_interruptible(superblock.lock()->write_acq_signal(), interruptor);
  const metadata_value_sizer_t sizer(file_->cache_->max_block_size());
  const metadata_value_detacher_t detacher;
  leaf_location_t location;
  btree_find_leaf_for_write(&sizer, &superblock, key.btree_key(), repli_timestamp_t{0}, &detacher, &location, nullptr);
  if (location.had_live_value) {
    metadata_value_deleter_t().delete_value(buf_parent_t(&location.leaf_lock), location.value.get());
    location.value.reset();
  }
  if (msg != nullptr) {
    std::unique_ptr<char[]> ref(new char[METADATA_BLOB_MAXREFLEN]());
    blob_t blob(sizer.block_size(), ref.get(), METADATA_BLOB_MAXREFLEN);
    serialize_onto_blob(buf_parent_t(&location.leaf_lock), &blob, *msg);
    location.value = std::move(ref);
  }
  null_key_modification_callback_t null_callback;
  btree_apply_change_at_leaf(&sizer, &location, key.btree_key(), repli_timestamp_t::invalid, &detacher, &null_callback,
                             delete_mode_t::erase);
}

metadata_file_t::metadata_file_t(disk_io_service_t *io_backender, const base_path_t &base_path,
                                 perfmon_collection_t *perfmon_parent,
                                 const std::function<void(write_txn_t *, const signal_t *)> &initializer,
                                 const signal_t *interruptor)
    : btree_stats_(std::make_unique<btree_stats_t>(nullptr, METADATA_FILE_NAME)),
      btree_stats_membership_(
          std::make_unique<perfmon_membership_t>(perfmon_parent, &btree_stats_->btree_collection, METADATA_FILE_NAME)) {
  // The file is made under the temporary path and moved to its place once the first records are durable, so a
  // process stopped before that leaves no half-made metadata file behind.
  const serializer_file_path_t path(base_path, METADATA_FILE_NAME);
  // A metadata file already at the path is held locked until the new one replaces it; one that another process
  // holds means the directory is in use. (Any other failure to open it leaves it to be replaced.)
  int previous_fd;
  if (os_lock_existing_file(path.permanent_path(), &previous_fd) == EWOULDBLOCK) {
    throw file_in_use_exc_t();
  }
  const scoped_fd_t previous_file(previous_fd);
  filepath_file_opener_t file_opener(path.temporary_path(), io_backender);
  log_serializer_t::create(&file_opener,
                           log_serializer_on_disk_static_config_t{METADATA_BLOCK_SIZE, METADATA_EXTENT_SIZE});
  init_serializer(&file_opener, perfmon_parent);
  {
    write_txn_t txn(this, interruptor);
    {
      buf_lock_t superblock(&txn.txn_, METADATA_SUPERBLOCK_ID, alt_create);
      buf_writer_t writer(&superblock);
      write_fresh_metadata_superblock(static_cast<metadata_disk_superblock_t *>(writer.get_data_write()));
    }
    initializer(&txn, interruptor);
  }
  const int err = os_rename_file(path.temporary_path(), path.permanent_path());
  guarantee_xerr(err == 0, err, "rename() of the new metadata file failed");
  flush_directory_entry(path.permanent_path());
  file_opener.promote_to_permanent_path();
}

metadata_file_t::metadata_file_t(disk_io_service_t *io_backender, const base_path_t &base_path,
                                 perfmon_collection_t *perfmon_parent, const signal_t *interruptor)
    : btree_stats_(std::make_unique<btree_stats_t>(nullptr, METADATA_FILE_NAME)),
      btree_stats_membership_(
          std::make_unique<perfmon_membership_t>(perfmon_parent, &btree_stats_->btree_collection, METADATA_FILE_NAME)) {
  const serializer_file_path_t path(base_path, METADATA_FILE_NAME);
  filepath_file_opener_t file_opener(path.permanent_path(), io_backender);
  init_serializer(&file_opener, perfmon_parent);
  write_txn_t txn(this, interruptor);
  open_existing(io_backender, base_path, &txn, interruptor);
}

metadata_file_t::~metadata_file_t() = default;

void metadata_file_t::init_serializer(serializer_file_opener_t *file_opener, perfmon_collection_t *perfmon_parent) {
  auto log_serializer =
      std::make_unique<log_serializer_t>(log_serializer_dynamic_config_t(), file_opener, perfmon_parent);
  if (!log_serializer->check_file_lock()) {
    throw file_in_use_exc_t();
  }
  serializer_ = std::make_unique<merger_serializer_t>(std::move(log_serializer), METADATA_MAX_ACTIVE_INDEX_WRITES);
  balancer_ = std::make_unique<dummy_cache_balancer_t>(METADATA_CACHE_BUDGET);
  cache_ = std::make_unique<cache_t>(serializer_.get(), balancer_.get(), perfmon_parent);
  cache_conn_ = std::make_unique<cache_connection_t>(cache_.get());
}

void metadata_file_t::open_existing(disk_io_service_t *io_backender, const base_path_t &base_path, write_txn_t *txn,
                                    const signal_t *interruptor) {
  metadata_superblock_t superblock(buf_lock_t(buf_parent_t(&txn->txn_), METADATA_SUPERBLOCK_ID, access_t::write));
  wait_interruptible(superblock.lock()->write_acq_signal(), interruptor);
  block_magic_t magic;
  {
    buf_writer_t writer(superblock.lock());
    memcpy(&magic, writer.get_data_write(), sizeof(magic));
  }
  guarantee(magic.bytes[0] == metadata_sb_magic.bytes[0]);
  guarantee(magic.bytes[1] == metadata_sb_magic.bytes[1]);
  guarantee(magic.bytes[2] == metadata_sb_magic.bytes[2]);

  switch (magic.bytes[3]) {
    case 'd':
      stop_for_user_error(
          "This version of Quillmoor cannot migrate in-place from databases created by versions older than Quillmoor "
          "1.14.");
    case 'e':
    case 'f':
    case 'g':
    case 'h':
      return migrate_legacy(io_backender, base_path, &superblock, txn);
    case 'i':
      return migrate_keys(cluster_version_t::v2_1, &superblock, txn);
    case 'j':
      return migrate_keys(cluster_version_t::v2_2, &superblock, txn);
    case 'k':
      // The current format: nothing to convert.
      return;
    default:
      stop_for_user_error(
          "You're trying to use an earlier version of Quillmoor to open a database created by a later version of "
          "Quillmoor.");
  }
}

void metadata_file_t::migrate_legacy(disk_io_service_t *io_backender, const base_path_t &base_path,
                                     metadata_superblock_t *superblock, write_txn_t *txn) {
  // Block 0 becomes the superblock of an empty file; the old one lives on in this copy for the conversion.
  metadata_disk_superblock_t old_superblock;
  {
    buf_writer_t writer(superblock->lock());
    auto *payload = static_cast<metadata_disk_superblock_t *>(writer.get_data_write());
    memcpy(&old_superblock, payload, sizeof(old_superblock));
    write_fresh_metadata_superblock(payload);
  }
  superblock->release();
  logNTC("Migrating cluster metadata to v2.1");
  // As for the keys of versions 6 and 7 below: nothing of the conversion reaches the file unless all of it does.
  cond_t never;
  try {
    migrate_cluster_metadata_to_v2_1(io_backender, base_path, buf_parent_t(&txn->txn_),
                                     reinterpret_cast<const char *>(&old_superblock), txn, &never);
  } catch (const std::exception &e) {
    crash("The conversion of the metadata file to the current format failed: %s", e.what());
  }
  migrate_keys(cluster_version_t::v2_3, nullptr, txn);
}

void metadata_file_t::migrate_keys(cluster_version_t from, metadata_superblock_t *superblock, write_txn_t *txn) {
  if (superblock != nullptr) {
    {
      buf_writer_t writer(superblock->lock());
      memcpy(writer.get_data_write(), &metadata_sb_magic, sizeof(metadata_sb_magic));
    }
    superblock->release();
  }
  logNTC("Migrating cluster metadata to v2.3");
  // The conversion and the new magic reach the file together when the opening's transaction ends, and only then:
  // a conversion that stopped part-way and still let the transaction end would leave the current magic over keys
  // that are not all converted. So the conversion is not interrupted (it only reads and writes this file), and
  // anything it throws ends the process before the transaction does.
  cond_t never;
  try {
    migrate_cluster_metadata_to_v2_3(from, txn, &never);
  } catch (const std::exception &e) {
    crash("The conversion of the metadata file to the current format failed: %s", e.what());
  }
}
