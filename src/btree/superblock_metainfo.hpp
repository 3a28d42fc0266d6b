#pragma once
// A table superblock's creation and its metainfo: the key/value records that the table store keeps in the
// superblock's blob, each stored as a 32-bit key length, the key, a 32-bit value length and the value. The magic
// records the cluster version the values were written in: "supe" for version 5, "supf" for version 6.

#include <utility>
#include <vector>

#include "base/archive/cluster_version.hpp"
#include "btree/superblock.hpp"

// Lays out a new table superblock in the block the caller holds for write: no root, a new statistics block, a new
// empty secondary-index block and the one metainfo pair, as version 6.
void create_table_superblock(real_superblock_t *superblock, const std::vector<char> &metainfo_key,
                             const std::vector<char> &metainfo_value);

// Every complete entry in stored order, and the version the magic stands for; an entry cut short at the end of the
// blob is left out.
void read_superblock_metainfo(real_superblock_t *superblock,
                              std::vector<std::pair<std::vector<char>, std::vector<char>>> *kv_pairs_out,
                              cluster_version_t *version_out);

// Replaces the whole metainfo with these pairs, in order, and sets the magic for the version (5 or 6). There are as
// many values as keys.
void write_superblock_metainfo(real_superblock_t *superblock, const std::vector<std::vector<char>> &keys,
                               const std::vector<std::vector<char>> &values, cluster_version_t version);
void write_superblock_metainfo(real_superblock_t *superblock, const std::vector<char> &key,
                               const std::vector<char> &value, cluster_version_t version);
