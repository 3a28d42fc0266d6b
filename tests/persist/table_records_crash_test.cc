// A table's Raft storage and branch history across power cuts: a child process makes the fixed sequence of changes
// to both (one durable transaction each) and reports each change once it has returned; each round cuts the power at
// a moment of the table of cut points, and a fresh child must then load both from the file and find them as the
// in-memory model has them after every reported change (or the one in flight too). Rounds go on over the same file.

#include <gtest/gtest.h>
#include <inttypes.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "persist/branch_history_manager.hpp"
#include "persist/persist_test_env.hpp"
#include "persist/raft_storage_interface.hpp"
#include "persist/table_record_ops.hpp"
#include "serializer/log/cut_points.hpp"
#include "support/crash_round.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace table_records_crash_test {

using persist_test::never;
using test_support::reporter_t;
using test_support::writer_end_t;

constexpr int64_t METADATA_EXTENT_SIZE = 2097152;
constexpr uint64_t CHANGES_PER_ROUND = 30;
// No round of the test gets this far.
constexpr uint64_t MOST_CHANGES = 5000;

const uuid_u TABLE = branch_test::branch(0xa1);

// The model after n changes: change k goes to the Raft storage when k is even, to the branch history when odd.
class model_t {
 public:
  model_t() : raft(persist_test::initial_raft_state()) {}
  void apply(uint64_t k) {
    if (k % 2 == 0) {
      persist_test::apply_raft_op(&raft, k / 2);
    } else {
      persist_test::apply_branch_op(&branches, k / 2);
    }
    ++count;
  }

  persist_test::model_raft_storage_t raft;
  persist_test::model_branch_history_t branches;
  uint64_t count = 0;
};

// Whether the model is as the Raft storage and the branch history loaded from the file.
bool model_holds(const model_t &model, table_raft_storage_interface_t *raft, const branch_history_t &branches) {
  return model.raft.state == *raft->get_state() && model.branches.history == branches;
}

// Loads both from the file and finds how many changes they hold; MOST_CHANGES when no count fits.
uint64_t changes_held(metadata_file_t *file, std::unique_ptr<table_raft_storage_interface_t> *raft_out,
                      std::unique_ptr<real_branch_history_manager_t> *branches_out, model_t *model) {
  {
    metadata_file_t::read_txn_t txn(file, never());
    raft_out->reset(new table_raft_storage_interface_t(file, &txn, TABLE, never()));
    branches_out->reset(new real_branch_history_manager_t(TABLE, file, &txn, never()));
  }
  const branch_history_t branches = persist_test::known_branches(**branches_out);
  while (model->count < MOST_CHANGES) {
    if (model_holds(*model, raft_out->get(), branches)) return model->count;
    model->apply(model->count);
  }
  return MOST_CHANGES;
}

// The counts of changes after which the model is as the file holds it: the first, and the last of the run that
// follows it (a change that changes nothing, such as the collection of a branch no one knows, leaves the state as
// it was, so the file holds any count of that run as well). MOST_CHANGES for both when no count fits.
std::pair<uint64_t, uint64_t> counts_held(metadata_file_t *file) {
  std::unique_ptr<table_raft_storage_interface_t> raft;
  std::unique_ptr<real_branch_history_manager_t> branches;
  model_t model;
  const uint64_t first = changes_held(file, &raft, &branches, &model);
  if (first == MOST_CHANGES)
    return {first, first};
  const branch_history_t held_branches = persist_test::known_branches(*branches);
  model_t next = model;
  while (next.count < MOST_CHANGES) {
    next.apply(next.count);
    if (!model_holds(next, raft.get(), held_branches))
      break;
    model = next;
  }
  return {first, model.count};
}

class table_record_rounds_t {
 public:
  table_record_rounds_t() {
    const test_support::child_result_t created = test_support::run_in_child([&] {
      persist_test::with_metadata_file(dir(), true, [](serializer_test::disk_env_t *, metadata_file_t *file) {
        metadata_file_t::write_txn_t txn(file, never());
        table_raft_storage_interface_t storage(file, &txn, TABLE, persist_test::initial_raft_state());
      });
    });
    EXPECT_TRUE(created.exited && created.exit_code == 0) << created.err;
  }

  const std::string &dir() const { return dir_.path(); }

  test_support::crash_round_outcome_t run(const std::function<writer_end_t(const size_t &)> &make_end) {
    size_t reported = 0;
    uint64_t last_reported = held_;
    test_support::crash_round_t round;
    round.write = [&](const reporter_t &reporter) {
      persist_test::with_metadata_file(dir(), false, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
        std::unique_ptr<table_raft_storage_interface_t> raft;
        std::unique_ptr<real_branch_history_manager_t> branches;
        model_t model;
        const uint64_t first = changes_held(file, &raft, &branches, &model);
        guarantee(first != MOST_CHANGES);
        for (uint64_t k = first; k < first + CHANGES_PER_ROUND; ++k) {
          if (k % 2 == 0) {
            persist_test::apply_raft_op(raft.get(), k / 2);
          } else {
            persist_test::apply_branch_op(branches.get(), k / 2);
          }
          reporter.report(std::to_string(k + 1));
        }
      });
    };
    round.take = [&](const std::string &line) {
      last_reported = std::stoull(line);
      ++reported;
    };
    round.reopen = [&] {
      persist_test::with_metadata_file(dir(), false, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
        const std::pair<uint64_t, uint64_t> held = counts_held(file);
        printf("%llu %llu\n", static_cast<unsigned long long>(held.first),
               static_cast<unsigned long long>(held.second));
        fflush(stdout);
      });
    };
    const test_support::crash_round_outcome_t outcome = test_support::run_crash_round(round, make_end(reported));
    if (!outcome.problem().empty()) {
      ADD_FAILURE() << outcome.problem();
      return outcome;
    }
    uint64_t held = MOST_CHANGES, held_last = MOST_CHANGES;
    EXPECT_EQ(2, sscanf(outcome.reopened.out.c_str(), "%" SCNu64 " %" SCNu64, &held, &held_last))
        << outcome.reopened.out;
    EXPECT_NE(MOST_CHANGES, held) << "the stored state is none of the model's\n" << outcome.writer.err;
    // The reported change, or the one in flight after it, is among those the stored state may hold.
    EXPECT_TRUE(held <= last_reported + 1 && last_reported <= held_last)
        << "holds " << held << " to " << held_last << " changes, reported " << last_reported << "\n"
        << outcome.writer.err;
    held_ = held;
    return outcome;
  }

 private:
  test_support::temp_dir_t dir_;
  uint64_t held_ = 0;
};

TEST(TableRecordsCrashTest, EveryReportedChangeSurvivesAPowerCut) {
  using namespace serializer_test;
  const int64_t extent = METADATA_EXTENT_SIZE;
  const std::vector<cut_point_t> cut_points = {
      {"during a data write", [=](uint64_t n) { return cut_at_data_write("metadata", extent, n); }, 40, 3},
      {"between the LBA appends and the metablock",
       [=](uint64_t n) { return cut_between_lba_and_metablock("metadata", extent, n); }, 2, 3},
      {"inside a metablock write", [=](uint64_t n) { return cut_inside_metablock_write("metadata", extent, n); }, 30,
       3},
      {"at a data sync", [](uint64_t n) { return cut_at_sync("metadata", n); }, 60, 3},
  };
  table_record_rounds_t rounds;
  run_cut_rounds(cut_points, 20261216, rounds.dir(), extent,
                 [&](uint32_t, const std::function<writer_end_t(const size_t &)> &end) { return rounds.run(end); });
}

}  // namespace table_records_crash_test
}  // namespace
