// The open-addressing index of current pages: probing, growing and removal by backward shift.

#include "buffer_cache/current_page_map.hpp"

#include "base/errors.hpp"

namespace alt {

namespace {

// The slots of a new map; a power of two.
constexpr size_t INITIAL_SLOTS = 16;
constexpr int INITIAL_SHIFT = 64 - 4;

}  // namespace

current_page_map_t::current_page_map_t()
    : slots_(INITIAL_SLOTS, slot_t{0, nullptr}), mask_(INITIAL_SLOTS - 1), shift_(INITIAL_SHIFT), size_(0) {}

std::pair<current_page_t *, bool> current_page_map_t::insert(block_id_t block_id, current_page_t *page) {
  guarantee(page != nullptr);
  size_t i = probe(block_id);
  if (slots_[i].page != nullptr) {
    return std::make_pair(slots_[i].page, false);
  }
  if ((size_ + 1) * 2 > slots_.size()) {
    grow();
    i = probe(block_id);
  }
  slots_[i] = slot_t{block_id, page};
  ++size_;
  return std::make_pair(page, true);
}

bool current_page_map_t::erase(block_id_t block_id) {
  size_t hole = probe(block_id);
  if (slots_[hole].page == nullptr) {
    return false;
  }
  // Every entry after the hole in the same run moves into it unless its home slot lies after the hole (cyclically,
  // up to the entry's own slot): then it is still found from its home and stays.
  for (size_t j = (hole + 1) & mask_; slots_[j].page != nullptr; j = (j + 1) & mask_) {
    const size_t home = home_slot(slots_[j].block_id);
    const bool stays = hole < j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!stays) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = slot_t{0, nullptr};
  --size_;
  return true;
}

std::vector<block_id_t> current_page_map_t::block_ids() const {
  std::vector<block_id_t> ids;
  ids.reserve(size_);
  for (const slot_t &slot : slots_) {
    if (slot.page != nullptr) {
      ids.push_back(slot.block_id);
    }
  }
  return ids;
}

std::vector<current_page_t *> current_page_map_t::take_all() {
  std::vector<current_page_t *> pages;
  pages.reserve(size_);
  for (slot_t &slot : slots_) {
    if (slot.page != nullptr) {
      pages.push_back(slot.page);
      slot = slot_t{0, nullptr};
    }
  }
  size_ = 0;
  return pages;
}

void current_page_map_t::grow() {
  std::vector<slot_t> old_slots(slots_.size() * 2, slot_t{0, nullptr});
  old_slots.swap(slots_);
  mask_ = slots_.size() - 1;
  --shift_;
  for (const slot_t &slot : old_slots) {
    if (slot.page != nullptr) {
      slots_[probe(slot.block_id)] = slot;
    }
  }
}

}  // namespace alt
