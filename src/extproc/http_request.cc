// The outgoing HTTP request's records: defaults and byte forms.

#include "extproc/http_request.hpp"

#include "base/archive/stl_types.hpp"
#include "base/archive/varint.hpp"
#include "datum/serialize_datum.hpp"

// Turns a request's options and its result into bytes for the channel between server and worker,
// and back again. The bytes carry no field names or counts of fields, so each writer and its
// reader must name the same fields in the same order, and a new field goes into both at the same
// place. Reading is a chain of calls on one field_reader_t, which remembers the first failure and
// hands it out at the end. The enumerations are bounded by the first and last value given here, so
// a value added past the last one is rejected on reading until its bound moves.
ARCHIVE_RANGED_ENUM(http_auth_type_t, uint8_t, http_auth_type_t::NONE, http_auth_type_t::DIGEST)
ARCHIVE_RANGED_ENUM(http_request_method_t, uint8_t, http_request_method_t::GET, http_request_method_t::DELETE)
ARCHIVE_RANGED_ENUM(http_result_format_t, uint8_t, http_result_format_t::AUTO, http_result_format_t::BINARY)

namespace {

// Reads the fields in turn, stopping at the first that fails.
class field_reader_t {
 public:
  explicit field_reader_t(read_stream_t *s) : s_(s), res_(archive_result_t::SUCCESS) {}
  // Returns the reader itself, so calls can be chained and run from left to right. After a failure
  // the remaining calls read nothing and leave their fields as they were.
  template <class T>
  field_reader_t &operator()(T *field) {
    if (res_ == archive_result_t::SUCCESS)
      res_ = deserialize<cluster_version_t::CLUSTER>(s_, field);
    return *this;
  }
  // Datums and limits have reading functions of their own, so they get named steps; both keep to
  // the same rule of stopping at the first failure.
  field_reader_t &datum(ql::datum_t *field) {
    if (res_ == archive_result_t::SUCCESS)
      res_ = datum_deserialize(s_, field);
    return *this;
  }
  field_reader_t &limits(ql::configured_limits_t *field) {
    if (res_ == archive_result_t::SUCCESS)
      res_ = deserialize_configured_limits(s_, field);
    return *this;
  }
  archive_result_t result() const { return res_; }

 private:
  read_stream_t *s_;
  archive_result_t res_;
};

void write_datum(write_message_t *wm, const ql::datum_t &d) {
  datum_serialize(wm, d, datum_serialization_check_t::CHECK_NESTED);
}

}  // namespace

const char *http_method_to_string(http_request_method_t method) {
  switch (method) {
    case http_request_method_t::GET: return "GET";
    case http_request_method_t::HEAD: return "HEAD";
    case http_request_method_t::POST: return "POST";
    case http_request_method_t::PUT: return "PUT";
    case http_request_method_t::PATCH: return "PATCH";
    case http_request_method_t::DELETE: return "DELETE";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new method is not handled.
  return "UNKNOWN";
}

void http_request_spec_t::auth_t::make_basic(const std::string &user, const std::string &pass) {
  type = http_auth_type_t::BASIC;
  username = user;
  password = pass;
}

void http_request_spec_t::auth_t::make_digest(const std::string &user, const std::string &pass) {
  type = http_auth_type_t::DIGEST;
  username = user;
  password = pass;
}

// Without other settings a request gets 30 seconds in total, up to 5 attempts within that time,
// and may follow one redirect.
http_request_spec_t::http_request_spec_t()
    : method(http_request_method_t::GET),
      result_format(http_result_format_t::AUTO),
      url_params(ql::datum_t::empty_object()),
      version(quql_version_t::LATEST),
      timeout_ms(30000),
      attempts(5),
      max_redirects(1),
      verify(true) {}

// Both start as null, so a request that fails early still has a header and a body that can be
// serialized.
http_request_result_t::http_request_result_t() : header(ql::datum_t::null()), body(ql::datum_t::null()) {}

// The field order here is the format itself; deserialize_http_request_spec has to follow it step
// by step.
void serialize_http_request_spec(write_message_t *wm, const http_request_spec_t &spec) {
  serialize<cluster_version_t::CLUSTER>(wm, spec.auth.type);
  serialize<cluster_version_t::CLUSTER>(wm, spec.auth.username);
  serialize<cluster_version_t::CLUSTER>(wm, spec.auth.password);
  serialize<cluster_version_t::CLUSTER>(wm, spec.method);
  serialize<cluster_version_t::CLUSTER>(wm, spec.result_format);
  serialize<cluster_version_t::CLUSTER>(wm, spec.url);
  serialize<cluster_version_t::CLUSTER>(wm, spec.proxy);
  write_datum(wm, spec.url_params);
  serialize<cluster_version_t::CLUSTER>(wm, spec.header);
  serialize<cluster_version_t::CLUSTER>(wm, spec.cookies);
  serialize<cluster_version_t::CLUSTER>(wm, spec.data);
  serialize<cluster_version_t::CLUSTER>(wm, spec.form_data);
  serialize_configured_limits(wm, spec.limits);
  serialize<cluster_version_t::CLUSTER>(wm, spec.version);
  serialize<cluster_version_t::CLUSTER>(wm, spec.timeout_ms);
  serialize<cluster_version_t::CLUSTER>(wm, spec.attempts);
  serialize<cluster_version_t::CLUSTER>(wm, spec.max_redirects);
  serialize<cluster_version_t::CLUSTER>(wm, spec.verify);
  // The rules travel with each request, because the worker is a separate process and judges
  // addresses by its own copy.
  serialize<cluster_version_t::CLUSTER>(wm, spec.destinations.allow_local);
  serialize<cluster_version_t::CLUSTER>(wm, spec.destinations.own_ports);
  serialize<cluster_version_t::CLUSTER>(wm, spec.destinations.own_addresses);
}

// On failure the spec is left partly filled: the fields before the failing one are already
// overwritten. Callers have to check the result before using it.
archive_result_t deserialize_http_request_spec(read_stream_t *s, http_request_spec_t *spec) {
  return field_reader_t(s)(&spec->auth.type)(&spec->auth.username)(&spec->auth.password)(&spec->method)(
             &spec->result_format)(&spec->url)(&spec->proxy)
      .datum(&spec->url_params)(&spec->header)(&spec->cookies)(&spec->data)(&spec->form_data)
      .limits(&spec->limits)(&spec->version)(&spec->timeout_ms)(&spec->attempts)(&spec->max_redirects)(&spec->verify)(
          &spec->destinations.allow_local)(&spec->destinations.own_ports)(&spec->destinations.own_addresses)
      .result();
}

// The error goes last and is sent when empty too, as the reader expects all four fields.
void serialize_http_request_result(write_message_t *wm, const http_request_result_t &result) {
  write_datum(wm, result.header);
  write_datum(wm, result.body);
  serialize<cluster_version_t::CLUSTER>(wm, result.cookies);
  serialize<cluster_version_t::CLUSTER>(wm, result.error);
}

archive_result_t deserialize_http_request_result(read_stream_t *s, http_request_result_t *result) {
  return field_reader_t(s).datum(&result->header).datum(&result->body)(&result->cookies)(&result->error).result();
}
