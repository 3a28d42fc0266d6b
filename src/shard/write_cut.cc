// Cutting a write to the part that one shard region holds: the rows of a batched write whose keys lie in the
// region, a point write or delete when its key does, the common region of a sync or dummy write.

#include <variant>
#include <vector>

#include "base/containers/overloaded.hpp"
#include "datum/datum_string.hpp"
#include "shard/protocol.hpp"
#include "shard/region_cut.hpp"

namespace {

// The rows of the batch whose keys the region holds, in batch order.
template <class row_t, class key_fn_t>
std::vector<row_t> rows_in_region(const std::vector<row_t> &rows, const region_t &region, key_fn_t &&key_of) {
  std::vector<row_t> out;
  for (const row_t &row : rows) {
    if (region_contains_key(region, key_of(row)))
      out.push_back(row);
  }
  return out;
}

}  // namespace

bool write_t::shard(const region_t &region, write_t *write_out) const {
  write_out->durability = durability;
  write_out->profile = profile;
  write_out->limits = limits;
  return std::visit(
      overloaded_t{[&](const batched_replace_t &w) {
                     std::vector<store_key_t> keys = rows_in_region(
                         w.keys, region, [](const store_key_t &key) -> const store_key_t & { return key; });
                     if (keys.empty())
                       return false;
                     write_out->write = batched_replace_t(std::move(keys), w.pkey, w.f.get_func(), w.optargs,
                                                          w.user_context, w.return_changes);
                     return true;
                   },
                   [&](const batched_insert_t &w) {
                     const datum_string_t pkey(w.pkey);
                     std::vector<ql::datum_t> inserts = rows_in_region(w.inserts, region, [&](const ql::datum_t &row) {
                       return store_key_t(row.get_field(pkey).print_primary());
                     });
                     if (inserts.empty())
                       return false;
                     std::optional<counted_t<const ql::func_t>> conflict_func;
                     if (w.conflict_func.has_value())
                       conflict_func = w.conflict_func->get_func();
                     write_out->write = batched_insert_t(std::move(inserts), w.pkey, w.conflict, conflict_func,
                                                         w.limits, w.user_context, w.return_changes);
                     return true;
                   },
                   [&](const point_write_t &w) {
                     write_out->write = w;
                     return region_contains_key(region, w.key);
                   },
                   [&](const point_delete_t &w) {
                     write_out->write = w;
                     return region_contains_key(region, w.key);
                   },
                   [&]<class other_t>(const other_t &w) {
                     return cut_to_region(w, region, &write_out->write.emplace<other_t>());
                   }},
      write.as_variant());
}
