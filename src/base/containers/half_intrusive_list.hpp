#pragma once
// A list with one head pointer whose nodes live inside the listed objects. Each node points at the next node and
// back at the link that points at it (the head or the previous node's next link), so an element can leave in
// constant time without knowing its list. Elements are pushed at the head; a list or a node must be empty or
// detached when destroyed.

#include "base/errors.hpp"

template <class T>
class half_intrusive_list_t;

template <class T>
class half_intrusive_list_node_t {
 public:
  half_intrusive_list_node_t() : next_(nullptr), prev_link_(nullptr) {}
  ~half_intrusive_list_node_t() { guarantee(!in_a_list(), "non-detached intrusive list half-node destroyed"); }
  half_intrusive_list_node_t(const half_intrusive_list_node_t &) = delete;
  half_intrusive_list_node_t &operator=(const half_intrusive_list_node_t &) = delete;

  bool in_a_list() const { return prev_link_ != nullptr; }

 private:
  friend class half_intrusive_list_t<T>;

  half_intrusive_list_node_t *next_;
  // The link that points at this node; null while detached.
  half_intrusive_list_node_t **prev_link_;
};

template <class T>
class half_intrusive_list_t {
  typedef half_intrusive_list_node_t<T> node_t;

 public:
  half_intrusive_list_t() : head_(nullptr) {}
  ~half_intrusive_list_t() { guarantee(empty(), "non-detached intrusive list half-node destroyed"); }
  half_intrusive_list_t(const half_intrusive_list_t &) = delete;
  half_intrusive_list_t &operator=(const half_intrusive_list_t &) = delete;

  bool empty() const { return head_ == nullptr; }

  // Newest first; null after the last element.
  T *head() const { return static_cast<T *>(head_); }
  T *next(T *elem) const {
    node_t *node = elem;
    return static_cast<T *>(node->next_);
  }

  void push_front(T *elem) {
    guarantee(!elem->in_a_list());
    node_t *node = elem;
    node->next_ = head_;
    node->prev_link_ = &head_;
    if (head_ != nullptr)
      head_->prev_link_ = &node->next_;
    head_ = node;
  }

  // elem must be in this list.
  void remove(T *elem) {
    guarantee(elem->in_a_list());
    node_t *node = elem;
    *node->prev_link_ = node->next_;
    if (node->next_ != nullptr)
      node->next_->prev_link_ = node->prev_link_;
    node->next_ = nullptr;
    node->prev_link_ = nullptr;
  }

 private:
  node_t *head_;
};
