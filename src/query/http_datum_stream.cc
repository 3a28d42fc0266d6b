// Paging through HTTP requests.

#include "query/http_datum_stream.hpp"

#include <utility>

#include "base/utils.hpp"
#include "datum/datum_builder.hpp"
#include "datum/profile.hpp"
#include "query/env.hpp"
#include "query/http_perform.hpp"
#include "query/val.hpp"

namespace ql {

// A limit of 0 starts the stream exhausted, while -1 leaves more_pages_ set and is never counted
// down.
http_datum_stream_t::http_datum_stream_t(http_request_spec_t spec, counted_t<const func_t> page_func,
                                         int64_t page_limit, backtrace_id_t bt)
    : eager_datum_stream_t(bt),
      spec_(std::move(spec)),
      page_func_(std::move(page_func)),
      pages_left_(page_limit),
      more_pages_(page_limit != 0) {}

std::vector<changefeed::changespec_t> http_datum_stream_t::changespecs() {
  throw exc_t(base_exc_t::QUERY_LOGIC, "Cannot call `changes` on an HTTP stream.", backtrace());
}

std::vector<datum_t> http_datum_stream_t::next_raw_batch(env_t *env, const batchspec_t &batchspec) {
  // The requester is made by the first batch that needs a page and is then kept for the later
  // ones, so a stream that is never read, or has a limit of 0, takes nothing from the pool.
  if (requester_ == nullptr && more_pages_)
    requester_ = std::make_unique<http_requester_t>(env->get_http_pool());
  std::vector<datum_t> rows;
  // The whole stream for a terminal; else the next page with rows (an empty batch means the stream's end).
  while (more_pages_ && (rows.empty() || batchspec.get_batch_type() == batch_type_t::TERMINAL)) {
    // A page whose body is an empty array adds no rows, so a non-terminal batch goes on to request
    // the next page instead of returning an empty batch that would look like the end.
    std::vector<datum_t> page = get_page(env);
    rows.insert(rows.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
  }
  return rows;
}

std::vector<datum_t> http_datum_stream_t::get_page(env_t *env) {
  profile::sampler_t sampler(
      strprintf("Performing HTTP %s of `%s`", http_method_to_string(spec_.method), spec_.url.c_str()), env->trace);
  http_request_result_t result;
  http_perform(env, requester_.get(), spec_, &result);
  // http_perform reports failures through the error text alone, so this test has to come before
  // the header or body is used.
  if (!result.error.empty())
    rfail_target(this, base_exc_t::NON_EXISTENCE, "%s", http_error_message(spec_, result).c_str());
  // The next page is settled before this page's rows are handed out, so an error from the page
  // function fails the batch and these rows are not returned.
  handle_page(env, result);
  if (result.body.get_type() != datum_t::R_ARRAY)
    return {result.body};
  std::vector<datum_t> rows;
  rows.reserve(result.body.arr_size());
  for (size_t i = 0; i < result.body.arr_size(); ++i) rows.push_back(result.body.get(i));
  return rows;
}

void http_datum_stream_t::handle_page(env_t *env, const http_request_result_t &result) {
  // With a limit of 2, the first page brings the count to 1 and goes on to the page function; the
  // second brings it to 0 and ends the paging. The page function is therefore not called for the
  // last permitted page, and never at all with a limit of 1. A count of -1 skips this block.
  if (pages_left_ > 0) {
    --pages_left_;
    if (pages_left_ == 0) {
      more_pages_ = false;
      return;
    }
  }
  spec_.cookies = result.cookies;
  object_builder_t arg;
  arg.overwrite("params", spec_.url_params);
  arg.overwrite("header", result.header);
  arg.overwrite("body", result.body);
  const datum_t arg_datum = std::move(arg).to_datum();
  datum_t page;
  try {
    page = page_func_->call(env, arg_datum)->as_datum();
  } catch (const exc_t &e) {
    // The error is rethrown with its type, backtrace and dummy frames kept; only the message
    // grows, by the request and the argument the function was given.
    throw exc_t(e.get_type(),
                strprintf("Error in HTTP %s of `%s`: %s.\nError occurred during `page` called with:\n%s\n",
                          http_method_to_string(spec_.method), spec_.url.c_str(), e.what(),
                          arg_datum.print(quql_version_t::LATEST).c_str()),
                e.backtrace(), e.dummy_frames());
  }
  try {
    apply_page_result(page);
  } catch (const datum_exc_t &e) {
    // The checks below throw datum errors, which have no place in the query; this gives them the
    // stream's backtrace.
    throw exc_t(e, backtrace());
  }
}

namespace {

std::string checked_url(const datum_t &url) {
  std::string text = url.as_str().to_std();
  check_http_text(text, "A URL");
  return text;
}

}  // namespace

// Changes spec_ in place for the next request. A string replaces just the URL, so the parameters
// sent before are sent again with the new one.
void http_datum_stream_t::apply_page_result(const datum_t &page) {
  switch (page.get_type()) {
    case datum_t::R_NULL:
      more_pages_ = false;
      return;
    case datum_t::R_STR:
      spec_.url = checked_url(page);
      return;
    case datum_t::R_OBJECT: {
      // NOTHROW yields an unset datum for a missing field, which differs from a null one: {url:
      // null} ends the paging, {params: {...}} alone requests the same URL again, and an object
      // with neither is an error.
      const datum_t url = page.get_field("url", NOTHROW);
      const datum_t params = page.get_field("params", NOTHROW);
      rcheck_datum(url.has() || params.has(), base_exc_t::QUERY_LOGIC,
                   "OBJECT returned by `page` must contain `url` and/or `params` fields.");
      if (params.has()) {
        check_url_params(params);
        // Merged into the parameters of the last request instead of replacing them, and only after
        // the check, so a bad value leaves them untouched.
        spec_.url_params = spec_.url_params.merge(params);
      }
      if (url.has()) {
        if (url.get_type() == datum_t::R_NULL) {
          more_pages_ = false;
          return;
        }
        rcheck_datum(url.get_type() == datum_t::R_STR, base_exc_t::QUERY_LOGIC,
                     "Expected `url` in OBJECT returned by `page` to be a STRING or NULL, but found %s.",
                     url.get_type_name().c_str());
        spec_.url = checked_url(url);
      }
      return;
    }
    default:
      rfail_datum(base_exc_t::QUERY_LOGIC, "Expected `page` to return an OBJECT, but found %s.",
                  page.get_type_name().c_str());
  }
}

}  // namespace ql
