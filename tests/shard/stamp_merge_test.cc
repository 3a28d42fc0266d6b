// Joining the shards' changefeed stamps: every server's stamp once, and no map at all when a shard had none or two
// shards named one server.

#include "shard/stamp_merge.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "query/read_responses.hpp"

namespace {
namespace stamp_merge_test {

// Feeds lists of shard answers to merge_server_stamps and checks the joined map, or its absence.
// The id is hashed from the number, so the same number gives the same server in the answers and in
// the expected maps.
uuid_u server(int n) { return uuid_u::from_hash(uuid_u(), strprintf("server %d", n)); }

changefeed_stamp_response_t stamps_of(const std::vector<std::pair<int, uint64_t>> &stamps) {
  changefeed_stamp_response_t out;
  // Made even for an empty list, because a present but empty map differs from the absent map of a
  // shard without stamps.
  out.stamp_infos.emplace();
  for (const auto &s : stamps) {
    shard_stamp_info_t info;
    info.stamp = s.second;
    info.stamp_key = store_key_t(strprintf("key %d", s.first));
    (*out.stamp_infos)[server(s.first)] = info;
  }
  return out;
}

TEST(StampMerge, EveryServersStampOnceOrNone) {
  const changefeed_stamp_response_t none;
  struct case_t {
    const char *name;
    std::vector<changefeed_stamp_response_t> shards;
    std::optional<std::map<uuid_u, uint64_t>> expected;
  };
  // Joining no shards still gives a map, an empty one. Server 1 named with stamps 10 and 11 gives
  // no map at all, even though the shard between them is fine.
  const std::vector<case_t> cases = {
      {"two shards",
       {stamps_of({{1, 10}}), stamps_of({{2, 20}, {3, 30}})},
       std::map<uuid_u, uint64_t>{{server(1), 10}, {server(2), 20}, {server(3), 30}}},
      {"no shards", {}, std::map<uuid_u, uint64_t>{}},
      {"one server twice", {stamps_of({{1, 10}}), stamps_of({{2, 20}}), stamps_of({{1, 11}})}, std::nullopt},
      {"a shard without stamps", {stamps_of({{1, 10}}), none, stamps_of({{2, 20}})}, std::nullopt},
      {"only a shard without stamps", {none}, std::nullopt},
  };
  for (const case_t &c : cases) {
    std::vector<const changefeed_stamp_response_t *> pointers;
    for (const changefeed_stamp_response_t &s : c.shards) pointers.push_back(&s);
    // The output starts out holding server 9, so an entry left over from before the merge, or a
    // map not cleared on failure, would show.
    changefeed_stamp_response_t out = stamps_of({{9, 90}});
    merge_server_stamps(pointers, &out);
    ASSERT_EQ(c.expected.has_value(), out.stamp_infos.has_value()) << c.name;
    if (!c.expected.has_value())
      continue;
    std::map<uuid_u, uint64_t> got;
    for (const auto &entry : *out.stamp_infos) {
      got[entry.first] = entry.second.stamp;
      // Stamps are compared exactly, but of the key only the prefix, enough to tell that it was
      // carried over and not left empty.
      EXPECT_EQ(0u, entry.second.stamp_key.as_string().find("key ")) << c.name;
    }
    EXPECT_EQ(*c.expected, got) << c.name;
  }
}

}  // namespace stamp_merge_test
}  // namespace
