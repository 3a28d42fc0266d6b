#pragma once
// The statistics collections of the tables served here: one collection per table, named by the table id's text in
// the server's collection, with a "serializers" collection inside it that the table's block store counts into.
// They are made on first request and kept for the life of the server, so that a table served again reuses them.

#include <map>
#include <memory>

#include "core/uuid.hpp"
#include "perfmon/core.hpp"

class table_perfmon_collections_t {
 public:
  // Registers the table's collection in the parent under the id's text, and "serializers" in it.
  table_perfmon_collections_t(perfmon_collection_t *parent, const uuid_u &table_id);
  table_perfmon_collections_t(const table_perfmon_collections_t &) = delete;
  table_perfmon_collections_t &operator=(const table_perfmon_collections_t &) = delete;

  perfmon_collection_t stats_collection;
  perfmon_collection_t serializers_collection;

 private:
  // Unregistered first: "serializers", then the table's membership.
  perfmon_membership_t stats_membership_;
  perfmon_membership_t serializers_membership_;
};

class table_perfmon_repository_t {
 public:
  explicit table_perfmon_repository_t(perfmon_collection_t *parent) : parent_(parent) {}
  table_perfmon_repository_t(const table_perfmon_repository_t &) = delete;
  table_perfmon_repository_t &operator=(const table_perfmon_repository_t &) = delete;

  // The table's collections, made on the first request; valid while the repository lives.
  table_perfmon_collections_t *get_perfmon_collections(const uuid_u &table_id);
  bool has_perfmon_collections(const uuid_u &table_id) const;

 private:
  perfmon_collection_t *const parent_;
  std::map<uuid_u, std::unique_ptr<table_perfmon_collections_t>> collections_by_table_;
};
