// Joining the changefeed stamps of shards.

#include "shard/stamp_merge.hpp"

#include "query/read_responses.hpp"

void merge_server_stamps(const std::vector<const changefeed_stamp_response_t *> &stamps,
                         changefeed_stamp_response_t *out) {
  // The map is made before the loop, so an empty list of stamps gives an empty map, not an absent
  // one.
  out->stamp_infos.emplace();
  for (const changefeed_stamp_response_t *stamp : stamps) {
    if (!stamp->stamp_infos.has_value()) {
      out->stamp_infos.reset();
      return;
    }
    for (const auto &entry : *stamp->stamp_infos) {
      // A server already in the map makes insert report false, even when both stamps are equal.
      if (!out->stamp_infos->insert(entry).second) {
        out->stamp_infos.reset();
        return;
      }
    }
  }
}
