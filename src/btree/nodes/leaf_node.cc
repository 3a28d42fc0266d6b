// The leaf node: its byte format, lookups and changes, compaction, the cost model, the moves of split, merge and
// level, validation and the debug dump.

#include "btree/nodes/leaf_node.hpp"

#include <string.h>

#include <algorithm>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"

namespace leaf {

namespace {

// Keeps key/value entries and recent deletions in one block: a table of entry offsets sorted by
// key grows up from the header, while entries fill the block from its end downwards. Entries
// before tstamp_cutpoint carry timestamps, newest first; those behind it carry none. insert and
// remove both obtain their place from prepare_space_for_new_entry, which compacts the leaf when
// room is short. required_size gives the bytes that must be kept and the cut behind which
// timestamps may go, and compaction, split, merge and level work from that cut. live_size is kept
// by hand, so code that adds or drops a live entry must adjust it.
constexpr int HEADER_SIZE = sizeof(leaf_node_t);
constexpr int TSTAMP_SIZE = sizeof(repli_timestamp_t);
constexpr int OFFSET_SIZE = sizeof(uint16_t);

// A live entry starts with its key's size, at most 250, so the first byte alone tells the kinds of
// entry apart. These codes take the values above that.
constexpr uint8_t DELETE_ENTRY_CODE = 255;
constexpr uint8_t SKIP_ENTRY_CODE_ONE = 254;
constexpr uint8_t SKIP_ENTRY_CODE_TWO = 253;
constexpr uint8_t SKIP_ENTRY_CODE_MANY = 252;
constexpr uint8_t SKIP_ENTRY_RESERVED = 251;

// Room kept free in front of the offsets besides the new entry and its slot: the header and a timestamp.
constexpr int PREPARE_SLACK = HEADER_SIZE + TSTAMP_SIZE;

int block_size(const value_sizer_t *sizer) { return sizer->block_size().value(); }

uint8_t *base(leaf_node_t *node) { return reinterpret_cast<uint8_t *>(node); }
const uint8_t *base(const leaf_node_t *node) { return reinterpret_cast<const uint8_t *>(node); }

uint16_t read_u16(const uint8_t *p) {
  uint16_t v;
  // Entries are packed without alignment, so numbers inside them go through memcpy.
  memcpy(&v, p, sizeof(v));
  return v;
}

void write_u16(uint8_t *p, uint16_t v) { memcpy(p, &v, sizeof(v)); }

repli_timestamp_t read_tstamp(const leaf_node_t *node, int offset) {
  repli_timestamp_t t;
  memcpy(&t.value, base(node) + offset, TSTAMP_SIZE);
  return t;
}

void write_tstamp(leaf_node_t *node, int offset, repli_timestamp_t t) {
  memcpy(base(node) + offset, &t.value, TSTAMP_SIZE);
}

bool is_live(const uint8_t *entry) { return entry[0] <= MAX_KEY_SIZE; }
bool is_deletion(const uint8_t *entry) { return entry[0] == DELETE_ENTRY_CODE; }
bool is_skip(const uint8_t *entry) { return entry[0] >= SKIP_ENTRY_CODE_MANY && entry[0] <= SKIP_ENTRY_CODE_ONE; }

// The entry proper at an entry position: past the timestamp when the position carries one.
const uint8_t *entry_at(const value_sizer_t *sizer, const leaf_node_t *node, int offset) {
  // Checked before the block is read, so a damaged offset stops here instead of reading outside
  // the entry area.
  guarantee(offset >= node->frontmost && offset < block_size(sizer), "leaf entry offset %d out of range", offset);
  return base(node) + offset + (offset < node->tstamp_cutpoint ? TSTAMP_SIZE : 0);
}

uint8_t *entry_at(const value_sizer_t *sizer, leaf_node_t *node, int offset) {
  return const_cast<uint8_t *>(entry_at(sizer, const_cast<const leaf_node_t *>(node), offset));
}

const btree_key_t *entry_key(const uint8_t *entry) {
  // A deletion holds its code byte and then the key; a live entry is itself the start of the key.
  // A skip entry has no key, and its code would fail the size check below.
  const btree_key_t *key = reinterpret_cast<const btree_key_t *>(is_deletion(entry) ? entry + 1 : entry);
  guarantee(key->size <= MAX_KEY_SIZE, "leaf key size %d", key->size);
  return key;
}

// Valid for live entries only, where the first byte is the key's size: the value follows directly
// after the key.
const void *entry_value(const uint8_t *entry) { return entry + 1 + entry[0]; }

int entry_size(const value_sizer_t *sizer, const uint8_t *entry) {
  uint8_t code = entry[0];
  if (code <= MAX_KEY_SIZE) {
    // The value tells its own length through the sizer: a 3-byte key with a 5-byte value takes 1 +
    // 3 + 5 = 9 bytes.
    return 1 + code + sizer->size(entry + 1 + code);
  }
  switch (code) {
    case DELETE_ENTRY_CODE:
      // The code byte, the size byte and the key: 5 bytes for a 3-byte key.
      return 1 + 1 + entry_key(entry)->size;
    case SKIP_ENTRY_CODE_ONE:
      return 1;
    case SKIP_ENTRY_CODE_TWO:
      return 2;
    case SKIP_ENTRY_CODE_MANY:
      return 3 + read_u16(entry + 1);
    default:
      guarantee(code != SKIP_ENTRY_RESERVED, "leaf entry starts with a filler byte");
      unreachable();
  }
}

// The size of the entry position at offset, its timestamp included.
int position_size(const value_sizer_t *sizer, const leaf_node_t *node, int offset) {
  return (offset < node->tstamp_cutpoint ? TSTAMP_SIZE : 0) + entry_size(sizer, entry_at(sizer, node, offset));
}

// Overwrites n bytes with the skip entry of that size.
void clear_entry(uint8_t *p, int n) {
  // One and two bytes have codes of their own because the general form needs three, a code and a
  // 16-bit count. For n = 10 the count is 7, and entry_size reads back 3 + 7.
  if (n == 1) {
    p[0] = SKIP_ENTRY_CODE_ONE;
  } else if (n == 2) {
    p[0] = SKIP_ENTRY_CODE_TWO;
    // The filler is not a valid first byte, so a walk that lands inside a skipped area fails in
    // entry_size instead of going on from a wrong place.
    p[1] = SKIP_ENTRY_RESERVED;
  } else {
    guarantee(n >= 3);
    p[0] = SKIP_ENTRY_CODE_MANY;
    write_u16(p + 1, n - 3);
    memset(p + 3, SKIP_ENTRY_RESERVED, n - 3);
  }
}

const btree_key_t *key_at(const value_sizer_t *sizer, const leaf_node_t *node, int index) {
  return entry_key(entry_at(sizer, node, node->pair_offsets[index]));
}

int compare_keys(const btree_key_t *a, const btree_key_t *b) {
  return compare_sized_bytes(a->contents, a->size, b->contents, b->size);
}

void remove_slot(leaf_node_t *node, int index) {
  // Only the slot goes. The caller must have cleared the entry's bytes, or a walk by offset would
  // meet an entry without a slot.
  memmove(node->pair_offsets + index, node->pair_offsets + index + 1, (node->num_pairs - index - 1) * OFFSET_SIZE);
  --node->num_pairs;
}

void open_slots(leaf_node_t *node, int index, int count) {
  // The opened slots hold stale offsets until the caller fills them, and the caller must have made
  // sure that the table has room to grow.
  memmove(node->pair_offsets + index + count, node->pair_offsets + index, (node->num_pairs - index) * OFFSET_SIZE);
  node->num_pairs += count;
}

// The slot indexes sorted by their entries' offsets.
std::vector<int> indexes_by_offset(const leaf_node_t *node) {
  std::vector<int> indexes(node->num_pairs);
  for (int i = 0; i < node->num_pairs; ++i) {
    indexes[i] = i;
  }
  // Slots are in key order; in offset order, the entries that carry timestamps come out newest
  // first.
  std::sort(indexes.begin(), indexes.end(),
            [node](int a, int b) { return node->pair_offsets[a] < node->pair_offsets[b]; });
  return indexes;
}

// Squeezes out the slots whose new offset is -1, writing the others' new offsets. *tracked (when given) follows.
void rewrite_slots(leaf_node_t *node, const std::vector<int> &new_offsets, int *tracked) {
  int w = 0;
  int tracked_new = -1;
  for (int i = 0; i < node->num_pairs; ++i) {
    // w counts the slots kept so far, so it is the tracked slot's new index: tracking slot 3 when
    // slot 1 is dropped gives 2.
    if (tracked != nullptr && i == *tracked) {
      tracked_new = w;
    }
    if (new_offsets[i] >= 0) {
      node->pair_offsets[w++] = new_offsets[i];
    }
  }
  // An index equal to num_pairs is allowed too, as the insertion point past the last slot, and it
  // maps to the new end.
  if (tracked != nullptr) {
    *tracked = (*tracked == node->num_pairs) ? w : tracked_new;
  }
  node->num_pairs = w;
}

// Prepares the place of a new entry of entry_size bytes for the key; false when it is not to be written.
bool prepare_space_for_new_entry(const value_sizer_t *sizer, leaf_node_t *node, const btree_key_t *key,
                                 int new_entry_size, repli_timestamp_t tstamp,
                                 repli_timestamp_t maximum_existing_tstamp, bool must_write, uint8_t **space_out) {
  const int V = block_size(sizer);
  int tstamp_back_offset;
  // The cut is taken while the key's old entry still counts. Once that is cleared, required_size
  // would reach further back and keep a timestamp more than is_full had allowed for.
  required_size(sizer, node, MANDATORY_TIMESTAMPS - 1, &tstamp_back_offset);

  int index;
  bool has_slot = find_key(node, key, &index);
  if (has_slot) {
    uint8_t *entry = entry_at(sizer, node, node->pair_offsets[index]);
    int size = entry_size(sizer, entry);
    if (is_live(entry)) {
      node->live_size -= size + OFFSET_SIZE;
    }
    // The old entry becomes a skip entry of the same size. Its timestamp, if any, stays in front,
    // so walks by offset still step over it correctly.
    clear_entry(entry, size);
  }

  // Counts the new entry, the whole offset table with one more slot if needed, the header and a
  // timestamp, so that the move below cannot run into the table.
  if (node->frontmost < new_entry_size + OFFSET_SIZE * (node->num_pairs + (has_slot ? 0 : 1)) + PREPARE_SLACK) {
    // The slot points at a cleared entry, which compaction must not copy. After its removal index
    // is the insertion point, and garbage_collect keeps it current.
    if (has_slot) {
      remove_slot(node, index);
      has_slot = false;
    }
    garbage_collect(sizer, node, MANDATORY_TIMESTAMPS - 1, &index, tstamp_back_offset);
  }

  int pos = node->frontmost;
  // Finds the place that keeps timestamps newest first. The new entry goes in front of entries
  // with an equal timestamp.
  while (pos < node->tstamp_cutpoint && read_tstamp(node, pos) > tstamp) {
    pos += position_size(sizer, node, pos);
  }

  bool with_tstamp = true;
  // The entry is no newer than the ones that have already lost their timestamps, so it joins them
  // without one. With pos at the block's end there are none, and it keeps its timestamp.
  if (pos == node->tstamp_cutpoint && pos < V && tstamp <= maximum_existing_tstamp) {
    // A deletion entry may not stand without a timestamp, so it is not recorded. The old entry is
    // already cleared, so its slot has to go as well.
    if (!must_write) {
      if (has_slot) {
        remove_slot(node, index);
      }
      return false;
    }
    with_tstamp = false;
  }

  // Even compaction did not free enough room. An insertion must go on and relies on the guarantee
  // below; a deletion can be given up.
  if (!must_write &&
      node->frontmost < new_entry_size + OFFSET_SIZE * (node->num_pairs + (has_slot ? 0 : 1)) + PREPARE_SLACK) {
    if (has_slot) {
      remove_slot(node, index);
    }
    // With this deletion unrecorded the leaf's history has a gap. Stripping every timestamp makes
    // deletion_cutpoint_timestamp answer one past the maximum it is given.
    erase_deletions(sizer, node, std::nullopt);
    return false;
  }

  if (!has_slot) {
    open_slots(node, index, 1);
  }
  const int total = new_entry_size + (with_tstamp ? TSTAMP_SIZE : 0);
  guarantee(HEADER_SIZE + OFFSET_SIZE * node->num_pairs <= node->frontmost - total);
  guarantee(pos <= V);
  // Moves the newer entries down to open a gap just before pos. With frontmost 100, pos 140 and a
  // total of 20, bytes 100 to 139 go to 80 to 119 and the new entry starts at 120.
  memmove(base(node) + node->frontmost - total, base(node) + node->frontmost, pos - node->frontmost);
  for (int i = 0; i < node->num_pairs; ++i) {
    // Only entries in front of pos have moved. The new entry's own slot is left out, since it
    // holds a stale offset until it is set below.
    if (i != index && node->pair_offsets[i] < pos) {
      node->pair_offsets[i] -= total;
    }
  }
  node->frontmost -= total;
  const int new_offset = pos - total;
  if (with_tstamp) {
    write_tstamp(node, new_offset, tstamp);
  } else {
    // The entry sits right at the cut, so the cut moves down to its start. Otherwise its first
    // bytes would be read as a timestamp.
    node->tstamp_cutpoint = new_offset;
  }
  node->pair_offsets[index] = new_offset;
  *space_out = base(node) + new_offset + (with_tstamp ? TSTAMP_SIZE : 0);
  return true;
}

// The balancing cost of the entry at index, given the leaf's cut.
int entry_cost(const value_sizer_t *sizer, const leaf_node_t *node, int index, int cut) {
  int offset = node->pair_offsets[index];
  const uint8_t *entry = entry_at(sizer, node, offset);
  int size = entry_size(sizer, entry);
  if (is_live(entry)) {
    return size + OFFSET_SIZE + (offset < cut ? TSTAMP_SIZE : 0);
  }
  // Behind the cut a deletion is dropped by compaction and moves, so it weighs nothing, not even
  // its slot.
  return offset < cut ? size + TSTAMP_SIZE + OFFSET_SIZE : 0;
}

// The bytes the run [beg, end) occupies: its cost less the offset of every entry that costs anything.
int run_copysize(const value_sizer_t *sizer, const leaf_node_t *node, int beg, int end, int cut) {
  int bytes = 0;
  for (int i = beg; i < end; ++i) {
    int cost = entry_cost(sizer, node, i, cut);
    // A cost of zero includes no offset, so subtracting one would make the sum too small.
    if (cost > 0) {
      bytes += cost - OFFSET_SIZE;
    }
  }
  return bytes;
}

void print_entry(printf_buffer_t *buf, const value_sizer_t *sizer, const uint8_t *entry) {
  if (is_live(entry)) {
    // Keys are not null-terminated, so the size byte limits what is printed.
    buf->appendf("%.*s:", entry[0], reinterpret_cast<const char *>(entry + 1));
    buf->appendf("[entry size=%d]", entry_size(sizer, entry));
    buf->appendf("[value size=%d]", sizer->size(entry_value(entry)));
  } else if (is_deletion(entry)) {
    buf->appendf("%.*s:[deletion]", entry[1], reinterpret_cast<const char *>(entry + 2));
  } else {
    buf->appendf("[skip %d]", entry_size(sizer, entry));
  }
}

void print_into(printf_buffer_t *buf, const value_sizer_t *sizer, const leaf_node_t *node) {
  buf->appendf("Leaf(magic='%4.4s', num_pairs=%u, live_size=%u, frontmost=%u, tstamp_cutpoint=%u)\n", node->magic.bytes,
               node->num_pairs, node->live_size, node->frontmost, node->tstamp_cutpoint);
  buf->appendf("  Offsets:");
  for (int i = 0; i < node->num_pairs; ++i) {
    buf->appendf(" %d", node->pair_offsets[i]);
  }
  buf->appendf("\n  By Key:");
  for (int i = 0; i < node->num_pairs; ++i) {
    buf->appendf(" %d:", node->pair_offsets[i]);
    print_entry(buf, sizer, entry_at(sizer, node, node->pair_offsets[i]));
  }
  buf->appendf("\n  By Offset:");
  const int V = block_size(sizer);
  // Following positions instead of slots also shows the skip entries, to which no slot points.
  for (int offset = node->frontmost; offset < V;) {
    buf->appendf(" %d", offset);
    buf->appendf(":");
    if (offset < node->tstamp_cutpoint) {
      buf->appendf("[t=%llu]", static_cast<unsigned long long>(read_tstamp(node, offset).value));
    }
    print_entry(buf, sizer, entry_at(sizer, node, offset));
    offset += position_size(sizer, node, offset);
  }
  buf->appendf("\n");
}

}  // namespace

int free_space(const value_sizer_t *sizer) { return block_size(sizer) - HEADER_SIZE; }

// No entry with its slot and timestamp exceeds this, so split and is_underfull use it as their
// tolerance. The minimum of 1 in the value's place covers the extra code byte of a deletion entry.
int leaf_epsilon(const value_sizer_t *sizer) {
  // The largest key with its size byte, a timestamp and an offset, and the largest value.
  return MAX_KEY_SIZE + 1 + TSTAMP_SIZE + OFFSET_SIZE + std::max(1, sizer->max_possible_size());
}

void init(const value_sizer_t *sizer, leaf_node_t *node) {
  node->magic = sizer->btree_leaf_magic();
  node->num_pairs = 0;
  node->live_size = 0;
  // Both marks at the block's end mean no entries and no timestamps; the first insertion moves
  // frontmost down from there.
  node->frontmost = block_size(sizer);
  node->tstamp_cutpoint = block_size(sizer);
}

// Starts from live_size, which already covers live entries with their slots, and walks from the
// newest entry, adding timestamps and whole deletions until num_tstamps entries are counted. Skip
// entries are stepped over without counting. The cut returned is the position where the walk
// stopped: entries from there on may lose their timestamps.
int required_size(const value_sizer_t *sizer, const leaf_node_t *node, int num_tstamps, int *cut) {
  const int V = block_size(sizer);
  const int deletion_budget = (V - HEADER_SIZE) / 10;
  int size = node->live_size;
  int count = 0;
  int deletions_cost = 0;
  int offset = node->frontmost;
  while (count < num_tstamps && offset < node->tstamp_cutpoint && offset != V) {
    const uint8_t *entry = entry_at(sizer, node, offset);
    int esize = entry_size(sizer, entry);
    if (is_live(entry)) {
      size += TSTAMP_SIZE;
      ++count;
    } else if (is_deletion(entry)) {
      // The budget is tested before the cost is added, so the last deletion may exceed it. With a
      // budget of 400 and deletions costing 150 each, three are kept, 450 in all, and the fourth
      // ends the walk.
      if (deletions_cost >= deletion_budget) {
        break;
      }
      int cost = esize + TSTAMP_SIZE + OFFSET_SIZE;
      size += cost;
      deletions_cost += cost;
      ++count;
    }
    // The loop stays in front of tstamp_cutpoint, so each position here includes a timestamp.
    offset += TSTAMP_SIZE + esize;
  }
  if (cut != nullptr) {
    *cut = offset;
  }
  return size;
}

bool is_full(const value_sizer_t *sizer, const leaf_node_t *node, const btree_key_t *key, const void *value) {
  // Insertion keeps one timestamp fewer than the tree's number, and the new entry carries the last one.
  int size = required_size(sizer, node, MANDATORY_TIMESTAMPS - 1);
  // An entry the key already has is still counted, so replacing a value may be reported as full
  // although the new value would fit in its place.
  size += key->size + sizer->size(value) + 1 + OFFSET_SIZE + TSTAMP_SIZE;
  return size > free_space(sizer);
}

bool is_underfull(const value_sizer_t *sizer, const leaf_node_t *node) {
  return required_size(sizer, node, MANDATORY_TIMESTAMPS) < free_space(sizer) / 2 - leaf_epsilon(sizer);
}

// Each leaf needs less than half the free space less one epsilon, so the two together fit in one
// block with two epsilons to spare.
bool can_merge_with(const value_sizer_t *sizer, const leaf_node_t *node, const leaf_node_t *sibling) {
  return is_underfull(sizer, node) && is_underfull(sizer, sibling);
}

// Binary search over the slots. On a miss the index is where the key would go: with "b" and "d"
// stored, "c" gives 1. A deletion entry counts as found, so callers that want a value must check
// is_live.
bool find_key(const leaf_node_t *node, const btree_key_t *key, int *index_out) {
  // The entries are found through entry_at's checks only when a sizer is at hand; here the offsets are checked to
  // lie inside the entry area.
  int lo = 0;
  int hi = node->num_pairs;
  // The table must end before the entries begin; this is checked before any slot is read.
  guarantee(HEADER_SIZE + OFFSET_SIZE * hi <= node->frontmost, "leaf num_pairs %d too large", hi);
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    int offset = node->pair_offsets[mid];
    guarantee(offset >= node->frontmost, "leaf entry offset %d out of range", offset);
    const uint8_t *entry = base(node) + offset + (offset < node->tstamp_cutpoint ? TSTAMP_SIZE : 0);
    int cmp = compare_keys(entry_key(entry), key);
    if (cmp == 0) {
      *index_out = mid;
      return true;
    }
    // Slots before lo hold smaller keys and slots from hi on hold greater ones, so when the two
    // meet they mark the insertion point.
    if (cmp < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *index_out = lo;
  return false;
}

bool lookup(const value_sizer_t *sizer, const leaf_node_t *node, const btree_key_t *key, void *value_out) {
  int index;
  if (!find_key(node, key, &index)) {
    return false;
  }
  const uint8_t *entry = entry_at(sizer, node, node->pair_offsets[index]);
  // A recorded deletion looks like an absent key to the caller.
  if (!is_live(entry)) {
    return false;
  }
  const void *value = entry_value(entry);
  // The value is copied out, so value_out must have room for the largest value the sizer can
  // report.
  memcpy(value_out, value, sizer->size(value));
  return true;
}

// The caller must have found the leaf not full with is_full; there is no failure result, and too
// little room ends in a guarantee. An older entry for the key is replaced.
void insert(const value_sizer_t *sizer, leaf_node_t *node, const btree_key_t *key, const void *value,
            repli_timestamp_t tstamp, repli_timestamp_t maximum_existing_tstamp) {
  const int value_size = sizer->size(value);
  uint8_t *space;
  bool should_write = prepare_space_for_new_entry(sizer, node, key, 1 + key->size + value_size, tstamp,
                                                  maximum_existing_tstamp, true, &space);
  guarantee(should_write);
  // The copy includes the key's size byte, and that byte is what marks the entry as live.
  memcpy(space, key, 1 + key->size);
  memcpy(space + 1 + key->size, value, value_size);
  // Any older entry's share was taken off in prepare_space_for_new_entry, so only the new one is
  // added here.
  node->live_size += key->size + value_size + 1 + OFFSET_SIZE;
}

void remove(const value_sizer_t *sizer, leaf_node_t *node, const btree_key_t *key, repli_timestamp_t tstamp,
            repli_timestamp_t maximum_existing_tstamp) {
  uint8_t *space;
  // The two extra bytes are the deletion code and the key's size. When the answer is false the key
  // is gone from the leaf without a record. A key that was not there can still get a deletion
  // entry, and live_size does not count it either way.
  if (prepare_space_for_new_entry(sizer, node, key, key->size + 2, tstamp, maximum_existing_tstamp, false, &space)) {
    space[0] = DELETE_ENTRY_CODE;
    memcpy(space + 1, key, 1 + key->size);
  }
}

// Takes the key out without recording a deletion, unlike remove. An absent key changes nothing.
void erase_entry(const value_sizer_t *sizer, leaf_node_t *node, const btree_key_t *key) {
  int index;
  if (!find_key(node, key, &index)) {
    return;
  }
  uint8_t *entry = entry_at(sizer, node, node->pair_offsets[index]);
  int size = entry_size(sizer, entry);
  if (is_live(entry)) {
    node->live_size -= size + OFFSET_SIZE;
  }
  clear_entry(entry, size);
  remove_slot(node, index);
}

// Compacts by sliding entries towards the block's end, from the highest offset down, so no entry
// is overwritten before it has moved. Skip entries have no slots and disappear. live_size stays as
// it was, since only timestamps and deletions are lost and it counts neither.
void garbage_collect(const value_sizer_t *sizer, leaf_node_t *node, int num_tstamps, int *preserved_index,
                     std::optional<int> extra_cut) {
  const int V = block_size(sizer);
  std::vector<int> indexes = indexes_by_offset(node);
  int cut;
  required_size(sizer, node, num_tstamps, &cut);
  if (extra_cut.has_value()) {
    // An extra cut can only make more entries lose their timestamps, not fewer.
    cut = std::min(cut, *extra_cut);
  }

  std::vector<int> new_offsets(node->num_pairs, -1);
  int w = V;
  // Oldest first: the entries that lose their timestamps, then those that keep them.
  int k = static_cast<int>(indexes.size()) - 1;
  for (; k >= 0 && node->pair_offsets[indexes[k]] >= cut; --k) {
    const uint8_t *entry = entry_at(sizer, node, node->pair_offsets[indexes[k]]);
    // The timestamp is left behind, and a deletion keeps its -1 here, so its slot is squeezed out
    // at the end.
    if (is_live(entry)) {
      int size = entry_size(sizer, entry);
      w -= size;
      // memmove, because an entry that moves by less than its own length overlaps its old place.
      memmove(base(node) + w, entry, size);
      new_offsets[indexes[k]] = w;
    }
  }
  // Taken between the two loops: everything written so far has no timestamp, and everything after
  // this has one.
  const int new_cutpoint = w;
  for (; k >= 0; --k) {
    int offset = node->pair_offsets[indexes[k]];
    int size = position_size(sizer, node, offset);
    w -= size;
    memmove(base(node) + w, base(node) + offset, size);
    new_offsets[indexes[k]] = w;
  }
  node->frontmost = w;
  node->tstamp_cutpoint = new_cutpoint;
  rewrite_slots(node, new_offsets, preserved_index);
}

void erase_deletions(const value_sizer_t *sizer, leaf_node_t *node,
                     std::optional<repli_timestamp_t> min_del_timestamp) {
  int new_cut = node->frontmost;
  if (min_del_timestamp.has_value()) {
    // Stops at the first entry with tstamp + 1 below the limit. For a limit of 10 an entry at 9
    // stays and one at 8 is where the cut falls.
    while (new_cut < node->tstamp_cutpoint && !(read_tstamp(node, new_cut).value + 1 < min_del_timestamp->value)) {
      new_cut += position_size(sizer, node, new_cut);
    }
    // No timestamped entry is old enough, so there is nothing to strip.
    if (new_cut >= node->tstamp_cutpoint) {
      return;
    }
  }
  // New offsets are collected aside, so slot_of can go on searching by the old ones during the
  // walk.
  std::vector<int> new_offsets(node->pair_offsets, node->pair_offsets + node->num_pairs);
  auto slot_of = [node](int offset) {
    for (int i = 0; i < node->num_pairs; ++i) {
      if (node->pair_offsets[i] == offset) {
        return i;
      }
    }
    unreachable("leaf entry without an offset");
  };
  for (int offset = new_cut; offset < node->tstamp_cutpoint;) {
    uint8_t *entry = entry_at(sizer, node, offset);
    int size = entry_size(sizer, entry);
    if (is_live(entry)) {
      // Entries stay in place here. The timestamp's bytes become a skip entry of their own, and
      // the live entry now begins right after them.
      clear_entry(base(node) + offset, TSTAMP_SIZE);
      new_offsets[slot_of(offset)] = offset + TSTAMP_SIZE;
    } else {
      // A deletion entry, or a cleared entry that still carries its timestamp: one skip entry, timestamp included.
      if (is_deletion(entry)) {
        new_offsets[slot_of(offset)] = -1;
      }
      clear_entry(base(node) + offset, TSTAMP_SIZE + size);
    }
    offset += TSTAMP_SIZE + size;
  }
  // Set only after the loop, because entry_at uses the old cutpoint to decide whether a timestamp
  // precedes an entry.
  node->tstamp_cutpoint = new_cut;
  rewrite_slots(node, new_offsets, nullptr);
}

repli_timestamp_t deletion_cutpoint_timestamp(const value_sizer_t *sizer, const leaf_node_t *node,
                                              repli_timestamp_t maximum_existing_timestamp) {
  repli_timestamp_t last = maximum_existing_timestamp;
  for (int offset = node->frontmost; offset < node->tstamp_cutpoint; offset += position_size(sizer, node, offset)) {
    // Timestamps descend with the offset, so the last one read is the oldest.
    last = read_tstamp(node, offset);
  }
  // One past the oldest, because a cut may fall between entries of equal timestamp and leave that
  // moment incomplete. Timestamps 9, 7 and 5 give 6; with none, the answer is one past the given
  // maximum.
  return repli_timestamp_t{last.value + 1};
}

continue_bool_t visit_entries(const value_sizer_t *sizer, const leaf_node_t *node,
                              repli_timestamp_t maximum_existing_timestamp, const entry_visitor_t &visitor) {
  const int V = block_size(sizer);
  // Entries without a timestamp are reported with the last one seen, the oldest in the leaf, or
  // with the given maximum when there is none. That is an upper limit on their age, not an exact
  // time.
  repli_timestamp_t tstamp = maximum_existing_timestamp;
  for (int offset = node->frontmost; offset < V;) {
    if (offset < node->tstamp_cutpoint) {
      tstamp = read_tstamp(node, offset);
    }
    const uint8_t *entry = entry_at(sizer, node, offset);
    if (!is_skip(entry)) {
      // A null value tells the visitor that the key was deleted.
      const void *value = is_live(entry) ? entry_value(entry) : nullptr;
      if (visitor(entry_key(entry), tstamp, value) == continue_bool_t::ABORT) {
        return continue_bool_t::ABORT;
      }
    }
    offset += position_size(sizer, node, offset);
  }
  return continue_bool_t::CONTINUE;
}

// Moves the slots [beg, end) of fro into tow at wpoint, where their keys must fit tow's order.
// fro_copysize must be what run_copysize gives for the same run and fro_cut. Entries are merged by
// timestamp, not by key, because position in the block follows age.
void move_elements(const value_sizer_t *sizer, leaf_node_t *fro, int beg, int end, leaf_node_t *tow, int wpoint,
                   int fro_copysize, int fro_cut, std::vector<const void *> *moved_values) {
  guarantee(0 <= beg && beg <= end && end <= fro->num_pairs);
  // Compacting first leaves tow without gaps and with only the timestamps it must keep; wpoint
  // follows as slots are dropped.
  garbage_collect(sizer, tow, MANDATORY_TIMESTAMPS, &wpoint);

  // The run's entries newest first.
  std::vector<int> run(end - beg);
  for (int i = beg; i < end; ++i) {
    run[i - beg] = i;
  }
  std::sort(run.begin(), run.end(), [fro](int a, int b) { return fro->pair_offsets[a] < fro->pair_offsets[b]; });
  // The target's entries newest first, as slots after the run's slots are opened.
  const int run_size = end - beg;
  // Taken before the slots are opened, since the new slots hold no usable offsets yet.
  std::vector<int> tow_by_offset = indexes_by_offset(tow);
  for (int &slot : tow_by_offset) {
    if (slot >= wpoint) {
      slot += run_size;
    }
  }
  open_slots(tow, wpoint, run_size);
  const int old_tow_frontmost = tow->frontmost;
  const int old_tow_cutpoint = tow->tstamp_cutpoint;
  const int new_frontmost = old_tow_frontmost - fro_copysize;
  guarantee(HEADER_SIZE + OFFSET_SIZE * tow->num_pairs <= new_frontmost);

  // Slots still at -1 after the copying belong to dropped deletions and are squeezed out at the
  // end.
  std::vector<int> new_offsets(tow->num_pairs, -1);
  std::vector<int> tow_old_offsets(tow->pair_offsets, tow->pair_offsets + tow->num_pairs);
  // Writing starts fro_copysize bytes below tow's own entries and moves up through them. The lead
  // shrinks only by what comes from fro, so unread entries of tow are not overwritten.
  int wri_offset = new_frontmost;
  int actually_copied = 0;
  int moved_live_size = 0;
  size_t ri = 0;
  size_t ti = 0;

  // Copies the target's next entry, with or without its timestamp; deletion entries without one are dropped.
  auto copy_tow = [&](bool with_tstamp) {
    int slot = tow_by_offset[ti++];
    int offset = tow_old_offsets[slot];
    const uint8_t *entry = base(tow) + offset + TSTAMP_SIZE;
    int size = entry_size(sizer, entry);
    if (with_tstamp) {
      memmove(base(tow) + wri_offset, base(tow) + offset, TSTAMP_SIZE + size);
      new_offsets[slot] = wri_offset;
      wri_offset += TSTAMP_SIZE + size;
    } else if (is_live(entry)) {
      memmove(base(tow) + wri_offset, entry, size);
      new_offsets[slot] = wri_offset;
      wri_offset += size;
    }
  };
  // Copies the run's next entry the same way and clears it in the source.
  auto copy_fro = [&](bool with_tstamp) {
    int index = run[ri++];
    int offset = fro->pair_offsets[index];
    uint8_t *entry = entry_at(sizer, fro, offset);
    int size = entry_size(sizer, entry);
    int slot = wpoint + index - beg;
    if (is_live(entry)) {
      moved_live_size += size + OFFSET_SIZE;
    }
    if (with_tstamp || is_live(entry)) {
      int copy = size + (with_tstamp ? TSTAMP_SIZE : 0);
      actually_copied += copy;
      // If more came from the run than was reserved, the write position would pass tow's unread
      // entries.
      guarantee(actually_copied <= fro_copysize);
      if (with_tstamp) {
        memcpy(base(tow) + wri_offset, base(fro) + offset, TSTAMP_SIZE);
      }
      // copy - size is the timestamp's length or zero, so the entry lands after its timestamp when
      // it has one.
      memcpy(base(tow) + wri_offset + copy - size, entry, size);
      new_offsets[slot] = wri_offset;
      wri_offset += copy;
    }
    // The source stays walkable: a skip entry fills the place, and a timestamp in front of it
    // remains.
    clear_entry(entry, size);
  };

  // Stops as soon as either side has no timestamped entry left, as that leaf's history goes no
  // further back. With 9 and 4 in tow and 7 and 2 in the run, 9, 7 and 4 keep their timestamps and
  // 2 loses its own.
  while (ti < tow_by_offset.size() && tow_old_offsets[tow_by_offset[ti]] < old_tow_cutpoint && ri < run.size() &&
         fro->pair_offsets[run[ri]] < fro_cut) {
    repli_timestamp_t tow_tstamp = read_tstamp(tow, tow_old_offsets[tow_by_offset[ti]]);
    repli_timestamp_t fro_tstamp = read_tstamp(fro, fro->pair_offsets[run[ri]]);
    if (tow_tstamp >= fro_tstamp) {
      copy_tow(true);
    } else {
      copy_fro(true);
    }
  }
  // What is copied from here on has no timestamp, so this is where the timestamped part ends.
  tow->tstamp_cutpoint = wri_offset;
  // The rest of the run and of tow's timestamped part follow without timestamps, and their
  // deletions are dropped.
  while (ri < run.size()) {
    copy_fro(false);
  }
  while (ti < tow_by_offset.size() && tow_old_offsets[tow_by_offset[ti]] < old_tow_cutpoint) {
    copy_tow(false);
  }
  const int tow_offset = old_tow_cutpoint;  // where the target's untouched entries begin
  guarantee(wri_offset <= tow_offset);
  // Lost timestamps and deletions leave unused bytes before tow's older entries. One skip entry
  // fills them, so that walks by offset get across.
  if (wri_offset < old_tow_cutpoint) {
    clear_entry(base(tow) + wri_offset, old_tow_cutpoint - wri_offset);
  }
  for (; ti < tow_by_offset.size(); ++ti) {
    // Entries that had no timestamp before are not moved at all.
    new_offsets[tow_by_offset[ti]] = tow_old_offsets[tow_by_offset[ti]];
  }
  tow->frontmost = new_frontmost;
  tow->live_size += moved_live_size;
  fro->live_size -= moved_live_size;
  memmove(fro->pair_offsets + beg, fro->pair_offsets + end, (fro->num_pairs - end) * OFFSET_SIZE);
  fro->num_pairs -= run_size;
  // The pointers lead into tow's block, in key order, and hold only until its entries are next
  // moved. This runs before rewrite_slots, while the run still occupies its opened slots.
  if (moved_values != nullptr) {
    for (int slot = wpoint; slot < wpoint + run_size; ++slot) {
      if (new_offsets[slot] >= 0) {
        int skip = new_offsets[slot] < tow->tstamp_cutpoint ? TSTAMP_SIZE : 0;
        // A deletion that kept its timestamp moved too, but it has no value.
        const uint8_t *entry = base(tow) + new_offsets[slot] + skip;
        if (is_live(entry)) {
          moved_values->push_back(entry_value(entry));
        }
      }
    }
  }
  rewrite_slots(tow, new_offsets, nullptr);
}

void split(const value_sizer_t *sizer, leaf_node_t *node, leaf_node_t *rnode, store_key_t *median_out) {
  int cut;
  int mandatory = required_size(sizer, node, MANDATORY_TIMESTAMPS, &cut);
  // Only a leaf within one epsilon of full may be split; the size guarantees on both halves depend
  // on it.
  guarantee(mandatory >= free_space(sizer) - leaf_epsilon(sizer));

  int i = node->num_pairs;
  int rcost = 0;
  int prevcost = 0;
  // Gathers entries from the greatest key down until the right half has at least half the weight.
  // prevcost is the weight without the last entry taken.
  while (rcost < mandatory / 2 && i > 0) {
    --i;
    prevcost = rcost;
    rcost += entry_cost(sizer, node, i, cut);
  }
  guarantee(i < node->num_pairs);
  guarantee(i > 0);
  guarantee(prevcost < mandatory / 2 && rcost >= mandatory / 2, "rcost = %d, mandatory / 2 = %d, i = %d", rcost,
            mandatory / 2, i);
  // Gives the last entry back when that is nearer to an even split. With mandatory 100, prevcost
  // 40 and rcost 70, the imbalances are 20 and 40, so the entry stays on the left.
  if (mandatory - 2 * prevcost < 2 * rcost - mandatory) {
    rcost = prevcost;
    ++i;
  }
  // Neither half may start below the limit at which is_underfull would have it merged.
  guarantee(mandatory - rcost >= free_space(sizer) / 2 - leaf_epsilon(sizer));
  guarantee(rcost >= free_space(sizer) / 2 - leaf_epsilon(sizer));

  // Needed before the move, which compacts its target and so reads its header.
  init(sizer, rnode);
  // The median is read only after this, when the node's last slot holds the greatest key it has
  // kept.
  move_elements(sizer, node, i, node->num_pairs, rnode, 0, run_copysize(sizer, node, i, node->num_pairs, cut), cut,
                nullptr);
  *median_out = store_key_t(key_at(sizer, node, node->num_pairs - 1));
}

// Moves everything in left to the front of right, whose keys must all be greater; left ends
// without slots. Both should have passed can_merge_with, or the room check in move_elements can
// fail.
void merge(const value_sizer_t *sizer, leaf_node_t *left, leaf_node_t *right) {
  int cut;
  int mandatory = required_size(sizer, left, MANDATORY_TIMESTAMPS, &cut);
  // mandatory includes a slot for each entry that survives, while move_elements wants entry bytes
  // alone, so the surviving entries are counted and their slots taken off.
  int counted = 0;
  for (int i = 0; i < left->num_pairs; ++i) {
    const uint8_t *entry = entry_at(sizer, left, left->pair_offsets[i]);
    if (is_live(entry) || left->pair_offsets[i] < cut) {
      ++counted;
    }
  }
  move_elements(sizer, left, 0, left->num_pairs, right, 0, mandatory - OFFSET_SIZE * counted, cut, nullptr);
}

bool level(const value_sizer_t *sizer, int nodecmp_node_with_sib, leaf_node_t *node, leaf_node_t *sibling,
           store_key_t *replacement_key_out, std::vector<const void *> *moved_values_out) {
  int sibling_cut;
  int node_weight = required_size(sizer, node, MANDATORY_TIMESTAMPS);
  int sibling_weight = required_size(sizer, sibling, MANDATORY_TIMESTAMPS, &sibling_cut);
  // Entries move only from the sibling to the node, so the node must be the lighter of the two.
  guarantee(node_weight < sibling_weight);
  guarantee(sibling->num_pairs > 1);

  // Below zero the sibling lies to the right: its lowest keys go to the end of the node.
  if (nodecmp_node_with_sib < 0) {
    // The sibling keeps at least one entry even when moving all but one leaves it the lighter.
    int end = 0;
    // The last entry may tip the balance the other way. Weights 10 and 50 with entries costing 15
    // go to 25 and 35, then 40 and 20, and stop.
    while (node_weight < sibling_weight && end < sibling->num_pairs - 1) {
      int cost = entry_cost(sizer, sibling, end, sibling_cut);
      node_weight += cost;
      sibling_weight -= cost;
      ++end;
    }
    const int beg = 0;
    guarantee(end - beg < sibling->num_pairs);
    // The last key the sibling gives up bounds the node's new range even when its entry, a deletion, is dropped
    // in the move: the node's last key could be lower and leave that key's history outside both leaves.
    *replacement_key_out = store_key_t(key_at(sizer, sibling, end - 1));
    // The replacement key was copied out before this call, because the move clears the sibling's
    // entries.
    move_elements(sizer, sibling, beg, end, node, node->num_pairs, run_copysize(sizer, sibling, beg, end, sibling_cut),
                  sibling_cut, moved_values_out);
  } else {
    int beg = sibling->num_pairs;
    // The sibling lies to the left, so its greatest keys go to the front of the node; slot 0 is
    // never taken.
    while (node_weight < sibling_weight && beg > 1) {
      --beg;
      int cost = entry_cost(sizer, sibling, beg, sibling_cut);
      node_weight += cost;
      sibling_weight -= cost;
    }
    const int end = sibling->num_pairs;
    guarantee(end - beg < sibling->num_pairs);
    move_elements(sizer, sibling, beg, end, node, 0, run_copysize(sizer, sibling, beg, end, sibling_cut), sibling_cut,
                  moved_values_out);
  }
  guarantee(node->num_pairs > 0);
  guarantee(sibling->num_pairs > 0);
  // For a left sibling the boundary is the greatest key it has kept, known only once the move has
  // shortened its table.
  if (nodecmp_node_with_sib >= 0) {
    *replacement_key_out = store_key_t(key_at(sizer, sibling, sibling->num_pairs - 1));
  }
  return true;
}

namespace {

// The index of the next live entry at or after index (num_pairs when none).
int next_live(const leaf_node_t *node, int index) {
  for (; index < node->num_pairs; ++index) {
    int offset = node->pair_offsets[index];
    if (is_live(base(node) + offset + (offset < node->tstamp_cutpoint ? TSTAMP_SIZE : 0))) {
      break;
    }
  }
  return index;
}

// The index of the previous live entry at or before index (-1 when none).
int prev_live(const leaf_node_t *node, int index) {
  for (; index >= 0; --index) {
    int offset = node->pair_offsets[index];
    if (is_live(base(node) + offset + (offset < node->tstamp_cutpoint ? TSTAMP_SIZE : 0))) {
      break;
    }
  }
  return index;
}

std::pair<const btree_key_t *, const void *> deref(const leaf_node_t *node, int index) {
  // Stops a read at the end positions, num_pairs for forward and -1 for reverse iterators.
  guarantee(index >= 0 && index < node->num_pairs);
  int offset = node->pair_offsets[index];
  const uint8_t *entry = base(node) + offset + (offset < node->tstamp_cutpoint ? TSTAMP_SIZE : 0);
  return {entry_key(entry), entry_value(entry)};
}

}  // namespace

std::pair<const btree_key_t *, const void *> iterator::operator*() const { return deref(node_, index_); }

iterator &iterator::operator++() {
  guarantee(index_ < node_->num_pairs, "Trying to increment past the end of an iterator.");
  // Deletion entries are passed over, so an iterator rests on a live entry or at the end.
  index_ = next_live(node_, index_ + 1);
  return *this;
}

iterator &iterator::operator--() {
  // From the end this starts at the last slot. The index is stored only after the check that a
  // live entry was found.
  int prev = prev_live(node_, index_ - 1);
  guarantee(prev >= 0, "Trying to decrement past the beginning of an iterator.");
  index_ = prev;
  return *this;
}

bool iterator::operator==(const iterator &other) const {
  // Positions in different leaves cannot be compared.
  guarantee(node_ == other.node_);
  return index_ == other.index_;
}

std::pair<const btree_key_t *, const void *> reverse_iterator::operator*() const { return deref(node_, index_); }

reverse_iterator &reverse_iterator::operator++() {
  guarantee(index_ >= 0, "Trying to increment past the end of an iterator.");
  index_ = prev_live(node_, index_ - 1);
  return *this;
}

reverse_iterator &reverse_iterator::operator--() {
  int next = next_live(node_, index_ + 1);
  guarantee(next < node_->num_pairs, "Trying to decrement past the beginning of an iterator.");
  index_ = next;
  return *this;
}

bool reverse_iterator::operator==(const reverse_iterator &other) const {
  guarantee(node_ == other.node_);
  return index_ == other.index_;
}

iterator begin(const leaf_node_t *node) { return iterator(node, next_live(node, 0)); }
iterator end(const leaf_node_t *node) { return iterator(node, node->num_pairs); }
reverse_iterator rbegin(const leaf_node_t *node) {
  // In an empty leaf the search starts at -1 and returns it, which equals rend.
  return reverse_iterator(node, prev_live(node, node->num_pairs - 1));
}
reverse_iterator rend(const leaf_node_t *node) { return reverse_iterator(node, -1); }

iterator lower_bound(const btree_key_t *key, const leaf_node_t *node) {
  int index;
  // Hit or miss, the index is the first slot whose key is not below the given one, so the result
  // is not needed.
  find_key(node, key, &index);
  return iterator(node, next_live(node, index));
}

reverse_iterator reverse_lower_bound(const btree_key_t *key, const leaf_node_t *node) {
  int index;
  find_key(node, key, &index);
  // One slot before the index holds only smaller keys, even on an exact match. With "b", "d" and
  // "f" and the key "d", this starts at "b" and lower_bound at "d".
  return reverse_iterator(node, prev_live(node, index - 1));
}

// Checks the header's fields first, since the walks rely on them, then walks the block by offset,
// then compares keys by slot. The first problem found goes to msg_out, which is left alone on
// success. A null bound key means no limit on that side.
bool validate(const value_sizer_t *sizer, const leaf_node_t *node, const btree_key_t *left_exclusive,
              const btree_key_t *right_inclusive, const value_check_t &check, std::string *msg_out) {
  const int V = block_size(sizer);
  auto fail = [msg_out](std::string msg) {
    *msg_out = std::move(msg);
    return false;
  };
  if (!(node->magic == sizer->btree_leaf_magic())) {
    return fail("bad leaf magic");
  }
  if (node->frontmost < HEADER_SIZE + OFFSET_SIZE * node->num_pairs) {
    return fail("frontmost offset is before the end of pair_offsets");
  }
  if (node->live_size > (V - node->frontmost) + OFFSET_SIZE * node->num_pairs) {
    return fail("live_size is impossibly large");
  }
  if (node->frontmost > node->tstamp_cutpoint) {
    return fail("timestamp cut offset below frontmost offset");
  }
  if (node->tstamp_cutpoint > V) {
    return fail("timestamp cut offset larger than block size");
  }
  // Sorted, the slots' offsets must match the live and deletion entries met in the walk one by
  // one.
  std::vector<int> offsets(node->pair_offsets, node->pair_offsets + node->num_pairs);
  std::sort(offsets.begin(), offsets.end());
  if (!offsets.empty() && offsets.front() < node->frontmost) {
    return fail("smallest pair offset is before frontmost offset");
  }
  if (!offsets.empty() && offsets.back() >= V) {
    return fail("largest pair offset is larger than block size");
  }

  const uint8_t *buf = base(node);
  size_t next_index = 0;
  int live_size = 0;
  repli_timestamp_t prev_tstamp = {UINT64_MAX};
  bool prev_has_tstamp = false;
  for (int offset = node->frontmost; offset < V;) {
    int entry_offset = offset;
    if (offset < node->tstamp_cutpoint) {
      // At least one byte must remain after the timestamp for the entry to start in.
      if (offset + TSTAMP_SIZE >= V) {
        return fail("offset would be past block size after accounting for the timestamp");
      }
      repli_timestamp_t tstamp = read_tstamp(node, offset);
      // Equal timestamps are in order; only a newer one after an older one is an error.
      if (prev_has_tstamp && tstamp > prev_tstamp) {
        return fail(strprintf("timestamps out of order (%llu after %llu)\n",
                              static_cast<unsigned long long>(tstamp.value),
                              static_cast<unsigned long long>(prev_tstamp.value)));
      }
      prev_tstamp = tstamp;
      prev_has_tstamp = true;
      entry_offset += TSTAMP_SIZE;
    }
    const uint8_t *entry = buf + entry_offset;
    const int room = V - entry_offset;
    int size;
    if (is_live(entry)) {
      const int key_size = entry[0];
      // Limits the key bytes in the message to those inside the block.
      const int key_room = std::min(key_size, room - 1);
      // The key must leave at least one byte for a value, and that is tested first, so that fits
      // does not get a length of zero or less. With 10 bytes of room a 9-byte key is refused.
      if (key_size + 1 >= room || !sizer->fits(entry + 1 + key_size, room - 1 - key_size)) {
        return fail(strprintf("problem with key %.*s: value does not fit\n", key_room,
                              reinterpret_cast<const char *>(entry + 1)));
      }
      std::string error;
      // The caller's own check is optional; an empty function skips it.
      if (check && !check(sizer, reinterpret_cast<const btree_key_t *>(entry), entry_value(entry), &error)) {
        return fail(strprintf("Problem with key %.*s: %s\n", key_size, reinterpret_cast<const char *>(entry + 1),
                              error.c_str()));
      }
      size = 1 + key_size + sizer->size(entry_value(entry));
      if (next_index >= offsets.size()) {
        return fail("missing entry offsets");
      }
      // Slots point at the whole position, timestamp included, so offset is compared and not
      // entry_offset.
      if (offsets[next_index] != offset) {
        return fail(
            strprintf("missing live entries or entry offsets (next offset in offsets table is %d, but in "
                      "node is %d)",
                      offsets[next_index], offset));
      }
      ++next_index;
      live_size += size + OFFSET_SIZE;
    } else if (is_deletion(entry)) {
      // The tests run in this order so that the size byte is read only when it lies inside the
      // block.
      if (room < 2 || entry[1] > MAX_KEY_SIZE || 2 + entry[1] > room) {
        return fail("deletion entry key does not fit");
      }
      size = 2 + entry[1];
      if (next_index >= offsets.size()) {
        return fail("missing entry offsets");
      }
      if (offsets[next_index] != offset) {
        return fail("missing deletion entries or entry offsets");
      }
      ++next_index;
      // Without a timestamp there is no telling when the key was deleted, so such an entry may not
      // exist.
      if (offset >= node->tstamp_cutpoint) {
        return fail("deletion entry after tstamp_cutpoint");
      }
    } else if (is_skip(entry)) {
      // entry_size reads the 16-bit count, so its bytes must be known to lie inside the block
      // first.
      if (entry[0] == SKIP_ENTRY_CODE_MANY && room < 3) {
        return fail("skip entry does not fit");
      }
      size = entry_size(sizer, entry);
      if (size > room) {
        return fail("skip entry does not fit");
      }
    } else {
      return fail("filler byte at the start of an entry");
    }
    int next = entry_offset + size;
    // The cutpoint must fall between two entries; inside one, a walk could not tell where
    // timestamps end.
    if (offset < node->tstamp_cutpoint && next > node->tstamp_cutpoint) {
      return fail("misaligned tstamp_cutpoint");
    }
    offset = next;
  }
  // A slot left over points at no entry the walk has met.
  if (next_index != offsets.size()) {
    return fail("missing entries");
  }
  if (live_size != node->live_size) {
    return fail("incorrect live_size recorded");
  }

  // The exclusive left bound stands in as the predecessor of the first key, which must therefore
  // be greater.
  const btree_key_t *prev = left_exclusive;
  for (int i = 0; i < node->num_pairs; ++i) {
    const btree_key_t *key = key_at(sizer, node, i);
    // An equal key fails as well, so a key has only one slot.
    if (prev != nullptr && compare_keys(prev, key) >= 0) {
      return fail("keys out of order");
    }
    prev = key;
  }
  // Keys are known to ascend by now, so only the last one has to be held against the right bound.
  if (prev != nullptr && node->num_pairs > 0 && right_inclusive != nullptr && compare_keys(prev, right_inclusive) > 0) {
    return fail("keys out of order (with right_inclusive key)");
  }
  return true;
}

void print(FILE *fp, const value_sizer_t *sizer, const leaf_node_t *node) {
  printf_buffer_t buf;
  print_into(&buf, sizer, node);
  fwrite(buf.c_str(), 1, buf.size(), fp);
}

std::string print_to_string(const value_sizer_t *sizer, const leaf_node_t *node) {
  printf_buffer_t buf;
  print_into(&buf, sizer, node);
  return std::string(buf.c_str(), buf.size());
}

}  // namespace leaf
