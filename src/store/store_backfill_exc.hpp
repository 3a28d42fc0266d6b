#pragma once
// The refusal of backfill input that a store cannot have produced itself: start points, regions, pre-items and
// items that are out of order, outside the store, or whose values do not decode. Such input comes from a peer;
// it ends that backfill with this error and the store stays as consistent as after an interruption.

#include <stdexcept>
#include <string>

class backfill_data_exc_t : public std::runtime_error {
 public:
  explicit backfill_data_exc_t(const std::string &message) : std::runtime_error(message) {}
};
