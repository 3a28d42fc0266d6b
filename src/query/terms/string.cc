// The string terms: MATCH describes the first match of a regular expression, SPLIT cuts a string into pieces, UPCASE
// and DOWNCASE change the case of the ASCII letters. SPLIT keeps the byte-wise behaviour of query-language versions
// before 1.16 for the index functions written under them, and reads code points from 1.16 on.

#include <ctype.h>
#include <re2/re2.h>
#include <string.h>
#include <unicode/uchar.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "datum/datum_builder.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/row_pacer.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// The memory one expression of a query may take to compile and to run; a larger one fails to compile, so no
// expression can exhaust the server.
constexpr int64_t regexp_memory_budget = 8 << 20;

// The part of the subject as {"str", "start", "end"}, the offsets in bytes from the subject's first byte.
datum_t match_part(std::string_view subject, re2::StringPiece part) {
  const double start = static_cast<double>(part.data() - subject.data());
  object_builder_t out;
  out.add("str", datum_t(datum_string_t(part.size(), part.data())));
  out.add("start", datum_t(start));
  out.add("end", datum_t(start + static_cast<double>(part.size())));
  return std::move(out).to_datum();
}

class match_term_t : public op_term_t {
 public:
  match_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}

  const char *name() const override { return "match"; }

 private:
  // The expression is compiled anew for each evaluation and lives only as long as it.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const datum_string_t subject_str = args->arg(scope, 0, NO_FLAGS)->as_str();
    const datum_string_t pattern_str = args->arg(scope, 1, NO_FLAGS)->as_str();
    const std::string_view subject = subject_str.view();
    const std::string_view pattern = pattern_str.view();

    RE2::Options options(RE2::Quiet);
    options.set_max_mem(regexp_memory_budget);
    const RE2 regexp(re2::StringPiece(pattern.data(), pattern.size()), options);
    rcheck_target(this, regexp.ok(), base_exc_t::QUERY_LOGIC, "Error in regexp `%s` (portion `%s`): %s",
                  std::string(pattern).c_str(), regexp.error_arg().c_str(), regexp.error().c_str());

    // Slot 0 is the whole match, slot i capturing group i.
    std::vector<re2::StringPiece> slots(static_cast<size_t>(regexp.NumberOfCapturingGroups()) + 1);
    const re2::StringPiece text(subject.data(), subject.size());
    if (!regexp.Match(text, 0, text.size(), RE2::UNANCHORED, slots.data(), static_cast<int>(slots.size()))) {
      return datum_val(datum_t::null());
    }
    const datum_t whole = match_part(subject, slots[0]);
    array_builder_t groups(scope->env->limits);
    for (size_t i = 1; i < slots.size(); ++i) {
      // A group that took no part in the match has no text at all, not even an empty one.
      groups.add(slots[i].data() == nullptr ? datum_t::null() : match_part(subject, slots[i]));
    }
    object_builder_t out(whole);
    out.add("groups", std::move(groups).to_datum());
    return datum_val(std::move(out).to_datum());
  }
};

// How SPLIT reads the string: byte by byte with the six ASCII white-space bytes, or by code points with Unicode's
// white space and with combining marks kept on the character they follow. A long run of white space or of other
// characters is one piece at most, so every character it scans counts as a row to the pacer.
class split_reader_t {
 public:
  split_reader_t(std::string_view text, bool by_code_point, row_pacer_t *pacer)
      : text_(text), by_code_point_(by_code_point), pacer_(pacer) {}

  // The length of the white-space character at `pos`, or 0 when it is none.
  size_t space_at(size_t pos) const {
    if (!by_code_point_) {
      return text_[pos] != '\0' && strchr(" \t\n\r\v\f", text_[pos]) != nullptr ? 1 : 0;
    }
    size_t len;
    return u_hasBinaryProperty(code_point_at(pos, &len), UCHAR_WHITE_SPACE) ? len : 0;
  }

  // Past the white space from `pos`.
  size_t skip_space(size_t pos) const {
    for (size_t len; pos < text_.size() && (len = space_at(pos)) != 0;) {
      pacer_->note_rows();
      pos += len;
    }
    return pos;
  }

  // The start of the next white space from `pos`, or the end.
  size_t next_space(size_t pos) const {
    while (pos < text_.size() && space_at(pos) == 0) {
      pacer_->note_rows();
      pos += by_code_point_ ? code_point_length(pos) : 1;
    }
    return pos;
  }

  // The length of the character at `pos`: one byte, or a code point with the combining marks after it.
  size_t character_at(size_t pos) const {
    if (!by_code_point_) {
      return 1;
    }
    size_t end = pos + code_point_length(pos);
    for (size_t len; end < text_.size() && is_combining_mark(code_point_at(end, &len));) {
      end += len;
    }
    return end - pos;
  }

 private:
  static bool is_combining_mark(char32_t code_point) {
    const int8_t category = u_charType(static_cast<UChar32>(code_point));
    return category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_COMBINING_SPACING_MARK;
  }

  char32_t code_point_at(size_t pos, size_t *len) const {
    char32_t code_point = 0;
    utf8::invalid_reason_t reason;
    const char *const begin = text_.data() + pos;
    *len = static_cast<size_t>(utf8::decode_next(begin, text_.data() + text_.size(), &code_point, &reason) - begin);
    return code_point;
  }

  size_t code_point_length(size_t pos) const {
    size_t len;
    code_point_at(pos, &len);
    return len;
  }

  std::string_view text_;
  bool by_code_point_;
  row_pacer_t *pacer_;
};

// The pieces of `text`; once `limit` pieces (when it is not negative) are made, the rest is the last one. Stops
// after `max_pieces` pieces, one more than an array may hold, so that a text of many pieces fails at the array limit
// without being cut up whole; every piece is noted to the pacer.
std::vector<std::string_view> split_pieces(std::string_view text, const std::optional<std::string_view> &separator,
                                           int64_t limit, bool by_code_point, size_t max_pieces, row_pacer_t *pacer) {
  std::vector<std::string_view> pieces;
  const auto limit_reached = [&]() { return limit >= 0 && pieces.size() == static_cast<uint64_t>(limit); };
  const auto add = [&](std::string_view piece) {
    pacer->note_rows();
    pieces.push_back(piece);
    return pieces.size() < max_pieces;
  };
  size_t pos = 0;
  if (separator.has_value() && !separator->empty()) {
    // Every piece counts here, the empty ones too.
    for (;;) {
      const size_t found = limit_reached() ? std::string_view::npos : text.find(*separator, pos);
      if (found == std::string_view::npos) {
        add(text.substr(pos));
        return pieces;
      }
      if (!add(text.substr(pos, found - pos)))
        return pieces;
      pos = found + separator->size();
    }
  }
  const split_reader_t reader(text, by_code_point, pacer);
  if (!separator.has_value()) {
    for (pos = reader.skip_space(pos); pos < text.size(); pos = reader.skip_space(pos)) {
      const size_t end = limit_reached() ? text.size() : reader.next_space(pos);
      if (!add(text.substr(pos, end - pos)))
        return pieces;
      pos = end;
    }
    return pieces;
  }
  while (pos < text.size()) {
    const size_t len = limit_reached() ? text.size() - pos : reader.character_at(pos);
    if (!add(text.substr(pos, len)))
      return pieces;
    pos += len;
  }
  return pieces;
}

bool splits_by_code_point(quql_version_t version) {
  switch (version) {
    case quql_version_t::v1_14:
    case quql_version_t::v1_15:
      return false;
    case quql_version_t::v1_16:
    case quql_version_t::v2_0:
    case quql_version_t::v2_1:
      return true;
  }
  unreachable();
}

class split_term_t : public op_term_t {
 public:
  split_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1, 3), optargspec_t({})) {}

  const char *name() const override { return "split"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const datum_string_t text = args->arg(scope, 0, NO_FLAGS)->as_str();
    std::optional<datum_string_t> separator;
    if (args->num_args() > 1) {
      const std::unique_ptr<val_t> arg = args->arg(scope, 1, NO_FLAGS);
      if (arg->as_datum().get_type() != datum_t::R_NULL) {
        separator = arg->as_str();
      }
    }
    const size_t array_limit = scope->env->limits.array_size_limit();
    int64_t limit = -1;
    if (args->num_args() > 2) {
      limit = args->arg(scope, 2, NO_FLAGS)->as_int();
      rcheck_target(this, limit >= -1 && static_cast<uint64_t>(limit + 1) <= array_limit, base_exc_t::QUERY_LOGIC,
                    "Error: `split` size argument must be in range [-1, %zu].", array_limit - 1);
    }
    row_pacer_t pacer(scope->env->interruptor);
    const std::vector<std::string_view> pieces = split_pieces(
        text.view(), separator.has_value() ? std::optional<std::string_view>(separator->view()) : std::nullopt, limit,
        splits_by_code_point(scope->env->quql_version), array_limit + 1, &pacer);
    array_builder_t out(scope->env->limits);
    for (const std::string_view piece : pieces) {
      out.add(datum_t(datum_string_t(piece.size(), piece.data())));
    }
    return datum_val(std::move(out).to_datum());
  }
};

// UPCASE and DOWNCASE: the C library's case mapping applied to every byte. Under the C locale the server runs in,
// only the ASCII letters change, so UTF-8 text stays UTF-8.
class case_term_t : public op_term_t {
 public:
  typedef int (*mapping_t)(int);

  case_term_t(compile_scope_t *scope, const raw_term_t &term, const char *name, mapping_t mapping)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})), name_(name), mapping_(mapping) {}

  const char *name() const override { return name_; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    std::string text = args->arg(scope, 0, NO_FLAGS)->as_str().to_std();
    // The case functions take the byte as an unsigned char: a byte from 0x80 up passed as a negative char is out
    // of their domain.
    for (char &c : text) {
      c = static_cast<char>(mapping_(static_cast<unsigned char>(c)));
    }
    return datum_val(datum_t(datum_string_t(text)));
  }

  const char *name_;
  mapping_t mapping_;
};

int upper_case(int c) { return toupper(c); }
int lower_case(int c) { return tolower(c); }

}  // namespace

counted_t<const term_t> make_match_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const match_term_t>(scope, term);
}

counted_t<const term_t> make_split_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const split_term_t>(scope, term);
}

counted_t<const term_t> make_upcase_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const case_term_t>(scope, term, "upcase", &upper_case);
}

counted_t<const term_t> make_downcase_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const case_term_t>(scope, term, "downcase", &lower_case);
}

}  // namespace ql
