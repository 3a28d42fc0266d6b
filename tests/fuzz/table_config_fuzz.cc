// Table configuration records, as the metadata file and peers hold them: the first byte picks the kind (the records
// of a table's configuration, in each version that reads them, or the edits sent to a table's leader, in the
// current version), the next the version where there is a choice, the next the record's type, then the record.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "support/fuzz_support.hpp"
#include "table_config/table_metadata.hpp"

namespace {

using change_t = table_config_and_shards_change_t;

const fuzz::types_t<table_basic_config_t, table_config_t::shard_t, table_config_t, table_shard_scheme_t,
                    table_config_and_shards_t>
    config_types;

table_config_and_shards_t seed_config() {
  const server_id_t a = server_id_t::generate_server_id();
  const server_id_t b = server_id_t::generate_proxy_id();
  table_config_and_shards_t c;
  c.config.basic.name = name_string_t::guarantee_valid("users");
  c.config.basic.database = generate_uuid();
  c.config.basic.primary_key = "id";
  table_config_t::shard_t shard;
  shard.all_replicas = {a, b};
  shard.nonvoting_replicas = {b};
  shard.primary_replica = a;
  c.config.shards = {shard, shard};
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  sindex_definition_t index;
  index.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.expr(ql::datum_t(1.0))).root_term()));
  c.config.sindexes["by_one"] = index;
  c.config.write_acks = write_acks_t::MAJORITY;
  c.config.durability = write_durability_t::soft;
  c.shard_scheme.split_points = {store_key_t("m")};
  c.server_names.names[a] = {3, name_string_t::guarantee_valid("a")};
  c.server_names.names[b] = {1, name_string_t::guarantee_valid("b")};
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const table_config_and_shards_t config = seed_config();
  change_t create;
  change_t::sindex_create_t create_alternative;
  create_alternative.name = "b";
  create_alternative.definition = config.config.sindexes.begin()->second;
  create.change = create_alternative;
  change_t rename;
  rename.change = change_t::sindex_rename_t{"a", "b", true};
  change_t set;
  set.change = change_t::set_table_config_and_shards_t{config};
  // Version choice 2 is the current version.
  const std::string configs = std::string(1, '\0') + std::string(1, '\2');
  const std::string changes = std::string(1, '\1');
  fuzz::plant_seeds(*argc, *argv,
                    {configs + fuzz::choice_seed(2, config.config), configs + fuzz::choice_seed(4, config),
                     configs + fuzz::choice_seed(3, config.shard_scheme), changes + fuzz::choice_seed(0, set),
                     changes + fuzz::choice_seed(0, create), changes + fuzz::choice_seed(0, rename)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_versioned_or_current<cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3>(
      config_types, fuzz::types_t<change_t>(), data, size);
  return 0;
}
