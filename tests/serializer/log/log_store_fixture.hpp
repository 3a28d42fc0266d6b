#pragma once
// What the tests of the whole log-structured store share: making a store file, a store opened on it with what it
// needs around it, and a condition for the completion of block writes.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "disk/io_callback.hpp"
#include "perfmon/core.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/serializer_test_util.hpp"

namespace serializer_test {

// The stored size of the blocks of a store made with the default configuration.
constexpr uint32_t BLOCK_SER_SIZE = 4096;

// Pulsed by the first completion of a batch of block writes; counts every completion.
class write_done_t : public cond_t, public linux_iocallback_t {
 public:
  void on_io_complete() override {
    ++calls;
    pulse_if_not_already_pulsed();
  }
  int calls = 0;
};

// The images (id, version) of the ids [first, end).
std::vector<std::pair<block_id_t, uint64_t>> images_of(block_id_t first, block_id_t end, uint64_t version);

// Makes a new store file in the directory, of the default configuration unless another is given.
void create_store(disk_env_t *env, const std::string &name,
                  const log_serializer_on_disk_static_config_t &config = default_static_config());

// A store opened on a file of the directory, with its statistics, an I/O account and the mutex that puts index
// writes in line.
struct open_store_t {
  open_store_t(disk_env_t *env, const std::string &name);
  // Over the file that the opener opens.
  explicit open_store_t(std::unique_ptr<serializer_file_opener_t> file_opener);

  // Writes versioned images (id, version) of the stored size in one batch and waits until they are on disk; the
  // batch completes exactly once.
  std::vector<block_token_t> write_images(const std::vector<std::pair<block_id_t, uint64_t>> &images,
                                          uint32_t ser_size = BLOCK_SER_SIZE);
  // One index write of the ops, in line after the ones before it.
  void index_write(const std::vector<index_write_op_t> &ops);
  // Every image written in one batch, then one index write for them all (each version is its image's recency).
  void write_versions(const std::vector<std::pair<block_id_t, uint64_t>> &images);
  // The version of the image the index gives the id, or nothing when there is none or it is not a whole image of
  // the id of the default block size.
  std::optional<uint64_t> read_version(block_id_t id);

  perfmon_collection_t stats;
  std::unique_ptr<serializer_file_opener_t> opener;
  log_serializer_t ser;
  std::unique_ptr<file_account_t> account;
  new_mutex_t index_mutex;
};

}  // namespace serializer_test
