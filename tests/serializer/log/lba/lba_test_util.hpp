#pragma once
// What the LBA tests share: an LBA index over a real file with a real extent manager, opened from a metablock
// that the test keeps itself (written by the test's own metablock function and by its index writes), and a model
// of what every lookup must answer; the extent sizes the tests use, and a data file kept with its metablock and
// model.

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/repli_timestamp.hpp"
#include "disk/file.hpp"
#include "perfmon/core.hpp"
#include "serializer/log/extent_manager.hpp"
#include "serializer/log/lba/lba_list.hpp"
#include "serializer/log/stats.hpp"
#include "serializer/serializer_test_util.hpp"

namespace lba_test {

// Extents that fill after 511 entries, and extents of the data files' default size.
constexpr uint64_t SMALL_EXTENT = 16384;
constexpr uint64_t BIG_EXTENT = 2097152;
// The first aux id.
constexpr block_id_t AUX = FIRST_AUX_BLOCK_ID;

struct value_t {
  int64_t offset;
  repli_timestamp_t recency;
  uint32_t size;
};

struct op_t {
  block_id_t id;
  value_t value;
};

// The location of the n-th image a test writes: offsets, recencies and sizes differ from image to image;
// recencies count up from first_recency.
inline value_t image(int64_t n, uint64_t first_recency = 0) {
  return value_t{512 * (n + 1), repli_timestamp_t{first_recency + static_cast<uint64_t>(n)},
                 static_cast<uint32_t>(n % 4000 + 9)};
}

// Every id ever set, with its newest value (deleted ids too: they keep raising the end ids).
typedef std::map<block_id_t, value_t> model_t;

// The test's stand-in for the metablock slots: the LBA member of the newest metablock that reached "disk".
struct test_metablock_t {
  test_metablock_t();
  lba_metablock_mixin_t member;
  int64_t saved_sequence;
  int64_t next_sequence;
};

struct lba_file_t;

// Extent 0 stands for the header and metablock extent, as in a data file.
class lba_store_t {
 public:
  // Opens the index from mb->member; the file must already hold extent 0.
  lba_store_t(file_t *file, uint64_t extent_size, test_metablock_t *mb);
  // Opens the index of the test's file from its metablock.
  explicit lba_store_t(lba_file_t *f);
  // Shuts the index down as the log serializer does.
  ~lba_store_t();

  // What an index write of the log serializer does with the LBA: consider a collection, apply the ops in one
  // transaction, sync, write the metablock, commit.
  void index_write(const std::vector<op_t> &ops, bool consider_gc = true);
  // Waits until no collection runs.
  void wait_for_gc();

  lba_list_t *lba() { return lba_.get(); }
  extent_manager_t *em() { return em_.get(); }
  log_serializer_stats_t *stats() { return stats_.get(); }
  bool loaded_at_once() const { return loaded_at_once_; }
  int metablock_writes() const { return metablock_writes_; }

 private:
  // Fills the member now, waits for the signal, and then counts it as written.
  void write_metablock(const signal_t *safe_to_write);

  // On the heap: the statistics are too large for a coroutine's stack.
  log_serializer_on_disk_static_config_t config_;
  std::unique_ptr<perfmon_collection_t> collection_;
  std::unique_ptr<log_serializer_stats_t> stats_;
  std::unique_ptr<extent_manager_t> em_;
  extent_ref_t extent_zero_;
  file_account_t account_;
  test_metablock_t *const mb_;
  int metablock_writes_;
  std::unique_ptr<lba_list_t> lba_;
  bool loaded_at_once_;
};

// A new data file standing in for one made by the log serializer: extent 0 exists.
std::unique_ptr<file_t> make_file(serializer_test::disk_env_t *env, const std::string &name, uint64_t extent_size);

// A new data file of one extent size with the metablock and the model the test keeps for it.
struct lba_file_t {
  lba_file_t(serializer_test::disk_env_t *env, uint64_t extent_size);

  // An index write of the ops through the store, and the same ops applied to the model.
  void write(lba_store_t *store, const std::vector<op_t> &ops, bool consider_gc = true);
  // Opens the index again and checks it against the model (expect_matches).
  void expect_reopened_matches();

  const uint64_t extent_size;
  std::unique_ptr<file_t> file;
  test_metablock_t mb;
  model_t model;
};

// Runs fn with a new data file of the extent size, in a coroutine with a disk service (as run_with_disk).
void run_with_file(uint64_t extent_size, const std::function<void(lba_file_t *)> &fn);

void apply(model_t *model, const std::vector<op_t> &ops);
// Every lookup of every id of the model (and of the given ids that were never set) answers from the model, and
// the end ids are right.
void expect_matches(lba_list_t *lba, const model_t &model, const std::vector<block_id_t> &unset_ids = {});
// The same after a start that followed garbage collection, which copies only ids that have an image: a deleted id
// may have lost its recency, and the end ids need only lie past every id with an image.
void expect_matches_after_gc(lba_list_t *lba, const model_t &model);

// Bytes of the file, read through the file layer.
std::vector<char> read_file(file_t *file, int64_t offset, size_t length);
void write_file(file_t *file, int64_t offset, const std::vector<char> &bytes);

}  // namespace lba_test
