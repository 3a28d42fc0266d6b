// The one three-way comparison of datums on which every ordering of the query language rests. Values of different
// kinds are ordered by kind, values of one kind by content. Pseudo-types form kinds of their own, ordered by their
// names; GEOMETRY objects compare with each other by content, as objects do.

#include "qmo_protocol/datum.hpp"
#include "qmo_protocol/derived_cmp.hpp"
#include "qmo_protocol/pseudo_binary.hpp"
#include "qmo_protocol/pseudo_geometry.hpp"
#include "qmo_protocol/pseudo_time.hpp"
#include "qmo_protocol/stack_guard.hpp"

namespace ql {

namespace {

// Orders two datums, giving a negative number, zero or a positive one. The public operators enter
// through guarded_cmp, which sees to enough stack for arrays and objects and calls cmp_impl. That
// one picks the rule by pseudo-type and kind, and returns to guarded_cmp for nested values; this
// declaration lets the two call each other.
int cmp_impl(const datum_t &l, const datum_t &rhs);

int guarded_cmp(const datum_t &l, const datum_t &r) {
  datum_t::type_t type = l.get_type();
  // Recursion goes as deep as the data is nested, so the stack is checked at each container;
  // scalars skip that cost.
  if (type == datum_t::R_ARRAY || type == datum_t::R_OBJECT) {
    return call_with_enough_stack([&]() { return cmp_impl(l, r); });
  }
  return cmp_impl(l, r);
}

// The first differing element decides, and length counts only when one array begins with the
// other: [2] is above [1, 5], while [1, 2] is below [1, 2, 3].
int cmp_arrays(const datum_t &l, const datum_t &r) {
  size_t l_size = l.arr_size();
  size_t r_size = r.arr_size();
  for (size_t i = 0; i < l_size; ++i) {
    if (i >= r_size) {
      return 1;
    }
    int c = guarded_cmp(l.unchecked_get(i), r.unchecked_get(i));
    if (c != 0) {
      return c;
    }
  }
  return l_size == r_size ? 0 : -1;
}

// Walks the pairs of both objects by position, key before value: {a: 1, b: 9} is below {a: 1, c:
// 0} because b comes before c, and the values 9 and 0 are never looked at.
int cmp_objects(const datum_t &l, const datum_t &r) {
  size_t l_size = l.obj_size();
  size_t r_size = r.obj_size();
  for (size_t i = 0; i < l_size; ++i) {
    if (i >= r_size) {
      return 1;
    }
    datum_t::pair_t lp = l.unchecked_get_pair(i);
    datum_t::pair_t rp = r.unchecked_get_pair(i);
    int c = lp.first.compare(rp.first);
    if (c != 0) {
      return c;
    }
    c = guarded_cmp(lp.second, rp.second);
    if (c != 0) {
      return c;
    }
  }
  return l_size == r_size ? 0 : -1;
}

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
    return cmp_objects(l, rhs);
  }
  if (l_ptype || r_ptype) {
    // With a pseudo-type on one side only, the type names decide, not the enum order used below.
    return derived_cmp(l.get_type_name(true), rhs.get_type_name(true));
  }
  datum_t::type_t l_type = l.get_type();
  datum_t::type_t r_type = rhs.get_type();
  if (l_type != r_type) {
    // The order of kinds is the numeric order of the enum, so renumbering type_t would reorder
    // mixed values.
    return l_type < r_type ? -1 : 1;
  }
  switch (l_type) {
    case datum_t::MINVAL:
    case datum_t::R_NULL:
    case datum_t::MAXVAL:
      // These kinds have a single value each, so two of them are equal.
      return 0;
    case datum_t::R_BOOL:
      return derived_cmp(l.as_bool(), rhs.as_bool());
    case datum_t::R_NUM:
      return derived_cmp(l.as_num(), rhs.as_num());
    case datum_t::R_STR:
      return l.as_str().compare(rhs.as_str());
    case datum_t::R_ARRAY:
      return cmp_arrays(l, rhs);
    case datum_t::R_OBJECT:
      return cmp_objects(l, rhs);
    // Binary values are expected to be handled as pseudo-types above; one that arrives here is a
    // fatal error.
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

// Requires rhs to have the same pseudo-type, which cmp_impl has checked by name before calling. A
// pseudo-type without a rule here raises a query error.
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

int datum_t::cmp(const datum_t &rhs) const { return guarded_cmp(*this, rhs); }

// Equality rests on the same comparison as the ordering, so two datums are equal exactly when
// neither is below the other.
bool datum_t::operator==(const datum_t &rhs) const { return guarded_cmp(*this, rhs) == 0; }
bool datum_t::operator!=(const datum_t &rhs) const { return guarded_cmp(*this, rhs) != 0; }
bool datum_t::operator<(const datum_t &rhs) const { return guarded_cmp(*this, rhs) < 0; }
bool datum_t::operator<=(const datum_t &rhs) const { return guarded_cmp(*this, rhs) <= 0; }
bool datum_t::operator>(const datum_t &rhs) const { return guarded_cmp(*this, rhs) > 0; }
bool datum_t::operator>=(const datum_t &rhs) const { return guarded_cmp(*this, rhs) >= 0; }

}  // namespace ql
