// LBA entries as a data file's LBA extents and metablocks hold them, replayed into the in-memory index as a start
// does. The input is a run of 32-byte entries; the index must then give for every block id what its last entry said,
// keep every id apart and never skip a used id in a walk over the ids.
//
// Entries that stop the replay as broken invariants, which the checks at opening refuse first, are not fed to it: an
// image of more than 65535 bytes or of none, the null block id outside a filler, and ids beyond the 2^32 of their
// range (ordinary or aux).

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>

#include "serializer/log/lba/disk_format.hpp"
#include "serializer/log/lba/disk_structure.hpp"
#include "serializer/log/lba/in_memory_index.hpp"
#include "support/fuzz_support.hpp"

namespace {

std::string entry_bytes(const lba_entry_t &e) { return std::string(reinterpret_cast<const char *>(&e), sizeof(e)); }

constexpr uint64_t ids_per_range = uint64_t{1} << 32;

bool replay_accepts(const lba_entry_t &e) {
  if (lba_entry_t::is_padding(&e)) {
    return true;
  }
  const bool id_held =
      is_aux_block_id(e.block_id) ? e.block_id - FIRST_AUX_BLOCK_ID < ids_per_range : e.block_id < ids_per_range;
  // The null id lies beyond both ranges.
  return id_held && e.ser_block_size <= UINT16_MAX && (e.offset < 0 || e.ser_block_size != 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const lba_entry_t entries[] = {
      lba_entry_t::make(0, repli_timestamp_t{1}, 4096, 4096),
      lba_entry_t::make(3, repli_timestamp_t{2}, 8192, 100),
      lba_entry_t::make_padding_entry(),
      lba_entry_t::make(3, repli_timestamp_t{5}, -1, 0),
      lba_entry_t::make(FIRST_AUX_BLOCK_ID + 1, repli_timestamp_t::invalid, 12288, 512),
      lba_entry_t::make(ids_per_range - 1, repli_timestamp_t{7}, 16384, 8),
      lba_entry_t::make(FIRST_AUX_BLOCK_ID + ids_per_range - 1, repli_timestamp_t::invalid, 20480, 8),
  };
  std::string all;
  for (const lba_entry_t &e : entries) all += entry_bytes(e);
  fuzz::plant_seeds(*argc, *argv, {all, entry_bytes(entries[0])});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  in_memory_index_t index;
  // What the index must hold afterwards: each id's last entry.
  std::map<block_id_t, lba_entry_t> last;
  for (size_t pos = 0; pos + sizeof(lba_entry_t) <= size; pos += sizeof(lba_entry_t)) {
    lba_entry_t e;
    memcpy(&e, data + pos, sizeof(e));
    if (!replay_accepts(e)) {
      continue;
    }
    lba_replay_entry(&index, &e);
    if (!lba_entry_t::is_padding(&e)) {
      last[e.block_id] = e;
    }
  }
  block_id_t end_ordinary = 0;
  block_id_t end_aux = FIRST_AUX_BLOCK_ID;
  for (const auto &[id, e] : last) {
    const bool aux = is_aux_block_id(id);
    if (aux) {
      end_aux = id + 1;
    } else {
      end_ordinary = id + 1;
    }
    if (index.get_block_offset(id) != e.offset || index.get_ser_block_size(id) != e.ser_block_size ||
        index.get_block_recency(id) != (aux ? repli_timestamp_t::invalid : e.recency)) {
      fuzz::fail("the index does not give a block's last entry", input);
    }
    const bool empty = e.offset == -1 && e.ser_block_size == 0 && (aux || e.recency == repli_timestamp_t::invalid);
    if (!empty && index.next_possibly_used(id) != id) {
      fuzz::fail("a walk over the ids skips a used block", input);
    }
    const block_id_t range_start = aux ? FIRST_AUX_BLOCK_ID : 0;
    if (!empty && index.next_possibly_used(range_start) > id) {
      fuzz::fail("a walk from the first id passes a used block", input);
    }
  }
  if (index.end_block_id() != end_ordinary || index.end_aux_block_id() != end_aux) {
    fuzz::fail("the end ids are not one past the highest ids written", input);
  }
  return 0;
}
