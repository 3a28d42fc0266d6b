#pragma once
// How the leader of a table applies a configuration change that a client sent it: to a copy of the latest
// configuration, answering whether the change made sense for that configuration.

#include "table_config/table_metadata.hpp"

// Applies `change` to `config`. False for a change that does not fit the configuration (creating an index whose
// name exists, dropping or renaming an absent one, renaming onto an existing name without leave to overwrite); such
// a change leaves `config` as it was.
bool apply_config_change(const table_config_and_shards_change_t &change, table_config_and_shards_t *config);
