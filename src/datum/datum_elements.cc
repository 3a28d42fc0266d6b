/*
 * Gives one interface to two storage forms. The constructor picks the form once: for a stored
 * value it fills body_, otherwise body_ stays empty and reads go to the datum's own items. Each
 * accessor branches on body_, and a stored value is decoded anew into the caller's scratch on each
 * call.
 */
#include "datum/datum_elements.hpp"

#include "datum/datum_items.hpp"

namespace ql {

datum_elements_t::datum_elements_t(const datum_t &d) : datum_(&d) {
  if (d.get_type() == datum_t::R_ARRAY) {
    if (d.internal_type_ == datum_t::internal_type_t::BUF_R_ARRAY) {
      body_.emplace(d.buf_ref_);
      size_ = body_->size();
    } else {
      size_ = d.r_array_->size();
    }
    return;
  }
  // Fails for non-objects before any object storage is read.
  d.check_type(datum_t::R_OBJECT);
  if (d.internal_type_ == datum_t::internal_type_t::BUF_R_OBJECT) {
    body_.emplace(d.buf_ref_);
    size_ = body_->size();
  } else {
    size_ = d.r_object_->size();
  }
}

// A result that points at scratch is overwritten by the next read using the same scratch.
const datum_t &datum_elements_t::element(size_t index, datum_t *scratch) const {
  if (body_.has_value()) {
    *scratch = body_->element(index);
    return *scratch;
  }
  return (*datum_->r_array_)[index];
}

const datum_t &datum_elements_t::pair(size_t index, std::string_view *key, datum_t *scratch) const {
  if (body_.has_value()) {
    size_t value_offset;
    *key = body_->key(index, &value_offset);
    *scratch = body_->value(value_offset);
    return *scratch;
  }
  const datum_t::pair_t &pair = (*datum_->r_object_)[index];
  *key = pair.first.view();
  return pair.second;
}

const datum_t *datum_elements_t::element_or_scalar(size_t index, stored_scalar_t *scalar, datum_t *scratch) const {
  // In-memory elements come back as datums even when they are scalars, so callers must handle
  // scalars in both forms.
  if (!body_.has_value()) {
    return &(*datum_->r_array_)[index];
  }
  const size_t offset = body_->element_offset(index);
  if (body_->scalar(offset, scalar)) {
    return nullptr;
  }
  *scratch = body_->value(offset);
  return scratch;
}

const datum_t *datum_elements_t::pair_or_scalar(size_t index, std::string_view *key, stored_scalar_t *scalar,
                                                datum_t *scratch) const {
  if (!body_.has_value()) {
    return &pair(index, key, scratch);
  }
  size_t value_offset;
  *key = body_->key(index, &value_offset);
  if (body_->scalar(value_offset, scalar)) {
    return nullptr;
  }
  *scratch = body_->value(value_offset);
  return scratch;
}

}  // namespace ql
