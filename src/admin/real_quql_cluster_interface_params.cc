// The query terms' placement parameters in the configuration generator's form.
#include "admin/real_quql_cluster_interface_params.hpp"

config_generation_params_t generation_params_of(const table_generate_config_params_t &params) {
  config_generation_params_t out;
  out.num_shards = static_cast<uint32_t>(params.num_shards);
  for (const auto &[tag, count] : params.num_replicas) out.num_replicas[tag] = static_cast<uint32_t>(count);
  out.nonvoting_replica_tags = params.nonvoting_replica_tags;
  out.primary_replica_tag = params.primary_replica_tag;
  return out;
}
