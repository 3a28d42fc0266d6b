// Server configuration records, as the metadata file and peers hold them, in each version that reads them: the
// first byte picks the version, the second the record.

#include <stddef.h>
#include <stdint.h>

#include "servers/config.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  server_config_versioned_t config;
  config.config.name = name_string_t::guarantee_valid("server_a");
  config.config.tags = {name_string_t::guarantee_valid("default"), name_string_t::guarantee_valid("ssd")};
  config.config.cache_size_bytes = uint64_t{1} << 30;
  config.version = 3;
  server_name_map_t names;
  names.names[server_id_t::generate_server_id()] = {2, name_string_t::guarantee_valid("b")};
  fuzz::plant_seeds(*argc, *argv,
                    {"\x02" + fuzz::choice_seed(0, config.config), "\x00" + fuzz::choice_seed(1, config),
                     "\x01" + fuzz::choice_seed(2, names)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_one_of_in_versions<cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3>(
      fuzz::types_t<server_config_t, server_config_versioned_t, server_name_map_t>(), data, size);
  return 0;
}
