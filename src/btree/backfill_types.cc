// Backfill items: cutting them to a range, and their wire forms.

#include "btree/backfill_types.hpp"

#include <algorithm>

#include "base/archive/stl_types.hpp"
#include "base/archive/varint.hpp"

// Keeps an item's range and entries in step when it is cut, adds up its memory cost, and writes
// and reads pre-items and items as byte streams. Reading follows the same field order as writing
// and stops at the first error, so after a failure the target may be partly filled and must not be
// used. Counts and lengths read from the stream do not decide how much memory is set aside in
// advance.
void backfill_item_t::restrict_to(const key_range_t &m) {
  range = range.intersection(m);
  std::erase_if(pairs, [&m](const entry_t &entry) { return !m.contains_key(entry.key); });
}

// A deletion and a value of 10 bytes make 528 + 280 + 290 = 1098. While an item is still inside
// the scan its values are addresses, so the sum then counts the bytes of those instead.
size_t backfill_item_t::get_mem_size() const {
  size_t size = item_mem_size;
  for (const entry_t &entry : pairs) size += entry_mem_size + (entry.value.has_value() ? entry.value->size() : 0);
  return size;
}

void serialize_backfill_pre_item(write_message_t *wm, const backfill_pre_item_t &pre_item) {
  serialize<cluster_version_t::CLUSTER>(wm, pre_item.range);
}

archive_result_t deserialize_backfill_pre_item(read_stream_t *s, backfill_pre_item_t *pre_item) {
  return deserialize<cluster_version_t::CLUSTER>(s, &pre_item->range);
}

namespace {

void serialize_value(write_message_t *wm, const std::vector<char> &value) {
  serialize_varint_uint64(wm, value.size());
  wm->append(value.data(), value.size());
}

// The vector grows piece by piece as the bytes arrive, so that a length announced by a peer costs memory only in
// proportion to what actually came.
archive_result_t deserialize_value(read_stream_t *s, std::vector<char> *value) {
  value->clear();
  uint64_t length;
  const archive_result_t res = archive_internal::deserialize_count(s, &length);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  // A length of 0 skips the loop and leaves an empty value, which is not the same as an absent
  // one.
  while (value->size() < length) {
    const size_t done = value->size();
    // The minimum is taken in 64 bits, and the result is never more than read_ahead_bytes, so it
    // fits size_t.
    const size_t piece = std::min<uint64_t>(length - done, archive_internal::read_ahead_bytes);
    value->resize(done + piece);
    const int64_t got = force_read(s, value->data() + done, piece);
    if (got == -1) {
      return archive_result_t::SOCK_ERROR;
    }
    // Fewer bytes than asked for mean that the stream ended inside the value.
    if (got < static_cast<int64_t>(piece)) {
      return archive_result_t::SOCK_EOF;
    }
  }
  return archive_result_t::SUCCESS;
}

archive_result_t deserialize_entry(read_stream_t *s, backfill_item_t::entry_t *entry) {
  archive_result_t res = deserialize_store_key(s, &entry->key);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  res = deserialize<cluster_version_t::CLUSTER>(s, &entry->recency);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  bool present;
  res = deserialize<cluster_version_t::CLUSTER>(s, &present);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  if (!present) {
    entry->value.reset();
    return archive_result_t::SUCCESS;
  }
  // The value is created empty and filled in place, so after a failure it may hold only its first
  // pieces.
  return deserialize_value(s, &entry->value.emplace());
}

}  // namespace

void serialize_backfill_item(write_message_t *wm, const backfill_item_t &item) {
  serialize<cluster_version_t::CLUSTER>(wm, item.range);
  serialize_varint_uint64(wm, item.pairs.size());
  for (const backfill_item_t::entry_t &entry : item.pairs) {
    serialize_store_key(wm, entry.key);
    serialize<cluster_version_t::CLUSTER>(wm, entry.recency);
    // The presence flag is written apart from the length, so that a deletion and a value of zero
    // bytes stay distinct.
    serialize<cluster_version_t::CLUSTER>(wm, entry.value.has_value());
    if (entry.value.has_value()) {
      serialize_value(wm, *entry.value);
    }
  }
  serialize<cluster_version_t::CLUSTER>(wm, item.deletion_cutoff);
}

archive_result_t deserialize_backfill_item(read_stream_t *s, backfill_item_t *item) {
  archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &item->range);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  item->pairs.clear();
  uint64_t count;
  res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  // Room for what a short stream can really hold, whatever count it announces.
  item->pairs.reserve(std::min<uint64_t>(count, 1024));
  for (uint64_t i = 0; i < count; ++i) {
    // The entry is added before it is read, so on failure the last one may be incomplete. If 5000
    // entries are announced and the stream ends after three, room was reserved for 1024 and the
    // fourth read returns the error.
    item->pairs.emplace_back();
    res = deserialize_entry(s, &item->pairs.back());
    if (res != archive_result_t::SUCCESS) {
      return res;
    }
  }
  // The cutoff comes after the entries, as in serialize_backfill_item, and its result is that of
  // the whole read.
  return deserialize<cluster_version_t::CLUSTER>(s, &item->deletion_cutoff);
}
