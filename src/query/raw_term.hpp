#pragma once
// A read-only view of one term, whether it lies in a stored JSON document (a client's query or a term received from
// another server, in the walked form [type, args, optargs, back-trace id]) or was built by the server. The view is
// cheap to copy and never owns the document it points into: the term storage must outlive it.

#include <rapidjson/document.h>
#include <stddef.h>

#include <optional>
#include <string>
#include <variant>

#include "base/containers/counted.hpp"
#include "datum/backtrace_id.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "datum/quql_version.hpp"
#include "query/generated_term.hpp"
#include "query/protocol_enums.hpp"

namespace ql {

class raw_term_t {
 public:
  // A value of a document must be in the walked form; a term that is not is an internal error, a DATUM of the
  // wrong size a logic error.
  explicit raw_term_t(const raw_arg_t &source);

  Term_TermType type() const;
  backtrace_id_t bt() const;

  size_t num_args() const;
  size_t num_optargs() const;
  // The index must be below num_args().
  raw_term_t arg(size_t index) const;
  // arg(index).type(), read in place.
  Term_TermType arg_type(size_t index) const;
  std::optional<raw_term_t> optarg(const std::string &name) const;
  // Every optional argument given to callback(const raw_term_t &term, const std::string &name): in document order,
  // or in name order for a built node. A template, so that a callback of many captures is not allocated.
  template <class callback_t>
  void each_optarg(callback_t &&callback) const {
    if (const json_data_t *json = std::get_if<json_data_t>(&info_)) {
      if (json->optargs == nullptr)
        return;
      for (auto it = json->optargs->MemberBegin(); it != json->optargs->MemberEnd(); ++it)
        callback(raw_term_t(&it->value), std::string(it->name.GetString(), it->name.GetStringLength()));
      return;
    }
    for (const auto &[name, optarg] : std::get<counted_t<generated_term_t>>(info_)->optargs)
      callback(raw_term_t(optarg), name);
  }

  // The value of a DATUM term (the unset datum for any other term), read under the limits and version; without
  // them unlimited and in the latest version.
  datum_t datum(const configured_limits_t &limits, quql_version_t version) const;
  datum_t datum() const;

  // What the term was made from, for writing it out.
  raw_arg_t source() const;
  // The optional arguments of a term of a document, as the walked object they were sent as; null for a built node
  // and for a term without them.
  const rapidjson::Value *json_optargs() const;

 private:
  // Pointers into a stored document: the term's array and its parts; null where the term has none.
  struct json_data_t {
    const rapidjson::Value *source;
    const rapidjson::Value *args;
    const rapidjson::Value *optargs;
    const rapidjson::Value *datum;
  };

  static json_data_t read_json(const rapidjson::Value *src);

  std::variant<json_data_t, counted_t<generated_term_t>> info_;
};

}  // namespace ql
