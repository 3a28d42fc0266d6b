/*
 * Rebuilds a protobuf term as nested JSON arrays: a literal becomes [type, value, 0], any other
 * term [type, arguments, options, 0]. legacy_term_to_json starts the descent, and converter_t
 * recurses through term and datum, each of which checks the stack before going deeper. A missing
 * field makes require throw, which unwinds every level at once and comes out as false. All nodes
 * are made in the caller's allocator, so the result must not outlive it.
 */
#include "query/legacy_term.hpp"

#include <math.h>

#include "base/errors.hpp"

#include "datum/stack_guard.hpp"
#include "query/ql2.pb.h"
#include "query/term_json.hpp"

namespace ql {

namespace {

// Thrown where the message is incomplete, and caught once at the top.
struct incomplete_message_t {};

// The throw leaves from any depth, so the methods below return plain values and need no error
// check between levels.
void require(bool present) {
  if (!present) {
    throw incomplete_message_t();
  }
}

class converter_t {
 public:
  explicit converter_t(rapidjson::Document::AllocatorType *allocator) : allocator_(allocator) {}

  rapidjson::Value term(const Term &src) {
    return call_with_enough_stack([&]() { return term_unguarded(src); });
  }

 private:
  rapidjson::Value string(const std::string &s) {
    // Passing the allocator makes rapidjson copy the characters; without it the value would point
    // into the message's own string.
    return rapidjson::Value(s.data(), static_cast<rapidjson::SizeType>(s.size()), *allocator_);
  }

  rapidjson::Value term_unguarded(const Term &src) {
    require(src.has_type());
    rapidjson::Value out(rapidjson::kArrayType);
    out.PushBack(rapidjson::Value(static_cast<int>(src.type())), *allocator_);
    if (src.type() == Term::DATUM) {
      require(src.has_datum());
      out.PushBack(datum(src.datum()), *allocator_);
    } else {
      if (src.args_size() > 0) {
        rapidjson::Value args(rapidjson::kArrayType);
        // An array that grows step by step in a pool allocator can leave its outgrown blocks
        // behind until the pool itself goes, so the room is taken once.
        args.Reserve(static_cast<rapidjson::SizeType>(src.args_size()), *allocator_);
        for (const Term &arg : src.args()) {
          args.PushBack(term(arg), *allocator_);
        }
        // PushBack moves the value and leaves args null. An empty argument list is left out
        // altogether, so a term with options alone becomes [type, {options}, 0].
        out.PushBack(args, *allocator_);
      }
      // A MAKE_OBJ keeps its object even when it is empty.
      if (src.optargs_size() > 0 || src.type() == Term::MAKE_OBJ) {
        rapidjson::Value optargs(rapidjson::kObjectType);
        for (const Term_AssocPair &optarg : src.optargs()) {
          require(optarg.has_key());
          require(optarg.has_val());
          rapidjson::Value key = string(optarg.key());
          // AddMember does not look for an equal name, so a key that occurs twice in the message
          // occurs twice in the result.
          optargs.AddMember(key, term(optarg.val()), *allocator_);
        }
        out.PushBack(optargs, *allocator_);
      }
    }
    out.PushBack(rapidjson::Value(0), *allocator_);
    return out;
  }

  rapidjson::Value datum(const Datum &src) {
    return call_with_enough_stack([&]() { return datum_unguarded(src); });
  }

  rapidjson::Value datum_unguarded(const Datum &src) {
    require(src.has_type());
    switch (src.type()) {
      case Datum::R_NULL:
        return rapidjson::Value(rapidjson::kNullType);
      case Datum::R_BOOL:
        require(src.has_r_bool());
        return rapidjson::Value(src.r_bool());
      case Datum::R_NUM:
        // No value of the language is infinite or NaN.
        require(src.has_r_num() && isfinite(src.r_num()));
        // The number is stored as a double even when it is whole.
        return rapidjson::Value(src.r_num());
      case Datum::R_STR:
        require(src.has_r_str());
        return string(src.r_str());
      case Datum::R_ARRAY: {
        rapidjson::Value array(rapidjson::kArrayType);
        array.Reserve(static_cast<rapidjson::SizeType>(src.r_array_size()), *allocator_);
        for (const Datum &item : src.r_array()) {
          array.PushBack(datum(item), *allocator_);
        }
        return array;
      }
      case Datum::R_OBJECT: {
        rapidjson::Value object(rapidjson::kObjectType);
        for (const Datum_AssocPair &item : src.r_object()) {
          require(item.has_key());
          require(item.has_val());
          rapidjson::Value key = string(item.key());
          object.AddMember(key, datum(item.val()), *allocator_);
        }
        return object;
      }
      case Datum::R_JSON: {
        require(src.has_r_str());
        // Parsed straight into the result's allocator, iteratively whatever the nesting.
        rapidjson::Document parsed(allocator_);
        require(parse_json_copy(src.r_str().data(), src.r_str().size(), &parsed));
        rapidjson::Value value;
        // The cast selects the assignment that moves, which takes over the parsed tree without a
        // copy. Its memory belongs to the outer allocator and so stays valid when parsed is
        // destroyed.
        value = static_cast<rapidjson::Value &>(parsed);
        return value;
      }
    }
    // An unknown type number is kept among the unknown fields, so a parsed message cannot get here.
    unreachable();
  }

  rapidjson::Document::AllocatorType *allocator_;
};

}  // namespace

// The output is assigned after the whole tree is built, so on false it keeps its earlier value,
// though the allocator has grown by the part already converted.
bool legacy_term_to_json(const Term &src, rapidjson::Value *out, rapidjson::Document::AllocatorType *allocator) {
  try {
    *out = converter_t(allocator).term(src);
    return true;
  } catch (const incomplete_message_t &) {
    return false;
  }
}

}  // namespace ql
