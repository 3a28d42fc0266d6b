#pragma once
// A handle on a table's query interface taken from the per-thread cache of table interfaces: while a handle holds
// a tracker, the cache entry counts it as one holder and keeps the interface.

#include "runtime/threading.hpp"

class namespace_interface_t;

class namespace_interface_access_t {
 public:
  // The cache entry's count of holders.
  class ref_tracker_t {
   public:
    virtual void add_ref() = 0;
    // At zero holders the cache may evict the entry.
    virtual void release() = 0;

   protected:
    virtual ~ref_tracker_t() {}
  };

  // Empty: no interface, no tracker, thread -1.
  namespace_interface_access_t();
  namespace_interface_access_t(namespace_interface_t *interface, ref_tracker_t *tracker, threadnum_t thread);
  namespace_interface_access_t(const namespace_interface_access_t &access);
  namespace_interface_access_t &operator=(const namespace_interface_access_t &access);
  ~namespace_interface_access_t();

  namespace_interface_t *get() const { return interface_; }
  threadnum_t thread() const { return thread_; }

 private:
  namespace_interface_t *interface_;
  ref_tracker_t *ref_tracker_;
  threadnum_t thread_;
};
