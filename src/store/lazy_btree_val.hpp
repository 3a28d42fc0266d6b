#pragma once
// A row's document as range reads hand it to their callbacks: read and deserialized only when asked for, at most
// once, while the leaf that holds its reference is still locked.

#include <optional>

#include "buffer_cache/alt.hpp"
#include "datum/datum.hpp"

// Reads a row value's blob below the leaf's lock (or the transaction) and deserializes its document. An
// undecodable value ends the process.
ql::datum_t load_row_datum(buf_parent_t parent, const void *value_ref);
// load_row_datum when it would not wait for a block; else none, with nothing read.
std::optional<ql::datum_t> load_row_datum_at_once(buf_parent_t parent, const void *value_ref);
// Asks for the memory that load_row_datum_at_once of the row some steps ahead will read (buf_lock_t's
// prefetch_at_once): nothing for a value kept in its reference or in more than one leaf.
void prefetch_row_at_once(buf_parent_t parent, const void *value_ref, bool near);

class lazy_row_value_t {
 public:
  lazy_row_value_t() : pointee_(nullptr) {}
  // The reference must stay valid (its leaf locked) until the first get.
  lazy_row_value_t(buf_parent_t parent, const void *value_ref);
  lazy_row_value_t(const lazy_row_value_t &other);
  lazy_row_value_t &operator=(const lazy_row_value_t &other);
  ~lazy_row_value_t();

  // The document, loaded at the first call.
  const ql::datum_t &get() const;
  // True while a holder exists whose document has not been loaded.
  bool is_unloaded() const;

 private:
  struct holder_t {
    ql::datum_t datum;
    buf_parent_t parent;
    const void *value_ref;
    int refcount;
  };
  void release();

  holder_t *pointee_;
};
