#pragma once
// Path specs: the parsed path argument of pluck, without and has_fields, which names a field, a list of paths that
// all apply, or nested fields inside named fields. `project` keeps what a spec names, `unproject` removes it, and
// `contains` tests that every named path is present and not null. Deep paths are parsed, applied and released off
// a small coroutine stack.

#include <map>
#include <vector>

#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "datum/datum_string.hpp"
#include "datum/error.hpp"

namespace ql {

class pathspec_t {
 public:
  enum type_t { STR = 0, VEC = 1, MAP = 2 };

  // Parses a path argument: a string, an array of path arguments, or an object whose fields are true or nested
  // path arguments. Anything else fails through the creator, the term the spec belongs to.
  pathspec_t(const datum_t &datum, const rcheckable_t *creator);
  pathspec_t(const datum_string_t &str, const rcheckable_t *creator);
  pathspec_t(const std::map<datum_string_t, pathspec_t> &map, const rcheckable_t *creator);
  pathspec_t(std::map<datum_string_t, pathspec_t> &&map, const rcheckable_t *creator);
  // Copies are deep; a moved-from spec is left an empty field name.
  pathspec_t(const pathspec_t &other);
  pathspec_t(pathspec_t &&other) noexcept;
  pathspec_t &operator=(const pathspec_t &other);
  ~pathspec_t();

  type_t type() const { return type_; }
  // The payload of the spec's form, or null for another form.
  const datum_string_t *as_str() const { return type_ == STR ? str_ : nullptr; }
  const std::vector<pathspec_t> *as_vec() const { return type_ == VEC ? vec_ : nullptr; }
  const std::map<datum_string_t, pathspec_t> *as_map() const { return type_ == MAP ? map_ : nullptr; }

 private:
  void parse(const datum_t &datum);
  void init_from(const pathspec_t &other);
  // Takes over the other spec's payload, leaving it none to free.
  void take_payload(pathspec_t *other) noexcept;
  void free_payload();

  type_t type_;
  union {
    datum_string_t *str_;
    std::vector<pathspec_t> *vec_;
    std::map<datum_string_t, pathspec_t> *map_;
  };
  const rcheckable_t *creator_;
};

// Whether an array at the current level is a list of documents, each treated alone, or a value.
enum recurse_flag_t { RECURSE = 0, DONT_RECURSE = 1 };

// The parts of the datum that the spec names.
datum_t project(const datum_t &datum, const pathspec_t &pathspec, recurse_flag_t recurse,
                const configured_limits_t &limits);
// The datum without the parts that the spec names.
datum_t unproject(const datum_t &datum, const pathspec_t &pathspec, recurse_flag_t recurse,
                  const configured_limits_t &limits);
// Whether every path of the spec is present and not null.
bool contains(const datum_t &datum, const pathspec_t &pathspec);

}  // namespace ql
