#pragma once
// Test fixtures: the records that older releases kept in their metadata files, built byte by byte from their stored
// layouts (so that the tests do not depend on the readers under test): varint counts and strings, 16-byte ids, the
// stamps of versioned values, presence bytes, and the 1.16 cluster and authentication records, their server,
// database and table entries, the branch history's regions and version ranges, the vector clocks of releases 1.14
// and 1.15, and the Raft log entries of releases 2.1 and 2.2.

#include <stdint.h>

#include <string>
#include <vector>

#include "support/little_endian.hpp"

namespace legacy_fixture {

// An unsigned varint: 7 bits a byte, the low group first, the high bit set while more bytes follow.
inline std::string varint(uint64_t n) {
  std::string out;
  do {
    uint8_t byte = n & 0x7f;
    n >>= 7;
    if (n != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (n != 0);
  return out;
}

inline std::string str(const std::string &s) { return varint(s.size()) + s; }

// A 16-byte id whose every byte is b (byte 8 without the proxy flag unless asked for).
inline std::string id16(uint8_t b, bool proxy = false) {
  std::string out(16, static_cast<char>(b));
  out[8] = static_cast<char>(proxy ? (b | 0x40) : (b & ~0x40));
  return out;
}

// The stamp that follows a versioned value: the signed 64-bit timestamp and the 16-byte tiebreaker.
inline std::string stamp(int64_t timestamp, uint8_t tiebreaker_byte = 0) {
  return test_support::le64(static_cast<uint64_t>(timestamp)) + std::string(16, static_cast<char>(tiebreaker_byte));
}

// A count, then the items one after the other.
inline std::string seq(const std::vector<std::string> &items) {
  std::string out = varint(items.size());
  for (const std::string &item : items) out += item;
  return out;
}

// A map entry of a deleted object: its id and the presence byte 0.
inline std::string deleted(const std::string &id) { return id + std::string(1, '\0'); }

// A live database entry: id, presence 1, the versioned name.
inline std::string database_entry(const std::string &id, const std::string &name, int64_t ts = 7) {
  return id + std::string(1, '\1') + str(name) + stamp(ts, 0x11);
}

// A live server entry: id, presence 1, the versioned name, tags and optional cache size.
inline std::string server_entry(const std::string &id, const std::string &name, const std::vector<std::string> &tags,
                                const std::string &cache_size /* "" absent, else 8 bytes */) {
  std::vector<std::string> tag_strings;
  for (const std::string &t : tags) tag_strings.push_back(str(t));
  const std::string cache = cache_size.empty() ? std::string(1, '\0') : std::string(1, '\1') + cache_size;
  return id + std::string(1, '\1') + str(name) + stamp(1) + seq(tag_strings) + stamp(2) + cache + stamp(3);
}

// One shard of a 1.16 table: the replica set and the primary.
inline std::string shard(const std::vector<std::string> &replicas, const std::string &primary) {
  return seq(replicas) + primary;
}

// The replication info of a 1.16 table, without its stamp: shards, ack mode, requirements, durability, split points
// (each a size byte and the key).
inline std::string replication_info(const std::vector<std::string> &shards, uint8_t ack_mode,
                                    const std::vector<std::string> &requirements, uint8_t durability,
                                    const std::vector<std::string> &split_points) {
  std::vector<std::string> keys;
  for (const std::string &k : split_points) keys.push_back(std::string(1, static_cast<char>(k.size())) + k);
  return seq(shards) + std::string(1, static_cast<char>(ack_mode)) + seq(requirements) +
         std::string(1, static_cast<char>(durability)) + seq(keys);
}

// A live table entry: id, presence 1, the versioned name, database, primary key and replication info.
inline std::string namespace_entry(const std::string &id, const std::string &name, const std::string &database,
                                   const std::string &primary_key, const std::string &replication) {
  return id + std::string(1, '\1') + str(name) + stamp(4) + database + stamp(5) + str(primary_key) + stamp(6) +
         replication + stamp(8);
}

// The cluster record: the tables, the servers, the databases, each a count and its entries.
inline std::string cluster_record(const std::vector<std::string> &tables, const std::vector<std::string> &servers,
                                  const std::vector<std::string> &databases) {
  return seq(tables) + seq(servers) + seq(databases);
}

// The authentication record: the key string and its stamp.
inline std::string auth_record(const std::string &key, int64_t ts, uint8_t tiebreaker_byte = 0x22) {
  return str(key) + stamp(ts, tiebreaker_byte);
}

// A Raft log entry with neither a change nor a configuration: the kind, the term and two presence bytes 0.
inline std::string raft_entry_without_parts(uint8_t kind, uint64_t term) {
  return std::string(1, static_cast<char>(kind)) + test_support::le64(term) + std::string(2, '\0');
}

// A key: its size byte, then its bytes.
inline std::string key(const std::string &k) { return std::string(1, static_cast<char>(k.size())) + k; }

// A right end: the flag byte (0 bounded, 1 unbounded), then a key, present in both cases.
inline std::string right_bound(bool unbounded, const std::string &k = "") {
  return std::string(1, unbounded ? '\1' : '\0') + key(k);
}

// The whole hash space, [0, 2^63).
constexpr uint64_t HASH_END = uint64_t(1) << 63;

// A region: hash begin and end, the left key, the right end.
inline std::string region(uint64_t beg, uint64_t end, const std::string &left, const std::string &right_end) {
  return test_support::le64(beg) + test_support::le64(end) + key(left) + right_end;
}

// A version range: the earliest version's branch and timestamp, then the latest's; 48 bytes.
inline std::string version_range(uint8_t earliest_branch, uint64_t earliest_ts, uint8_t latest_branch,
                                 uint64_t latest_ts) {
  return std::string(16, static_cast<char>(earliest_branch)) + test_support::le64(earliest_ts) +
         std::string(16, static_cast<char>(latest_branch)) + test_support::le64(latest_ts);
}

// A branch of the history: its id, region, initial timestamp and origin (in the layout of the version).
inline std::string branch_entry(uint8_t id, const std::string &region_bytes, uint64_t initial_ts,
                                const std::string &origin) {
  return std::string(16, static_cast<char>(id)) + region_bytes + test_support::le64(initial_ts) + origin;
}

// A version stamp of releases 1.14 and 1.15: a count, then per entry a 16-byte server uuid (every byte the given
// one) and its 32-bit counter.
inline std::string vclock_stamp(const std::vector<std::pair<uint8_t, int32_t>> &entries) {
  std::string out = varint(entries.size());
  for (const auto &[server, counter] : entries) {
    out += std::string(16, static_cast<char>(server)) + test_support::le32(static_cast<uint32_t>(counter));
  }
  return out;
}

// A vector clock: a count, then per value its stamp and the value's bytes.
inline std::string vclock(const std::vector<std::pair<std::string, std::string>> &stamped_values) {
  std::string out = varint(stamped_values.size());
  for (const auto &[stamp_bytes, value] : stamped_values) out += stamp_bytes + value;
  return out;
}

// A vector clock of one value written once under the stamp {server: 1}.
inline std::string vclock1(const std::string &value, uint8_t server = 0x0a) {
  return vclock({{vclock_stamp({{server, 1}}), value}});
}

}  // namespace legacy_fixture
