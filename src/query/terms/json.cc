// The terms between datums and JSON text: JSON parses a string, TO_JSON_STRING prints a value compactly. Index
// functions written under query-language versions before 1.16 keep the JSON tree library's reading and printing,
// so that their index keys stay what they were; later versions read and write with the datum's own JSON code.

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

#include "cjson/json.hpp"
#include "datum/datum_json.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/term_json.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

std::string json_text_for_message(const std::string &text) {
  constexpr size_t shown_whole = 40;
  constexpr size_t shown_start = 37;
  if (text.size() <= shown_whole) {
    return text;
  }
  // The cut never splits a character: it moves back over the continuation bytes of one cut through.
  size_t cut = shown_start;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
    --cut;
  }
  return text.substr(0, cut) + "...";
}

bool uses_json_tree_library(const env_t *env) { return env->quql_version < quql_version_t::v1_16; }

class json_term_t : public op_term_t {
 public:
  json_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

  const char *name() const override { return "json"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const std::string text = args->arg(scope, 0, NO_FLAGS)->as_str().to_std();
    env_t *const env = scope->env;
    if (uses_json_tree_library(env)) {
      const owned_cjson_t tree(cJSON_Parse(text.c_str()));
      rcheck_target(this, tree.get() != nullptr, base_exc_t::QUERY_LOGIC, "Failed to parse \"%s\" as JSON.",
                    json_text_for_message(text).c_str());
      return datum_val(to_datum(tree.get(), env->limits, env->quql_version));
    }
    rcheck_target(this, text.find('\0') == std::string::npos, base_exc_t::QUERY_LOGIC,
                  "Encountered unescaped null byte in JSON string.");
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    rapidjson::Document doc;
    const rapidjson::ParseResult parsed = parse_json_in_place_result(buffer.data(), &doc);
    rcheck_target(this, !parsed.IsError(), base_exc_t::QUERY_LOGIC, "Failed to parse \"%s\" as JSON: %s",
                  json_text_for_message(text).c_str(), rapidjson::GetParseError_En(parsed.Code()));
    return datum_val(to_datum(doc, env->limits, env->quql_version));
  }
};

class to_json_string_term_t : public op_term_t {
 public:
  to_json_string_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

  const char *name() const override { return "to_json_string"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const datum_t value = args->arg(scope, 0, NO_FLAGS)->as_datum();
    if (uses_json_tree_library(scope->env)) {
      const owned_cjson_t tree(value.as_json());
      return datum_val(datum_t(cJSON_print_unformatted_std_string(tree.get())));
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.write_json(&writer);
    return datum_val(datum_t(std::string(buffer.GetString(), buffer.GetSize())));
  }
};

}  // namespace

counted_t<const term_t> make_json_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const json_term_t>(scope, term);
}

counted_t<const term_t> make_to_json_string_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const to_json_string_term_t>(scope, term);
}

}  // namespace ql
