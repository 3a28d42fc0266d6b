/*
 * Rewrites a JSON term tree in place, parents before children. Each preprocess_term_tree overload
 * ends in one preprocess call, which builds a walker for that tree and starts it at the root;
 * walk_term then settles a term and goes down through walk_child. Each level keeps a frame on the
 * stack, so a check can look up at the enclosing types and at whether writes are still legal. The
 * order inside walk_term matters: the type is settled first, then NOW is replaced, then the
 * back-trace id is appended, and the tests after that count the id among the elements.
 */
#include "query/term_walker.hpp"

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>

#include "base/errors.hpp"
#include "datum/datum.hpp"
#include "datum/error.hpp"
#include "query/ql2.pb.h"
#include "datum/pseudo_time.hpp"
#include "datum/stack_guard.hpp"
#include "query/term_storage.hpp"

namespace ql {

namespace {

// Asked about the term itself, while forbids_writes is asked about the term around it. UPDATE,
// DELETE, REPLACE and INSERT are in both lists: each needs a place where writes are legal and
// takes that away from its own later arguments.
bool is_write_or_meta(Term::TermType type) {
  // read_type has already refused unknown numbers with a query error, so an invalid type here is
  // an internal error.
  if (!Term::TermType_IsValid(type)) {
    unreachable();
  }
  switch (type) {
    case Term::UPDATE:
    case Term::DELETE:
    case Term::REPLACE:
    case Term::INSERT:
    case Term::DB_CREATE:
    case Term::DB_DROP:
    case Term::TABLE_CREATE:
    case Term::TABLE_DROP:
    case Term::INDEX_CREATE:
    case Term::INDEX_DROP:
    case Term::SYNC:
    case Term::INDEX_WAIT:
    case Term::INDEX_RENAME:
    case Term::RECONFIGURE:
    case Term::WAIT:
    case Term::REBALANCE:
    case Term::GRANT:
      return true;
    default:
      return false;
  }
}

// The operations that run their later arguments once per element, where a write would run many times.
bool forbids_writes(Term::TermType type) {
  if (!Term::TermType_IsValid(type)) {
    unreachable();
  }
  switch (type) {
    case Term::REDUCE:
    case Term::MAP:
    case Term::FILTER:
    case Term::CONCAT_MAP:
    case Term::COUNT:
    case Term::INNER_JOIN:
    case Term::OUTER_JOIN:
    case Term::EQ_JOIN:
    case Term::UPDATE:
    case Term::DELETE:
    case Term::REPLACE:
    case Term::INSERT:
    case Term::GROUP:
    case Term::SUM:
    case Term::AVG:
    case Term::MIN:
    case Term::MAX:
    case Term::FOLD:
      return true;
    default:
      return false;
  }
}

// Holds what the terms of one walk share. Each tree gets its own walker, and with it its own time
// for NOW.
class term_walker_t {
 public:
  term_walker_t(rapidjson::Document::AllocatorType *allocator, backtrace_frames_t *bt_frames,
                const held_literals_t *held)
      : allocator_(allocator), bt_frames_(bt_frames), held_(held) {}

  void walk_root(rapidjson::Value *root) {
    // The root has no parent, so ASC or DESC there is refused. DATUM is a placeholder until
    // walk_term reads the real type.
    frame_t frame{true, nullptr, Term::DATUM};
    walk_term(&frame, root, backtrace_id_t::empty());
  }

 private:
  // One per term being walked, linked to the frame of the enclosing term.
  struct frame_t {
    // Once false it stays false for everything below, since a child's value is the parent's ANDed
    // with the parent's own rule.
    bool writes_legal;
    // Points into the walk_term call of the enclosing term, which is still running while this term
    // is walked.
    const frame_t *prev_frame;
    Term::TermType type;
  };

  [[noreturn]] static void fail(backtrace_id_t bt, const std::string &message) {
    raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, message, bt);
  }

  // [type, old value], made in place of the value.
  void wrap(rapidjson::Value *src, Term::TermType type) {
    // PushBack moves the old value into the new array, so nothing is copied. Room for three leaves
    // a place for the back-trace id: 5 becomes [1, 5] here and [1, 5, id] in walk_term.
    rapidjson::Value term(rapidjson::kArrayType);
    term.Reserve(3, *allocator_);
    term.PushBack(rapidjson::Value(static_cast<int>(type)), *allocator_);
    term.PushBack(*src, *allocator_);
    *src = term;
  }

  Term::TermType read_type(const rapidjson::Value &src, backtrace_id_t bt) {
    // Counts the elements as sent, before the id is appended: type, arguments and optional
    // arguments at most.
    const size_t size = src.Size();
    if (size < 1 || size > 3) {
      fail(bt, strprintf("Expected between 1 and 3 elements in a raw term, but found %zu.", size));
    }
    const rapidjson::Value &raw_type = src[0];
    if (!raw_type.IsNumber()) {
      fail(bt, strprintf("Expected a TermType as a NUMBER but found %s.", json_type_name(raw_type.GetType())));
    }
    // Only numbers sent as integers are term types; the message shows the number as sent.
    if (!raw_type.IsInt() || !Term::TermType_IsValid(raw_type.GetInt())) {
      fail(bt, strprintf("Unrecognized TermType: %s.", json_number_text(raw_type).c_str()));
    }
    return static_cast<Term::TermType>(raw_type.GetInt());
  }

  void check_order_argument(const frame_t &frame, backtrace_id_t bt) {
    const frame_t *parent = frame.prev_frame;
    // UNION may also hold its orderings in an array, so exactly one MAKE_ARRAY between is
    // accepted. An array inside that array is refused, and so is an array under ORDER_BY.
    const bool legal = parent != nullptr &&
                       (parent->type == Term::ORDER_BY || parent->type == Term::UNION ||
                        (parent->type == Term::MAKE_ARRAY && parent->prev_frame != nullptr &&
                         parent->prev_frame->type == Term::UNION));
    if (!legal) {
      fail(bt, strprintf("%s may only be used as an argument to ORDER_BY or UNION.",
                         frame.type == Term::ASC ? "ASC" : "DESC"));
    }
  }

  void replace_now(rapidjson::Value *src, backtrace_id_t bt) {
    // Empty arguments and optional arguments are accepted, so [NOW, [], {}] passes.
    for (rapidjson::SizeType i = 1; i < src->Size(); ++i) {
      const rapidjson::Value &item = (*src)[i];
      if (item.IsArray() && !item.Empty()) {
        fail(bt, "NOW does not accept any args.");
      }
      if (item.IsObject() && !item.ObjectEmpty()) {
        fail(bt, "NOW does not accept any optargs.");
      }
    }
    if (!now_.has()) {
      now_ = pseudo::current_time();
    }
    rapidjson::Value time = now_.to_json_value(allocator_);
    // Drops the old elements; the term becomes [DATUM, time] with room left for its id.
    src->SetArray();
    src->Reserve(3, *allocator_);
    src->PushBack(rapidjson::Value(static_cast<int>(Term::DATUM)), *allocator_);
    src->PushBack(time, *allocator_);
  }

  static bool all_bare_literals(const rapidjson::Value &args) {
    // Tested first, so that a short array is not scanned: 255 numbers are wrapped one by one, 256
    // are left bare.
    if (args.Size() < literal_args_min_size) {
      return false;
    }
    for (const rapidjson::Value &arg : args.GetArray()) {
      if (arg.IsArray() || arg.IsObject()) {
        return false;
      }
    }
    return true;
  }

  // The first back-trace id of `count` elements left bare.
  backtrace_id_t elements_bt(backtrace_id_t parent, size_t count) {
    return bt_frames_ == nullptr ? backtrace_id_t::empty()
                                 : bt_frames_->new_position_frames(parent, static_cast<uint32_t>(count));
  }

  // Puts numbers before the back-trace id that ends the term.
  void insert_before_bt(rapidjson::Value *src, std::initializer_list<uint64_t> numbers) {
    // The id is lifted off and put back last, where readers of a walked term look for it: [2,
    // args, 7] with the number 8 becomes [2, args, 8, 7]. PushBack may move the term's elements,
    // so pointers to them must not be used after this.
    rapidjson::Value bt;
    bt = (*src)[src->Size() - 1];
    src->PopBack();
    for (const uint64_t number : numbers) {
      src->PushBack(rapidjson::Value(number), *allocator_);
    }
    src->PushBack(bt, *allocator_);
  }

  // The array held for the DATUM's value or the MAKE_ARRAY's arguments goes to the term by its address when the
  // term is [type, array, bt]; true then. In another shape it goes back into the document.
  bool take_held(rapidjson::Value *src, Term::TermType type, backtrace_id_t bt) {
    if (held_ == nullptr || (type != Term::DATUM && type != Term::MAKE_ARRAY) || src->Size() < 3) {
      return false;
    }
    rapidjson::Value *place = &(*src)[1];
    const datum_t *array = held_->find(place);
    if (array == nullptr) {
      return false;
    }
    // The size includes the id, so 3 means no optional arguments. With a fourth element the array
    // is restored and walk_term goes on to check the term as sent.
    if (src->Size() != 3) {
      put_back(place, *array);
      return false;
    }
    // The number means something only in this process and only while the held array lives, so the
    // held arrays must outlive the walked document.
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(array));
    if (type == Term::DATUM) {
      insert_before_bt(src, {address});
    } else {
      insert_before_bt(src, {address, elements_bt(bt, array->arr_size()).get()});
    }
    return true;
  }

  // Rebuilds the array from scalars only: a nested array or object among the held elements would
  // be an internal error.
  void put_back(rapidjson::Value *place, const datum_t &array) {
    place->SetArray();
    place->Reserve(static_cast<rapidjson::SizeType>(array.arr_size()), *allocator_);
    for (size_t i = 0; i < array.arr_size(); ++i) {
      const datum_t element = array.get(i);
      switch (element.get_type()) {
        case datum_t::R_NULL:
          place->PushBack(rapidjson::Value(), *allocator_);
          break;
        case datum_t::R_BOOL:
          place->PushBack(rapidjson::Value(element.as_bool()), *allocator_);
          break;
        case datum_t::R_NUM:
          place->PushBack(rapidjson::Value(element.as_num()), *allocator_);
          break;
        case datum_t::R_STR: {
          const datum_string_t &str = element.as_str();
          // Given the allocator, rapidjson copies the characters, so the document does not depend
          // on the held string.
          place->PushBack(rapidjson::Value(str.data(), static_cast<rapidjson::SizeType>(str.size()), *allocator_),
                          *allocator_);
          break;
        }
        default:
          unreachable();
      }
    }
  }

  // The frame of an argument (its position) or of an optional argument (its name).
  template <class place_t>
  backtrace_id_t child_bt(backtrace_id_t parent, place_t place) {
    return bt_frames_ == nullptr ? backtrace_id_t::empty() : bt_frames_->new_frame(parent, place);
  }

  void walk_child(const frame_t &child, rapidjson::Value *value, backtrace_id_t bt) {
    // The sender decides how deeply a query nests, so every step down goes through the stack
    // guard.
    call_with_enough_stack([&]() { walk_term(&child, value, bt); });
  }

  // Walks the term at src, whose frame (made by the enclosing term, its type not yet read) is `frame_in`.
  void walk_term(const frame_t *frame_in, rapidjson::Value *src, backtrace_id_t bt);

  rapidjson::Document::AllocatorType *allocator_;
  backtrace_frames_t *bt_frames_;
  const held_literals_t *held_;
  // The time every NOW of the walk gets, read at the first one.
  datum_t now_;
};

void term_walker_t::walk_term(const frame_t *frame_in, rapidjson::Value *src, backtrace_id_t bt) {
  r_sanity_check(src != nullptr);
  // A copy, because the caller's frame is const and carries a placeholder type. Children link to
  // this copy, so the type must be final before any child is walked.
  frame_t frame = *frame_in;
  if (src->IsArray()) {
    frame.type = read_type(*src, bt);
  } else if (src->IsObject()) {
    wrap(src, Term::MAKE_OBJ);
    frame.type = Term::MAKE_OBJ;
  } else {
    wrap(src, Term::DATUM);
    frame.type = Term::DATUM;
  }

  if (frame.type == Term::ASC || frame.type == Term::DESC) {
    check_order_argument(frame, bt);
  } else if (frame.type == Term::NOW) {
    replace_now(src, bt);
    // As a DATUM the time is data; otherwise its JSON object would be taken for optional arguments
    // and walked.
    frame.type = Term::DATUM;
  }

  // Has to come before the size tests below: [type, id] has size 2, one more element makes 3, and
  // both arguments and optional arguments make 4.
  src->PushBack(rapidjson::Value(static_cast<int64_t>(bt.get())), *allocator_);

  // FOR_EACH is not in the forbids_writes list, which is why the message can point to it.
  if (is_write_or_meta(frame.type) && !frame.writes_legal) {
    fail(bt, "Cannot nest writes or meta ops in stream operations.  Use FOR_EACH instead.");
  }
  // A held array has no child terms in the document, so the walk of this term ends here.
  if (take_held(src, frame.type, bt)) {
    return;
  }

  // A DATUM's second element is its value whatever its JSON type: an array there is data, not arguments.
  rapidjson::Value *args = nullptr;
  rapidjson::Value *optargs = nullptr;
  const rapidjson::SizeType size = src->Size();
  if (size >= 3) {
    rapidjson::Value *item = &(*src)[1];
    if (frame.type != Term::DATUM) {
      if (item->IsArray()) {
        args = item;
      } else if (item->IsObject()) {
        optargs = item;
      } else {
        fail(bt, "Second element in a Term is neither arguments nor optional arguments.");
      }
    }
  }
  if (size >= 4) {
    rapidjson::Value *item = &(*src)[2];
    // Optional arguments in second place must be the last element sent, so [type, {}, {}] is
    // refused.
    if (optargs != nullptr) {
      fail(bt, "Second and third element in a term are both optional arguments.");
    }
    if (!item->IsObject()) {
      fail(bt, "Third element in a Term is not optional arguments.");
    }
    optargs = item;
  }

  if (frame.type == Term::MAKE_ARRAY && optargs == nullptr && args != nullptr && all_bare_literals(*args)) {
    // The elements take a run of ids instead of a walk: if the run starts at 8, element 3 has id
    // 11. args is not used afterwards, as the insertion may move it.
    insert_before_bt(src, {elements_bt(bt, args->Size()).get()});
    return;
  }
  if (args != nullptr) {
    r_sanity_check(args->IsArray());
    for (rapidjson::SizeType i = 0; i < args->Size(); ++i) {
      const backtrace_id_t arg_bt = child_bt(bt, static_cast<uint32_t>(i));
      // The first argument keeps the parent's right to write. An INSERT as argument 0 of a MAP
      // passes where the MAP itself may write; as argument 1 it is refused, however deep it sits.
      const frame_t child{frame.writes_legal && (i == 0 || !forbids_writes(frame.type)), &frame, Term::DATUM};
      // The child is rewritten within its own slot, so args neither grows nor moves during the
      // loop.
      walk_child(child, &(*args)[i], arg_bt);
    }
  }
  if (optargs != nullptr) {
    r_sanity_check(optargs->IsObject());
    // By index: comparing rapidjson's mutable member iterators is ambiguous in C++20.
    for (rapidjson::SizeType i = 0; i < optargs->MemberCount(); ++i) {
      const auto it = optargs->MemberBegin() + i;
      const backtrace_id_t optarg_bt =
          child_bt(bt, std::string_view(it->name.GetString(), it->name.GetStringLength()));
      // No optional argument has the first argument's exemption.
      const frame_t child{frame.writes_legal && !forbids_writes(frame.type), &frame, Term::DATUM};
      walk_child(child, &it->value, optarg_bt);
    }
  }
}

// The tree must be as sent. Walking [1, 5, 0] again would append a second id and then fail, the
// old id standing where optional arguments belong. A failed check throws midway and leaves the
// tree partly rewritten.
void preprocess(rapidjson::Value *term_tree, rapidjson::Document::AllocatorType *allocator,
                backtrace_frames_t *bt_frames, const held_literals_t *held) {
  r_sanity_check(term_tree != nullptr);
  r_sanity_check(allocator != nullptr);
  term_walker_t walker(allocator, bt_frames, held);
  walker.walk_root(term_tree);
}

}  // namespace

void preprocess_term_tree(rapidjson::Value *term_tree, rapidjson::Document::AllocatorType *allocator) {
  // With no frames, child_bt and elements_bt give the empty id throughout.
  preprocess(term_tree, allocator, nullptr, nullptr);
}

void preprocess_term_tree(rapidjson::Value *term_tree, rapidjson::Document::AllocatorType *allocator,
                          backtrace_frames_t *bt_frames) {
  preprocess(term_tree, allocator, bt_frames, nullptr);
}

void preprocess_term_tree(rapidjson::Value *term_tree, rapidjson::Document::AllocatorType *allocator,
                          backtrace_frames_t *bt_frames, const held_literals_t *held) {
  preprocess(term_tree, allocator, bt_frames, held);
}

}  // namespace ql
