#pragma once
// A database as a query names it: its id and its name. Immutable once made.

#include <utility>

#include "base/containers/counted.hpp"
#include "base/containers/name_string.hpp"
#include "core/uuid.hpp"

namespace ql {

class db_t : public single_threaded_countable_t<db_t> {
 public:
  db_t(uuid_u _id, name_string_t _name) : id(_id), name(std::move(_name)) {}

  const uuid_u id;
  const name_string_t name;
};

}  // namespace ql
