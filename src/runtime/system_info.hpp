#pragma once
// What the operating system tells about the machine and this process that start-up and the runtime need: the
// memory still available, how much of this process sits in swap, how many memory mappings a process may hold, and
// the host name. Each returns 0 or an errno value.

#include <stdint.h>

#include <string>

// Bytes of physical memory that can be handed out without swapping (the kernel's MemAvailable estimate; the free
// pages on kernels that do not give one).
int os_available_memory(uint64_t *bytes_out);

// Bytes of this process's memory that are placed in swap.
int os_process_swap_bytes(uint64_t *bytes_out);

// The most memory mappings the kernel lets one process hold (vm.max_map_count).
int os_max_memory_mappings(uint64_t *count_out);

// The machine's host name, cut to at most max_length characters.
int os_host_name(std::string *name_out, size_t max_length);
