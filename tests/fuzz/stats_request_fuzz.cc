// Statistics requests and answers as peers send them: the first byte picks the request message (the reply address
// and the path set, whose patterns then build a filter over a small counter tree) or an answer (a datum, reduced as
// the stats table reduces every answer). Bad patterns are logged and bad answers fail with a query error; neither
// may stop the process.

#include <stddef.h>
#include <stdint.h>

#include "admin/stats/request.hpp"
#include "admin/stats/stat_manager.hpp"
#include "datum/error.hpp"
#include "perfmon/filter.hpp"
#include "support/datum_seeds.hpp"
#include "support/fuzz_support.hpp"

namespace {

ql::datum_t sample_counters() {
  std::map<datum_string_t, ql::datum_t> shard{{datum_string_t("cache"), ql::datum_t(1.0)}};
  std::map<datum_string_t, ql::datum_t> root{{datum_string_t("query_engine"), ql::datum_t(2.0)},
                                             {datum_string_t("shard_0"), ql::datum_t(std::move(shard))}};
  return ql::datum_t(std::move(root));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  mailbox_addr_t<void(ql::datum_t)> reply;
  const stat_paths_t paths = {{"query_engine"}, {"[0-9A-Fa-f-]+", "serializers"}, {"("}};
  std::vector<std::string> seeds = {"\x00" + fuzz::bytes_of(reply) + fuzz::bytes_of(paths)};
  for (const ql::datum_t &d : fuzz::seed_datums()) seeds.push_back("\x01" + fuzz::datum_bytes(d));
  fuzz::plant_seeds(*argc, *argv, seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  buffer_read_stream_t s = fuzz::input_stream(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    mailbox_addr_t<void(ql::datum_t)> reply;
    stat_paths_t paths;
    if (!fuzz::read_and_round_trip<cluster_version_t::CLUSTER>(&s, &reply) ||
        !fuzz::read_and_round_trip<cluster_version_t::CLUSTER>(&s, &paths)) {
      return 0;
    }
    const perfmon_filter_t filter(paths);
    filter.filter(sample_counters());
    return 0;
  }
  // The datum reader and its round trip have a target of their own.
  ql::datum_t answer;
  if (fuzz::guarded_read([&] { return deserialize<cluster_version_t::CLUSTER>(&s, &answer); }) !=
      archive_result_t::SUCCESS) {
    return 0;
  }
  try {
    const gathered_stats_t stats({answer});
  } catch (const ql::base_exc_t &) {
    // An answer of the wrong shape fails the read that asked for it.
  }
  return 0;
}
