// The disk service of a process.

#include "disk/disk_io_service.hpp"

#include "runtime/thread_pool.hpp"

disk_io_service_t::disk_io_service_t(file_direct_io_mode_t direct_io_mode, int max_concurrent_io_requests)
    : direct_io_mode_(direct_io_mode),
      disk_manager_(new linux_disk_manager_t(&linux_thread_pool_t::get_thread()->queue, 1, max_concurrent_io_requests,
                                             &stats_)) {}

disk_io_service_t::~disk_io_service_t() { disk_manager_.reset(); }
