// Cutting a write to the part that one shard region holds: the rows of a batched write whose keys lie in the
// region, a point write or delete when its key does, the common region of a sync or dummy write.

#include <variant>
#include <vector>

#include "base/containers/overloaded.hpp"
#include "datum/datum_string.hpp"
#include "shard/protocol.hpp"
#include "shard/region_cut.hpp"

namespace {

// The rows of the batch whose keys (one a row, in batch order) the region holds, in batch order.
template <class row_t>
std::vector<row_t> rows_in_region(const std::vector<row_t> &rows, const std::vector<store_key_t> &keys,
                                  const region_t &region) {
  // Rows and keys are matched by position alone, so keys needs at least as many entries as rows.
  // With keys a, b, c and a region that holds a and c, the result is rows 0 and 2.
  std::vector<row_t> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (region_contains_key(region, keys[i]))
      out.push_back(rows[i]);
  }
  return out;
}

}  // namespace

bool write_t::shard(const region_t &region, write_t *write_out) const {
  // The cutter lives for this one call, so for a batched insert the primary key of every row is
  // printed again on each call. One cutter used for several regions prints them once.
  return cutter_t(*this).shard(region, write_out);
}

// Only a batched insert needs this preparation: its rows carry their key inside the datum, while
// the other writes hold keys or a region ready to test. For those insert_keys_ stays empty. The
// keys are added in row order, which the cut by position relies on.
write_t::cutter_t::cutter_t(const write_t &write) : write_(write) {
  if (const batched_insert_t *w = std::get_if<batched_insert_t>(&write.write.as_variant())) {
    const datum_string_t pkey(w->pkey);
    insert_keys_.reserve(w->inserts.size());
    for (const ql::datum_t &row : w->inserts) insert_keys_.emplace_back(row.get_field(pkey).print_primary());
  }
}

// The result tells whether the region has a part of this write. On false write_out must not be
// used as a write: its common settings are already filled in, and a point write or delete has been
// copied there too.
bool write_t::cutter_t::shard(const region_t &region, write_t *write_out) const {
  write_out->durability = write_.durability;
  write_out->profile = write_.profile;
  write_out->limits = write_.limits;
  return std::visit(overloaded_t{[&](const batched_replace_t &w) {
                                   // The keys are themselves the rows of this write, so the same
                                   // list serves as both arguments.
                                   std::vector<store_key_t> keys = rows_in_region(w.keys, w.keys, region);
                                   // This test has to come before the constructor, which fails the
                                   // query on an empty list.
                                   if (keys.empty())
                                     return false;
                                   write_out->write = batched_replace_t(std::move(keys), w.pkey, w.f.get_func(),
                                                                        w.optargs, w.user_context, w.return_changes);
                                   return true;
                                 },
                                 [&](const batched_insert_t &w) {
                                   std::vector<ql::datum_t> inserts = rows_in_region(w.inserts, insert_keys_, region);
                                   if (inserts.empty())
                                     return false;
                                   std::optional<counted_t<const ql::func_t>> conflict_func;
                                   if (w.conflict_func.has_value())
                                     conflict_func = w.conflict_func->get_func();
                                   write_out->write =
                                       batched_insert_t(std::move(inserts), w.pkey, w.conflict, conflict_func, w.limits,
                                                        w.user_context, w.return_changes);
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
                                   // The lambdas that name a type win over this template, so it
                                   // takes only the remaining kinds. A null result means that the
                                   // write and the region have nothing in common.
                                   const other_t *cut = cut_to_region(w, region, &write_out->write);
                                   return cut != nullptr;
                                 }},
                    write_.write.as_variant());
}
