// The readers of older releases' metadata: the 1.14 cluster and authentication records at versions 2 and 3, the
// 1.16 cluster record at versions 4 to 8 and the legacy branch history at versions 2 to 8 (never written again, so
// only read), the authentication record at versions 4 to 8 (read, then
// written and read back), and a table's Raft log entry at versions 6 and 7 (read, then written and read back in the
// current form). The first byte picks the record, the second the version.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/archive/versioned.hpp"
#include "contract/contract_metadata.hpp"
#include "persist/migrate/metadata_v1_14.hpp"
#include "persist/migrate/metadata_v1_16.hpp"
#include "persist/migrate/metadata_v1_16_branch_history.hpp"
#include "raft/raft_log.hpp"
#include "support/fuzz_support.hpp"
#include "support/legacy_metadata_writer.hpp"

namespace {

using namespace legacy_fixture;  // NOLINT(build/namespaces)

// The version byte is reduced modulo 5 to index this table, and modulo 7 for the next one, so
// every byte value gives a valid entry. The seeds pick versions by position, so inserting or
// reordering entries changes what they mean, and a new length needs a new modulus.
const cluster_version_t MODEL_VERSIONS[] = {cluster_version_t::v1_16, cluster_version_t::v2_0,
                                            cluster_version_t::v2_1, cluster_version_t::v2_2,
                                            cluster_version_t::v2_3};

// Every version of a branch history, 1.14 to 2.3.
const cluster_version_t HISTORY_VERSIONS[] = {cluster_version_t::v1_14, cluster_version_t::v1_15,
                                              cluster_version_t::v1_16, cluster_version_t::v2_0,
                                              cluster_version_t::v2_1, cluster_version_t::v2_2,
                                              cluster_version_t::v2_3};

// Builds an input in the layout the fuzz target takes apart: record byte, version byte, then the
// serialized record. Counted strings are used so that a selector of 0 stays as a real byte.
std::string seed(uint8_t record, uint8_t version, const std::string &bytes) {
  return std::string(1, static_cast<char>(record)) + std::string(1, static_cast<char>(version)) + bytes;
}

}  // namespace

// libFuzzer calls this once, before the first input. Each of the six record kinds gets at least
// one seed, so mutation starts from bytes shaped for every reader.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const std::string a = id16(0x10), b = id16(0x20, true), db = id16(0x01);
  // The tables, servers and databases each hold one live and one deleted entry. The ids are
  // shared: the table names the live database, and its first shard lists b, whose server entry is
  // deleted.
  const std::string cluster = cluster_record(
      {namespace_entry(id16(0x40), "people", db, "id",
                       replication_info({shard({a, b}, a), shard({a}, a)}, 2, {seq({b}) + std::string(1, '\1')}, 1,
                                        {"m"})),
       deleted(id16(0x41))},
      {server_entry(a, "alpha", {"x", "y"}, test_support::le64(4096)), deleted(b)},
      {database_entry(db, "test"), deleted(id16(0x02))});
  // The second byte is an index, not a version number: seed(1, 1, ...) is read as 2.0, seed(3, 2,
  // ...) as 1.16 and seed(5, 1, ...) as 1.15. In the history seed, varint(2) counts the two region
  // and version pairs after it, which split the key space at "m".
  fuzz::plant_seeds(*argc, *argv,
                    {seed(0, 0, cluster), seed(0, 3, std::string(3, '\0')), seed(1, 1, auth_record("key", 12)),
                     seed(2, 0, raft_entry_without_parts(2, 5)), seed(2, 1, raft_entry_without_parts(1, 5)),
                     seed(3, 2,
                          varint(1) + branch_entry(0x01, region(0, HASH_END, "", right_bound(true)), 9,
                                                   varint(2) + region(0, HASH_END, "", right_bound(false, "m")) +
                                                       version_range(0xaa, 3, 0xaa, 3) +
                                                       region(0, HASH_END, "m", right_bound(true)) +
                                                       version_range(0xbb, 4, 0xbb, 4))),
                     seed(4, 0,
                          varint(0) +
                              seq({a + "\x01" + vclock1(id16(0x0d)) + vclock1(str("alpha")), deleted(b)}) +
                              seq({id16(0x0d) + "\x01" + vclock1(str("dc"))}) +
                              seq({db + "\x01" + vclock1(str("test"))})),
                     seed(5, 1, vclock1(str("key")))});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Both selector bytes must exist before they are read, and size - 2 would wrap around on a
  // shorter input.
  if (size < 2) return 0;
  // Only records 0 and 1 use this choice; the others reduce the same byte their own way. A version
  // byte of 7 means 2.1 here (7 % 5 = 2), 1.14 for the history (7 % 7 = 0), and 1.15 or 2.2 where
  // parity decides.
  const cluster_version_t version = MODEL_VERSIONS[data[1] % 5];
  buffer_read_stream_t s = fuzz::input_stream(data + 2, size - 2);
  switch (data[0] % 6) {
    case 0: {
      metadata_v1_16::cluster_semilattice_metadata_t record;
      (void)metadata_v1_16::deserialize_v1_16_cluster_metadata(version, &s, &record);
      break;
    }
    case 1: {
      metadata_v1_16::auth_semilattice_metadata_t record;
      // Refused bytes are an ordinary outcome, so only a record that was read completely is
      // written and read back.
      if (metadata_v1_16::deserialize_v1_16_auth_metadata(version, &s, &record) == archive_result_t::SUCCESS) {
        fuzz::check_archive_round_trip(record);
      }
      break;
    }
    case 3: {
      metadata_v1_16::branch_history_t history;
      (void)deserialize_for_version(HISTORY_VERSIONS[data[1] % 7], &s, &history);
      break;
    }
    case 4: {
      metadata_v1_14::cluster_semilattice_metadata_t record;
      (void)metadata_v1_14::deserialize_v1_14_cluster_metadata(
          &s, data[1] % 2 == 0 ? cluster_version_t::v1_14 : cluster_version_t::v1_15, &record);
      break;
    }
    case 5: {
      metadata_v1_14::auth_semilattice_metadata_t record;
      (void)metadata_v1_14::deserialize_v1_14_auth_metadata(
          &s, data[1] % 2 == 0 ? cluster_version_t::v1_14 : cluster_version_t::v1_15, &record);
      break;
    }
    // Only remainder 2, the Raft log entry, arrives here. Its version is a template argument and
    // must be a compile-time constant, hence two branches instead of a table lookup.
    default: {
      raft_log_entry_t<table_raft_state_t> entry;
      if (data[1] % 2 == 0) {
        fuzz::read_and_round_trip<cluster_version_t::v2_1>(&s, &entry);
      } else {
        fuzz::read_and_round_trip<cluster_version_t::v2_2>(&s, &entry);
      }
      break;
    }
  }
  return 0;
}
