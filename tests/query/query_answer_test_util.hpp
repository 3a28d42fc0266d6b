#pragma once
// Test helpers for queries answered as a client gets them: a connection's query cache in a server's query context,
// a START query in the driver's JSON form, and its answer with the response type, data, error type and back-trace
// written out.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "perfmon/core.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/context.hpp"
#include "query/datum_test_util.hpp"
#include "query/ql2.pb.h"
#include "query/query_cache.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "query/term_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace test_support {

struct answer_t {
  std::string type;
  std::string data;
  std::string error_type;
  std::string backtrace;
};

// A connection of a server whose context has the cluster interface given (or none), in a pool of one thread.
template <class callable_t>
void on_connection(quql_cluster_interface_t *cluster, callable_t &&body) {
  run_in_thread_pool(
      [&] {
        perfmon_collection_t parent;
        query_context_t context(nullptr, nullptr, cluster, std::make_shared<fixed_auth_view_t>(), &parent, "");
        ql::query_cache_t cache(&context, ip_and_port_t(), ql::return_empty_normal_batches_t::NO,
                                auth::user_context_t());
        body(&context, &cache);
      },
      1);
}

// The START query answered as the query server answers it.
inline answer_t answer_of(const ql::response_t &res) {
  answer_t out;
  out.type = Response::ResponseType_Name(res.type());
  std::vector<ql::datum_t> data = res.data();
  out.data = to_json(ql::datum_t(std::move(data), ql::configured_limits_t::unlimited));
  if (res.error_type().has_value())
    out.error_type = Response::ErrorType_Name(*res.error_type());
  if (res.backtrace().has_value())
    out.backtrace = to_json(*res.backtrace());
  return out;
}

inline answer_t answer_of(const ql::bt_exc_t &e) {
  ql::response_t res;
  res.fill_error(e.response_type(), e.error_type(), e.message(), e.backtrace());
  return answer_of(res);
}

inline answer_t answer_query(ql::query_cache_t *cache, std::unique_ptr<ql::json_term_storage_t> query) {
  query_params_t params(7, cache, cache->get_outstanding_query_ids(), std::move(query));
  ql::response_t res;
  cond_t never;
  try {
    cache->create(&params, &never)->fill_response(&res);
  } catch (const ql::bt_exc_t &e) {
    return answer_of(e);
  }
  return answer_of(res);
}

// The answer to a query whose storage `make` builds; a query refused as it is stored (its shape, a string that is
// not UTF-8) is answered with the refusal.
template <class make_t>
answer_t answer_made_query(ql::query_cache_t *cache, const make_t &make) {
  std::unique_ptr<ql::json_term_storage_t> query;
  try {
    query = make();
  } catch (const ql::bt_exc_t &e) {
    return answer_of(e);
  }
  return answer_query(cache, std::move(query));
}

inline answer_t answer_query(ql::query_cache_t *cache, const std::string &query) {
  return answer_made_query(cache, [&]() { return make_query(query); });
}

// A query and the answer it must get.
typedef std::pair<std::string, answer_t> answer_case_t;

// Expects the answer to the query to be the one given.
inline void expect_answer(const answer_t &expected, const answer_t &a, const std::string &query) {
  EXPECT_EQ(expected.type, a.type) << query;
  EXPECT_EQ(expected.data, a.data) << query;
  EXPECT_EQ(expected.error_type, a.error_type) << query;
  EXPECT_EQ(expected.backtrace, a.backtrace) << query;
}

inline void expect_answers(ql::query_cache_t *cache, const std::vector<answer_case_t> &cases) {
  for (const auto &[query, expected] : cases) {
    expect_answer(expected, answer_query(cache, query), query);
  }
}

// The same on a connection of a server without a cluster interface.
inline void expect_answers(const std::vector<answer_case_t> &cases) {
  on_connection(nullptr, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

// The START query of a term (in the driver's JSON form) with the query's global optional arguments, if any.
inline std::string start_query(const std::string &term, const std::string &optargs = "") {
  return "[1," + term + (optargs.empty() ? "" : "," + optargs) + "]";
}

// A query whose answer is one datum, given as JSON.
inline answer_case_t atom_case(const std::string &term, const std::string &value, const std::string &optargs = "") {
  return {start_query(term, optargs), {"SUCCESS_ATOM", "[" + value + "]", "", ""}};
}

// A query that fails while it runs with that message, error type and back-trace.
inline answer_case_t runtime_error_case(const std::string &term, const std::string &message,
                                        const std::string &error_type, const std::string &backtrace,
                                        const std::string &optargs = "") {
  return {start_query(term, optargs),
          {"RUNTIME_ERROR", "[" + to_json(ql::datum_t(message)) + "]", error_type, backtrace}};
}

// A query refused when it is compiled.
inline answer_case_t compile_error_case(const std::string &term, const std::string &message,
                                        const std::string &backtrace, const std::string &optargs = "") {
  return {start_query(term, optargs),
          {"COMPILE_ERROR", "[" + to_json(ql::datum_t(message)) + "]", "QUERY_LOGIC", backtrace}};
}

}  // namespace test_support
