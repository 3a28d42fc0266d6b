// The spawner's registration, the spawn over a socket pair, and the worker's start.

#include "extproc/extproc_spawner.hpp"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/errors.hpp"
#include "base/logger.hpp"
#include "base/os/io_utils.hpp"
#include "base/utils.hpp"
#include "extproc/extproc_worker_loop.hpp"
#include "io/socket_stream.hpp"
#include "runtime/worker_process.hpp"

namespace {

extproc_spawner_t *instance = nullptr;

// The descriptor named on the command line, when it is a plain decimal number.
bool parse_descriptor(const char *text, int *out) {
  if (*text == '\0' || strlen(text) > 9)
    return false;
  int value = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9')
      return false;
    value = value * 10 + (*p - '0');
  }
  *out = value;
  return true;
}

}  // namespace

extproc_spawner_t::extproc_spawner_t() {
  guarantee(instance == nullptr);
  instance = this;
}

extproc_spawner_t::~extproc_spawner_t() {
  guarantee(instance == this);
  instance = nullptr;
}

extproc_spawner_t *extproc_spawner_t::get_instance() { return instance; }

void extproc_spawner_t::spawn(scoped_fd_t *channel_out, pid_t *pid_out, scoped_fd_t *pidfd_out,
                              scoped_fd_t *output_out) {
  scoped_fd_t server_end, worker_end, output_server_end, output_worker_end;
  make_socket_pipe(&server_end, &worker_end);
  make_socket_pipe(&output_server_end, &output_worker_end);
  pid_t pid;
  int pidfd;
  const int res = os_spawn_worker(worker_end.get(), output_worker_end.get(), &pid, &pidfd);
  guarantee_xerr(res == 0, res, "spawning a worker process failed");
  *pid_out = pid;
  pidfd_out->reset(pidfd);
  channel_out->reset(server_end.release());
  output_out->reset(output_server_end.release());
}

bool extproc_worker_mode_entry(int argc, char **argv, const extproc_routine_table_t &routines) {
  if (argc != 3 || strcmp(argv[1], "start-worker") != 0)
    return false;
  os_enter_worker_restrictions();
  write_log_to_console_only();
  const int limited = os_limit_worker_data(extproc_worker_data_limit_bytes);
  if (limited != 0)
    logWRN("The worker's data could not be limited: %s", errno_string(limited).c_str());
  int fd = -1;
  const bool named = parse_descriptor(argv[2], &fd);
  guarantee(named && os_is_stream_socket(fd), "opening '%s'", argv[2]);
  {
    scoped_fd_t channel(fd);
    socket_stream_t stream(channel.get(), nullptr);
    extproc_worker_loop(&stream, &stream, routines);
  }
  os_exit_immediately(0);
}
