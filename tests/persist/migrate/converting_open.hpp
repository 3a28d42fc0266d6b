#pragma once
// What the tests of the conversions of older metadata files look at: block 0 of a directory's metadata file, an
// opening of the file (which converts it) with what it logged and every record it left, and an opening cut short by
// a power loss.

#include <string>
#include <utility>
#include <vector>

#include "perfmon/core.hpp"
#include "persist/metadata_blocks.hpp"
#include "persist/metadata_superblock.hpp"
#include "persist/persist_test_env.hpp"
#include "serializer/log/cut_points.hpp"
#include "support/captured_log.hpp"
#include "support/crash_round.hpp"

namespace migrate_test {

typedef std::vector<std::pair<std::string, std::string>> records_t;

struct opened_t {
  std::string block0;
  records_t records;
  std::vector<std::pair<log_level_t, std::string>> log;
};

// The payload of block 0 as it is on disk; no metadata file may be open on the directory.
inline std::string block0(const std::string &dir) {
  std::string out;
  serializer_test::run_with_disk_in(dir, [&](serializer_test::disk_env_t *disk) {
    out = metadata_test::read_metadata_block(disk, METADATA_SUPERBLOCK_ID);
  });
  return out;
}

// Opens the file (converting it), with what the opening logged, then block 0 and every record.
inline opened_t open_file(const std::string &dir) {
  opened_t out;
  serializer_test::run_with_disk_in(dir, [&](serializer_test::disk_env_t *disk) {
    perfmon_collection_t perfmon;
    test_support::captured_log_t log;
    metadata_file_t file(disk->io(), base_path_t(dir), &perfmon, persist_test::never());
    out.log = log.lines;
    out.records = persist_test::stored_records(&file, "");
  });
  out.block0 = block0(dir);
  return out;
}

// The notice lines of an opening, in order.
inline std::vector<std::string> notices(const opened_t &opened) {
  std::vector<std::string> out;
  for (const auto &[level, text] : opened.log) {
    if (level == log_level_notice)
      out.push_back(text);
  }
  return out;
}

// Opens the file in a child that a power loss ends at the cut (the plan's choices from the seed), then prints the
// version letter of block 0 and a newline from a fresh child, into the outcome's reopened output.
inline test_support::crash_round_outcome_t open_under_power_cut(const std::string &dir, uint64_t seed,
                                                                const serializer_test::cut_rule_t &cut) {
  test_support::power_cut_plan_t plan;
  plan.seed = seed;
  plan.cut_before = cut;
  test_support::crash_round_t round;
  round.write = [&](const test_support::reporter_t &reporter) {
    open_file(dir);
    reporter.report("opened");
  };
  round.take = [](const std::string &) {};
  round.reopen = [&] { printf("%c\n", block0(dir)[3]); };
  return test_support::run_crash_round(round, test_support::writer_end_t::power_cut(dir, plan));
}

}  // namespace migrate_test
