#pragma once
// Mutable builders of new arrays and objects. Datums are immutable, so every operation that makes an array or an
// object collects it here first and turns the builder into a datum in one move. The array builder enforces the
// query's array size limit at every step that can grow the array; the object builder keeps its fields in key order
// and carries the bookkeeping of write results (error count, first error, warnings).

#include <stddef.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "datum/datum.hpp"

namespace ql {

class array_builder_t {
 public:
  explicit array_builder_t(const configured_limits_t &limits) : limits_(limits) {}
  array_builder_t(const datum_t &copy_from, const configured_limits_t &limits);
  array_builder_t(array_builder_t &&) = default;

  size_t size() const { return vector_.size(); }
  bool empty() const { return vector_.empty(); }
  void reserve(size_t n) { vector_.reserve(n); }

  void add(datum_t val);
  void change(size_t index, datum_t val);
  void insert(size_t index, datum_t val);
  void splice(size_t index, const datum_t &values);
  void erase(size_t index);
  void erase_range(size_t start, size_t end);

  // Consumes the builder.
  datum_t to_datum() &&;

 private:
  void check_limit() const;
  [[noreturn]] void index_error(size_t index) const;

  std::vector<datum_t> vector_;
  configured_limits_t limits_;
};

class object_builder_t {
 public:
  object_builder_t() {}
  explicit object_builder_t(const datum_t &copy_from);
  object_builder_t(object_builder_t &&) = default;

  // Adds the pair unless the key is present; true when it was (the old value stays).
  bool add(const datum_string_t &key, datum_t val);
  bool add(const char *key, datum_t val);
  void overwrite(const datum_string_t &key, datum_t val);
  void overwrite(const char *key, datum_t val);
  // Whether the key was present.
  bool delete_field(const datum_string_t &key);
  bool delete_field(const char *key);

  // The value, or the empty datum.
  datum_t try_get(const datum_string_t &key) const;
  datum_t at(const datum_string_t &key) const;

  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

  void add_error(const char *msg);
  void add_warning(const char *msg, const configured_limits_t &limits);
  void add_warnings(const std::set<std::string> &msgs, const configured_limits_t &limits);

  // Consumes the builder; the pseudo-type step runs with the given permissible names.
  datum_t to_datum() &&;
  datum_t to_datum(const std::set<std::string> &permissible_ptypes) &&;

 private:
  std::map<datum_string_t, datum_t> map_;
};

}  // namespace ql
