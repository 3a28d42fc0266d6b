#pragma once
// The disk service of a process: the disk-manager stack together with the direct-I/O setting for opening files
// and the statistics collection that the stack's counters live in (not attached to any parent collection).

#include <memory>

#include "disk/disk_manager.hpp"
#include "perfmon/core.hpp"

enum file_direct_io_mode_t { DIRECT_IO_MODE = 0, BUFFERED_IO_MODE = 1 };

class disk_io_service_t {
 public:
  // On the thread that becomes the stack's home thread. max_concurrent_io_requests is the number of blocking
  // threads that perform the actions.
  disk_io_service_t(file_direct_io_mode_t direct_io_mode, int max_concurrent_io_requests);
  // Every file and account on the service must be gone.
  ~disk_io_service_t();
  disk_io_service_t(const disk_io_service_t &) = delete;
  disk_io_service_t &operator=(const disk_io_service_t &) = delete;

  file_direct_io_mode_t get_direct_io_mode() const { return direct_io_mode_; }
  linux_disk_manager_t *get_disk_manager() { return disk_manager_.get(); }
  perfmon_collection_t *get_stats() { return &stats_; }

 private:
  const file_direct_io_mode_t direct_io_mode_;
  perfmon_collection_t stats_;
  std::unique_ptr<linux_disk_manager_t> disk_manager_;
};
