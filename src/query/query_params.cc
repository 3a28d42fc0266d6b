// Making a received query's parameters and releasing its outstanding-query id.
#include "query/query_params.hpp"

#include <utility>

#include "base/os/free_memory.hpp"

// Members initialise in declaration order, so term_storage already holds the moved storage when
// type, noreply and profile read from it; declaring it after them would break those reads.
query_params_t::query_params_t(int64_t _token, ql::query_cache_t *_query_cache, outstanding_query_ids_t *query_ids,
                               std::unique_ptr<ql::term_storage_t> _term_storage)
    : query_cache(_query_cache),
      term_storage(std::move(_term_storage)),
      id(query_ids),
      token(_token),
      type(term_storage->query_type()),
      noreply(term_storage->static_optarg_as_bool("noreply", false)),
      profile(term_storage->static_optarg_as_bool("profile", false)) {}

query_params_t::~query_params_t() {
  if (give_back_memory) {
    give_back_free_memory();
  }
}

void query_params_t::maybe_release_query_id() {
  if (noreply)
    return;
  // The local takes the id over and gives it up on return, ahead of the query's own destruction.
  query_id_t released(std::move(id));
}
