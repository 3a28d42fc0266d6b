// Response headers through http_parser, links and JSONP through RE2, JSON through RapidJSON's reader without
// recursion, its nesting bounded.

#include "extproc/http_response.hpp"

#include <ctype.h>
#include <http_parser.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>
#include <re2/re2.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/utils.hpp"
#include "datum/datum_json.hpp"
#include "extproc/curl_exc.hpp"
#include "extproc/worker_datum_depth.hpp"

namespace {

// Turns the text of a response into datums: header blocks into an object, and JSON or JSONP bodies
// into values. Headers run through one parser object, created on first use and kept for the
// process; its C callbacks gather fields and links in members that parse() empties before each
// block. A JSONP body is first stripped of its call by a pattern and then takes the same path as
// plain JSON. Body failures are written into the result, while header failures are thrown.
RE2::Options quiet_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

class http_header_parser_t {
 public:
  http_header_parser_t() : link_pattern_("^\\s*<([^>]*)>\\s*(?:;\\s*([^,]+)\\s*(?:,|$))", quiet_options()) {
    http_parser_settings_init(&settings_);
    settings_.on_header_field = &on_header_field;
    settings_.on_header_value = &on_header_value;
    settings_.on_headers_complete = &on_headers_complete;
  }

  ql::datum_t parse(const std::string &text) {
    // Cleared at the start as well as at the end, because a block that threw halfway leaves its
    // fields and links behind.
    fields_.clear();
    links_.clear();
    field_.clear();
    http_parser_init(&parser_, HTTP_RESPONSE);
    parser_.data = this;
    const size_t consumed = http_parser_execute(&parser_, &settings_, text.data(), text.size());
    // Asked before the length check, since the parser stops early at an upgrade and the vaguer
    // message would otherwise win.
    if (parser_.upgrade)
      throw curl_exc_t("upgrade header present in response headers");
    if (consumed < text.size())
      throw curl_exc_t(strprintf("unknown error when parsing response headers:\n%s\n", text.c_str()));
    // Links of all Link lines in the block are gathered first and stored as one object under
    // "link"; without any, the field is absent.
    if (!links_.empty())
      fields_[datum_string_t("link")] = ql::datum_t(std::move(links_));
    ql::datum_t out(std::move(fields_));
    fields_.clear();
    links_.clear();
    return out;
  }

 private:
  static http_header_parser_t *instance(http_parser *parser);

  static int on_header_field(http_parser *parser, const char *at, size_t length) {
    http_header_parser_t *self = instance(parser);
    // Kept until the value arrives in on_header_value, which stores it under this lower-cased
    // name. The cast matters because tolower is undefined for negative char values.
    self->field_.assign(at, length);
    for (char &c : self->field_) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return 0;
  }

  static int on_header_value(http_parser *parser, const char *at, size_t length) {
    http_header_parser_t *self = instance(parser);
    const std::string value(at, length);
    if (self->field_ == "link") {
      self->parse_links(value);
    } else {
      // A field that occurs again replaces the earlier value.
      self->fields_[datum_string_t(self->field_)] = ql::datum_t(value);
    }
    return 0;
  }

  static int on_headers_complete(http_parser *parser) {
    instance(parser);
    // Returning 1 tells http_parser to expect no body. The text given to it ends with the headers,
    // even when they announce a Content-Length.
    return 1;
  }

  void parse_links(const std::string &value) {
    re2::StringPiece rest(value);
    std::string url, params;
    while (RE2::Consume(&rest, link_pattern_, &url, &params))
      links_[datum_string_t(params)] = ql::datum_t(url);
    if (!rest.empty())
      throw curl_exc_t(strprintf("failed to parse link header line: '%s'", value.c_str()));
  }

  http_parser_settings settings_;
  http_parser parser_;
  const RE2 link_pattern_;
  std::map<datum_string_t, ql::datum_t> fields_;
  std::map<datum_string_t, ql::datum_t> links_;
  std::string field_;
};

std::unique_ptr<http_header_parser_t> header_parser;

http_header_parser_t *http_header_parser_t::instance(http_parser *parser) {
  // The callbacks are static C functions; the pointer set in parse() has to be the one shared
  // parser.
  guarantee(header_parser.get() == parser->data);
  return header_parser.get();
}

// The three call forms, in the order they are tried; the first group of each is the JSON text.
class jsonp_patterns_t {
 public:
  jsonp_patterns_t()
      : named_(joined({name(), call(), end()}), quiet_options()),
        method_(joined({name(), "\\.", name(), call(), end()}), quiet_options()),
        indexed_(joined({name(), "\\[\\s*['\"].*['\"]\\s*\\]\\s*", call(), end()}), quiet_options()) {}

  // The whole text must fit a pattern. cb({"a":1}); matches the first form, obj.cb(1) the second
  // and obj['cb'](1) the third; the first gives {"a":1} as the JSON text.
  bool match(const std::string &text, std::string *json) const {
    for (const RE2 *pattern : {&named_, &method_, &indexed_}) {
      if (RE2::FullMatch(text, *pattern, json))
        return true;
    }
    return false;
  }

 private:
  static std::string name() {
    return "\\s*[$_\\p{Ll}\\p{Lt}\\p{Lu}\\p{Lm}\\p{Lo}\\p{Nl}][$_\\p{Ll}\\p{Lt}\\p{Lu}\\p{Lm}\\p{Lo}\\p{Nl}\\p{Mn}\\p{Mc}"
           "\\p{Nd}\\p{Pc}]*\\s*";
  }
  // The dot also matches line breaks here, and the match is greedy, so the group runs to the last
  // closing parenthesis that lets the rest fit.
  static std::string call() { return "\\(((?s).*)\\)"; }
  static std::string end() { return "\\s*;?\\s*"; }
  static std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string pattern;
    for (std::string_view piece : pieces)
      pattern.append(piece);
    return pattern;
  }

  const RE2 named_;
  const RE2 method_;
  const RE2 indexed_;
};

// A document that stops the parse at an array or object nested deeper than the bound: the reader keeps its own
// stack on the heap, but turning the document into a datum, sending that and freeing it recurse on the worker's one
// native stack. The reader, given this type, calls these in place of the document's own.
class depth_bounded_document_t : public rapidjson::Document {
 public:
  bool too_deep() const { return too_deep_; }

  bool StartObject() { return enter() && rapidjson::Document::StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return rapidjson::Document::EndObject(members);
  }
  bool StartArray() { return enter() && rapidjson::Document::StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return rapidjson::Document::EndArray(elements);
  }

 private:
  // Counts the level before the document opens it. With a bound of 2, [[1]] passes through depths
  // 1 and 2, while the third bracket of [[[1]]] finds depth 2, sets the flag and returns false,
  // which ends the parse.
  bool enter() {
    if (depth_ == worker_datum_depth_limit) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

ql::datum_t parse_response_headers(const std::string &header_text) {
  if (header_parser == nullptr)
    header_parser = std::make_unique<http_header_parser_t>();
  return header_parser->parse(header_text);
}

void parse_json_body(const std::string &text, const ql::configured_limits_t &limits, quql_version_t version,
                     bool lenient, http_request_result_t *result) {
  depth_bounded_document_t doc;
  rapidjson::ParseResult parsed;
  // The handler is the captured doc, not the parameter: the methods are not virtual, so through a
  // plain rapidjson::Document the depth check would be bypassed.
  auto generate = [&](rapidjson::Document &) {
    rapidjson::StringStream stream(text.c_str());
    rapidjson::Reader reader;
    parsed = reader.Parse<rapidjson::kParseIterativeFlag>(stream, doc);
    return !parsed.IsError();
  };
  doc.Populate(generate);
  // A parse stopped by the depth check also ends as an error, only with a general code; too_deep()
  // picks the message that names the bound.
  if (parsed.IsError()) {
    result->error =
        doc.too_deep()
            ? strprintf("failed to parse JSON response: Nested more than %d levels deep.", worker_datum_depth_limit)
            : strprintf("failed to parse JSON response: %s", rapidjson::GetParseError_En(parsed.Code()));
    // A lenient caller gets only the error and an untouched body, so it can try another format.
    if (!lenient)
      result->body = ql::datum_t(text);
    return;
  }
  result->body = ql::to_datum(doc, limits, version);
}

void parse_jsonp_body(const std::string &text, const ql::configured_limits_t &limits, quql_version_t version,
                      bool lenient, http_request_result_t *result) {
  // Built on the first call and reused, since compiling the patterns is costly.
  static const jsonp_patterns_t patterns;
  std::string json;
  if (patterns.match(text, &json)) {
    parse_json_body(json, limits, version, lenient, result);
    return;
  }
  result->error = "failed to parse JSONP response";
  if (!lenient)
    result->body = ql::datum_t(text);
}
