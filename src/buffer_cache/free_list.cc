/*
 * Hands out block ids from two independent pools, each a mark for the next unused id plus a stack
 * of free ids below it. The constructor fills both from the serializer; for chosen and released
 * ids, the id itself selects the pool. Each id below a mark must be either handed out or on the
 * stack once.
 */
#include "buffer_cache/free_list.hpp"

#include "base/errors.hpp"
#include "runtime/threading.hpp"
#include "serializer/serializer.hpp"

free_list_t::free_list_t(serializer_t *serializer) {
  on_thread_t th(serializer->home_thread());
  next_new_block_id_ = serializer->end_block_id();
  for (block_id_t id = 0; id < next_new_block_id_; ++id) {
    if (serializer->is_block_deleted(id)) {
      free_ids_.push_back(id);
    }
  }
  next_new_aux_block_id_ = serializer->end_aux_block_id();
  for (block_id_t id = FIRST_AUX_BLOCK_ID; id < next_new_aux_block_id_; ++id) {
    if (serializer->is_block_deleted(id)) {
      aux_free_ids_.push_back(id);
    }
  }
}

block_id_t *free_list_t::next_new_id_for(block_id_t id) {
  return is_aux_block_id(id) ? &next_new_aux_block_id_ : &next_new_block_id_;
}

segmented_vector_t<block_id_t> *free_list_t::free_ids_for(block_id_t id) {
  return is_aux_block_id(id) ? &aux_free_ids_ : &free_ids_;
}

namespace {

// The top of the free ids, else the next id never handed out.
block_id_t acquire_from(block_id_t *next_new, segmented_vector_t<block_id_t> *free_ids) {
  if (free_ids->empty()) {
    return (*next_new)++;
  }
  const block_id_t id = free_ids->back();
  free_ids->pop_back();
  return id;
}

}  // namespace

block_id_t free_list_t::acquire_block_id() { return acquire_from(&next_new_block_id_, &free_ids_); }

block_id_t free_list_t::acquire_aux_block_id() { return acquire_from(&next_new_aux_block_id_, &aux_free_ids_); }

void free_list_t::acquire_chosen_block_id(block_id_t id) {
  block_id_t *next_new = next_new_id_for(id);
  segmented_vector_t<block_id_t> *free_ids = free_ids_for(id);
  // With the mark at 5, choosing 8 pushes 5, 6 and 7 and moves the mark to 9; the next acquire
  // returns 7.
  if (id >= *next_new) {
    for (block_id_t skipped = *next_new; skipped < id; ++skipped) {
      free_ids->push_back(skipped);
    }
    *next_new = id + 1;
    return;
  }
  for (size_t i = 0; i < free_ids->size(); ++i) {
    if ((*free_ids)[i] == id) {
      (*free_ids)[i] = free_ids->back();
      // The last id has filled the gap, so removal shifts nothing but alters the reuse order.
      free_ids->pop_back();
      return;
    }
  }
  crash("acquire_chosen_block_id tried to use %llu, but it was taken.", static_cast<unsigned long long>(id));
}

// The id must be handed out: a second release would let two blocks acquire it.
void free_list_t::release_block_id(block_id_t id) { free_ids_for(id)->push_back(id); }
