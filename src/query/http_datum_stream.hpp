#pragma once
// The rows of a paged HTTP request: each page is one request on a worker process, whose body gives its rows (an
// array its elements, anything else itself); the page function, called with the page's parameters, header and
// body, names the next URL or parameters or ends the paging, and the page limit bounds the requests.

#include <stdint.h>

#include <memory>
#include <vector>

#include "extproc/http_job.hpp"
#include "query/eager_datum_stream.hpp"
#include "query/func.hpp"

namespace ql {

class http_datum_stream_t : public eager_datum_stream_t {
 public:
  // page_limit: -1 for no limit, else the most requests; 0 makes an empty stream. No request is made yet.
  http_datum_stream_t(http_request_spec_t spec, counted_t<const func_t> page_func, int64_t page_limit,
                      backtrace_id_t bt);

  // "Cannot call `changes` on an HTTP stream."
  std::vector<changefeed::changespec_t> changespecs() override;
  bool is_array() const override { return false; }
  bool is_exhausted() const override { return !more_pages_; }
  feed_type_t cfeed_type() const override { return feed_type_t::not_feed; }
  bool is_infinite() const override { return false; }

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override;
  // One request; its rows.
  std::vector<datum_t> get_page(env_t *env);
  // Whether and where the next page follows.
  void handle_page(env_t *env, const http_request_result_t &result);
  void apply_page_result(const datum_t &page);

  http_request_spec_t spec_;
  const counted_t<const func_t> page_func_;
  int64_t pages_left_;
  bool more_pages_;
  std::unique_ptr<http_requester_t> requester_;
};

}  // namespace ql
