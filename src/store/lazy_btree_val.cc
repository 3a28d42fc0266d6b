// Row documents read from their blobs, at once or at the first use.

#include "store/lazy_btree_val.hpp"

#include <string.h>

#include "base/errors.hpp"
#include "buffer_cache/blob.hpp"
#include "datum/serialize_datum.hpp"
#include "store/blob_wrapper.hpp"
#include "store/btree_value_sizer.hpp"

namespace {

// Runs `use` on a blob view of a copy of the row's reference (blob_t takes a writable one; nothing writes it).
template <class use_t>
auto with_row_blob(buf_parent_t parent, const void *value_ref, const use_t &use) {
  // An empty parent has no transaction, and the block size needed to read the reference comes
  // through it.
  guarantee(!parent.empty());
  const block_size_t block_size = parent.txn()->cache()->max_block_size();
  char ref[QMO_BLOB_MAXREFLEN];
  // Only the bytes the reference really occupies are copied, as it may be shorter than the maximum
  // and copying the full length would read past it. The rest of the buffer stays zero.
  memset(ref, 0, sizeof(ref));
  memcpy(ref, value_ref, blob::ref_size(block_size, static_cast<const char *>(value_ref), QMO_BLOB_MAXREFLEN));
  blob_wrapper_t blob(block_size, ref, QMO_BLOB_MAXREFLEN);
  // The blob works on the local buffer, so what `use` returns must not point into either. The
  // callers here return documents by value.
  return use(&blob);
}

// Deserializes a row's document from the stream of its value.
std::function<void(read_stream_t *)> into_datum(ql::datum_t *datum) {
  // The function keeps only the pointer, so the datum must outlive the read it is passed to.
  return [datum](read_stream_t *stream) { guarantee_deserialization(datum_deserialize(stream, datum), "qmo value"); };
}

}  // namespace

ql::datum_t load_row_datum(buf_parent_t parent, const void *value_ref) {
  return with_row_blob(parent, value_ref, [parent](blob_wrapper_t *blob) {
    ql::datum_t datum;
    blob->read_all(parent, into_datum(&datum));
    return datum;
  });
}

std::optional<ql::datum_t> load_row_datum_at_once(buf_parent_t parent, const void *value_ref) {
  return with_row_blob(parent, value_ref, [parent](blob_wrapper_t *blob) -> std::optional<ql::datum_t> {
    ql::datum_t datum;
    // A false return means the blob could not be read without waiting; the empty datum is dropped
    // and the caller can fall back to load_row_datum.
    if (!blob->read_all_at_once(parent, into_datum(&datum)))
      return std::nullopt;
    return datum;
  });
}

void prefetch_row_at_once(buf_parent_t parent, const void *value_ref, bool near) {
  int64_t size = 0;
  // The size is filled in by this call and is used only when a single leaf was found.
  const block_id_t leaf = blob::one_leaf_block_id(parent.txn()->cache()->max_block_size(),
                                                  static_cast<const char *>(value_ref), QMO_BLOB_MAXREFLEN, &size);
  if (leaf != NULL_BLOCK_ID)
    buf_lock_t::prefetch_at_once(parent, leaf, near, static_cast<size_t>(size) + sizeof(block_magic_t));
}

// The holder starts with a count of 1 for this object. Copies share it, so one load serves them
// all. The count is a plain int, so copies must not be used from several threads at once.
lazy_row_value_t::lazy_row_value_t(buf_parent_t parent, const void *value_ref)
    : pointee_(new holder_t{ql::datum_t(), parent, value_ref, 1}) {}

lazy_row_value_t::lazy_row_value_t(const lazy_row_value_t &other) : pointee_(other.pointee_) {
  if (pointee_ != nullptr)
    ++pointee_->refcount;
}

lazy_row_value_t &lazy_row_value_t::operator=(const lazy_row_value_t &other) {
  if (other.pointee_ != nullptr)
    ++other.pointee_->refcount;
  release();
  pointee_ = other.pointee_;
  return *this;
}

lazy_row_value_t::~lazy_row_value_t() { release(); }

// The last owner deletes the holder. The pointer is cleared in every case, so a second call does
// nothing.
void lazy_row_value_t::release() {
  if (pointee_ != nullptr && --pointee_->refcount == 0)
    delete pointee_;
  pointee_ = nullptr;
}

// Although const, the first call fills the shared holder, which all copies then see. The returned
// reference is valid only while some copy keeps the holder alive, and a default-constructed value
// must not be asked.
const ql::datum_t &lazy_row_value_t::get() const {
  guarantee(pointee_ != nullptr, "pointee.has()");
  if (!pointee_->datum.has()) {
    pointee_->datum = load_row_datum(pointee_->parent, pointee_->value_ref);
    // The leaf may go now.
    pointee_->parent = buf_parent_t();
    // From here on the loaded datum is the only source, so the old reference may become invalid.
    pointee_->value_ref = nullptr;
  }
  return pointee_->datum;
}

// False both for a default-constructed value and for one already loaded.
bool lazy_row_value_t::is_unloaded() const { return pointee_ != nullptr && !pointee_->datum.has(); }
