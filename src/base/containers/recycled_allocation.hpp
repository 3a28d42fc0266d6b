#pragma once
// Allocation for objects made and freed at a high rate on each thread (a block acquisition for every block lock, a
// page transaction for every transaction, the objects of a message between threads): a class derives from
// recycled_allocation_t<itself> and its freed objects' memory is kept on a short per-thread list for the next ones,
// which spares the general allocator most of that traffic. An object freed on another thread than the one that made
// it goes to the list of the thread that frees it. What is kept goes back to the allocator when the thread ends. An
// object of a derived class of another size takes its memory from the allocator.

#include <stddef.h>

#include <new>

#include "base/errors.hpp"

template <class T>
class recycled_allocation_t {
 public:
  static void *operator new(size_t size) {
    void *ptr = size == sizeof(T) ? free_list().pop() : nullptr;
    return ptr != nullptr ? ptr : ::operator new(size);
  }
  static void operator delete(void *ptr, size_t size) {
    if (ptr != nullptr && (size != sizeof(T) || !free_list().push(ptr))) {
      ::operator delete(ptr);
    }
  }

 private:
  class free_list_t {
   public:
    free_list_t() = default;
    ~free_list_t() {
      while (head_ != nullptr) {
        ::operator delete(pop());
      }
    }
    free_list_t(const free_list_t &) = delete;
    free_list_t &operator=(const free_list_t &) = delete;

    // Null when none is kept.
    void *pop() {
      if (head_ == nullptr) {
        return nullptr;
      }
      entry_t *entry = head_;
      head_ = entry->next;
      --count_;
      return entry;
    }
    // False when enough are kept already.
    bool push(void *ptr) {
      if (count_ == MAX_KEPT) {
        return false;
      }
      head_ = new (ptr) entry_t{head_};
      ++count_;
      return true;
    }

   private:
    // More than a thread holds at once in the usual case.
    static constexpr int MAX_KEPT = 64;

    struct entry_t {
      entry_t *next;
    };
    entry_t *head_ = nullptr;
    int count_ = 0;
  };

  // A variable of the function rather than of the class: a class's thread-local of this kind shares one guard per
  // source file with the others, which the compiler then defines twice when a precompiled header holds some of them.
  static free_list_t &free_list() {
    static thread_local free_list_t list;
    return list;
  }
};
