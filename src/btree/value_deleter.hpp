#pragma once
// value_deleter_t: what a tree calls for a value that leaves a leaf block. The tree operations use it as a
// detacher, so that the value's out-of-line blocks stop hanging below the leaf that no longer holds it; the table
// store's and the metadata file's implementations also free values.

class buf_parent_t;

class value_deleter_t {
 public:
  virtual ~value_deleter_t() {}
  // parent is the lock of the leaf that held the value; value points at the value's bytes in that leaf.
  virtual void delete_value(buf_parent_t parent, const void *value) const = 0;
};
