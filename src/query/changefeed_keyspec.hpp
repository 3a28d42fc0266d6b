#pragma once
// What a changefeed on a read watches: a range of an index (in an order), nothing at all, the first rows of an
// ordered range, or one row by primary key; with the table it watches and the name the query gave that table. Reads
// and selections describe themselves with it so that a changefeed can be started on them; the changefeed code
// subscribes to what it describes.

#include <stdint.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/containers/counted.hpp"
#include "datum/datum.hpp"
#include "datum/datumspec.hpp"
#include "query/base_table.hpp"
#include "query/shard_settings.hpp"
#include "query/transform_spec.hpp"

namespace ql {
namespace changefeed {

struct keyspec_t {
  // The transforms apply to every changed row; no index means the primary index. The geometry is set for the
  // rows of a geospatial index that intersect it (it does not travel in a limit spec, which never has one).
  struct range_t {
    std::vector<transform_spec_t> transforms;
    std::optional<std::string> sindex;
    sorting_t sorting;
    datumspec_t datumspec;
    std::optional<datum_t> intersect_geometry = std::nullopt;
  };
  struct empty_t {};
  struct limit_t {
    range_t range;
    uint32_t limit;
  };
  struct point_t {
    datum_t key;
  };
  // The kinds in their fixed order: range 0, empty 1, limit 2, point 3.
  typedef std::variant<range_t, empty_t, limit_t, point_t> spec_t;

  keyspec_t(spec_t _spec, counted_t<base_table_t> _table, std::string _table_name);
  // Made, copied, moved and destroyed out of line: the variant of vectors of transforms is costly to compile,
  // and every includer would otherwise compile these for itself.
  keyspec_t(const keyspec_t &);
  keyspec_t(keyspec_t &&) noexcept;
  keyspec_t &operator=(const keyspec_t &);
  keyspec_t &operator=(keyspec_t &&) noexcept;
  ~keyspec_t();

  spec_t spec;
  counted_t<base_table_t> table;
  std::string table_name;
};

}  // namespace changefeed
}  // namespace ql
