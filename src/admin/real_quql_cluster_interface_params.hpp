#pragma once
// The parameters of a new table's or a reconfigured table's placement as the query terms give them, in the form the
// configuration generator takes.

#include "admin/tables/generate_config.hpp"
#include "query/cluster_interface.hpp"

config_generation_params_t generation_params_of(const table_generate_config_params_t &params);
