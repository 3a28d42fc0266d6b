#pragma once
// What happens to a row value's blob blocks when the value leaves a tree. The detacher only unhooks an out-of-line
// blob's top-level blocks from the leaf (readers of older versions of the leaf still reach them); the deleter frees
// them. A deletion context names the deleter for each moment of a change: values moved while leaves are rebalanced,
// the value leaving the tree, and the old row once every secondary index has been updated.

#include "btree/value_deleter.hpp"
#include "buffer_cache/alt.hpp"

// Frees the blocks of the value's blob through a scratch copy of its reference; the leaf is not written.
class qmo_value_deleter_t : public value_deleter_t {
 public:
  void delete_value(buf_parent_t parent, const void *value) const override;
};

// Detaches the out-of-line blob's top-level blocks from the leaf without freeing them.
class qmo_value_detacher_t : public value_deleter_t {
 public:
  void delete_value(buf_parent_t parent, const void *value) const override;
};

class noop_value_deleter_t : public value_deleter_t {
 public:
  void delete_value(buf_parent_t, const void *) const override {}
};

class deletion_context_t {
 public:
  virtual ~deletion_context_t() {}
  // For values moved between leaves while the tree is rebalanced.
  virtual const value_deleter_t *balancing_detacher() const = 0;
  // For the value being overwritten or removed, as it leaves the tree.
  virtual const value_deleter_t *in_tree_deleter() const = 0;
  // For the old row, once every secondary index has been updated.
  virtual const value_deleter_t *post_deleter() const = 0;
};

// Changes of live rows: detach while the rows' index entries may still read the old blob, free it afterwards.
class qmo_live_deletion_context_t : public deletion_context_t {
 public:
  const value_deleter_t *balancing_detacher() const override { return &detacher_; }
  const value_deleter_t *in_tree_deleter() const override { return &detacher_; }
  const value_deleter_t *post_deleter() const override { return &deleter_; }

 private:
  qmo_value_detacher_t detacher_;
  qmo_value_deleter_t deleter_;
};

// Changes whose values own no blocks of their own (index entries, indexes under construction or being cleared).
class qmo_noop_deletion_context_t : public deletion_context_t {
 public:
  const value_deleter_t *balancing_detacher() const override { return &deleter_; }
  const value_deleter_t *in_tree_deleter() const override { return &deleter_; }
  const value_deleter_t *post_deleter() const override { return &deleter_; }

 private:
  noop_value_deleter_t deleter_;
};
