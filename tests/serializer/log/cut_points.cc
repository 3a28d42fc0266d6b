// The cut rules over the calls on a block store's file.

#include "serializer/log/cut_points.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "serializer/log/lba/disk_format.hpp"
#include "serializer/log/metablock_manager.hpp"

namespace serializer_test {

using test_support::file_call_info_t;
using test_support::file_call_t;

namespace {

bool on_file(const file_call_info_t &call, const std::string &path) { return path.empty() || call.path == path; }

// Cuts at the nth call on the file that counts, as count says.
cut_rule_t nth_counted(const std::string &path, uint64_t nth, std::function<bool(const file_call_info_t &)> counts) {
  auto seen = std::make_shared<uint64_t>(0);
  return [=](const file_call_info_t &call) { return on_file(call, path) && counts(call) && (*seen)++ == nth; };
}

// Cuts at the first call on the file after the nth call that counts.
cut_rule_t cut_after_nth(const std::string &path, uint64_t nth, std::function<bool(const file_call_info_t &)> counts) {
  auto seen = std::make_shared<uint64_t>(0);
  auto armed = std::make_shared<bool>(false);
  return [=](const file_call_info_t &call) {
    if (!on_file(call, path))
      return false;
    if (*armed)
      return true;
    if (counts(call) && (*seen)++ == nth)
      *armed = true;
    return false;
  };
}

}  // namespace

store_call_t classify_store_call(const file_call_info_t &call, int64_t extent_size) {
  if (call.call == file_call_t::fdatasync || call.call == file_call_t::fsync)
    return store_call_t::sync;
  if (call.call != file_call_t::pwrite)
    return store_call_t::other;
  if (call.offset < extent_size) {
    return call.offset >= METABLOCK_SLOT_SIZE && call.length == METABLOCK_SLOT_SIZE ? store_call_t::metablock_write
                                                                                    : store_call_t::static_header_write;
  }
  // An extent is written from its start: its first bytes (those of this write when it begins the extent, else
  // those the file holds) tell an LBA extent (its header, or the first superblock of the extent of superblocks)
  // from one of data blocks.
  const int64_t start = call.offset - call.offset % extent_size;
  std::string head = call.head;
  if (call.offset != start) {
    char bytes[sizeof(LBA_MAGIC)] = {};
    const ssize_t n = call.fd == -1 ? -1 : ::pread(call.fd, bytes, sizeof(bytes), start);
    head.assign(bytes, n > 0 ? static_cast<size_t>(n) : 0);
  }
  const bool lba = head == std::string(LBA_MAGIC, sizeof(LBA_MAGIC)) ||
                   head == std::string(LBA_SUPER_MAGIC, sizeof(LBA_SUPER_MAGIC));
  return lba ? store_call_t::lba_write : store_call_t::data_write;
}

cut_rule_t cut_at_data_write(const std::string &path, int64_t extent_size, uint64_t nth) {
  return nth_counted(path, nth, [=](const file_call_info_t &call) {
    return classify_store_call(call, extent_size) == store_call_t::data_write;
  });
}

cut_rule_t cut_between_lba_and_metablock(const std::string &path, int64_t extent_size, uint64_t nth) {
  // The metablock's write begins with the sync that makes the appends durable: the cut comes before that sync.
  auto appended = std::make_shared<bool>(false);
  return nth_counted(path, nth, [=](const file_call_info_t &call) {
    const store_call_t kind = classify_store_call(call, extent_size);
    if (kind == store_call_t::lba_write)
      *appended = true;
    if (kind != store_call_t::sync || !*appended)
      return false;
    *appended = false;
    return true;
  });
}

cut_rule_t cut_inside_metablock_write(const std::string &path, int64_t extent_size, uint64_t nth) {
  return cut_after_nth(path, nth, [=](const file_call_info_t &call) {
    return classify_store_call(call, extent_size) == store_call_t::metablock_write;
  });
}

cut_rule_t cut_inside_resize(const std::string &path, uint64_t nth) {
  return cut_after_nth(path, nth, [](const file_call_info_t &call) { return call.call == file_call_t::ftruncate; });
}

cut_rule_t cut_after_extent_reuse(const std::string &path, int64_t extent_size, uint64_t nth) {
  // Extents are filled front to back: a write below what an extent already held starts it over.
  auto written_to = std::make_shared<std::map<int64_t, int64_t>>();
  auto reused = std::make_shared<bool>(false);
  auto after = std::make_shared<uint64_t>(0);
  return [=](const file_call_info_t &call) {
    if (!on_file(call, path))
      return false;
    if (*reused)
      return (*after)++ == nth;
    const store_call_t kind = classify_store_call(call, extent_size);
    if (kind == store_call_t::lba_write || kind == store_call_t::data_write) {
      int64_t &end = (*written_to)[call.offset / extent_size];
      if (call.offset < end)
        *reused = true;
      end = std::max(end, call.offset + call.length);
    }
    return false;
  };
}

cut_rule_t cut_at_sync(const std::string &path, uint64_t nth) {
  return nth_counted(path, nth, [](const file_call_info_t &call) {
    return call.call == file_call_t::fdatasync || call.call == file_call_t::fsync;
  });
}

cut_rule_t cut_at_call(const std::string &path, uint64_t nth) {
  return nth_counted(path, nth, [](const file_call_info_t &) { return true; });
}

std::function<bool(const file_call_info_t &)> hold_back_store_writes(int64_t extent_size, uint64_t seed) {
  auto rng = std::make_shared<std::mt19937_64>(seed);
  return [=](const file_call_info_t &call) {
    switch (classify_store_call(call, extent_size)) {
      case store_call_t::lba_write:
        return (*rng)() % 2 == 0;
      case store_call_t::data_write:
        return (*rng)() % 16 == 0;
      default:
        return false;
    }
  };
}

void run_cut_rounds(const std::vector<cut_point_t> &cut_points, uint32_t rng_seed, const std::string &root,
                    int64_t extent_size, const test_support::round_runner_t &run) {
  std::mt19937 rng(rng_seed);
  for (const cut_point_t &cut_point : cut_points) {
    int cuts_at_the_point = 0;
    uint64_t spread = cut_point.spread;
    for (int round = 0; !testing::Test::HasFailure(); ++round) {
      if (round >= cut_point.rounds) {
        // The planned rounds all ended before their cut: narrow the spread until one reaches it.
        if (cuts_at_the_point > 0 || spread == 1)
          break;
        spread = std::max<uint64_t>(1, spread / 2);
      }
      test_support::power_cut_plan_t plan;
      plan.seed = rng();
      plan.cut_before = cut_point.rule(rng() % spread);
      plan.hold_back = hold_back_store_writes(extent_size, plan.seed);
      SCOPED_TRACE(testing::Message() << cut_point.name << ", round " << round << ", seed " << plan.seed);
      const test_support::crash_round_outcome_t outcome = run(static_cast<uint32_t>(plan.seed), [&](const size_t &) {
        return test_support::writer_end_t::power_cut(root, plan);
      });
      cuts_at_the_point += outcome.cut_at_planned_call() ? 1 : 0;
    }
    if (testing::Test::HasFailure())
      return;
    EXPECT_GT(cuts_at_the_point, 0) << cut_point.name << ": no round reached the cut point";
  }
}

}  // namespace serializer_test
