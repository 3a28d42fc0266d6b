/*
 * Answers the calls of the query layer from fixed objects in memory. A query finds the database
 * and table through one_table_cluster_t, and the table then sends its reads and writes to
 * guarded_namespace_t, which checks the user, passes the operation through its serialized form,
 * runs it on the memory shards and passes the answer through the same form. Calls that would
 * change the cluster end in an error after their permission check. The query context is shared by
 * all of this without being owned, so it must outlive the cluster, which registers itself there
 * for its lifetime.
 */
#pragma once
// A cluster of one database "test" with one table "docs" held in memory, for fuzz targets that run client queries:
// the table's reads and writes are checked against the user's permissions as the query routing checks them, and
// travel to the shards and back in the cluster's wire form, as messages to a table's replicas do; every
// administrative operation needs the permission the server's administration asks for. The users are "admin" and
// "reader", who may connect and read the table and nothing else.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/logic/tribool.hpp>

#include "auth/metadata.hpp"
#include "auth/permission_error.hpp"
#include "auth/user_context.hpp"
#include "base/archive/archive.hpp"
#include "base/archive/buffer_stream.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/cluster_interface.hpp"
#include "query/context.hpp"
#include "query/db.hpp"
#include "shard/memory_namespace.hpp"
#include "shard/protocol_wire.hpp"
#include "shard/real_table.hpp"
#include "support/fuzz_support.hpp"

namespace fuzz {

// The users and their permissions, never changing.
class one_reader_auth_view_t : public test_support::fixed_auth_view_t {
 public:
  // Both users have an empty password. The reader's rights come in two layers: the global
  // permissions grant only the fourth one, connecting, and the table permissions grant only the
  // first, reading. Indeterminate means that a layer neither grants nor denies. The table id must
  // be the one the cluster is built with, or the reader's grant applies to a table that no query
  // reaches.
  explicit one_reader_auth_view_t(const uuid_u &table_id) {
    users_.users[auth::username_t("admin")] =
        versioned_t<std::optional<auth::user_t>>(auth::user_t(auth::password_t("", 1)));
    auth::user_t reader(auth::password_t("", 1),
                        auth::permissions_t(boost::indeterminate, boost::indeterminate, boost::indeterminate, true));
    // Has to come before the reader is stored below, since the stored user is built from this
    // object as it stands then.
    reader.set_table_permissions(table_id, auth::permissions_t(true, boost::indeterminate, boost::indeterminate));
    users_.users[auth::username_t("reader")] = versioned_t<std::optional<auth::user_t>>(reader);
  }
  auth_semilattice_metadata_t get() override { return users_; }

 private:
  auth_semilattice_metadata_t users_;
};

// A value as the receiving server reads it from the bytes the sending one writes.
template <class T>
T shipped(const T &value, const char *what) {
  // Works for requests and answers alike: the value is written in the current cluster version and
  // read into a new object, so the receiver sees only what the bytes carry. A field that the
  // writer leaves out therefore arrives with its default and not with the sender's value. The type
  // needs a default constructor.
  const std::string bytes = bytes_of(value);
  buffer_read_stream_t stream(bytes.data(), bytes.size());
  T out;
  // Reading successfully is not enough: if 12 bytes were written and the reader stops after 11,
  // the two disagree on the format and that is reported as well. Since fail does not return, the
  // caller gets only a value that used up all its bytes.
  if (deserialize<cluster_version_t::CLUSTER>(&stream, &out) != archive_result_t::SUCCESS ||
      stream.tell() != static_cast<int64_t>(bytes.size())) {
    fail(what, bytes);
  }
  return out;
}

// The memory table's shards behind the routing's permission checks and the wire.
class guarded_namespace_t : public namespace_interface_t {
 public:
  guarded_namespace_t(query_context_t *context, const uuid_u &db_id, const uuid_u &table_id)
      : context_(context), db_id_(db_id), table_id_(table_id), shards_(memory_shards::key_shards({20, 40})) {}

  // Leads straight to the stored rows, past the permission checks and the wire form, so a target
  // can fill or inspect the table without a user. The pointer is valid as long as this object
  // lives.
  memory_shards::rows_t *rows() { return &shards_.rows; }

  void read(const auth::user_context_t &user_context, const read_t &read, read_response_t *response,
            order_token_t order_token, const signal_t *interruptor) override {
    // Stands before the shards are touched. No result is looked at, so a refusal has to leave by
    // an exception, and neither the request nor an answer is then serialized.
    user_context.require_read_permission(context_, db_id_, table_id_);
    shards_.read(user_context, shipped(read, "a read that the front end sends cannot be read by a shard"), response,
                 order_token, interruptor);
    // Emptied after each completed read, so that what gathers there does not pile up over the many
    // queries of one process.
    shards_.reads.clear();
    *response = shipped(*response, "a read's answer cannot be read by the server that asked");
  }
  void write(const auth::user_context_t &user_context, const write_t &write, write_response_t *response,
             order_token_t order_token, const signal_t *interruptor) override {
    // Only the write permission is asked for here, so a user who may read the table does not get
    // past this line on that ground.
    user_context.require_write_permission(context_, db_id_, table_id_);
    shards_.write(user_context, shipped(write, "a write that the front end sends cannot be read by a shard"),
                  response, order_token, interruptor);
    // The counterpart of clearing the reads: the two lists are separate, and each operation
    // empties its own.
    shards_.writes.clear();
    *response = shipped(*response, "a write's answer cannot be read by the server that asked");
  }
  // The sharding scheme and the readiness come straight from the shards. They take no user, so no
  // permission can be checked for them.
  std::set<region_t> get_sharding_scheme() override { return shards_.get_sharding_scheme(); }
  bool check_readiness(table_readiness_t readiness, const signal_t *interruptor) override {
    return shards_.check_readiness(readiness, interruptor);
  }

 private:
  // Borrowed, and handed to the permission checks of every read and write.
  query_context_t *const context_;
  const uuid_u db_id_, table_id_;
  memory_shards::memory_namespace_t shards_;
};

// The object must stay at the address where it was built, because the context points to it and
// table_ points to its namespace_. Lookups return true and fill their output; failures return
// false and fill error_out, while missing permissions are left to the require_ calls of the user
// context. A table obtained from table_find must not be used after the cluster is gone, even
// though it is counted, since its namespace lives in here.
class one_table_cluster_t : public quql_cluster_interface_t {
 public:
  // The context's cluster interface is set to this one.
  one_table_cluster_t(query_context_t *context, const uuid_u &db_id, const uuid_u &table_id)
      : context_(context),
        db_(make_counted<const ql::db_t>(db_id, name_string_t::guarantee_valid("test"))),
        table_id_(table_id),
        namespace_(context, db_id, table_id),
        table_(make_counted<real_table_t>(table_id, namespace_interface_access_t(&namespace_, nullptr, threadnum_t(0)),
                                          "id", nullptr, nullptr)) {
    // Done once all members exist, so the context never leads to a half-built cluster. A context
    // has room for one cluster at a time: a second one would replace this pointer, and whichever
    // is destroyed first would clear it.
    context->cluster_interface = this;
  }
  // Leaves no dangling pointer in the context, which must therefore still be alive here.
  ~one_table_cluster_t() override { context_->cluster_interface = nullptr; }

  memory_shards::rows_t *rows() { return namespace_.rows(); }

  // The name and the result pointer are ignored, as in the other calls that go to config: the call
  // either throws at the permission check or returns false, and the result stays as the caller
  // left it.
  bool db_create(const auth::user_context_t &user, const name_string_t &, const signal_t *, ql::datum_t *,
                 admin_err_t *error_out) override {
    return config(user, error_out);
  }
  bool db_drop(const auth::user_context_t &user, const name_string_t &, const signal_t *, ql::datum_t *,
               admin_err_t *error_out) override {
    return config(user, error_out);
  }
  // Takes no user, so the name of the database is listed for everybody.
  bool db_list(const signal_t *, std::set<name_string_t> *names_out, admin_err_t *) override {
    *names_out = {db_->name};
    return true;
  }
  bool db_config(const auth::user_context_t &user, const counted_t<const ql::db_t> &, ql::backtrace_id_t,
                 ql::env_t *, counted_t<ql::single_selection_t> *, admin_err_t *error_out) override {
    return config(user, error_out);
  }
  bool db_find(const name_string_t &name, const signal_t *, counted_t<const ql::db_t> *db_out,
               admin_err_t *error_out) override {
    // On another name db_out is left untouched, so callers must look at the return value first.
    if (name != db_->name) {
      *error_out = admin_err_t{"Database `" + name.str() + "` does not exist.", query_state_t::FAILED};
      return false;
    }
    *db_out = db_;
    return true;
  }
  // Finding the table needs no permission; the user is checked when the table is read or written
  // through namespace_. Every successful call hands out the same counted table, and the identifier
  // format is ignored.
  bool table_find(const name_string_t &name, counted_t<const ql::db_t> db, std::optional<admin_identifier_format_t>,
                  const signal_t *, counted_t<base_table_t> *table_out, admin_err_t *error_out) override {
    if (!is_table(db, name, error_out))
      return false;
    *table_out = table_;
    return true;
  }
  bool table_create(const auth::user_context_t &user, const name_string_t &, counted_t<const ql::db_t>,
                    const table_generate_config_params_t &, const std::string &, write_durability_t, const signal_t *,
                    ql::datum_t *, admin_err_t *error_out) override {
    return config(user, error_out);
  }
  bool table_drop(const auth::user_context_t &user, const name_string_t &, counted_t<const ql::db_t>,
                  const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return config(user, error_out);
  }
  // An unknown database gives an empty list and still succeeds, unlike table_find, which reports
  // an error for it.
  bool table_list(counted_t<const ql::db_t> db, const signal_t *, std::set<name_string_t> *names_out,
                  admin_err_t *) override {
    names_out->clear();
    // Databases are told apart by id and not by name, so a handle with the same name but another
    // id does not contain the table.
    if (db->id == db_->id)
      names_out->insert(name_string_t::guarantee_valid("docs"));
    return true;
  }
  bool table_config(const auth::user_context_t &user, counted_t<const ql::db_t>, const name_string_t &,
                    ql::backtrace_id_t, ql::env_t *, counted_t<ql::single_selection_t> *,
                    admin_err_t *error_out) override {
    return config(user, error_out);
  }
  bool table_estimate_doc_counts(const auth::user_context_t &user, counted_t<const ql::db_t> db,
                                 const name_string_t &name, ql::env_t *, std::vector<int64_t> *doc_counts_out,
                                 admin_err_t *error_out) override {
    // Existence comes before permission here and in the other calls on a named table: a wrong name
    // gives the "does not exist" error whoever asks, and the user is checked only for the real
    // table.
    if (!is_table(db, name, error_out))
      return false;
    // The output then gets a single total for the whole table and not one entry for each shard.
    user.require_read_permission(context_, db_->id, table_id_);
    *doc_counts_out = {static_cast<int64_t>(rows()->size())};
    return true;
  }
  bool table_status(const auth::user_context_t &user, counted_t<const ql::db_t> db, const name_string_t &name,
                    ql::backtrace_id_t, ql::env_t *, counted_t<ql::single_selection_t> *,
                    admin_err_t *error_out) override {
    if (!is_table(db, name, error_out))
      return false;
    user.require_read_permission(context_, db_->id, table_id_);
    // There is no status to show, so even a permitted user gets an error, but only after the name
    // and the read permission have been checked.
    return unavailable("table_status", error_out);
  }
  bool table_wait(const auth::user_context_t &user, counted_t<const ql::db_t> db, const name_string_t &name,
                  table_readiness_t, const signal_t *, ql::datum_t *result_out, admin_err_t *error_out) override {
    if (!is_table(db, name, error_out))
      return false;
    // Nothing is waited for: the requested readiness and the interruptor are ignored, and a
    // permitted user gets {"ready": 1} at once.
    user.require_read_permission(context_, db_->id, table_id_);
    *result_out = ready(1);
    return true;
  }
  bool db_wait(const auth::user_context_t &user, counted_t<const ql::db_t> db, table_readiness_t, const signal_t *,
               ql::datum_t *result_out, admin_err_t *) override {
    // Another database holds no tables here, so there is nothing to ask permission for and the
    // answer is {"ready": 0}. For the cluster's own database the read permission is required and
    // the answer is {"ready": 1}.
    const bool here = db->id == db_->id;
    if (here)
      user.require_read_permission(context_, db_->id, table_id_);
    *result_out = ready(here ? 1 : 0);
    return true;
  }
  bool table_reconfigure(const auth::user_context_t &user, counted_t<const ql::db_t>, const name_string_t &,
                         const table_generate_config_params_t &, bool, const signal_t *, ql::datum_t *,
                         admin_err_t *error_out) override {
    return config(user, error_out);
  }
  bool db_reconfigure(const auth::user_context_t &user, counted_t<const ql::db_t>,
                      const table_generate_config_params_t &, bool, const signal_t *, ql::datum_t *,
                      admin_err_t *error_out) override {
    return config(user, error_out);
  }
  bool table_emergency_repair(const auth::user_context_t &user, counted_t<const ql::db_t>, const name_string_t &,
                              emergency_repair_mode_t, bool, const signal_t *, ql::datum_t *,
                              admin_err_t *error_out) override {
    return config(user, error_out);
  }
  bool table_rebalance(const auth::user_context_t &user, counted_t<const ql::db_t>, const name_string_t &,
                       const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return config(user, error_out);
  }
  bool db_rebalance(const auth::user_context_t &user, counted_t<const ql::db_t>, const signal_t *, ql::datum_t *,
                    admin_err_t *error_out) override {
    return config(user, error_out);
  }
  bool sindex_create(const auth::user_context_t &user, counted_t<const ql::db_t>, const name_string_t &,
                     const std::string &, const sindex_definition_t &, const signal_t *,
                     admin_err_t *error_out) override {
    return config(user, error_out);
  }
  bool sindex_drop(const auth::user_context_t &user, counted_t<const ql::db_t>, const name_string_t &,
                   const std::string &, const signal_t *, admin_err_t *error_out) override {
    return config(user, error_out);
  }
  bool sindex_rename(const auth::user_context_t &user, counted_t<const ql::db_t>, const name_string_t &,
                     const std::string &, const std::string &, bool, const signal_t *,
                     admin_err_t *error_out) override {
    return config(user, error_out);
  }
  bool sindex_list(const auth::user_context_t &user, counted_t<const ql::db_t> db, const name_string_t &name,
                   const signal_t *, admin_err_t *error_out,
                   std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> *indexes_out) override {
    if (!is_table(db, name, error_out))
      return false;
    user.require_read_permission(context_, db_->id, table_id_);
    // The list stays empty because sindex_create never adds an index; clearing removes whatever
    // the caller's map held before.
    indexes_out->clear();
    return true;
  }
  // The three grant calls differ only in their scope, which is ignored. They ask for an
  // administrator and not for the config permission, so they go to grant instead of config.
  bool grant_global(const auth::user_context_t &user, const auth::username_t &, const ql::datum_t &,
                    const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return grant(user, error_out);
  }
  bool grant_database(const auth::user_context_t &user, const uuid_u &, const auth::username_t &,
                      const ql::datum_t &, const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return grant(user, error_out);
  }
  bool grant_table(const auth::user_context_t &user, const uuid_u &, const uuid_u &, const auth::username_t &,
                   const ql::datum_t &, const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return grant(user, error_out);
  }

 private:
  // Both parts must match: the id of the database and the name "docs". For the name "users" in the
  // database "test" the error reads "Table `test.users` does not exist." The output is written
  // only on failure.
  bool is_table(const counted_t<const ql::db_t> &db, const name_string_t &name, admin_err_t *error_out) const {
    if (db->id == db_->id && name.str() == "docs")
      return true;
    *error_out =
        admin_err_t{"Table `" + db->name.str() + "." + name.str() + "` does not exist.", query_state_t::FAILED};
    return false;
  }
  // The administration's check of a change of the cluster's configuration; past it the change is not made here.
  bool config(const auth::user_context_t &user, admin_err_t *error_out) const {
    // A user without the permission leaves here by an exception, so the error below is seen only
    // by users who passed the check.
    user.require_config_permission(context_);
    return unavailable("configuration changes", error_out);
  }
  static bool grant(const auth::user_context_t &user, admin_err_t *error_out) {
    // A refusal is an ordinary error in error_out, not an exception as in config, and no context
    // is needed to decide it, which is why the method can be static.
    if (!user.is_admin()) {
      *error_out = admin_err_t{"Only administrators can grant permissions.", query_state_t::FAILED};
      return false;
    }
    return unavailable("grants", error_out);
  }
  // Returns false in every case, so that callers can pass the result straight on. With "grants"
  // the message becomes "No grants in this cluster."
  static bool unavailable(const std::string &what, admin_err_t *error_out) {
    *error_out = admin_err_t{"No " + what + " in this cluster.", query_state_t::FAILED};
    return false;
  }
  // Builds an object with one field, so ready(1) gives {"ready": 1}.
  static ql::datum_t ready(double n) {
    std::map<datum_string_t, ql::datum_t> fields;
    fields.emplace(datum_string_t("ready"), ql::datum_t(n));
    return ql::datum_t(std::move(fields));
  }

  // Not owned, and used up to the destructor.
  query_context_t *const context_;
  // The one database, whose id and name all lookups are compared with; db_find gives out this same
  // object.
  const counted_t<const ql::db_t> db_;
  const uuid_u table_id_;
  // Must be declared before table_: members are built in this order and destroyed in reverse, so
  // the namespace exists before the table receives its address and is still there when the cluster
  // lets go of the table.
  guarded_namespace_t namespace_;
  const counted_t<real_table_t> table_;
};

}  // namespace fuzz
