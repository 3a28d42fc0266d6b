// The GROUPED_DATA object of grouped data.
#include "query/grouped_datum.hpp"

#include <map>
#include <utility>
#include <vector>

#include "datum/datum_builder.hpp"

namespace ql {

datum_t to_datum(const grouped_data_t &groups, const configured_limits_t &limits) {
  array_builder_t data(limits);
  for (const auto &group : groups.m) {
    std::vector<datum_t> pair = {group.first, group.second};
    data.add(datum_t(std::move(pair), limits));
  }
  std::map<datum_string_t, datum_t> object;
  object.emplace(datum_t::quql_type_string, datum_t("GROUPED_DATA"));
  object.emplace(datum_string_t("data"), std::move(data).to_datum());
  // The pseudo-type is the server's own, so it is not checked against the permitted ones.
  return datum_t(std::move(object), datum_t::no_sanitize_ptype_t());
}

}  // namespace ql
