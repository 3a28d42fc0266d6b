#pragma once
// The cluster administration interface of a server that has no table administration yet: every database and table
// lookup fails with the message the database terms give when there is no interface at all, so a client learns the same
// truth whichever way the query reaches the terms.

#include "qmo_protocol/cluster_interface.hpp"

class no_databases_cluster_interface_t : public quql_cluster_interface_t {
 public:
  bool db_find(const name_string_t &, const signal_t *, counted_t<const ql::db_t> *, admin_err_t *error_out) override {
    *error_out = admin_err_t{databases_unavailable_message, query_state_t::FAILED};
    return false;
  }
  bool table_find(const name_string_t &, counted_t<const ql::db_t>, std::optional<admin_identifier_format_t>,
                  const signal_t *, counted_t<base_table_t> *, admin_err_t *error_out) override {
    *error_out = admin_err_t{databases_unavailable_message, query_state_t::FAILED};
    return false;
  }
};
