#pragma once
// The owners of a query's terms for as long as the query runs. A client query is kept as the JSON document parsed
// in place in its message buffer: its top-level shape is checked when it is stored, its term tree is walked
// (checked, completed and given back-trace frames) before it is compiled, and its static flags and global optional
// arguments are read from it. A term received from another server inside a function is kept the same way, already
// walked. Either gives the rest of the runtime ql::raw_term_t views of its terms.

#include <rapidjson/document.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "query/held_literals.hpp"
#include "query/optargs.hpp"
#include "query/protocol_enums.hpp"
#include "query/qmo_backtrace.hpp"
#include "query/raw_term.hpp"
#include "query/term_json_memory.hpp"

namespace ql {

// "NULL", "BOOL", "OBJECT", "ARRAY", "STRING" or "NUMBER", for messages.
const char *json_type_name(rapidjson::Type type);

// A JSON number for the messages about numbers that must be small integers: an integer in decimal, anything else
// in its shortest exact form with a decimal point or an exponent (so 1.0 shows that it was not sent as 1).
std::string json_number_text(const rapidjson::Value &number);

class term_storage_t {
 public:
  term_storage_t() = default;
  virtual ~term_storage_t() = default;
  term_storage_t(const term_storage_t &) = delete;
  term_storage_t &operator=(const term_storage_t &) = delete;

  virtual raw_term_t root_term() const = 0;
  // The length of the query's text, and the memory that parsing it took beyond the text (the document's values);
  // both 0 for a storage that holds no client query.
  virtual size_t text_bytes() const { return 0; }
  virtual size_t parsed_bytes() { return 0; }
  // The operations below belong to client queries; other storages fail them as internal errors.
  virtual Query_QueryType query_type() const;
  virtual bool static_optarg_as_bool(std::string_view name, bool default_value) const;
  virtual void preprocess();
  virtual global_optargs_t global_optargs();

  backtrace_frames_t *backtrace_frames() { return &bt_frames_; }
  const backtrace_frames_t &backtrace_frames() const { return bt_frames_; }

 private:
  backtrace_frames_t bt_frames_;
};

// A client's query: [query type, term, global optional arguments] with the last two optional.
class json_term_storage_t : public term_storage_t {
 public:
  // Takes over the buffer and the document parsed in place in it, with the arrays held for it when it was read,
  // and checks the top level; a query of the wrong shape throws bt_exc_t, a CLIENT_ERROR of error type QUERY_LOGIC
  // with an empty back-trace.
  json_term_storage_t(std::vector<char> &&buffer, rapidjson::Document &&query_json);
  json_term_storage_t(std::vector<char> &&buffer, rapidjson::Document &&query_json, held_literals_t &&held);
  // The same for a document whose allocator is the given memory's pool.
  json_term_storage_t(std::vector<char> &&buffer, query_json_memory_t &&memory, rapidjson::Document &&query_json,
                      held_literals_t &&held);
  // The memory of a large query goes back to the system once its text and document are freed.
  ~json_term_storage_t() override;

  raw_term_t root_term() const override;
  size_t text_bytes() const override { return buffer_.size(); }
  size_t parsed_bytes() override;
  Query_QueryType query_type() const override;
  // A global optional argument given as a JSON boolean or as a DATUM term [1, boolean], read before the query is
  // walked; anything else gives the default.
  bool static_optarg_as_bool(std::string_view name, bool default_value) const override;
  // Walks the term with the query's back-trace frames; the root term gets frame 0.
  void preprocess() override;

  // Walks every global optional argument's term (without frames: their back-trace ids are all 0) and hands it to
  // the callback with its name, in document order. Called once per query, after preprocess.
  void each_global_optarg(const std::function<void(const std::string &name, const raw_term_t &term)> &add);
  // The global optional arguments so handed out, each compiled as a function of no parameters, and for a query
  // without "db" the database "test", compiled when first asked for. An unaccepted or repeated name, or a term that
  // does not compile, is the query error of adding it.
  global_optargs_t global_optargs() override;

 private:
  std::vector<char> buffer_;
  query_json_memory_t memory_;
  rapidjson::Document query_json_;
  // The walked document points into it.
  held_literals_t held_;
};

// A walked term received from another server (or read from disk), the root of a function's body.
class wire_term_storage_t : public term_storage_t {
 public:
  // The document must be a term: an array of at least one element. A term converted from the older message form
  // comes without a buffer.
  wire_term_storage_t(std::vector<char> &&buffer, rapidjson::Document &&func_json);
  // The same for a document whose allocator is the given memory's pool.
  wire_term_storage_t(std::vector<char> &&buffer, query_json_memory_t &&memory, rapidjson::Document &&func_json);

  raw_term_t root_term() const override;

 private:
  std::vector<char> buffer_;
  query_json_memory_t memory_;
  rapidjson::Document func_json_;
};

}  // namespace ql
