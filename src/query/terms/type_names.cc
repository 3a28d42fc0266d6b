// The two tables between type names and type codes, filled once before any query runs and only read afterwards.

#include "query/terms/type_names.hpp"

#include <ctype.h>

#include <map>
#include <utility>

#include "base/errors.hpp"
#include "datum/error.hpp"
#include "query/datum_stream.hpp"
#include "query/table.hpp"

namespace ql {

namespace {

// Translates between type names and numeric type codes, and finds the code or name of a given
// value. One constant object holds both directions: the list of names fills the forward map, and
// the forward map fills the reverse one. Lookups by name ignore case and report unknown names to
// the user, while lookups by code treat a miss as an internal error.
struct type_name_tables_t {
  type_name_tables_t() {
    const std::pair<const char *, int> names[] = {
        {"DB", 10},
        {"TABLE", 20},
        {"TABLE_SLICE", 90},
        {"SELECTION<STREAM>", 30},
        {"SELECTION<ARRAY>", 32},
        {"STREAM", 40},
        {"SELECTION<OBJECT>", 50},
        {"DATUM", 60},
        {"FUNCTION", 70},
        {"GROUPED_DATA", 80},
        {"NULL", 60 + datum_t::R_NULL},
        {"BINARY", 60 + datum_t::R_BINARY},
        {"BOOL", 60 + datum_t::R_BOOL},
        {"NUMBER", 60 + datum_t::R_NUM},
        {"STRING", 60 + datum_t::R_STR},
        {"ARRAY", 60 + datum_t::R_ARRAY},
        {"OBJECT", 60 + datum_t::R_OBJECT},
        {"MINVAL", 60 + datum_t::MINVAL},
        {"MAXVAL", 60 + datum_t::MAXVAL},
    };
    for (const auto &[name, code] : names) {
      map.emplace(name, code);
    }
    // emplace keeps the first name for a code, so two names sharing one would leave this map
    // smaller and trip the guarantee below.
    for (const auto &[name, code] : map) {
      rmap.emplace(code, name);
    }
    guarantee(map.size() == rmap.size());
  }

  std::map<std::string, int> map;
  std::map<int, std::string> rmap;
};

const type_name_tables_t type_name_tables;

}  // namespace

int type_code_of(const val_t &value) {
  const val_t::type_t::raw_type_t kind = value.get_type().get_raw_type();
  switch (kind) {
    case val_t::type_t::DATUM:
      return 60 + value.as_datum().get_type();
    case val_t::type_t::SELECTION:
      // The selection has one kind, so its stream is asked whether it is an array to tell 32 from
      // 30.
      return value.as_selection(nullptr)->seq->is_array() ? 32 : 30;
    default:
      return kind * 10;
  }
}

int type_code_of_name(const std::string &name, const rcheckable_t *target) {
  std::string upper = name;
  for (char &c : upper) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  const auto it = type_name_tables.map.find(upper);
  rcheck_target(target, it != type_name_tables.map.end(), base_exc_t::QUERY_LOGIC, "Unknown Type: %s", upper.c_str());
  return it->second;
}

std::string type_code_name(int code) {
  const std::map<int, std::string> &rmap = type_name_tables.rmap;
  const auto it = rmap.find(code);
  // Codes must come from the table or from a value; 61, for instance, is valid only if some datum
  // type has that number.
  r_sanity_check(it != rmap.end());
  return it->second;
}

std::string type_name_of(env_t *env, const val_t &value) {
  switch (value.get_type().get_raw_type()) {
    case val_t::type_t::DATUM:
      return value.as_datum().get_type_name();
    case val_t::type_t::SEQUENCE:
      // Grouped streams share the plain stream's kind and have no code of their own, so they are
      // recognized before the table is consulted.
      if (value.as_seq(env)->is_grouped()) {
        return "GROUPED_STREAM";
      }
      break;
    default:
      break;
  }
  return type_code_name(type_code_of(value));
}

}  // namespace ql
