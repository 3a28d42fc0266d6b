// The cluster, authentication and heartbeat records of the metadata file. The first byte picks what to do: read a
// cluster or heartbeat record in one of the versions that read them (the next byte picks the version, the one after
// the record), read the authentication record (current version only), or read a record of the current version and
// join it with itself, which must give it back unchanged.

#include <stddef.h>
#include <stdint.h>

#include "auth/metadata.hpp"
#include "support/fuzz_support.hpp"

namespace {

template <class T>
void check_join(const T &record) {
  T joined = record;
  semilattice_join(&joined, record);
  if (!(joined == record)) {
    fuzz::fail("a record joined with itself changes", fuzz::bytes_of(record));
  }
}

template <class T>
void read_and_join(read_stream_t *s) {
  T record;
  if (fuzz::read_and_round_trip<cluster_version_t::CLUSTER>(s, &record)) {
    check_join(record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  cluster_semilattice_metadata_t cluster;
  database_semilattice_metadata_t db;
  db.name = versioned_t<name_string_t>(name_string_t::guarantee_valid("test"));
  cluster.databases.databases[generate_uuid()] = deletable_t<database_semilattice_metadata_t>(db);
  cluster.databases.databases[generate_uuid()] = deletable_t<database_semilattice_metadata_t>();
  auth_semilattice_metadata_t auth_record;
  auth_record.users[auth::username_t("admin")] =
      versioned_t<std::optional<auth::user_t>>(auth::user_t(auth::password_t("", 1)));
  auth_record.users[auth::username_t("gone")] = versioned_t<std::optional<auth::user_t>>(std::nullopt);
  fuzz::plant_seeds(*argc, *argv,
                    {std::string("\x00\x00", 2) + fuzz::choice_seed(0, db), "\x00\x02" + fuzz::choice_seed(1, cluster),
                     "\x00\x01" + fuzz::choice_seed(2, heartbeat_semilattice_metadata_t()),
                     "\x01" + fuzz::bytes_of(auth_record), "\x02" + fuzz::choice_seed(1, cluster)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) {
    return 0;
  }
  buffer_read_stream_t s = fuzz::input_stream(data + 2, size - 2);
  switch (data[0] % 3) {
    case 0:
      fuzz::read_one_of_in_versions<cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3>(
          fuzz::types_t<database_semilattice_metadata_t, cluster_semilattice_metadata_t,
                        heartbeat_semilattice_metadata_t>(),
          data + 1, size - 1);
      break;
    case 1: {
      buffer_read_stream_t whole = fuzz::input_stream(data + 1, size - 1);
      read_and_join<auth_semilattice_metadata_t>(&whole);
      break;
    }
    default:
      switch (data[1] % 3) {
        case 0:
          read_and_join<database_semilattice_metadata_t>(&s);
          break;
        case 1:
          read_and_join<cluster_semilattice_metadata_t>(&s);
          break;
        default:
          read_and_join<heartbeat_semilattice_metadata_t>(&s);
          break;
      }
      break;
  }
  return 0;
}
