// The key's order, successor and predecessor, its text forms and its serialized form.

#include "btree/nodes/keys.hpp"

#include <string.h>

#include <algorithm>
#include <bit>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "base/utils.hpp"

namespace {

// Eight bytes as a number whose order is theirs byte by byte.
uint64_t big_endian_word(const uint8_t *bytes) {
  uint64_t word;
  // Copied rather than read through a cast pointer, since key bytes can start at any address.
  memcpy(&word, bytes, sizeof(word));
  static_assert(std::endian::native == std::endian::little);
  // The swap makes the first byte the most significant, so the first differing byte decides the
  // integer comparison. On a big-endian machine it would reverse the order, hence the assertion.
  return __builtin_bswap64(word);
}

}  // namespace

int compare_sized_bytes(const uint8_t *a, int a_len, const uint8_t *b, int b_len) {
  const int common = std::min(a_len, b_len);
  // Word by word, then byte by byte: keys are short, and every descent compares many of them.
  int i = 0;
  for (; i + 8 <= common; i += 8) {
    const uint64_t x = big_endian_word(a + i);
    const uint64_t y = big_endian_word(b + i);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  for (; i < common; ++i) {
    if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  // Only the sign matters to callers: "ab" against "abc" gives 2 - 3 = -1.
  return a_len - b_len;
}

store_key_t::store_key_t(const std::string &key) : size_(0) {
  // Checked here because the result of assign, false for an overlong key, is not looked at below.
  guarantee(key.size() <= static_cast<size_t>(MAX_KEY_SIZE), "a key of %zu bytes is longer than %d bytes", key.size(),
            MAX_KEY_SIZE);
  assign(key.size(), reinterpret_cast<const uint8_t *>(key.data()));
}

store_key_t::store_key_t(const btree_key_t *key) : size_(0) {
  guarantee(key->size <= MAX_KEY_SIZE, "a stored key of %d bytes is longer than %d bytes", key->size, MAX_KEY_SIZE);
  assign(key->size, key->contents);
}

const store_key_t &store_key_t::min() {
  static constinit const store_key_t key(0, 0x00);
  return key;
}

const store_key_t &store_key_t::max() {
  static constinit const store_key_t key(MAX_KEY_SIZE, 0xFF);
  return key;
}

bool store_key_t::assign(size_t size, const uint8_t *bytes) {
  if (size > static_cast<size_t>(MAX_KEY_SIZE)) {
    return false;
  }
  size_ = static_cast<uint8_t>(size);
  // With no bytes to copy the pointer is not used.
  if (size > 0) {
    memmove(contents_, bytes, size);
  }
  return true;
}

bool store_key_t::increment() {
  // While there is room, a trailing zero byte gives the very next key: nothing sorts between "ab"
  // and "ab" plus zero.
  if (size_ < MAX_KEY_SIZE) {
    contents_[size_] = 0x00;
    ++size_;
    return true;
  }
  // The trailing 0xFF bytes go, eight at a time while there are: a predecessor's key has up to 250 of them.
  while (size_ >= 8) {
    uint64_t word;
    memcpy(&word, contents_ + size_ - 8, sizeof(word));
    if (word != ~uint64_t{0})
      break;
    size_ -= 8;
  }
  // Takes the 0xFF bytes the word loop left, either in the word that stopped it or in the last few
  // bytes.
  while (size_ > 0 && contents_[size_ - 1] == 0xFF) {
    --size_;
  }
  if (size_ == 0) {
    *this = max();
    return false;
  }
  // At full length nothing can be appended, so the last byte below 0xFF goes up and the tail stays
  // dropped: 250 bytes ending in 'a', 0xFF, 0xFF become 248 ending in 'b'.
  ++contents_[size_ - 1];
  return true;
}

bool store_key_t::decrement() {
  if (size_ == 0) {
    return false;
  }
  // The reverse of appending a zero byte in increment.
  if (contents_[size_ - 1] == 0x00) {
    --size_;
    return true;
  }
  --contents_[size_ - 1];
  // The key just below "b" is the longest one starting with "a": 'a' followed by 249 bytes of
  // 0xFF.
  memset(contents_ + size_, 0xFF, MAX_KEY_SIZE - size_);
  size_ = MAX_KEY_SIZE;
  return true;
}

std::string store_key_t::as_string() const { return std::string(reinterpret_cast<const char *>(contents_), size_); }

std::string store_key_t::to_quoted_string() const {
  std::string s("\"");
  for (int i = 0; i < size_; ++i) {
    const uint8_t c = contents_[i];
    if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9') || c == '_') {
      s.push_back(static_cast<char>(c));
    } else {
      s.push_back('\\');
      s.push_back('x');
      s.push_back(int_to_hex_digit(c >> 4));
      s.push_back(int_to_hex_digit(c & 0x0F));
    }
  }
  s.push_back('"');
  return s;
}

bool store_key_t::operator==(const store_key_t &other) const {
  return size_ == other.size_ && memcmp(contents_, other.contents_, size_) == 0;
}

std::strong_ordering store_key_t::operator<=>(const store_key_t &other) const {
  return compare_sized_bytes(contents_, size_, other.contents_, other.size_) <=> 0;
}

void debug_print_store_key(printf_buffer_t *buf, const store_key_t *key) {
  if (key == nullptr) {
    buf->appendf("NULL");
  } else if (*key == store_key_t::max()) {
    buf->appendf("MAX_KEY");
  } else {
    debug_print_quoted_string(buf, key->contents(), key->size());
  }
}

void debug_print(printf_buffer_t *buf, const store_key_t &key) { debug_print_store_key(buf, &key); }

void serialize_store_key(write_message_t *wm, const store_key_t &key) {
  const uint8_t size = static_cast<uint8_t>(key.size());
  wm->append(&size, 1);
  wm->append(key.contents(), size);
}

archive_result_t deserialize_store_key(read_stream_t *s, store_key_t *key) {
  uint8_t size;
  // A result of -1 is a stream error, and a count below the one asked for means that the stream
  // ended.
  int64_t res = force_read(s, &size, 1);
  if (res == -1) {
    return archive_result_t::SOCK_ERROR;
  }
  if (res < 1) {
    return archive_result_t::SOCK_EOF;
  }
  // Must come before the read below, which would otherwise write past the local buffer.
  if (size > MAX_KEY_SIZE) {
    return archive_result_t::RANGE_ERROR;
  }
  // Read aside first, so that a stream ending midway does not leave half a key in the caller's
  // object.
  uint8_t contents[MAX_KEY_SIZE];
  res = force_read(s, contents, size);
  if (res == -1) {
    return archive_result_t::SOCK_ERROR;
  }
  if (res < size) {
    return archive_result_t::SOCK_EOF;
  }
  key->assign(size, contents);
  return archive_result_t::SUCCESS;
}
