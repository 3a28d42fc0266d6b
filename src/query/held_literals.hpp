#pragma once
// The long arrays of bare literals of a large client query, read straight into datums while its text is parsed
// (term_json_large.cc), so that no array is held as document values as well: the document has an empty array in
// each one's place, the DATUM value or the MAKE_ARRAY arguments it was sent as. The walk gives those terms the
// address of their datum (term_walker.hpp), which the term views read it through (literal_args.hpp).

#include <rapidjson/document.h>

#include <unordered_map>

#include "datum/datum.hpp"

namespace ql {

class held_literals_t {
 public:
  // The array's datum takes the place; the datum stays where it is until this table is destroyed.
  void hold(const rapidjson::Value *place, datum_t array) { held_.emplace(place, std::move(array)); }
  // The datum in the place, or null.
  const datum_t *find(const rapidjson::Value *place) const {
    const auto it = held_.find(place);
    return it == held_.end() ? nullptr : &it->second;
  }
  bool empty() const { return held_.empty(); }

 private:
  // The map's nodes do not move, so the walked terms can point at its datums.
  std::unordered_map<const rapidjson::Value *, datum_t> held_;
};

}  // namespace ql
