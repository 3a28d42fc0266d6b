#pragma once
// The orderings of `order_by` and of an interleaving `union`: each ordering argument (a field name, a function,
// either wrapped in `asc` or `desc`) becomes a direction and a key function, and the comparator orders two rows by
// those keys, the first deciding and the later ones breaking ties. A row whose key is missing sorts before every
// row that has one.

#include <memory>
#include <utility>
#include <vector>

#include "base/containers/counted.hpp"
#include "datum/datum.hpp"
#include "query/func.hpp"
#include "query/raw_term.hpp"

namespace profile {
class sampler_t;
}  // namespace profile

namespace ql {

class env_t;
class eval_args_t;
struct eval_scope_t;
class rcheckable_t;
class val_t;

enum class sort_direction_t { ASC = 0, DESC = 1 };

typedef std::pair<sort_direction_t, counted_t<const func_t>> comparison_t;

// The ordering given by the argument term and its value. Errors are raised through the target.
comparison_t comparison_from_term(const rcheckable_t *target, const raw_term_t &term, const val_t &value);
// The orderings of an `order_by` term: its arguments after the sequence, evaluated in order.
std::vector<comparison_t> comparisons_from_order_by(const rcheckable_t *target, eval_args_t *args, eval_scope_t *scope,
                                                    const raw_term_t &order_by_term);
// The orderings of the term's arguments, value i belonging to argument i.
std::vector<comparison_t> comparisons_from_term_args(const rcheckable_t *target, const raw_term_t &term,
                                                     std::vector<std::unique_ptr<val_t>> &&values);
std::vector<comparison_t> comparisons_from_single_term(const rcheckable_t *target, const raw_term_t &term,
                                                       std::unique_ptr<val_t> &&value);

class lt_cmp_t {
 public:
  explicit lt_cmp_t(std::vector<comparison_t> &&comparisons) : comparisons_(std::move(comparisons)) {}

  // Whether the left row sorts strictly before the right one. With a sampler each comparison is one sample.
  bool operator()(env_t *env, profile::sampler_t *sampler, const datum_t &l, const datum_t &r) const;

 private:
  std::vector<comparison_t> comparisons_;
};

}  // namespace ql
