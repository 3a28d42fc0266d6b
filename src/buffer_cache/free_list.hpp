#pragma once
// The block ids a page cache hands out to new blocks: normal ids from 0 up and aux ids from 2^63 up, each kind with
// its own pool. Ids the store holds no image for are free; released ids are reused before new ones, the most
// recently released first.

#include "base/containers/segmented_vector.hpp"
#include "serializer_types/types.hpp"

class serializer_t;

class free_list_t {
 public:
  // Finds the free ids of the store as it is now (on the store's home thread, switching there and back).
  explicit free_list_t(serializer_t *serializer);
  free_list_t(const free_list_t &) = delete;
  free_list_t &operator=(const free_list_t &) = delete;

  block_id_t acquire_block_id();
  block_id_t acquire_aux_block_id();
  // Takes an id chosen by the caller (a block made with a fixed id); the id must not be handed out.
  void acquire_chosen_block_id(block_id_t id);
  // Gives an id back to the pool of its kind.
  void release_block_id(block_id_t id);

 private:
  // The never-handed-out mark and the free ids of the kind of `id`.
  block_id_t *next_new_id_for(block_id_t id);
  segmented_vector_t<block_id_t> *free_ids_for(block_id_t id);

  // The lowest normal id never handed out.
  block_id_t next_new_block_id_;
  // Free normal ids below next_new_block_id_, used as a stack.
  segmented_vector_t<block_id_t> free_ids_;
  block_id_t next_new_aux_block_id_;
  segmented_vector_t<block_id_t> aux_free_ids_;
};
