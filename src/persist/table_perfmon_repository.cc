// The per-table statistics collections, made on first request.

#include "persist/table_perfmon_repository.hpp"

// Both collections are declared before the memberships, so they already exist when their addresses
// are registered here.
table_perfmon_collections_t::table_perfmon_collections_t(perfmon_collection_t *parent, const uuid_u &table_id)
    : stats_membership_(parent, &stats_collection, uuid_to_str(table_id)),
      serializers_membership_(&stats_collection, &serializers_collection, "serializers") {}

table_perfmon_collections_t *table_perfmon_repository_t::get_perfmon_collections(const uuid_u &table_id) {
  // A new id gets a null entry here, which the next line fills. Map nodes stay in place, so a
  // later insertion leaves earlier pointers good.
  std::unique_ptr<table_perfmon_collections_t> &entry = collections_by_table_[table_id];
  if (entry == nullptr) entry = std::make_unique<table_perfmon_collections_t>(parent_, table_id);
  return entry.get();
}

bool table_perfmon_repository_t::has_perfmon_collections(const uuid_u &table_id) const {
  // Looking up with count adds no entry, so asking never creates collections.
  return collections_by_table_.count(table_id) == 1;
}
