// The JSON tree: parser, printers, constructors and deletion. The parser and the printers walk the tree with a stack
// of open containers on the heap instead of recursing, and deletion splices children into the sibling chain, so
// deeply nested input costs heap memory only.
#include "cjson/cJSON.hpp"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/errors.hpp"

namespace {

// A growable stack of item pointers in malloc'd memory; push reports allocation failure.
template <class item_t>
class pointer_stack_t {
 public:
  pointer_stack_t() = default;
  pointer_stack_t(const pointer_stack_t &) = delete;
  pointer_stack_t &operator=(const pointer_stack_t &) = delete;
  ~pointer_stack_t() { free(items_); }

  bool push(item_t *item) {
    if (size_ == capacity_) {
      size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
      void *grown = realloc(items_, capacity * sizeof(item_t *));
      if (grown == nullptr) {
        return false;
      }
      items_ = static_cast<item_t **>(grown);
      capacity_ = capacity;
    }
    items_[size_++] = item;
    return true;
  }
  void pop() { --size_; }
  item_t *top() const { return items_[size_ - 1]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  item_t **items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Printed text in malloc'd memory. After a failed allocation every further append does nothing and release()
// returns null.
class text_buffer_t {
 public:
  text_buffer_t() = default;
  text_buffer_t(const text_buffer_t &) = delete;
  text_buffer_t &operator=(const text_buffer_t &) = delete;
  ~text_buffer_t() { free(data_); }

  void append(const char *text, size_t n) {
    if (!reserve(n)) {
      return;
    }
    memcpy(data_ + size_, text, n);
    size_ += n;
  }
  void append(const char *text) { append(text, strlen(text)); }
  void append(char c) { append_repeated(c, 1); }
  void append_repeated(char c, size_t n) {
    if (!reserve(n)) {
      return;
    }
    memset(data_ + size_, c, n);
    size_ += n;
  }

  // The NUL-terminated text, handed to the caller; null if an allocation failed.
  char *release() {
    append_repeated('\0', 1);
    if (failed_) {
      return nullptr;
    }
    char *text = data_;
    data_ = nullptr;
    return text;
  }

 private:
  bool reserve(size_t n) {
    if (failed_) {
      return false;
    }
    if (capacity_ - size_ >= n) {
      return true;
    }
    size_t capacity = capacity_ == 0 ? 256 : capacity_;
    while (capacity - size_ < n) {
      if (capacity > SIZE_MAX / 2) {
        failed_ = true;
        return false;
      }
      capacity *= 2;
    }
    void *grown = realloc(data_, capacity);
    if (grown == nullptr) {
      failed_ = true;
      return false;
    }
    data_ = static_cast<char *>(grown);
    capacity_ = capacity;
    return true;
  }

  char *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

int kind_of(const cJSON *item) { return item->type & 0xFF; }

bool risfinite(double d) { return isfinite(d); }

// The number truncated toward zero; values outside the 32-bit range and NaN give INT_MIN, as the processor's
// truncating conversion does.
int truncate_to_int(double d) {
  if (d > -2147483649.0 && d < 2147483648.0) {
    return static_cast<int>(d);
  }
  return INT_MIN;
}

cJSON *new_item(int type) {
  cJSON *item = static_cast<cJSON *>(calloc(1, sizeof(cJSON)));
  if (item != nullptr) {
    item->type = type;
  }
  return item;
}

char *copy_bytes(const char *bytes, size_t len) {
  char *copy = static_cast<char *>(malloc(len + 1));
  if (copy != nullptr) {
    memcpy(copy, bytes, len);
    copy[len] = '\0';
  }
  return copy;
}

void append_child(cJSON *parent, cJSON *item) {
  if (parent->child == nullptr) {
    parent->child = item;
  } else {
    parent->tail->next = item;
    item->prev = parent->tail;
  }
  parent->tail = item;
}

// ---- Parsing

const char *skip_white_space(const char *p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
    ++p;
  }
  return p;
}

// Reads four hexadecimal digits from [p, end); false when fewer remain or one is not a digit.
bool read_hex4(const char *p, const char *end, unsigned *value) {
  if (end - p < 4) {
    return false;
  }
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = p[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * 16 + digit;
  }
  *value = v;
  return true;
}

char *write_utf8(unsigned code_point, char *out) {
  if (code_point < 0x80) {
    *out++ = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code_point >> 6));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code_point >> 12));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code_point >> 18));
    *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

// Decodes the string whose opening quote is at `p` into a new NUL-terminated text and sets *after past its closing
// quote (or to the end of the text, which also ends a string). Null for a refused escape or a failed allocation.
char *parse_string_text(const char *p, const char **after) {
  const char *begin = p + 1;
  // A backslash hides the character after it, unless that is the end of the text.
  const char *end = begin;
  while (*end != '\0' && *end != '"') {
    end += (end[0] == '\\' && end[1] != '\0') ? 2 : 1;
  }
  // No escape makes the text longer than its source.
  char *text = static_cast<char *>(malloc(end - begin + 1));
  if (text == nullptr) {
    return nullptr;
  }
  char *out = text;
  const char *q = begin;
  while (q < end) {
    if (*q != '\\') {
      *out++ = *q++;
      continue;
    }
    if (q + 1 == end) {
      break;  // a backslash at the end of the text
    }
    char c = q[1];
    q += 2;
    switch (c) {
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      case 'n': *out++ = '\n'; break;
      case 'r': *out++ = '\r'; break;
      case 't': *out++ = '\t'; break;
      case 'u': {
        unsigned code_point = 0;
        bool ok = read_hex4(q, end, &code_point);
        if (!ok || code_point == 0 || (code_point >= 0xDC00 && code_point <= 0xDFFF)) {
          free(text);
          return nullptr;
        }
        q += 4;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          // A high surrogate counts only together with a following low one; without a following escape it is
          // dropped, and with any other escape both go.
          if (end - q < 2 || q[0] != '\\' || q[1] != 'u') {
            break;
          }
          q += 2;
          unsigned low = 0;
          bool low_ok = read_hex4(q, end, &low);
          q += end - q < 4 ? end - q : 4;
          if (!low_ok || low < 0xDC00 || low > 0xDFFF) {
            break;
          }
          code_point = 0x10000 + (((code_point & 0x3FF) << 10) | (low & 0x3FF));
        }
        out = write_utf8(code_point, out);
        break;
      }
      default: *out++ = c; break;
    }
  }
  *out = '\0';
  *after = *end == '"' ? end + 1 : end;
  return text;
}

// Builds the tree with a stack of the arrays and objects still open; each new item is linked into the tree before
// it is filled, so that deleting the root on failure releases everything.
class json_parser_t {
 public:
  explicit json_parser_t(const char *text) : p_(text) {}
  json_parser_t(const json_parser_t &) = delete;
  json_parser_t &operator=(const json_parser_t &) = delete;
  ~json_parser_t() {
    free(pending_name_);
    cJSON_Delete(root_);
  }

  cJSON *parse() {
    enum class expect_t { value, member, after_value };
    expect_t expect = expect_t::value;
    p_ = skip_white_space(p_);
    for (;;) {
      switch (expect) {
        case expect_t::value:
          switch (parse_value()) {
            case value_t::failed: return nullptr;
            case value_t::complete: expect = expect_t::after_value; break;
            case value_t::opened_array: expect = expect_t::value; break;
            case value_t::opened_object: expect = expect_t::member; break;
          }
          break;
        case expect_t::member:
          if (!parse_member_name()) {
            return nullptr;
          }
          expect = expect_t::value;
          break;
        case expect_t::after_value:
          if (open_.empty()) {
            if (*p_ != '\0') {
              return nullptr;
            }
            cJSON *root = root_;
            root_ = nullptr;
            return root;
          }
          if (*p_ == ',') {
            p_ = skip_white_space(p_ + 1);
            expect = kind_of(open_.top()) == cJSON_Array ? expect_t::value : expect_t::member;
          } else if (*p_ == (kind_of(open_.top()) == cJSON_Array ? ']' : '}')) {
            p_ = skip_white_space(p_ + 1);
            open_.pop();
          } else {
            return nullptr;
          }
          break;
      }
    }
  }

 private:
  enum class value_t { failed, complete, opened_array, opened_object };

  // Parses the value at p_ and links it in. An array or object that is not empty right away is pushed as open,
  // with p_ at its first element or member.
  value_t parse_value() {
    cJSON *item = new_item(cJSON_False);
    if (item == nullptr) {
      return value_t::failed;
    }
    item->string = pending_name_;
    pending_name_ = nullptr;
    if (open_.empty()) {
      root_ = item;
    } else {
      append_child(open_.top(), item);
    }

    char c = *p_;
    if (strncmp(p_, "null", 4) == 0) {
      item->type = cJSON_NULL;
      p_ += 4;
    } else if (strncmp(p_, "false", 5) == 0) {
      item->type = cJSON_False;
      p_ += 5;
    } else if (strncmp(p_, "true", 4) == 0) {
      item->type = cJSON_True;
      item->valueint = 1;
      p_ += 4;
    } else if (c == '"') {
      item->type = cJSON_String;
      item->valuestring = parse_string_text(p_, &p_);
      if (item->valuestring == nullptr) {
        return value_t::failed;
      }
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      double d = 0;
      if (p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X')) {
        p_ += 1;  // only the 0 is a number; the x is left to fail
      } else {
        // The process runs in the C locale, so the decimal separator is '.'.
        char *end;
        d = strtod(p_, &end);
        if (end == p_) {
          return value_t::failed;
        }
        p_ = end;
      }
      item->type = cJSON_Number;
      item->valuedouble = d;
      item->valueint = truncate_to_int(d);
    } else if (c == '[' || c == '{') {
      item->type = c == '[' ? cJSON_Array : cJSON_Object;
      p_ = skip_white_space(p_ + 1);
      if (*p_ == (c == '[' ? ']' : '}')) {
        p_ += 1;
      } else if (!open_.push(item)) {
        return value_t::failed;
      } else {
        return c == '[' ? value_t::opened_array : value_t::opened_object;
      }
    } else {
      return value_t::failed;
    }
    p_ = skip_white_space(p_);
    return value_t::complete;
  }

  // Reads a member name and its colon, keeping the name for the value that follows.
  bool parse_member_name() {
    if (*p_ != '"') {
      return false;
    }
    pending_name_ = parse_string_text(p_, &p_);
    if (pending_name_ == nullptr) {
      return false;
    }
    p_ = skip_white_space(p_);
    if (*p_ != ':') {
      return false;
    }
    p_ = skip_white_space(p_ + 1);
    return true;
  }

  const char *p_;
  cJSON *root_ = nullptr;
  char *pending_name_ = nullptr;
  pointer_stack_t<cJSON> open_;
};

// ---- Printing

void print_number(double d, text_buffer_t *out) {
  guarantee(risfinite(d));
  if (d == 0 && signbit(d)) {
    out->append("-0.0");
    return;
  }
  char digits[64];
  int n = snprintf(digits, sizeof(digits), "%.20g", d);
  bool ret = n > 0 && static_cast<size_t>(n) < sizeof(digits);
  guarantee(ret);
  out->append(digits, n);
}

// A missing text prints as the empty string.
void print_quoted(const char *text, text_buffer_t *out) {
  out->append('"');
  if (text != nullptr) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
      switch (*p) {
        case '"': out->append("\\\"", 2); break;
        case '\\': out->append("\\\\", 2); break;
        case '\b': out->append("\\b", 2); break;
        case '\f': out->append("\\f", 2); break;
        case '\n': out->append("\\n", 2); break;
        case '\r': out->append("\\r", 2); break;
        case '\t': out->append("\\t", 2); break;
        default:
          if (*p < 0x20) {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\u%04x", *p);
            out->append(escape, 6);
          } else {
            out->append(static_cast<char>(*p));
          }
          break;
      }
    }
  }
  out->append('"');
}

// Prints the item and its descendants with a stack of the containers whose children are being printed; the depth
// of an item is the number of containers around it.
char *print_tree(const cJSON *root, bool formatted) {
  if (root == nullptr) {
    return nullptr;
  }
  text_buffer_t out;
  pointer_stack_t<const cJSON> parents;
  const cJSON *item = root;
  for (;;) {
    if (!parents.empty() && kind_of(parents.top()) == cJSON_Object) {
      if (formatted) {
        out.append_repeated('\t', parents.size());
      }
      print_quoted(item->string, &out);
      out.append(':');
      if (formatted) {
        out.append('\t');
      }
    }
    switch (kind_of(item)) {
      case cJSON_False: out.append("false"); break;
      case cJSON_True: out.append("true"); break;
      case cJSON_NULL: out.append("null"); break;
      case cJSON_Number: print_number(item->valuedouble, &out); break;
      case cJSON_String: print_quoted(item->valuestring, &out); break;
      case cJSON_Array:
        out.append('[');
        if (item->child != nullptr) {
          if (!parents.push(item)) {
            return nullptr;
          }
          item = item->child;
          continue;
        }
        out.append(']');
        break;
      case cJSON_Object:
        out.append('{');
        if (formatted) {
          out.append('\n');
        }
        if (item->child != nullptr) {
          if (!parents.push(item)) {
            return nullptr;
          }
          item = item->child;
          continue;
        }
        if (formatted) {
          out.append_repeated('\t', parents.size());
        }
        out.append('}');
        break;
      default: return nullptr;
    }
    // The item is done: go on with its next sibling, closing every container that ends here.
    for (;;) {
      if (parents.empty()) {
        return out.release();
      }
      const cJSON *parent = parents.top();
      bool in_object = kind_of(parent) == cJSON_Object;
      if (item->next != nullptr) {
        out.append(',');
        if (formatted) {
          out.append(in_object ? '\n' : ' ');
        }
        item = item->next;
        break;
      }
      parents.pop();
      if (in_object) {
        if (formatted) {
          out.append('\n');
          out.append_repeated('\t', parents.size());
        }
        out.append('}');
      } else {
        out.append(']');
      }
      item = parent;
    }
  }
}

}  // namespace

cJSON *cJSON_Parse(const char *value) {
  if (value == nullptr) {
    return nullptr;
  }
  json_parser_t parser(value);
  return parser.parse();
}

char *cJSON_Print(const cJSON *item) { return print_tree(item, true); }

char *cJSON_PrintUnformatted(const cJSON *item) { return print_tree(item, false); }

void cJSON_Delete(cJSON *c) {
  while (c != nullptr) {
    cJSON *next = c->next;
    bool reference = (c->type & cJSON_IsReference) != 0;
    if (!reference && c->child != nullptr) {
      // The children go into the chain still to be deleted, right after this item.
      cJSON *last = c->child;
      while (last->next != nullptr) {
        last = last->next;
      }
      last->next = next;
      next = c->child;
    }
    if (!reference) {
      free(c->valuestring);
    }
    free(c->string);
    free(c);
    c = next;
  }
}

cJSON *cJSON_CreateNull() { return new_item(cJSON_NULL); }

cJSON *cJSON_CreateTrue() { return cJSON_CreateBool(1); }

cJSON *cJSON_CreateFalse() { return cJSON_CreateBool(0); }

cJSON *cJSON_CreateBool(int b) {
  cJSON *item = new_item(b ? cJSON_True : cJSON_False);
  if (item != nullptr) {
    item->valueint = b ? 1 : 0;
  }
  return item;
}

cJSON *cJSON_CreateNumber(double num) {
  cJSON *item = new_item(cJSON_Number);
  if (item != nullptr) {
    item->valuedouble = num;
    item->valueint = truncate_to_int(num);
  }
  return item;
}

cJSON *cJSON_CreateString(const char *string) { return cJSON_CreateStringN(string, strlen(string)); }

cJSON *cJSON_CreateStringN(const char *string, size_t len) {
  cJSON *item = new_item(cJSON_String);
  if (item == nullptr) {
    return nullptr;
  }
  item->valuestring = copy_bytes(string, len);
  if (item->valuestring == nullptr) {
    free(item);
    return nullptr;
  }
  return item;
}

cJSON *cJSON_CreateArray() { return new_item(cJSON_Array); }

cJSON *cJSON_CreateObject() { return new_item(cJSON_Object); }

void cJSON_AddItemToArray(cJSON *array, cJSON *item) {
  if (item != nullptr) {
    append_child(array, item);
  }
}

bool cJSON_AddItemToObject(cJSON *object, const char *string, cJSON *item) {
  return cJSON_AddItemToObjectN(object, string, strlen(string), item);
}

bool cJSON_AddItemToObjectN(cJSON *object, const char *string, size_t len, cJSON *item) {
  if (item == nullptr) {
    return false;
  }
  char *name = copy_bytes(string, len);
  if (name == nullptr) {
    cJSON_Delete(item);
    return false;
  }
  free(item->string);
  item->string = name;
  append_child(object, item);
  return true;
}
