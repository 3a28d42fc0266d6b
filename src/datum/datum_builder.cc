/*
 * Implements both builders, the array one over a vector and the object one over a sorted map.
 * Array positions are checked before the vector is touched, and steps that add elements check the
 * size limit once they are in. Object fields go in through add, which keeps an old value, or
 * overwrite, which replaces it. Error and warning bookkeeping sits in the same map under fixed
 * keys, so it can be read or deleted like other fields. The to_datum methods move the storage out
 * and therefore come last.
 */
#include "datum/datum_builder.hpp"

#include <utility>

#include "datum/memory_limit.hpp"

namespace ql {

array_builder_t::array_builder_t(const datum_t &copy_from, const configured_limits_t &limits) : limits_(limits) {
  size_t n = copy_from.arr_size();
  vector_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    vector_.push_back(copy_from.get(i));
  }
  check_limit();
}

// A size equal to the limit passes: with a limit of 3, a third element is accepted and a fourth
// fails. Callers run this after growing the vector, so the new elements are already in it when the
// check fails.
void array_builder_t::check_limit() const {
  rcheck_datum(vector_.size() <= limits_.array_size_limit(), base_exc_t::RESOURCE_LIMIT, "Array over size limit `%zu`.",
               limits_.array_size_limit());
}

void array_builder_t::index_error(size_t index) const {
  rfail_datum(base_exc_t::NON_EXISTENCE, "Index `%zu` out of bounds for array of size: `%zu`.", index, vector_.size());
}

void array_builder_t::add(datum_t val) {
  check_growth(vector_, 1);
  vector_.push_back(std::move(val));
  check_limit();
}

void array_builder_t::change(size_t index, datum_t val) {
  if (index >= vector_.size()) {
    index_error(index);
  }
  vector_[index] = std::move(val);
}

void array_builder_t::insert(size_t index, datum_t val) {
  // Unlike in change and erase, an index equal to the size is allowed and appends. Beyond that,
  // begin() + index would not be a valid iterator.
  if (index > vector_.size()) {
    index_error(index);
  }
  vector_.insert(vector_.begin() + index, std::move(val));
  check_limit();
}

void array_builder_t::splice(size_t index, const datum_t &values) {
  if (index > vector_.size()) {
    index_error(index);
  }
  // The elements are collected first and inserted as one range, so the tail shifts only once:
  // splicing [x, y] at 1 into [a, b, c] gives [a, x, y, b, c].
  std::vector<datum_t> items;
  size_t n = values.arr_size();
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    items.push_back(values.get(i));
  }
  vector_.insert(vector_.begin() + index, std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  check_limit();
}

void array_builder_t::erase(size_t index) {
  if (index >= vector_.size()) {
    index_error(index);
  }
  vector_.erase(vector_.begin() + index);
}

// The range is half-open: on five elements, bounds 1 and 3 remove those at 1 and 2. An end equal
// to the size is valid, and equal bounds remove nothing.
void array_builder_t::erase_range(size_t start, size_t end) {
  if (start > vector_.size()) {
    index_error(start);
  }
  if (end > vector_.size()) {
    index_error(end);
  }
  // Reversed bounds have to be stopped here, since vector::erase has undefined behaviour for them.
  rcheck_datum(start <= end, base_exc_t::QUERY_LOGIC, "Start index `%zu` is greater than end index `%zu`.", start, end);
  vector_.erase(vector_.begin() + start, vector_.begin() + end);
}

datum_t array_builder_t::to_datum() && { return make_array_datum(std::move(vector_)); }

object_builder_t::object_builder_t(const datum_t &copy_from) {
  size_t n = copy_from.obj_size();
  for (size_t i = 0; i < n; ++i) {
    datum_t::pair_t pair = copy_from.get_pair(i);
    // The end hint makes insertion cheap while pairs arrive in key order; in another order the map
    // would still be right, only slower to fill.
    map_.emplace_hint(map_.end(), std::move(pair.first), std::move(pair.second));
  }
}

bool object_builder_t::add(const datum_string_t &key, datum_t val) {
  // Empty datums are refused here and in overwrite, because an empty result of try_get stands for
  // a missing key.
  r_sanity_check(val.has());
  return !map_.emplace(key, std::move(val)).second;
}

bool object_builder_t::add(const char *key, datum_t val) { return add(datum_string_t(key), std::move(val)); }

void object_builder_t::overwrite(const datum_string_t &key, datum_t val) {
  r_sanity_check(val.has());
  map_[key] = std::move(val);
}

void object_builder_t::overwrite(const char *key, datum_t val) { overwrite(datum_string_t(key), std::move(val)); }

bool object_builder_t::delete_field(const datum_string_t &key) { return map_.erase(key) != 0; }

bool object_builder_t::delete_field(const char *key) { return delete_field(datum_string_t(key)); }

datum_t object_builder_t::try_get(const datum_string_t &key) const {
  auto it = map_.find(key);
  return it == map_.end() ? datum_t() : it->second;
}

// Throws std::out_of_range for a missing key, where try_get returns the empty datum.
datum_t object_builder_t::at(const datum_string_t &key) const { return map_.at(key); }

void object_builder_t::add_error(const char *msg) {
  // On first use operator[] creates an empty entry, which counts as 0 errors below.
  datum_t *errors_entry = &map_[datum_t::errors_string];
  double errors = 0;
  if (errors_entry->has()) {
    errors = errors_entry->as_num();
  }
  *errors_entry = datum_t(errors + 1);
  // An existing entry is left alone by emplace: after messages a and then b, the count is 2 and
  // the first error is still a.
  map_.emplace(datum_t::first_error_string, datum_t(msg));
}

namespace {

// Whether the array of strings holds the message.
bool holds_message(const datum_t &warnings, const std::string &msg) {
  for (size_t i = 0; i < warnings.arr_size(); ++i) {
    if (warnings.get(i).as_str().compare(msg.size(), msg.data()) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void object_builder_t::add_warning(const char *msg, const configured_limits_t &limits) {
  datum_t *warnings_entry = &map_[datum_t::warnings_string];
  if (!warnings_entry->has()) {
    *warnings_entry = make_array_datum({datum_t(msg)});
    return;
  }
  // A repeated message is dropped before the limit check, so it is accepted even when the list is
  // full.
  if (holds_message(*warnings_entry, msg)) {
    return;
  }
  // Checked ahead of the array builder's own limit so that the error speaks of warnings: with a
  // limit of 3 and 3 held, 3 + 1 fails here.
  rcheck_datum(warnings_entry->arr_size() + 1 <= limits.array_size_limit(), base_exc_t::RESOURCE_LIMIT,
               "Warnings would exceed array size limit %zu; increase it to see warnings", limits.array_size_limit());
  array_builder_t out(*warnings_entry, limits);
  out.add(datum_t(msg));
  *warnings_entry = std::move(out).to_datum();
}

void object_builder_t::add_warnings(const std::set<std::string> &msgs, const configured_limits_t &limits) {
  // Has to come before operator[], which would leave an empty datum under the warnings key.
  if (msgs.empty()) {
    return;
  }
  datum_t *warnings_entry = &map_[datum_t::warnings_string];
  if (!warnings_entry->has()) {
    std::vector<datum_t> items;
    items.reserve(msgs.size());
    for (const std::string &msg : msgs) {
      items.emplace_back(msg);
    }
    *warnings_entry = make_array_datum(std::move(items));
    return;
  }
  rcheck_datum(warnings_entry->arr_size() + msgs.size() <= limits.array_size_limit(), base_exc_t::RESOURCE_LIMIT,
               "Warnings would exceed array size limit %zu; increase it to see warnings", limits.array_size_limit());
  array_builder_t out(*warnings_entry, limits);
  for (const std::string &msg : msgs) {
    // Comparing with the old list is enough, because a set holds no message twice.
    if (!holds_message(*warnings_entry, msg)) {
      out.add(datum_t(msg));
    }
  }
  *warnings_entry = std::move(out).to_datum();
}

datum_t object_builder_t::to_datum() && { return datum_t(std::move(map_)); }

datum_t object_builder_t::to_datum(const std::set<std::string> &permissible_ptypes) && {
  return datum_t(std::move(map_), permissible_ptypes);
}

}  // namespace ql
