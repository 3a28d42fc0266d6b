// The one three-way comparison of datums on which every ordering of the query language rests. Values of different
// kinds are ordered by kind, values of one kind by content. Pseudo-types form kinds of their own, ordered by their
// names; GEOMETRY objects compare with each other by content, as objects do.

#include "datum/datum.hpp"
#include "datum/datum_elements.hpp"
#include "datum/derived_cmp.hpp"
#include "datum/pseudo_binary.hpp"
#include "datum/pseudo_geometry.hpp"
#include "datum/pseudo_time.hpp"
#include "datum/stack_guard.hpp"

namespace ql {

namespace {

// Declared early because the recursion is mutual: cmp_impl calls cmp_elements, which comes back
// through guarded_cmp for nested values.
int cmp_impl(const datum_t &l, const datum_t &rhs);

// Testing l alone is enough. Nested values are walked only when both sides are of one kind, so a
// scalar l is settled without recursion whatever r is.
int guarded_cmp(const datum_t &l, const datum_t &r) {
  if (l.is_array_or_object()) {
    return call_with_enough_stack([&]() { return cmp_impl(l, r); });
  }
  return cmp_impl(l, r);
}

// Arrays element by element; objects pair by pair, the keys and then the values. A proper prefix is smaller.
int cmp_elements(const datum_t &l, const datum_t &r) {
  // Read from l only; callers pass two arrays or two objects.
  const bool objects = l.get_type() == datum_t::R_OBJECT;
  const datum_elements_t l_elements(l);
  const datum_elements_t r_elements(r);
  const size_t l_size = l_elements.size();
  const size_t r_size = r_elements.size();
  // Values read out of stored bodies land here, and the references below may point at them. Each
  // side needs its own, or reading r would overwrite l.
  datum_t l_scratch;
  datum_t r_scratch;
  for (size_t i = 0; i < l_size; ++i) {
    if (i >= r_size) {
      return 1;
    }
    int c;
    if (objects) {
      std::string_view l_key;
      std::string_view r_key;
      const datum_t &l_value = l_elements.pair(i, &l_key, &l_scratch);
      const datum_t &r_value = r_elements.pair(i, &r_key, &r_scratch);
      // A key difference decides before the values are looked at: {a: 9} is smaller than {b: 1}.
      c = l_key.compare(r_key);
      if (c != 0) {
        return c < 0 ? -1 : 1;
      }
      c = guarded_cmp(l_value, r_value);
    } else {
      c = guarded_cmp(l_elements.element(i, &l_scratch), r_elements.element(i, &r_scratch));
    }
    if (c != 0) {
      return c;
    }
  }
  // No difference was found, so l is equal to r or a proper prefix of it: [1, 2] against [1, 2, 3]
  // gives -1, while the reverse returns 1 inside the loop at index 2.
  return l_size == r_size ? 0 : -1;
}

// Pseudo-types have to be handled before get_type is compared, since the type switch below knows
// nothing of their names or special content.
int cmp_impl(const datum_t &l, const datum_t &rhs) {
  const bool l_ptype = l.is_ptype();
  const bool r_ptype = rhs.is_ptype();
  if (l_ptype && r_ptype) {
    std::string l_name = l.get_quql_type();
    std::string r_name = rhs.get_quql_type();
    if (l_name != r_name) {
      return derived_cmp(l_name, r_name);
    }
    if (!l.pseudo_compares_as_obj()) {
      return l.pseudo_cmp(rhs);
    }
    return cmp_elements(l, rhs);
  }
  if (l_ptype || r_ptype) {
    // With a pseudo-type on one side only, the type names decide and the contents are never read.
    return derived_cmp(l.get_type_name(true), rhs.get_type_name(true));
  }
  datum_t::type_t l_type = l.get_type();
  datum_t::type_t r_type = rhs.get_type();
  if (l_type != r_type) {
    // The numeric order of type_t is the order of kinds, so renumbering the enum would change
    // every ordering built on it.
    return l_type < r_type ? -1 : 1;
  }
  switch (l_type) {
    case datum_t::MINVAL:
    case datum_t::R_NULL:
    case datum_t::MAXVAL:
      // These kinds have a single value each, so two of the same kind are equal.
      return 0;
    case datum_t::R_BOOL:
      return derived_cmp(l.as_bool(), rhs.as_bool());
    case datum_t::R_NUM:
      return derived_cmp(l.as_num(), rhs.as_num());
    case datum_t::R_STR:
      return l.as_str().compare(rhs.as_str());
    case datum_t::R_ARRAY:
      return cmp_elements(l, rhs);
    case datum_t::R_OBJECT:
      return cmp_elements(l, rhs);
    // Binary values are expected to have gone through pseudo_cmp above and not to arrive here.
    case datum_t::R_BINARY:
    case datum_t::UNINITIALIZED:
    default:
      unreachable();
  }
}

}  // namespace

bool datum_t::pseudo_compares_as_obj() const {
  r_sanity_check(is_ptype());
  return get_quql_type() == pseudo::geometry_string;
}

// Expects rhs to be of the same pseudo-type, which cmp_impl has established by comparing the
// names; only this side is checked here. Names without an ordering of their own fail as a query
// error.
int datum_t::pseudo_cmp(const datum_t &rhs) const {
  r_sanity_check(is_ptype());
  std::string name = get_quql_type();
  if (name == pseudo::binary_string) {
    return as_binary().compare(rhs.as_binary());
  }
  if (name == pseudo::time_string) {
    return pseudo::compare_times(*this, rhs);
  }
  rfail_datum(base_exc_t::QUERY_LOGIC, "Incomparable type %s.", get_type_name().c_str());
}

// This and the operators below all read the sign of one guarded_cmp result, so they cannot
// disagree with each other.
int datum_t::cmp(const datum_t &rhs) const { return guarded_cmp(*this, rhs); }

bool datum_t::operator==(const datum_t &rhs) const { return guarded_cmp(*this, rhs) == 0; }
bool datum_t::operator!=(const datum_t &rhs) const { return guarded_cmp(*this, rhs) != 0; }
bool datum_t::operator<(const datum_t &rhs) const { return guarded_cmp(*this, rhs) < 0; }
bool datum_t::operator<=(const datum_t &rhs) const { return guarded_cmp(*this, rhs) <= 0; }
bool datum_t::operator>(const datum_t &rhs) const { return guarded_cmp(*this, rhs) > 0; }
bool datum_t::operator>=(const datum_t &rhs) const { return guarded_cmp(*this, rhs) >= 0; }

}  // namespace ql
