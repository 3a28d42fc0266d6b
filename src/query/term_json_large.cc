// Parsing a large text in place into a document whose arrays are made at their final size. The document's own
// reader stacks every value until its array ends and then copies the values into the array, so that a long array is
// held two and a half times over while it is read; here the text is read twice instead, first to learn the
// elements of every array, then to build each value straight in its place.
//
// For a client query, the second reading also follows the term grammar far enough to know where a DATUM's value
// and a MAKE_ARRAY's arguments are; a long array of bare literals in either place is read straight into a datum in
// its compact binary form (held_literals.hpp), and the pages of its text, which nothing reads again, go back to the
// system.
//
// Both readings count the memory they take (the arrays' information, the document's values and members, and the
// containers being read) and stop at the query memory limit of the text's length.
#include <rapidjson/reader.h>
#include <string.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/os/free_memory.hpp"
#include "base/utf8.hpp"
#include "datum/memory_limit.hpp"
#include "datum/serialize_datum.hpp"
#include "query/held_literals.hpp"
#include "query/ql2.pb.h"
#include "query/term_json.hpp"
#include "query/term_json_numbers.hpp"
#include "query/term_walker.hpp"

namespace ql {

namespace {

constexpr unsigned reader_flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// What the first reading learns of an array: its element count, and whether the elements are all scalars, every
// string among them UTF-8.
struct array_info_t {
  rapidjson::SizeType count;
  bool bare_literals;
};

// The memory a reading may take, and what it has taken: a handler's call that would take more answers false, which
// stops the reader.
class memory_bound_t {
 public:
  explicit memory_bound_t(size_t limit) : left_(limit) {}
  bool take(size_t bytes) {
    if (bytes > left_) {
      return false;
    }
    left_ -= bytes;
    return true;
  }
  void give_back(size_t bytes) { left_ += bytes; }

 private:
  size_t left_;
};

// A vector's elements, with the room its growth may leave unused.
template <class item_t>
constexpr size_t grown_bytes = 2 * sizeof(item_t);

// The stack of the containers being read, whose room is that of the deepest nesting so far.
template <class item_t>
class open_stack_t : public std::vector<item_t> {
 public:
  // Room for one more open container; false when the bound has none.
  bool room_for_one_more(memory_bound_t *bound) {
    if (this->size() < deepest_) {
      return true;
    }
    if (!bound->take(grown_bytes<item_t>)) {
      return false;
    }
    ++deepest_;
    return true;
  }

 private:
  size_t deepest_ = 0;
};

// What the document's members of an object of `count` members take: the first member makes room for 16, and the
// room grows by half until all fit.
size_t object_members_bytes(size_t count) {
  if (count == 0) {
    return 0;
  }
  size_t capacity = 16;
  while (capacity < count) {
    capacity += (capacity + 1) / 2;
  }
  return capacity * sizeof(rapidjson::Value::Member);
}

// The first reading: every array's information, in the order the arrays start.
class array_counter_t : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, array_counter_t> {
 public:
  explicit array_counter_t(memory_bound_t *bound) : bound_(bound) {}
  bool RawNumber(const char *, rapidjson::SizeType, bool) { return true; }
  bool String(const char *str, rapidjson::SizeType length, bool) {
    if (!open_.empty() && !utf8::is_valid(str, str + length)) {
      arrays[open_.back()].bare_literals = false;
    }
    return true;
  }
  bool StartObject() {
    container_starts();
    return true;
  }
  bool StartArray() {
    if (!bound_->take(grown_bytes<array_info_t>) || !open_.room_for_one_more(bound_)) {
      return false;
    }
    container_starts();
    open_.push_back(arrays.size());
    arrays.push_back(array_info_t{0, true});
    return true;
  }
  bool EndArray(rapidjson::SizeType count) {
    arrays[open_.back()].count = count;
    open_.pop_back();
    return true;
  }

  std::vector<array_info_t> arrays;

 private:
  // The innermost open array has more than scalars.
  void container_starts() {
    if (!open_.empty()) {
      arrays[open_.back()].bare_literals = false;
    }
  }
  memory_bound_t *bound_;
  // The indexes in `arrays` of the arrays not yet ended.
  open_stack_t<size_t> open_;
};

// Where a value stands in a query: the query array, a term array, the arguments of one, an object whose values are
// terms (optional arguments, global optional arguments, or an object in a term's place), a DATUM's value, a held
// array, or anything else.
enum class role_t { query, term, args, term_fields, datum_value, held, other };

// The second reading: every value in its place, arrays reserved at their counts. An object's members wait in a
// list of their own until it ends, since the document cannot reserve room for members.
class exact_builder_t {
 public:
  exact_builder_t(rapidjson::Document *doc, const std::vector<array_info_t> *arrays, held_literals_t *held, char *text,
                  rapidjson::InsituStringStream *stream, memory_bound_t *bound)
      : doc_(doc),
        allocator_(&doc->GetAllocator()),
        arrays_(arrays),
        held_(held),
        text_(text),
        stream_(stream),
        bound_(bound) {}

  bool Null() { return add(rapidjson::Value(), [] { return datum_t::null(); }); }
  bool Bool(bool b) { return add(rapidjson::Value(b), [b] { return datum_t::boolean(b); }); }
  bool Int(int i) { return number(rapidjson::Value(i), i); }
  bool Uint(unsigned u) { return number(rapidjson::Value(u), u); }
  bool Int64(int64_t i) { return number(rapidjson::Value(i), static_cast<double>(i)); }
  bool Uint64(uint64_t u) { return number(rapidjson::Value(u), static_cast<double>(u)); }
  bool Double(double d) { return number(rapidjson::Value(d), d); }
  bool String(const char *str, rapidjson::SizeType length, bool copy) {
    if (holding()) {
      return hold(datum_t(datum_string_t(length, str)));
    }
    return add(string(str, length, copy), [] { return datum_t(); });
  }
  bool Key(const char *str, rapidjson::SizeType length, bool copy) {
    // The member waits in its object's list until the object ends.
    if (!bound_->take(grown_bytes<member_t>)) {
      return false;
    }
    key_ = string(str, length, copy);
    return true;
  }
  bool StartArray() {
    const array_info_t &info = (*arrays_)[next_array_++];
    const role_t role = child_role(true);
    const bool held = held_ != nullptr && info.bare_literals && info.count >= literal_args_min_size &&
                      (role == role_t::datum_value ||
                       (role == role_t::args && open_.back().type == static_cast<int>(Term::MAKE_ARRAY)));
    // Each element takes a value, or in a held array about as much in its binary form and its offset.
    if (!bound_->take((info.count + 3) * sizeof(rapidjson::Value)) || !open_.room_for_one_more(bound_)) {
      return false;
    }
    rapidjson::Value *array = place(rapidjson::Value(rapidjson::kArrayType));
    open_t open{array, held ? role_t::held : role, -1, {}, {}, 0};
    if (held) {
      open.elements.emplace(info.count);
      open.text_start = stream_->Tell();
    } else {
      // The walk appends to a term its back-trace id, and to a held array's term up to two numbers more: the held
      // array must not move meanwhile, since it is found by its place.
      array->Reserve(info.count + (role == role_t::term ? 3 : 0), *allocator_);
    }
    open_.push_back(std::move(open));
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    open_t &array = open_.back();
    if (array.role == role_t::held) {
      give_back_pages(text_ + array.text_start, stream_->Tell() - array.text_start);
      held_->hold(array.value, std::move(*array.elements).finish());
    }
    open_.pop_back();
    return true;
  }
  bool StartObject() {
    if (!open_.room_for_one_more(bound_)) {
      return false;
    }
    const role_t role = child_role(false);
    rapidjson::Value *object = place(rapidjson::Value(rapidjson::kObjectType));
    open_.push_back(open_t{object, role, -1, {}, {}, 0});
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    open_t &object = open_.back();
    bound_->give_back(object.members.size() * grown_bytes<member_t>);
    if (!bound_->take(object_members_bytes(object.members.size()))) {
      return false;
    }
    for (auto &member : object.members) {
      object.value->AddMember(member.first, member.second, *allocator_);
    }
    open_.pop_back();
    return true;
  }

 private:
  typedef std::pair<rapidjson::Value, rapidjson::Value> member_t;
  struct open_t {
    rapidjson::Value *value;
    role_t role;
    // The type of a term array, once read as an integer.
    int type;
    std::vector<member_t> members;
    // A held array's elements, and where its text starts.
    std::optional<stored_array_builder_t> elements;
    size_t text_start;
  };

  bool holding() const { return !open_.empty() && open_.back().role == role_t::held; }
  bool hold(datum_t element) {
    open_.back().elements->add(element);
    return true;
  }

  // The role of the container that starts as the next value of the open one.
  role_t child_role(bool is_array) const {
    if (open_.empty()) {
      return is_array ? role_t::query : role_t::other;
    }
    const open_t &parent = open_.back();
    const size_t index = parent.value->IsArray() ? parent.value->Size() : parent.members.size();
    switch (parent.role) {
      case role_t::query:
        return index == 1 ? term_role(is_array) : index == 2 && !is_array ? role_t::term_fields : role_t::other;
      case role_t::term:
        if (index == 1 && parent.type == static_cast<int>(Term::DATUM)) {
          return role_t::datum_value;
        }
        if (index == 1 || index == 2) {
          return is_array ? (index == 1 ? role_t::args : role_t::other) : role_t::term_fields;
        }
        return role_t::other;
      case role_t::args:
      case role_t::term_fields:
        return term_role(is_array);
      default:
        return role_t::other;
    }
  }
  static role_t term_role(bool is_array) { return is_array ? role_t::term : role_t::term_fields; }

  rapidjson::Value string(const char *str, rapidjson::SizeType length, bool copy) {
    return copy ? rapidjson::Value(str, length, *allocator_) : rapidjson::Value(rapidjson::StringRef(str, length));
  }

  bool number(rapidjson::Value &&value, double as_double) {
    if (holding()) {
      return hold(datum_t(as_double));
    }
    // The first element of a term array is its type.
    if (!open_.empty() && open_.back().role == role_t::term && open_.back().value->Empty() && value.IsInt()) {
      open_.back().type = value.GetInt();
    }
    place(std::move(value));
    return true;
  }
  template <class datum_of_t>
  bool add(rapidjson::Value &&value, datum_of_t &&datum_of) {
    if (holding()) {
      return hold(datum_of());
    }
    place(std::move(value));
    return true;
  }

  // Puts the value at the root, as the next element of the open array or as the value of the open object's member
  // of the last key, and gives where it now is: that place does not move until the value is complete.
  rapidjson::Value *place(rapidjson::Value &&value) {
    if (open_.empty()) {
      static_cast<rapidjson::Value &>(*doc_) = value;
      return doc_;
    }
    open_t &parent = open_.back();
    if (parent.value->IsArray()) {
      parent.value->PushBack(value, *allocator_);
      return &(*parent.value)[parent.value->Size() - 1];
    }
    parent.members.emplace_back(std::move(key_), std::move(value));
    return &parent.members.back().second;
  }

  rapidjson::Document *doc_;
  rapidjson::Document::AllocatorType *allocator_;
  const std::vector<array_info_t> *arrays_;
  held_literals_t *held_;
  char *text_;
  rapidjson::InsituStringStream *stream_;
  memory_bound_t *bound_;
  size_t next_array_ = 0;
  open_stack_t<open_t> open_;
  rapidjson::Value key_;
};

}  // namespace

rapidjson::ParseResult parse_large_json_in_place(char *text, rapidjson::Document *doc, held_literals_t *held) {
  memory_bound_t bound(query_memory_limit(strlen(text)));
  array_counter_t counter(&bound);
  {
    rapidjson::StringStream stream(text);
    rapidjson::Reader reader;
    const rapidjson::ParseResult counted = reader.Parse<reader_flags>(stream, counter);
    if (counted.IsError()) {
      return counted;
    }
  }
  rapidjson::InsituStringStream stream(text);
  exact_builder_t builder(doc, &counter.arrays, held, text, &stream, &bound);
  exact_numbers_handler_t<exact_builder_t> handler(&builder);
  rapidjson::Reader reader;
  return reader.Parse<reader_flags | rapidjson::kParseInsituFlag>(stream, handler);
}

}  // namespace ql
