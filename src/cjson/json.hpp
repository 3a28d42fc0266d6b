#pragma once
// C++ helpers around the JSON tree: an owner that deletes a tree, iterators over the children of an item, and the
// printers' text as a std::string.

#include <string>

#include "cjson/cJSON.hpp"

// Owns one tree (or none) and deletes it on destruction.
class owned_cjson_t {
 public:
  explicit owned_cjson_t(cJSON *json = nullptr) : json_(json) {}
  owned_cjson_t(const owned_cjson_t &) = delete;
  owned_cjson_t &operator=(const owned_cjson_t &) = delete;
  owned_cjson_t(owned_cjson_t &&other) noexcept : json_(other.release()) {}
  owned_cjson_t &operator=(owned_cjson_t &&other) noexcept {
    reset(other.release());
    return *this;
  }
  ~owned_cjson_t() { cJSON_Delete(json_); }

  cJSON *get() const { return json_; }
  // Hands the tree to the caller and forgets it.
  cJSON *release() {
    cJSON *json = json_;
    json_ = nullptr;
    return json;
  }
  // Deletes the tree held so far and takes the new one.
  void reset(cJSON *json = nullptr);

 private:
  cJSON *json_;
};

// Walks the children of any item: next() returns the current child, or null after the last, and advances.
class json_iterator_t {
 public:
  explicit json_iterator_t(cJSON *target) : node_(target->child) {}
  cJSON *next() {
    cJSON *current = node_;
    if (current != nullptr) {
      node_ = current->next;
    }
    return current;
  }

 private:
  cJSON *node_;
};

// The elements of an array item; any other item is a broken invariant.
class json_array_iterator_t : public json_iterator_t {
 public:
  explicit json_array_iterator_t(cJSON *target);
};

// The members of an object item; any other item is a broken invariant.
class json_object_iterator_t : public json_iterator_t {
 public:
  explicit json_object_iterator_t(cJSON *target);
};

// The formatted and the compact text of a tree. A missing tree, a number that is not finite or running out of memory
// stops the process.
std::string cJSON_print_std_string(const cJSON *json);
std::string cJSON_print_unformatted_std_string(const cJSON *json);
