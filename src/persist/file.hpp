#pragma once
// The server's own metadata file, "metadata" in the data directory: a small store of serialized records under
// string keys of at most 250 bytes, kept in one B-tree over a page cache over a log-structured block store. Every
// transaction holds the file's read/write lock for its whole life; a write transaction is durable once destroyed.

#include <stdint.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/archive/archive.hpp"
#include "base/base_path.hpp"
#include "base/errors.hpp"
#include "btree/nodes/keys.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/rwlock.hpp"

class auth_semilattice_metadata_t;
class btree_stats_t;
class cluster_semilattice_metadata_t;
class disk_io_service_t;
class dummy_cache_balancer_t;
class heartbeat_semilattice_metadata_t;
class merger_serializer_t;
class metadata_superblock_t;
class perfmon_collection_t;
class perfmon_membership_t;
class serializer_file_opener_t;
class server_config_versioned_t;
class server_id_t;
class signal_t;

class file_in_use_exc_t : public std::exception {
 public:
  const char *what() const noexcept override { return "metadata file is being used by another quillmoor process"; }
};

class metadata_file_t {
 public:
  // A key that also names the record type stored under it.
  template <class T>
  class key_t {
   public:
    explicit key_t(const std::string &text) : key(text) {}
    // The key with the text appended; the whole must stay within 250 bytes.
    key_t suffix(const std::string &s) const {
      guarantee(key.size() + s.size() <= 250);
      return key_t(key.as_string() + s);
    }
    store_key_t key;
  };

  class read_txn_t {
   public:
    read_txn_t(metadata_file_t *file, const signal_t *interruptor);
    read_txn_t(const read_txn_t &) = delete;
    read_txn_t &operator=(const read_txn_t &) = delete;

    // Calls the callback with the stored bytes when the key is present.
    void read_bin(const store_key_t &key, const std::function<void(read_stream_t *)> &callback,
                  const signal_t *interruptor);

    // The record stored under the key, which must be present and readable.
    template <class T>
    T read(const key_t<T> &key, const signal_t *interruptor) {
      T value;
      bool found = false;
      read_bin(
          key.key,
          [&](read_stream_t *s) {
            const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &value);
            guarantee_deserialization(res, "metadata_file_t::read_txn_t::read");
            found = true;
          },
          interruptor);
      guarantee(found, "failed to find expected metadata key");
      return value;
    }

    // Calls the callback with (suffix, bytes) of every key that begins with the prefix, in ascending key order.
    void read_many_bin(const store_key_t &key_prefix,
                       const std::function<void(const std::string &suffix, read_stream_t *)> &callback,
                       const signal_t *interruptor);

    template <class T>
    void read_many(const key_t<T> &key_prefix, const std::function<void(const std::string &suffix, const T &)> &cb,
                   const signal_t *interruptor) {
      read_many_bin(
          key_prefix.key,
          [&](const std::string &suffix, read_stream_t *s) {
            T value;
            const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &value);
            guarantee_deserialization(res, "metadata_file_t::read_txn_t::read_many");
            cb(suffix, value);
          },
          interruptor);
    }

   protected:
    friend class metadata_file_t;
    struct write_tag_t {};
    // A write transaction: hard durability, the exclusive lock.
    read_txn_t(metadata_file_t *file, write_tag_t, const signal_t *interruptor);

    metadata_file_t *const file_;
    // Destroyed after the lock: the lock goes first, then the page-cache transaction ends (for a write
    // transaction, once its changes are in the file).
    txn_t txn_;
    rwlock_acq_t rwlock_acq_;
  };

  class write_txn_t : public read_txn_t {
   public:
    write_txn_t(metadata_file_t *file, const signal_t *interruptor);

    // Stores the message's bytes under the key; with no message, erases the key.
    void write_bin(const store_key_t &key, const write_message_t *msg, const signal_t *interruptor);

    template <class T>
    void write(const key_t<T> &key, const T &value, const signal_t *interruptor) {
      write_message_t wm;
      serialize<cluster_version_t::CLUSTER>(&wm, value);
      write_bin(key.key, &wm, interruptor);
    }

    template <class T>
    void erase(const key_t<T> &key, const signal_t *interruptor) {
      write_bin(key.key, nullptr, interruptor);
    }
  };

  // Creates the file; the initializer writes the first records inside the creating transaction. Throws
  // file_in_use_exc_t and interrupted_exc_t. In a coroutine; the file stays on the calling thread.
  metadata_file_t(disk_io_service_t *io_backender, const base_path_t &base_path, perfmon_collection_t *perfmon_parent,
                  const std::function<void(write_txn_t *, const signal_t *)> &initializer, const signal_t *interruptor);
  // Opens an existing file, converting the metadata of older releases. Throws file_in_use_exc_t and
  // interrupted_exc_t. In a coroutine; the file stays on the calling thread.
  metadata_file_t(disk_io_service_t *io_backender, const base_path_t &base_path, perfmon_collection_t *perfmon_parent,
                  const signal_t *interruptor);
  ~metadata_file_t();
  metadata_file_t(const metadata_file_t &) = delete;
  metadata_file_t &operator=(const metadata_file_t &) = delete;

 private:
  // Opens the block store through the opener, checks that this process holds the file and builds the merger, the
  // balancer, the cache and the connection.
  void init_serializer(serializer_file_opener_t *file_opener, perfmon_collection_t *perfmon_parent);
  // The superblock check and the conversion step of opening, inside the opening write transaction.
  void open_existing(disk_io_service_t *io_backender, const base_path_t &base_path, write_txn_t *txn,
                     const signal_t *interruptor);
  // Converts a file of versions 2 to 5: block 0 becomes an empty current superblock, the old records and the
  // tables' data files are converted into keys of version 6 form, then every key into the current form, all in the
  // opening's transaction.
  void migrate_legacy(disk_io_service_t *io_backender, const base_path_t &base_path, metadata_superblock_t *superblock,
                      write_txn_t *txn);
  // Converts the keys of a file of versions 6 to 8 into the current form: given the superblock (versions 6 and 7),
  // its magic becomes the current one and its lock is released; then every key is rewritten, all in the opening's
  // transaction.
  void migrate_keys(cluster_version_t from, metadata_superblock_t *superblock, write_txn_t *txn);

  // Released in reverse order: lock, statistics, connection, cache, balancer, serializer.
  std::unique_ptr<merger_serializer_t> serializer_;
  std::unique_ptr<dummy_cache_balancer_t> balancer_;
  std::unique_ptr<cache_t> cache_;
  std::unique_ptr<cache_connection_t> cache_conn_;
  std::unique_ptr<btree_stats_t> btree_stats_;
  // The statistics as "metadata" in the caller's collection.
  std::unique_ptr<perfmon_membership_t> btree_stats_membership_;
  rwlock_t rwlock_;
};

metadata_file_t::key_t<cluster_semilattice_metadata_t> metadata_key_cluster_semilattice();
metadata_file_t::key_t<auth_semilattice_metadata_t> metadata_key_auth_semilattice();
metadata_file_t::key_t<heartbeat_semilattice_metadata_t> metadata_key_heartbeat_semilattice();
metadata_file_t::key_t<server_config_versioned_t> metadata_key_server_config();
metadata_file_t::key_t<server_id_t> metadata_key_server_id();
