// The result documents of administration operations.
#include "admin/real_quql_cluster_interface_results.hpp"

#include <map>

#include "datum/configured_limits.hpp"

ql::datum_t change_list(const ql::datum_t &old_val, const ql::datum_t &new_val) {
  std::vector<ql::datum_t> changes;
  changes.push_back(result_object({{"old_val", old_val.has() ? old_val : ql::datum_t::null()},
                                   {"new_val", new_val.has() ? new_val : ql::datum_t::null()}}));
  return ql::datum_t(std::move(changes), ql::configured_limits_t::unlimited);
}

ql::datum_t result_object(std::vector<std::pair<const char *, ql::datum_t>> fields) {
  std::map<datum_string_t, ql::datum_t> object;
  for (auto &[key, value] : fields) {
    const bool added = object.emplace(datum_string_t(key), std::move(value)).second;
    guarantee(added, "a result field given twice");
  }
  return ql::datum_t(std::move(object));
}

ql::datum_t db_config_row(const uuid_u &id, const name_string_t &name) {
  return result_object({{"id", ql::datum_t(uuid_to_str(id))}, {"name", ql::datum_t(name.str())}});
}
