#pragma once
// The processors of a benchmark split between the servers it measures and its clients, as servers and their
// clients run on machines of their own: the servers get the first processors the benchmark may use, the clients
// the others. A thread moves to one side or the other; processes and threads it starts afterwards inherit the side.
// On too few processors for both sides, no split is made and everything shares them.

#include <sched.h>

#include <stdexcept>
#include <string>

namespace bench_cpus {

class cpu_split_t {
 public:
  // Servers on `server_cpus` of the processors (0: no split); the clients need at least two of their own.
  explicit cpu_split_t(int server_cpus) {
    CPU_ZERO(&servers_);
    CPU_ZERO(&clients_);
    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof(all), &all) != 0)
      throw std::runtime_error("sched_getaffinity failed");
    const int count = CPU_COUNT(&all);
    active_ = server_cpus > 0 && count >= server_cpus + 2;
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &all))
        continue;
      if (taken++ < server_cpus) {
        CPU_SET(cpu, &servers_);
        server_list_ += (server_list_.empty() ? "" : ",") + std::to_string(cpu);
      } else {
        CPU_SET(cpu, &clients_);
        client_list_ += (client_list_.empty() ? "" : ",") + std::to_string(cpu);
      }
    }
    total_ = count;
  }

  // The calling thread (and what it starts) runs on the servers' processors, or on the clients'.
  void enter_servers() const { enter(servers_); }
  void enter_clients() const { enter(clients_); }

  // A line for the top of the output.
  std::string describe() const {
    if (!active_)
      return "servers and clients share all " + std::to_string(total_) + " processors\n";
    return "each server on processors " + server_list_ + ", the clients on " + client_list_ + "\n";
  }

 private:
  void enter(const cpu_set_t &set) const {
    if (active_ && sched_setaffinity(0, sizeof(set), &set) != 0)
      throw std::runtime_error("sched_setaffinity failed");
  }

  bool active_ = false;
  int total_ = 0;
  cpu_set_t servers_;
  cpu_set_t clients_;
  std::string server_list_;
  std::string client_list_;
};

}  // namespace bench_cpus
