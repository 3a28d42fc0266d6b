/*
 * Builds the two batched writes from the parts a query or a cut to a region supplies. Lists, names
 * and options are moved into place, and functions are wrapped in their wire form. Each constructor
 * then refuses an empty list.
 */
#include "shard/write_ops.hpp"

#include "datum/error.hpp"

batched_replace_t::batched_replace_t(std::vector<store_key_t> &&_keys, std::string _pkey,
                                     const counted_t<const ql::func_t> &func, global_optargs_t _optargs,
                                     auth::user_context_t _user_context, return_changes_t _return_changes)
    : keys(std::move(_keys)),
      pkey(std::move(_pkey)),
      f(func),
      optargs(std::move(_optargs)),
      user_context(std::move(_user_context)),
      return_changes(_return_changes) {
  // The check reads the member, because the parameter has been moved from by now.
  r_sanity_check(keys.size() != 0);
}

batched_insert_t::batched_insert_t(std::vector<ql::datum_t> &&_inserts, std::string _pkey,
                                   conflict_behavior_t _conflict,
                                   const std::optional<counted_t<const ql::func_t>> &_conflict_func,
                                   const ql::configured_limits_t &_limits, auth::user_context_t _user_context,
                                   return_changes_t _return_changes)
    : inserts(std::move(_inserts)),
      pkey(std::move(_pkey)),
      conflict(_conflict),
      limits(_limits),
      user_context(std::move(_user_context)),
      return_changes(_return_changes) {
  r_sanity_check(inserts.size() != 0);
  // Without a function the member stays empty, as its default initialisation left it.
  if (_conflict_func.has_value())
    conflict_func.emplace(*_conflict_func);
}
