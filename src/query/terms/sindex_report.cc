// The status object of one index.

#include "query/terms/sindex_report.hpp"

#include <algorithm>

#include "datum/datum_builder.hpp"
#include "query/terms/sindex_blob.hpp"

namespace ql {

// Builds the object that describes one index, joining its live build status with two ways to make
// it again: a binary blob and a query text. The status function calls the blob writer and this
// text builder on the same definition, so the flags agree in all three forms.
std::string index_query_text(const std::string &name, const sindex_definition_t &definition) {
  const bool multi = definition.multi == sindex_multi_bool_t::MULTI;
  const bool geo = definition.geo == sindex_geo_bool_t::GEO;
  std::string options;
  if (multi || geo) {
    options = ", {";
    if (multi) options += "multi: true";
    if (multi && geo) options += ", ";
    if (geo) options += "geo: true";
    options += "}";
  }
  return "indexCreate('" + name + "', " + definition.func.get_func()->print_as_js() + options + ")";
}

datum_t index_status_to_datum(const std::string &name, const sindex_definition_t &definition,
                              const sindex_status_t &status) {
  object_builder_t out;
  out.overwrite("index", datum_t(name));
  if (!status.ready) {
    // The floor of 1 avoids dividing by zero: 0 of 0 gives 0, while 3 of 4 gives 0.75.
    out.overwrite("progress", datum_t(status.progress_numerator / std::max(status.progress_denominator, 1.0)));
  }
  out.overwrite("ready", datum_t::boolean(status.ready));
  out.overwrite("outdated", datum_t::boolean(status.outdated));
  out.overwrite("multi", datum_t::boolean(definition.multi == sindex_multi_bool_t::MULTI));
  out.overwrite("geo", datum_t::boolean(definition.geo == sindex_geo_bool_t::GEO));
  const std::string blob = index_definition_to_blob(definition);
  // The size is passed explicitly because the serialized bytes may contain zeros.
  out.overwrite("function", datum_t::binary(datum_string_t(blob.size(), blob.data())));
  out.overwrite("query", datum_t(index_query_text(name, definition)));
  return std::move(out).to_datum();
}

}  // namespace ql
