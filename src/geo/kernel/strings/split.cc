// Splitting text at delimiter characters, into the containers of the header.

#include "geo/kernel/strings/split.hpp"

#include <algorithm>
#include <cstring>

namespace geo {

namespace {

// Calls add with each piece: every delimiter ends one, up to the limit of pieces (0: none).
template <typename Add>
void EachPieceAllowEmpty(const std::string &text, const char *delimiters, int limit, Add add) {
  size_t begin = 0;
  // The loop adds at most limit - 1 pieces and leaves the last to the line after it: "a,b,c" with
  // limit 2 gives "a" and "b,c", and limit 1 gives the text whole.
  for (int pieces = 1; limit <= 0 || pieces < limit; ++pieces) {
    const size_t end = text.find_first_of(delimiters, begin);
    if (end == std::string::npos) {
      break;
    }
    add(text.substr(begin, end - begin));
    begin = end + 1;
  }
  // After a closing delimiter begin equals text.size(), which substr accepts, so "a," gives "a"
  // and "". Empty text gives one empty piece.
  add(text.substr(begin));
}

// Calls add with each maximal run of characters outside the delimiters.
template <typename Add>
void EachPieceDroppingEmpty(const std::string &text, const char *delimiters, Add add) {
  // A single delimiter can use the plain character search. An empty delimiter string takes the
  // general path below, where non-empty text comes out as one piece.
  if (delimiters[0] != '\0' && delimiters[1] == '\0') {
    const char d = delimiters[0];
    for (size_t begin = 0; begin < text.size();) {
      if (text[begin] == d) {
        ++begin;
        continue;
      }
      // A failed find returns npos, the largest size_t, so min turns it into the end of the text.
      const size_t end = std::min(text.find(d, begin), text.size());
      add(text.substr(begin, end - begin));
      // begin now rests on the delimiter or the end; the next round steps over it.
      begin = end;
    }
    return;
  }
  for (size_t begin = text.find_first_not_of(delimiters); begin != std::string::npos;) {
    const size_t end = std::min(text.find_first_of(delimiters, begin), text.size());
    add(text.substr(begin, end - begin));
    begin = text.find_first_not_of(delimiters, end);
  }
}

// Pieces alternate: a key goes in with an empty value, and the piece after it becomes that value.
class KeyValueAdder {
 public:
  explicit KeyValueAdder(std::unordered_map<std::string, std::string> *out) : out_(out) {}
  void operator()(const std::string &piece) {
    if (key_ == nullptr) {
      // A repeated key finds its old entry, and the clear drops the old value: "a,1,a,2" leaves a
      // = "2", while "a,1,a" leaves a = "".
      std::string &value = (*out_)[piece];
      value.clear();
      key_ = &value;
    } else {
      *key_ = piece;
      key_ = nullptr;
    }
  }

 private:
  std::unordered_map<std::string, std::string> *out_;
  // Points at the mapped value waiting for its piece, not at the key; null means that the next
  // piece is a key.
  std::string *key_ = nullptr;
};

}  // namespace

void SplitStringAllowEmpty(const std::string &text, const char *delimiters, std::vector<std::string> *out,
                           int limit) {
  EachPieceAllowEmpty(text, delimiters, limit, [out](std::string piece) { out->push_back(std::move(piece)); });
}

void SplitStringAllowEmpty(const std::string &text, const char *delimiters, std::set<std::string> *out) {
  EachPieceAllowEmpty(text, delimiters, 0, [out](std::string piece) { out->insert(std::move(piece)); });
}

void SplitStringAllowEmpty(const std::string &text, const char *delimiters, std::unordered_set<std::string> *out) {
  EachPieceAllowEmpty(text, delimiters, 0, [out](std::string piece) { out->insert(std::move(piece)); });
}

void SplitStringAllowEmpty(const std::string &text, const char *delimiters,
                           std::unordered_map<std::string, std::string> *out) {
  KeyValueAdder adder(out);
  // Empty pieces count in the alternation: "a,,b,c" gives a = "" and b = "c". Empty text still
  // adds one entry, an empty key with an empty value.
  EachPieceAllowEmpty(text, delimiters, 0, [&adder](const std::string &piece) { adder(piece); });
}

void SplitStringUsing(const std::string &text, const char *delimiters, std::vector<std::string> *out) {
  // One delimiter: the pieces are counted first, so that the vector grows once.
  if (delimiters[0] != '\0' && delimiters[1] == '\0') {
    size_t count = 0;
    EachPieceDroppingEmpty(text, delimiters, [&count](const std::string &) { ++count; });
    // The pieces are appended, so the room needed includes what the vector already holds.
    out->reserve(out->size() + count);
  }
  EachPieceDroppingEmpty(text, delimiters, [out](std::string piece) { out->push_back(std::move(piece)); });
}

void SplitStringUsing(const std::string &text, const char *delimiters, std::set<std::string> *out) {
  EachPieceDroppingEmpty(text, delimiters, [out](std::string piece) { out->insert(std::move(piece)); });
}

void SplitStringUsing(const std::string &text, const char *delimiters, std::unordered_set<std::string> *out) {
  EachPieceDroppingEmpty(text, delimiters, [out](std::string piece) { out->insert(std::move(piece)); });
}

void SplitStringUsing(const std::string &text, const char *delimiters,
                      std::unordered_map<std::string, std::string> *out) {
  KeyValueAdder adder(out);
  // Dropped pieces shift the pairing: "a,,b,c" gives a = "b" and c = "" here, so an empty value
  // cannot be written between two delimiters.
  EachPieceDroppingEmpty(text, delimiters, [&adder](const std::string &piece) { adder(piece); });
}

}  // namespace geo
