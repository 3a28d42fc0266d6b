#pragma once
// The administration terms of databases and tables: create and drop databases and tables, list both, have a
// table sync its writes, give a database's or table's configuration or a table's status as a selection of its
// system-table row, and grant permissions. Each calls one operation of the cluster interface and answers with what it
// produced.

#include "base/containers/counted.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

struct table_generate_config_params_t;

namespace ql {

class val_t;

// The replica options of a table's configuration (each null when absent) applied to the parameters: `replicas` a
// count for the primary tag or, with `primary_replica_tag`, an object of counts by server tag; the errors are
// QUERY_LOGIC against the option at fault.
void read_replica_optargs(const val_t *replicas, const val_t *nonvoting_replica_tags,
                          const val_t *primary_replica_tag, table_generate_config_params_t *params);
// The value's integer as a count: "Integer too large: %lli" against it when it is negative or beyond 32 bits.
size_t size_from_val(const val_t &value);

// The count of the `shards` optional argument: at least one, or "Every table must have at least one shard." at it.
size_t shard_count_of(const val_t &shards);

// r.db_create(name), r.db_drop(name): the interface's result object.
counted_t<const term_t> make_db_create_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_db_drop_term(compile_scope_t *scope, const raw_term_t &term);
// r.db_list(): the names of the databases, in ascending order.
counted_t<const term_t> make_db_list_term(compile_scope_t *scope, const raw_term_t &term);
// r.table_create(name) in the query's database, or db.table_create(name), with the key, sharding, replica and
// durability options: the interface's result object.
counted_t<const term_t> make_table_create_term(compile_scope_t *scope, const raw_term_t &term);
// r.table_drop(name) in the query's database, or db.table_drop(name): the interface's result object.
counted_t<const term_t> make_table_drop_term(compile_scope_t *scope, const raw_term_t &term);
// r.table_list() of the query's database, or db.table_list(): the names of its tables, in ascending order.
counted_t<const term_t> make_table_list_term(compile_scope_t *scope, const raw_term_t &term);
// table.sync(): {"synced": 1} once the table's earlier writes are on disk.
counted_t<const term_t> make_sync_term(compile_scope_t *scope, const raw_term_t &term);
// db.config(), table.config(): the row of `db_config` or `table_config`; table.status(): the row of `table_status`.
counted_t<const term_t> make_config_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_status_term(compile_scope_t *scope, const raw_term_t &term);
// r.grant(user, permissions), db.grant(...), table.grant(...): the interface's result.
counted_t<const term_t> make_grant_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
