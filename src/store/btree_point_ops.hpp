#pragma once
// The row operations of a shard's primary tree: reading, writing and deleting one document by key, and replacing
// one document through a replacer with the write statistics of the replacement. Each change fills the row change
// information of a modification report; the caller hands the report on to index maintenance.

#include <stdint.h>

#include <functional>

#include "base/repli_timestamp.hpp"
#include "btree/nodes/keys.hpp"
#include "btree/operations.hpp"
#include "btree/stats.hpp"
#include "btree/superblock.hpp"
#include "core/concurrency/promise.hpp"
#include "datum/datum.hpp"
#include "datum/datum_string.hpp"
#include "query/read_responses.hpp"
#include "query/write_results.hpp"
#include "shard/write_responses.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_modification_report.hpp"

namespace profile {
class trace_t;
}

// What every row operation of one write knows about the tree.
struct btree_info_t {
  btree_info_t(btree_handle_t *_slice, repli_timestamp_t _timestamp, datum_string_t _primary_key);

  btree_handle_t *const slice;
  const repli_timestamp_t timestamp;
  const datum_string_t primary_key;
};

// One key of a batch and the superblock its descent starts from.
struct btree_loc_info_t {
  btree_loc_info_t(const btree_info_t *_btree, superblock_t *_superblock, const store_key_t *_key);

  const btree_info_t *const btree;
  superblock_t *const superblock;
  const store_key_t *const key;
};

// Computes the new row of one key from its old row (null for an absent key; a null new row deletes).
class btree_point_replacer_t {
 public:
  virtual ~btree_point_replacer_t() {}
  virtual ql::datum_t replace(const ql::datum_t &old_val) const = 0;
  virtual return_changes_t return_changes_mode() const = 0;
};

// The same for the rows of a batch, told the row's position in the batch.
class btree_batched_replacer_t {
 public:
  virtual ~btree_batched_replacer_t() {}
  virtual ql::datum_t replace(const ql::datum_t &old_val, size_t index) const = 0;
  virtual return_changes_t return_changes_mode() const = 0;
};

// One row of a batch as a point replacer.
class one_replace_t : public btree_point_replacer_t {
 public:
  one_replace_t(const btree_batched_replacer_t *_replacer, size_t _index) : replacer(_replacer), index(_index) {}

  ql::datum_t replace(const ql::datum_t &old_val) const override { return replacer->replace(old_val, index); }
  return_changes_t return_changes_mode() const override { return replacer->return_changes_mode(); }

 private:
  const btree_batched_replacer_t *const replacer;
  const uint32_t index;
};

// The document, or the null datum for an absent key. Releases the superblock.
void get_row(const store_key_t &key, btree_handle_t *slice, superblock_t *superblock,
             point_read_response_t *response, profile::trace_t *trace);

// Writes the document unless the key exists and overwrite is off; the result tells whether the key existed.
// Raises the query errors of a document that can't be written, before anything is changed. The superblock is
// handed back through the promise when one is given, else released.
void set_row(const store_key_t &key, const ql::datum_t &data, bool overwrite, btree_handle_t *slice,
             repli_timestamp_t timestamp, superblock_t *superblock, const deletion_context_t *deletion_context,
             point_write_response_t *response, row_change_info_t *mod_info, profile::trace_t *trace,
             promise_t<superblock_t *> *pass_back_superblock);

// Removes the key's document when there is one; the result tells whether there was.
void delete_row(const store_key_t &key, btree_handle_t *slice, repli_timestamp_t timestamp,
                superblock_t *superblock, const deletion_context_t *deletion_context, delete_mode_t delete_mode,
                point_delete_response_t *response, row_change_info_t *mod_info, profile::trace_t *trace,
                promise_t<superblock_t *> *pass_back_superblock);

// Told of a row's change once its new row is known and accepted, before the tree is touched, with the old and the
// new document (the empty datum for a side the change lacks): what must be ready before the row changes (its index
// keys) is computed here. An interruption thrown here leaves the row as it was.
typedef std::function<void(const ql::datum_t &old_doc, const ql::datum_t &new_doc)> before_row_change_t;

// Replaces one row through the replacer and returns the statistics of the replacement. Query errors of the
// replacement become error statistics, with the row left as it was; so does an interruption, of the replacement or
// of before_change (may be empty).
ql::datum_t replace_row(const btree_loc_info_t &info, const btree_point_replacer_t *replacer,
                        const deletion_context_t *deletion_context, promise_t<superblock_t *> *pass_back_superblock,
                        row_change_info_t *mod_info, profile::trace_t *trace, const before_row_change_t &before_change);
