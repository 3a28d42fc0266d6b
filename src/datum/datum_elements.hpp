#pragma once
// Positional reading of the elements of an array or the pairs of an object, for the walks over whole values
// (comparison, JSON and binary writing): a stored body's header is read once, keys are handed out as the bytes
// where they lie, and the values of an in-memory array or object are lent rather than copied.

#include <stddef.h>

#include <optional>
#include <string_view>

#include "datum/datum.hpp"
#include "datum/serialize_datum.hpp"

namespace ql {

class datum_elements_t {
 public:
  // The elements of an array or the pairs of an object, which must outlive this reader. Anything else fails the
  // type check of obj_size.
  explicit datum_elements_t(const datum_t &d);

  size_t size() const { return size_; }
  // Element `index` of an array: the array's own, or for a stored array the value read into *scratch. The index
  // must be below size().
  const datum_t &element(size_t index, datum_t *scratch) const;
  // Pair `index` of an object: its key as bytes that live as long as the object, and its value as element gives it.
  const datum_t &pair(size_t index, std::string_view *key, datum_t *scratch) const;
  // The same, except that a stored element that is a null, a boolean, a number or a string is read into *scalar in
  // place, without a datum, and null is returned for it.
  const datum_t *element_or_scalar(size_t index, stored_scalar_t *scalar, datum_t *scratch) const;
  const datum_t *pair_or_scalar(size_t index, std::string_view *key, stored_scalar_t *scalar, datum_t *scratch) const;

 private:
  const datum_t *datum_;
  std::optional<datum_stored_body_t> body_;
  size_t size_;
};

}  // namespace ql
