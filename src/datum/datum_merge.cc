// Merging datums: the literal-aware merge of the merge and update operations, the merge with a resolver for keys
// present on both sides (with the resolver that adds up write statistics), and the check that a replacement keeps
// its primary key.

#include "datum/datum_merge.hpp"

#include <optional>
#include <vector>

#include "datum/datum_builder.hpp"
#include "datum/pseudo_literal.hpp"
#include "datum/stack_guard.hpp"

namespace ql {

namespace {

// Runs fn through call_with_enough_stack when d is an array or object, because only those lead to
// deeper recursion; for any other datum fn runs directly and the stack check is spared.
template <class fn_t>
datum_t guarded(const datum_t &d, fn_t &&fn) {
  if (d.is_array_or_object()) {
    return call_with_enough_stack(std::forward<fn_t>(fn));
  }
  return fn();
}

// Declared ahead because wrappers and implementations call each other. The recursion goes down
// through the wrappers, so the stack is looked at again for each nested array or object.
datum_t merge_impl(const datum_t &l, const datum_t &r);
datum_t drop_literals_impl(const datum_t &d, bool *encountered_literal_out);

// Looking at l alone is enough: when l is a scalar, merge_impl does not recurse on it but hands r
// to guarded_drop_literals, which makes its own check on r.
datum_t guarded_merge(const datum_t &l, const datum_t &r) {
  return guarded(l, [&]() { return merge_impl(l, r); });
}

datum_t guarded_drop_literals(const datum_t &d, bool *encountered_literal_out) {
  return guarded(d, [&]() { return drop_literals_impl(d, encountered_literal_out); });
}

// Lays r over l, key by key. With l = {a: {x: 1}, b: 2} and r = {a: {y: 3}, b: a literal without a
// value}, key a recurses and gives {x: 1, y: 3}, key b is deleted, and the result is {a: {x: 1, y:
// 3}}.
datum_t merge_impl(const datum_t &l, const datum_t &r) {
  if (l.get_type() != datum_t::R_OBJECT || r.get_type() != datum_t::R_OBJECT) {
    // Not read afterwards: r replaces l whole here, so it makes no difference whether a literal
    // was resolved on the way.
    bool encountered_literal;
    return guarded_drop_literals(r, &encountered_literal);
  }
  // Starting from l keeps the keys that r does not mention.
  object_builder_t d(l);
  size_t n = r.obj_size();
  for (size_t i = 0; i < n; ++i) {
    datum_t::pair_t pair = r.get_pair(i);
    datum_t current = d.try_get(pair.first);
    const bool is_literal = pair.second.is_ptype(pseudo::literal_string);
    // A literal is an object too, so without the is_literal test its wrapper fields would be
    // merged into the current value instead of replacing it. A key missing on the left takes the
    // path below, where literals nested in the new value are still resolved.
    if (pair.second.get_type() == datum_t::R_OBJECT && current.has() && !is_literal) {
      d.overwrite(pair.first, guarded_merge(current, pair.second));
      continue;
    }
    // A literal is unwrapped first; one without a value leaves val empty, which further down means
    // that the key goes away.
    datum_t val = is_literal ? pair.second.get_field(pseudo::value_key, NOTHROW) : pair.second;
    if (val.has()) {
      bool encountered_literal;
      // As the outer literal is already unwrapped, a flag set here for a literal means one literal
      // inside another, which is an error. For a plain value the flag is harmless.
      val = guarded_drop_literals(val, &encountered_literal);
      // Literals made by the query never nest, but a client's JSON text may hold any.
      rcheck_datum(!encountered_literal || !is_literal, base_exc_t::QUERY_LOGIC, "%s", pseudo::stray_literal_message);
    }
    if (val.has()) {
      d.overwrite(pair.first, std::move(val));
    } else {
      d.delete_field(pair.first);
    }
  }
  return std::move(d).to_datum();
}

// Replaces each literal inside d by its value and sets the flag on every path that returns. The
// result is empty when d is a literal without a value, so callers test has() before storing it.
// Without literals, d itself comes back and nothing is copied.
datum_t drop_literals_impl(const datum_t &d, bool *encountered_literal_out) {
  // Has to come before the object case, which would otherwise walk the literal's own fields.
  if (d.is_ptype(pseudo::literal_string)) {
    datum_t val = d.get_field(pseudo::value_key, NOTHROW);
    if (val.has()) {
      bool encountered_literal;
      val = guarded_drop_literals(val, &encountered_literal);
      rcheck_datum(!encountered_literal, base_exc_t::QUERY_LOGIC, "%s", pseudo::stray_literal_message);
    }
    *encountered_literal_out = true;
    return val;
  }
  if (d.get_type() == datum_t::R_OBJECT) {
    bool need_to_copy = false;
    object_builder_t builder;
    size_t n = d.obj_size();
    for (size_t i = 0; i < n; ++i) {
      datum_t::pair_t pair = d.get_pair(i);
      bool encountered_literal;
      datum_t val = guarded_drop_literals(pair.second, &encountered_literal);
      // The fields before the first literal were visited but not stored. They held no literals, so
      // they can be taken from d as they are: in {a: 1, b: literal 2}, a is copied when b is
      // reached, then b is added as 2.
      if (encountered_literal && !need_to_copy) {
        need_to_copy = true;
        for (size_t copy_i = 0; copy_i < i; ++copy_i) {
          datum_t::pair_t copy_pair = d.get_pair(copy_i);
          bool conflict = builder.add(copy_pair.first, copy_pair.second);
          r_sanity_check(!conflict);
        }
      }
      if (need_to_copy && val.has()) {
        bool conflict = builder.add(pair.first, std::move(val));
        r_sanity_check(!conflict);
      }
    }
    *encountered_literal_out = need_to_copy;
    return need_to_copy ? std::move(builder).to_datum() : d;
  }
  if (d.get_type() == datum_t::R_ARRAY) {
    bool need_to_copy = false;
    // No size limit is needed, because the result cannot have more elements than d.
    array_builder_t builder(configured_limits_t::unlimited);
    size_t n = d.arr_size();
    for (size_t i = 0; i < n; ++i) {
      bool encountered_literal;
      datum_t val = guarded_drop_literals(d.get(i), &encountered_literal);
      if (encountered_literal && !need_to_copy) {
        need_to_copy = true;
        for (size_t copy_i = 0; copy_i < i; ++copy_i) {
          builder.add(d.get(copy_i));
        }
      }
      // An element that is a literal without a value is left out and the later ones move up: [1,
      // literal, 3] becomes [1, 3].
      if (need_to_copy && val.has()) {
        builder.add(std::move(val));
      }
    }
    *encountered_literal_out = need_to_copy;
    return need_to_copy ? std::move(builder).to_datum() : d;
  }
  *encountered_literal_out = false;
  return d;
}

}  // namespace

datum_t datum_t::merge(const datum_t &rhs) const { return guarded_merge(*this, rhs); }

datum_t datum_t::drop_literals(bool *encountered_literal_out) const {
  return guarded_drop_literals(*this, encountered_literal_out);
}

// Calls f just for keys present on both sides; other pairs pass through unchanged. For left keys
// a, c and right keys b, c, d the walk pushes a, then b while c waits in left, then f's value for
// c, then d.
datum_t datum_t::merge(const datum_t &rhs, merge_resoluter_t f, const configured_limits_t &limits,
                       std::set<std::string> *conditions_out) const {
  return guarded(*this, [&]() {
    // Both sides hold their keys in ascending order: one walk along the two gives the merged pairs in that order,
    // the resolver asked in the order of the right side's keys.
    const size_t left_size = obj_size();
    const size_t right_size = rhs.obj_size();
    std::vector<pair_t> pairs;
    pairs.reserve(left_size + right_size);
    size_t i = 0;
    // The left pair i once read, while it waits behind a right key that comes before it.
    std::optional<pair_t> left;
    for (size_t j = 0; j < right_size; ++j) {
      pair_t right = rhs.get_pair(j);
      r_sanity_check(right.second.has());
      // Any value but 0 makes the right pair be appended after the loop, so 1 covers the case
      // where no left pairs remain.
      int order = 1;
      while (i < left_size) {
        if (!left.has_value())
          left = get_pair(i);
        order = left->first.compare(right.first);
        if (order > 0)
          break;
        // Reached when the left key is smaller or equal, so this left pair is used up in this
        // pass; on a greater key the break above leaves i and left as they are for the next right
        // key.
        ++i;
        if (order < 0) {
          pairs.push_back(std::move(*left));
          left.reset();
          continue;
        }
        datum_t value = f(right.first, std::move(left->second), std::move(right.second), limits, conditions_out);
        r_sanity_check(value.has());
        pairs.emplace_back(std::move(left->first), std::move(value));
        left.reset();
        break;
      }
      // Order 0 means that f's value for this key has been pushed already; pushing the right pair
      // too would repeat the key.
      if (order != 0)
        pairs.push_back(std::move(right));
    }
    // A waiting left pair still has index i, so i must step past it or the loop below would push
    // it twice.
    if (left.has_value()) {
      pairs.push_back(std::move(*left));
      ++i;
    }
    for (; i < left_size; ++i) pairs.push_back(get_pair(i));
    return datum_t(std::move(pairs), no_allowed_ptypes);
  });
}

// The types of both sides must match and be number, array or string; any other pairing fails with
// a query error.
datum_t stats_merge(const datum_string_t &, datum_t l, datum_t r, const configured_limits_t &limits,
                    std::set<std::string> *conditions) {
  if (l.get_type() == datum_t::R_NUM && r.get_type() == datum_t::R_NUM) {
    return datum_t(l.as_num() + r.as_num());
  }
  if (l.get_type() == datum_t::R_ARRAY && r.get_type() == datum_t::R_ARRAY) {
    const size_t limit = limits.array_size_limit();
    const size_t l_size = l.arr_size();
    const size_t r_size = r.arr_size();
    array_builder_t arr(limits);
    // Left elements take precedence: with a limit of 5, four on the left and three on the right,
    // all four are kept and one of the three. As conditions is a set, the same warning from
    // several merges is held once.
    if (l_size + r_size > limit) {
      conditions->insert(strprintf("Too many changes, array truncated to %zu.", limit));
      size_t so_far = 0;
      for (size_t i = 0; i < l_size && so_far < limit; ++i, ++so_far) {
        arr.add(l.get(i));
      }
      for (size_t i = 0; i < r_size && so_far < limit; ++i, ++so_far) {
        arr.add(r.get(i));
      }
    } else {
      for (size_t i = 0; i < l_size; ++i) {
        arr.add(l.get(i));
      }
      for (size_t i = 0; i < r_size; ++i) {
        arr.add(r.get(i));
      }
    }
    return std::move(arr).to_datum();
  }
  if (l.get_type() == datum_t::R_STR && r.get_type() == datum_t::R_STR) {
    return l;
  }
  rfail_datum(base_exc_t::QUERY_LOGIC, "Cannot merge statistics `%s` (type %s) and `%s` (type %s).",
              l.trunc_print().c_str(), l.get_type_name().c_str(), r.trunc_print().c_str(), r.get_type_name().c_str());
}

// Checks this datum as the replacement of old_val, which has three states: an object supplies the
// old key itself, null leaves it to orig_key, and an empty datum requires orig_key to be empty as
// well.
void datum_t::rcheck_valid_replace(datum_t old_val, datum_t orig_key, const datum_string_t &pkey) const {
  datum_t pk = get_field(pkey, NOTHROW);
  rcheck_datum(pk.has(), base_exc_t::QUERY_LOGIC, "Inserted object must have primary key `%s`:\n%s",
               pkey.to_std().c_str(), print(quql_version_t::v2_1).c_str());
  if (old_val.has()) {
    datum_t old_pk = orig_key;
    if (old_val.get_type() != R_NULL) {
      old_pk = old_val.get_field(pkey, NOTHROW);
      r_sanity_check(old_pk.has());
    }
    // Empty when old_val is null and no orig_key was given; there is then no earlier key to
    // compare with.
    if (old_pk.has()) {
      rcheck_datum(old_pk == pk, base_exc_t::QUERY_LOGIC, "Primary key `%s` cannot be changed (`%s` -> `%s`).",
                   pkey.to_std().c_str(), old_val.print(quql_version_t::v2_1).c_str(),
                   print(quql_version_t::v2_1).c_str());
    }
  } else {
    r_sanity_check(!orig_key.has());
  }
}

}  // namespace ql
