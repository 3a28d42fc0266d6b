#pragma once
// A doubly linked list whose links live inside the listed objects, with an element count. An object can sit in as
// many lists at once as it has intrusive_list_node_t<...> bases (one per distinct tag type T). Misuse (linking a
// linked node, unlinking a detached one, destroying a linked node or a non-empty list) ends the process.

#include <stdint.h>

#include "base/errors.hpp"

template <class T>
class intrusive_list_t;

template <class T>
class intrusive_list_node_t {
 public:
  intrusive_list_node_t() : prev_(nullptr), next_(nullptr) {}

  // The new node takes the place of the moved one in its list (if any); the moved one is left detached.
  intrusive_list_node_t(intrusive_list_node_t &&movee) noexcept : prev_(nullptr), next_(nullptr) {
    guarantee((movee.prev_ == nullptr) == (movee.next_ == nullptr));
    guarantee(movee.prev_ != &movee, "Only intrusive_list_t can be a self-pointing node.");
    take_place_of(&movee);
  }

  ~intrusive_list_node_t() {
    guarantee(prev_ == nullptr, "non-detached intrusive list node destroyed");
    guarantee(next_ == nullptr, "inconsistent intrusive list node!");
  }

  intrusive_list_node_t(const intrusive_list_node_t &) = delete;
  intrusive_list_node_t &operator=(const intrusive_list_node_t &) = delete;
  intrusive_list_node_t &operator=(intrusive_list_node_t &&) = delete;

  bool in_a_list() const {
    guarantee((next_ == nullptr) == (prev_ == nullptr));
    return next_ != nullptr;
  }

 private:
  friend class intrusive_list_t<T>;

  void take_place_of(intrusive_list_node_t *movee) {
    if (movee->prev_ != nullptr) {
      prev_ = movee->prev_;
      next_ = movee->next_;
      prev_->next_ = this;
      next_->prev_ = this;
      movee->prev_ = nullptr;
      movee->next_ = nullptr;
    }
  }

  intrusive_list_node_t *prev_;
  intrusive_list_node_t *next_;
};

// The list is itself a node: the end node, which points to itself while the list is empty.
template <class T>
class intrusive_list_t : private intrusive_list_node_t<T> {
  typedef intrusive_list_node_t<T> node_t;

 public:
  intrusive_list_t() : size_(0) {
    this->prev_ = this;
    this->next_ = this;
  }

  // Takes over every element of the moved list, in order; the moved list is left empty.
  intrusive_list_t(intrusive_list_t &&movee) noexcept : intrusive_list_t() { append_and_clear(&movee); }

  ~intrusive_list_t() {
    guarantee(this->prev_ == this, "non-empty intrusive list destroyed");
    guarantee(this->next_ == this, "inconsistent intrusive list (end node)!");
    guarantee(size_ == 0, "empty intrusive list destroyed with non-zero size");
    this->prev_ = nullptr;
    this->next_ = nullptr;
  }

  intrusive_list_t(const intrusive_list_t &) = delete;
  intrusive_list_t &operator=(const intrusive_list_t &) = delete;
  intrusive_list_t &operator=(intrusive_list_t &&) = delete;

  bool empty() const { return this->next_ == this; }
  uint32_t size() const { return size_; }

  // Null when the list is empty, or after the last (before the first) element.
  T *head() const { return element_of(this->next_); }
  T *tail() const { return element_of(this->prev_); }
  T *next(T *elem) const {
    node_t *node = elem;
    guarantee(node->in_a_list());
    return element_of(node->next_);
  }
  T *prev(T *elem) const {
    node_t *node = elem;
    guarantee(node->in_a_list());
    return element_of(node->prev_);
  }

  void push_front(T *elem) { link_between(elem, this, this->next_); }
  void push_back(T *elem) { link_between(elem, this->prev_, this); }

  // elem goes right before `before` (right after `after`), which must be in this list.
  void insert_before(T *before_elem, T *elem) {
    node_t *before = before_elem;
    guarantee(before != nullptr);
    guarantee(before->in_a_list());
    link_between(elem, before->prev_, before);
  }
  void insert_after(T *after_elem, T *elem) {
    node_t *after = after_elem;
    guarantee(after != nullptr);
    guarantee(after->in_a_list());
    link_between(elem, after, after->next_);
  }

  void remove(T *elem) {
    node_t *node = elem;
    guarantee(node->in_a_list());
    node->prev_->next_ = node->next_;
    node->next_->prev_ = node->prev_;
    node->prev_ = nullptr;
    node->next_ = nullptr;
    --size_;
  }

  // Both return null on an empty list.
  T *pop_front() {
    T *elem = head();
    if (elem != nullptr) remove(elem);
    return elem;
  }
  T *pop_back() {
    T *elem = tail();
    if (elem != nullptr) remove(elem);
    return elem;
  }

  // Moves every element of `other` to the end of this list, keeping their order; `other` is left empty.
  void append_and_clear(intrusive_list_t *other) {
    if (other->empty()) return;
    node_t *first = other->next_;
    node_t *last = other->prev_;
    first->prev_ = this->prev_;
    this->prev_->next_ = first;
    last->next_ = this;
    this->prev_ = last;
    size_ += other->size_;
    other->next_ = other;
    other->prev_ = other;
    other->size_ = 0;
  }

 private:
  T *element_of(node_t *node) const {
    return node == static_cast<const node_t *>(this) ? nullptr : static_cast<T *>(node);
  }

  void link_between(T *elem, node_t *prev, node_t *next) {
    node_t *node = elem;
    guarantee(!node->in_a_list());
    node->prev_ = prev;
    node->next_ = next;
    prev->next_ = node;
    next->prev_ = node;
    ++size_;
  }

  uint32_t size_;
};
