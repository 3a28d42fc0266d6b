// The test binary's path to the table access and administration terms while the term registry does not hold them
// yet: the link wraps the registry's compile_term_tree, and this wrapper compiles those term types through their
// factories and hands every other one to the registry. Once the registry holds them, the wrapper and its link option
// go.
#include "qmo_protocol/raw_term.hpp"
#include "qmo_protocol/term.hpp"
#include "qmo_protocol/term_registry.hpp"
#include "qmo_protocol/terms/db_admin.hpp"
#include "qmo_protocol/terms/db_table.hpp"
#include "qmo_protocol/terms/sindex.hpp"
#include "qmo_protocol/terms/table_or_db.hpp"

namespace ql {

counted_t<const term_t> registry_compile_term_tree(compile_scope_t *scope, const raw_term_t &t) __asm__(
    "__real__ZN2ql17compile_term_treeEPNS_15compile_scope_tERKNS_10raw_term_tE");
counted_t<const term_t> compile_term_tree_with_access_terms(compile_scope_t *scope, const raw_term_t &t) __asm__(
    "__wrap__ZN2ql17compile_term_treeEPNS_15compile_scope_tERKNS_10raw_term_tE");

counted_t<const term_t> compile_term_tree_with_access_terms(compile_scope_t *scope, const raw_term_t &t) {
  switch (t.type()) {
    case Term::TABLE:
      return make_table_term(scope, t);
    case Term::GET:
      return make_get_term(scope, t);
    case Term::GET_ALL:
      return make_get_all_term(scope, t);
    case Term::DB_CREATE:
      return make_db_create_term(scope, t);
    case Term::DB_DROP:
      return make_db_drop_term(scope, t);
    case Term::DB_LIST:
      return make_db_list_term(scope, t);
    case Term::TABLE_CREATE:
      return make_table_create_term(scope, t);
    case Term::TABLE_DROP:
      return make_table_drop_term(scope, t);
    case Term::TABLE_LIST:
      return make_table_list_term(scope, t);
    case Term::SYNC:
      return make_sync_term(scope, t);
    case Term::INDEX_DROP:
      return make_sindex_drop_term(scope, t);
    case Term::INDEX_RENAME:
      return make_sindex_rename_term(scope, t);
    case Term::CONFIG:
      return make_config_term(scope, t);
    case Term::STATUS:
      return make_status_term(scope, t);
    case Term::GRANT:
      return make_grant_term(scope, t);
    case Term::WAIT:
      return make_wait_term(scope, t);
    case Term::RECONFIGURE:
      return make_reconfigure_term(scope, t);
    case Term::REBALANCE:
      return make_rebalance_term(scope, t);
    default:
      return registry_compile_term_tree(scope, t);
  }
}

}  // namespace ql
