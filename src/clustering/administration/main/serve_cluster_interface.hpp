/*
 * Answers each administration call by handing its error pointer to one private helper, which fills
 * in the error and returns false, and by passing that false back. No override looks at its other
 * arguments or writes to its result parameters, so the user, the names and the interruptor make no
 * difference to the answer. The class adds no fields of its own, and the calls need no particular
 * order. A caller has to test the returned bool before it uses a result.
 */
#pragma once
// The cluster administration interface of a server that has no table administration yet: every operation fails with
// the message the database terms give when there is no interface at all, so a client learns the same truth whichever
// way the query reaches the terms.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qmo_protocol/cluster_interface.hpp"

class no_databases_cluster_interface_t : public quql_cluster_interface_t {
 public:
  // The user context is not consulted, so an admin and a user without permissions get the same
  // error and no permission error can come from here.
  bool db_create(const auth::user_context_t &, const name_string_t &, const signal_t *, ql::datum_t *,
                 admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool db_drop(const auth::user_context_t &, const name_string_t &, const signal_t *, ql::datum_t *,
               admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  // Listing fails instead of succeeding with an empty set, so a caller can tell "no databases
  // exist" from "databases cannot be administered". The set keeps whatever it held before the
  // call.
  bool db_list(const signal_t *, std::set<name_string_t> *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  // The selection pointer is left as the caller passed it, so it may be used only after a true
  // result, which this class never gives.
  bool db_config(const auth::user_context_t &, const counted_t<const ql::db_t> &, ql::backtrace_id_t, ql::env_t *,
                 counted_t<ql::single_selection_t> *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool db_find(const name_string_t &, const signal_t *, counted_t<const ql::db_t> *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  // The database reference arrives by value and is dropped on return; nothing here holds on to it.
  bool table_find(const name_string_t &, counted_t<const ql::db_t>, std::optional<admin_identifier_format_t>,
                  const signal_t *, counted_t<base_table_t> *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool table_create(const auth::user_context_t &, const name_string_t &, counted_t<const ql::db_t>,
                    const table_generate_config_params_t &, const std::string &, write_durability_t, const signal_t *,
                    ql::datum_t *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool table_drop(const auth::user_context_t &, const name_string_t &, counted_t<const ql::db_t>, const signal_t *,
                  ql::datum_t *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool table_list(counted_t<const ql::db_t>, const signal_t *, std::set<name_string_t> *,
                  admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool table_config(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, ql::backtrace_id_t,
                    ql::env_t *, counted_t<ql::single_selection_t> *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  // The vector is neither cleared nor filled, so its length says nothing about the table after
  // this call.
  bool table_estimate_doc_counts(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &,
                                 ql::env_t *, std::vector<int64_t> *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool table_status(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, ql::backtrace_id_t,
                    ql::env_t *, counted_t<ql::single_selection_t> *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  // Returns at once without waiting for any readiness. The signal is not looked at either, so even
  // a pulsed one leads to this error and not to an interruption.
  bool table_wait(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, table_readiness_t,
                  const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool db_wait(const auth::user_context_t &, counted_t<const ql::db_t>, table_readiness_t, const signal_t *,
               ql::datum_t *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool table_reconfigure(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &,
                         const table_generate_config_params_t &, bool, const signal_t *, ql::datum_t *,
                         admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool db_reconfigure(const auth::user_context_t &, counted_t<const ql::db_t>, const table_generate_config_params_t &,
                      bool, const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool table_emergency_repair(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &,
                              emergency_repair_mode_t, bool, const signal_t *, ql::datum_t *,
                              admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool table_rebalance(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &,
                       const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool db_rebalance(const auth::user_context_t &, counted_t<const ql::db_t>, const signal_t *, ql::datum_t *,
                    admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  // Nothing is kept of the index definition, so a later sindex_list has nothing to report and
  // fails in the same way.
  bool sindex_create(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &,
                     const std::string &, const sindex_definition_t &, const signal_t *,
                     admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool sindex_drop(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &,
                   const std::string &, const signal_t *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool sindex_rename(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &,
                     const std::string &, const std::string &, bool, const signal_t *,
                     admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  // Here the error pointer comes before the result map, unlike in the other operations that return
  // a result, where it is last.
  bool sindex_list(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, const signal_t *,
                   admin_err_t *error_out,
                   std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> *) override {
    return unavailable(error_out);
  }
  // The three grant operations record nothing: the permissions datum is not even checked, so a
  // malformed one gets the same error as a valid one.
  bool grant_global(const auth::user_context_t &, const auth::username_t &, const ql::datum_t &, const signal_t *,
                    ql::datum_t *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool grant_database(const auth::user_context_t &, const uuid_u &, const auth::username_t &, const ql::datum_t &,
                      const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }
  bool grant_table(const auth::user_context_t &, const uuid_u &, const uuid_u &, const auth::username_t &,
                   const ql::datum_t &, const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return unavailable(error_out);
  }

 private:
  // The one place that decides the answer, so all operations stay alike when the message or the
  // state changes. The pointer is written without a check and must not be null. Being static, it
  // depends on no object, and its constant false lets each override fill in the error and return
  // in a single statement.
  static bool unavailable(admin_err_t *error_out) {
    *error_out = admin_err_t{databases_unavailable_message, query_state_t::FAILED};
    return false;
  }
};
