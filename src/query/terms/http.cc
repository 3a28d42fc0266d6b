// The HTTP term: a URL fetched on a worker process, its answer a value, or with `page` a stream of the rows of
// many requests. The term checks the user's right to reach the network and reads and checks every option.

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>

#include "auth/permission_error.hpp"
#include "auth/user_context.hpp"
#include "base/utils.hpp"
#include "query/context.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/http_datum_stream.hpp"
#include "query/http_perform.hpp"
#include "query/op.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Evaluates in a fixed order: the permission check, the request spec with its options, then one of
// two ways out. Without `page` the request is performed at once and its body is the value. With
// `page` the spec is moved into a stream and no request is made here. The option readers are
// static or work on single values, and report errors as datum errors, which eval_impl places at
// the term.
class http_term_t : public op_term_t {
 public:
  http_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1),
                  optargspec_t({"data", "timeout", "method", "params", "header", "attempts", "redirects", "verify",
                                "page", "page_limit", "auth", "result_format"})) {}

  const char *name() const override { return "http"; }
  // The remote side may answer the same request differently each time.
  deterministic_t is_deterministic() const override { return deterministic_t::no; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *env = scope->env;
    try {
      // The context is dereferenced further down for the destinations as well, so it is tested
      // before anything else.
      r_sanity_check(env->get_query_context() != nullptr);
      // Checked before the URL or any option is evaluated, so a user without the right gets the
      // permission error even if the arguments are wrong too.
      env->user_context.require_connect_permission(env->get_query_context());
    } catch (const auth::permission_error_t &e) {
      rfail_target(this, base_exc_t::PERMISSION_ERROR, "%s", e.what());
    }

    http_request_spec_t spec;
    spec.limits = env->limits;
    spec.version = env->quql_version;
    spec.url = args->arg(scope, 0)->as_str().to_std();
    spec.proxy = env->http_proxy_text();
    spec.destinations = env->get_query_context()->http_destinations.get();
    // The readers use rcheck_datum and rfail_datum, which throw datum_exc_t without a place in the
    // query. The handler adds this term's backtrace.
    try {
      check_http_text(spec.url, "A URL");
      read_options(scope, args, &spec);
    } catch (const datum_exc_t &e) {
      throw exc_t(e, backtrace());
    }

    counted_t<const func_t> page_func;
    int64_t page_limit = 0;
    // `page_limit` is read only when `page` is given; on its own it has no effect.
    if (const std::unique_ptr<val_t> page = args->optarg(scope, "page")) {
      const std::unique_ptr<val_t> limit = args->optarg(scope, "page_limit");
      rcheck_target(this, limit != nullptr, base_exc_t::QUERY_LOGIC,
                    "Cannot use `page` without specifying `page_limit` (a positive number performs that many "
                    "requests, -1 is unlimited).");
      page_func = page->as_func(function_shortcut_t::PAGE_SHORTCUT);
      page_limit = limit->as_int();
      // -1 means no limit, so it is the lowest value accepted; -2 is refused.
      rcheck_target(limit.get(), page_limit >= -1, base_exc_t::QUERY_LOGIC,
                    "`page_limit` should be greater than or equal to -1.");
    }
    if (page_func.get() != nullptr) {
      // The spec and the function are moved into the stream, so neither may be used after this
      // point.
      return std::make_unique<val_t>(
          env, make_counted<http_datum_stream_t>(std::move(spec), std::move(page_func), page_limit, backtrace()),
          backtrace());
    }
    http_requester_t requester(env->get_http_pool());
    http_request_result_t result;
    http_perform(env, &requester, spec, &result);
    // A failed request is a NON_EXISTENCE error, the type default_term_t falls back from, so a
    // query can supply a default for it. Bad options are QUERY_LOGIC errors and pass through a
    // default.
    rcheck_target(this, result.error.empty(), base_exc_t::NON_EXISTENCE, "%s",
                  http_error_message(spec, result).c_str());
    return std::make_unique<val_t>(result.body, backtrace());
  }

  // Copies the given options into the spec and leaves the spec's own values where an option is
  // absent. The order matters: `method` must precede `data`, because read_data chooses the
  // encoding by method, and `data` precedes `header`, so a Content-Type added for the body stands
  // before the user's lines.
  void read_options(eval_scope_t *scope, eval_args_t *args, http_request_spec_t *spec) const {
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "auth"))
      read_auth(v->as_datum(), &spec->auth);
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "method"))
      spec->method = read_method(v->as_str().to_std());
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "data"))
      read_data(v->as_datum(), spec);
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "result_format"))
      spec->result_format = read_result_format(v->as_str().to_std());
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "params")) {
      const datum_t params = v->as_datum();
      // Checked before it is stored, so the spec never holds parameters that failed.
      check_url_params(params);
      spec->url_params = params;
    }
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "header"))
      read_header(v->as_datum(), &spec->header);
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "timeout")) {
      const double seconds = v->as_num();
      // Zero is accepted, and so are fractions of a second.
      rcheck_datum(seconds >= 0, base_exc_t::QUERY_LOGIC, "`timeout` may not be negative.");
      spec->timeout_ms = http_time_limit_ms(seconds);
    }
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "attempts")) {
      const int64_t attempts = v->as_int();
      // Tested before the cast, since a negative number would become a huge unsigned count.
      rcheck_datum(attempts >= 0, base_exc_t::QUERY_LOGIC, "`attempts` may not be negative.");
      spec->attempts = static_cast<uint64_t>(attempts);
    }
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "redirects")) {
      const int64_t redirects = v->as_int();
      rcheck_datum(redirects >= 0 && redirects <= UINT32_MAX, base_exc_t::QUERY_LOGIC, "Integer too large: %lli",
                   static_cast<long long>(redirects));
      // The check above keeps the value within 0 to 4294967295, so the narrowing loses nothing.
      spec->max_redirects = static_cast<uint32_t>(redirects);
    }
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "verify"))
      spec->verify = v->as_bool();
  }

  // Fetches a required string from the auth object. NOTHROW lets a missing field come back as an
  // empty datum, so the error can name the field as `auth.user` or `auth.pass`.
  static std::string auth_string(const datum_t &auth, const char *field) {
    const datum_t value = auth.get_field(field, NOTHROW);
    rcheck_datum(value.has(), base_exc_t::QUERY_LOGIC, "`auth.%s` not found in the auth object.", field);
    rcheck_datum(value.get_type() == datum_t::R_STR, base_exc_t::QUERY_LOGIC,
                 "Expected `auth.%s` to be a STRING, but found %s.", field, value.get_type_name().c_str());
    const std::string text = value.as_str().to_std();
    check_http_text(text, strprintf("`auth.%s`", field).c_str());
    return text;
  }

  // `type` is optional and defaults to basic. Both credentials are read before the type is
  // compared, so a missing `pass` is reported ahead of an unknown type.
  static void read_auth(const datum_t &auth, http_request_spec_t::auth_t *out) {
    rcheck_datum(auth.get_type() == datum_t::R_OBJECT, base_exc_t::QUERY_LOGIC,
                 "Expected `auth` to be an OBJECT, but found %s.", auth.get_type_name().c_str());
    std::string type = "basic";
    const datum_t type_datum = auth.get_field("type", NOTHROW);
    if (type_datum.has()) {
      rcheck_datum(type_datum.get_type() == datum_t::R_STR, base_exc_t::QUERY_LOGIC,
                   "Expected `auth.type` to be a STRING, but found %s.", type_datum.get_type_name().c_str());
      type = type_datum.as_str().to_std();
    }
    const std::string user = auth_string(auth, "user");
    const std::string pass = auth_string(auth, "pass");
    if (type == "basic") {
      out->make_basic(user, pass);
    } else if (type == "digest") {
      out->make_digest(user, pass);
    } else {
      rfail_datum(base_exc_t::QUERY_LOGIC, "`auth.type` is not recognized ('basic', and 'digest' are allowed).");
    }
  }

  // Compares with the names http_method_to_string gives, so the spelling is not repeated here. The
  // match is exact: "GET" is accepted and "get" is not.
  static http_request_method_t read_method(const std::string &text) {
    for (http_request_method_t m : {http_request_method_t::GET, http_request_method_t::HEAD, http_request_method_t::POST, http_request_method_t::PUT,
                            http_request_method_t::PATCH, http_request_method_t::DELETE}) {
      if (text == http_method_to_string(m))
        return m;
    }
    rfail_datum(base_exc_t::QUERY_LOGIC,
                "`method` (%s) is not recognized (GET, HEAD, POST, PUT, PATCH and DELETE are allowed).", text.c_str());
  }

  // Encodes the body by method. The object {a: 1} becomes the form field `a` on a POST, but JSON
  // text on a PUT, PATCH or DELETE. Relies on `spec->method` being set already.
  static void read_data(const datum_t &data, http_request_spec_t *spec) {
    switch (spec->method) {
      case http_request_method_t::POST:
        if (data.get_type() == datum_t::R_STR) {
          spec->data = data.as_str().to_std();
        } else {
          // A form needs named fields, so a POST takes only an object besides a string; the JSON
          // methods below take other types too.
          rcheck_datum(data.get_type() == datum_t::R_OBJECT, base_exc_t::QUERY_LOGIC,
                       "Expected `data` to be a STRING or OBJECT, but found %s.", data.get_type_name().c_str());
          for (size_t i = 0; i < data.obj_size(); ++i) {
            const auto pair = data.get_pair(i);
            const std::string field = pair.first.to_std();
            spec->form_data[field] = http_form_value(pair.second, "data", field);
          }
        }
        return;
      case http_request_method_t::PUT:
      case http_request_method_t::PATCH:
      case http_request_method_t::DELETE:
        if (data.get_type() == datum_t::R_STR) {
          // A string is sent as it is, and no Content-Type is added for it.
          spec->data = data.as_str().to_std();
        } else {
          spec->data = data.print(quql_version_t::LATEST);
          spec->header.push_back("Content-Type: application/json");
        }
        return;
      case http_request_method_t::GET:
      case http_request_method_t::HEAD:
        // Leaves the switch for the error below; the other cases have returned by then. This also
        // applies when the user gave no `method` and the spec's own is GET or HEAD.
        break;
    }
    rfail_datum(base_exc_t::QUERY_LOGIC,
                "`data` should only be specified on a PUT, POST, PATCH, or DELETE request.  If you want URL "
                "parameters, use `params` instead.");
  }

  // Looks the name up in a fixed table by exact match. A new format needs an entry in the table
  // and a mention in the error text.
  static http_result_format_t read_result_format(const std::string &text) {
    static const std::pair<const char *, http_result_format_t> formats[] = {
        {"auto", http_result_format_t::AUTO},   {"json", http_result_format_t::JSON},
        {"jsonp", http_result_format_t::JSONP}, {"text", http_result_format_t::TEXT},
        {"binary", http_result_format_t::BINARY}};
    for (const auto &format : formats) {
      if (text == format.first)
        return format.second;
    }
    rfail_datum(base_exc_t::QUERY_LOGIC,
                "`result_format` (%s) is not recognized, ('auto', 'json', 'jsonp', 'text', and 'binary' are "
                "allowed).",
                text.c_str());
  }

  // A line break ends a header line in HTTP, so an item that contains one would be sent as more
  // than one line. Object and array headers both come through here, which gives them the same
  // checks.
  static void add_header_line(std::string line, std::vector<std::string> *out) {
    rcheck_datum(line.find_first_of("\r\n") == std::string::npos, base_exc_t::QUERY_LOGIC,
                 "A `header` item contains newline characters.");
    check_http_text(line, "A `header` item");
    out->push_back(std::move(line));
  }

  // Accepts an object of names and values or an array of ready lines. The pair Accept and
  // "text/plain" becomes the line "Accept: text/plain", while an array element must already have
  // that form. Lines are appended, so one added by read_data is kept.
  static void read_header(const datum_t &header, std::vector<std::string> *out) {
    if (header.get_type() == datum_t::R_OBJECT) {
      for (size_t i = 0; i < header.obj_size(); ++i) {
        const auto pair = header.get_pair(i);
        if (pair.second.get_type() == datum_t::R_STR) {
          add_header_line(pair.first.to_std() + ": " + pair.second.as_str().to_std(), out);
        } else {
          rcheck_datum(pair.second.get_type() == datum_t::R_NULL, base_exc_t::QUERY_LOGIC,
                       "Expected `header.%s` to be a STRING or NULL, but found %s.", pair.first.to_std().c_str(),
                       pair.second.get_type_name().c_str());
          add_header_line("", out);
        }
      }
    } else if (header.get_type() == datum_t::R_ARRAY) {
      for (size_t i = 0; i < header.arr_size(); ++i) {
        const datum_t line = header.get(i);
        rcheck_datum(line.get_type() == datum_t::R_STR, base_exc_t::QUERY_LOGIC,
                     "Expected `header[%zu]` to be a STRING, but found %s.", i, line.get_type_name().c_str());
        add_header_line(line.as_str().to_std(), out);
      }
    } else {
      rfail_datum(base_exc_t::QUERY_LOGIC, "Expected `header` to be an ARRAY or OBJECT, but found %s.",
                  header.get_type_name().c_str());
    }
  }
};

}  // namespace

counted_t<const term_t> make_http_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<http_term_t>(scope, term);
}

}  // namespace ql
