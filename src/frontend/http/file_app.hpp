#pragma once
// The application that serves the web console: the whitelisted files, from the table carried in the executable or
// from a web-static directory that holds the same paths.

#include <stdint.h>

#include <string>

#include "base/log_rate_limit.hpp"
#include "frontend/http/http_records.hpp"

class file_http_app_t : public http_app_t {
 public:
  // One line of each kind of notice a client causes in this long.
  static constexpr int64_t CLIENT_LOG_INTERVAL_MS = 10000;

  // An empty directory serves the carried files.
  explicit file_http_app_t(std::string asset_dir);

  // No file needs a request body: every request is answered from its head.
  http_head_decision_t handle_head(const http_req_t &head, http_res_t *result, const signal_t *interruptor) override;
  void handle(const http_req_t &request, http_res_t *result, const signal_t *interruptor) override;

 private:
  // Reads asset_dir_ followed by the whitelisted path into the body; 404 when it cannot be opened, 500 when a read
  // fails, 200 otherwise. Blocks: runs on a blocking thread.
  void handle_blocking(const std::string &filename, http_res_t *result) const;

  const std::string asset_dir_;
  // Clients choose the paths they ask for, so the lines about them are limited, each kind on its own.
  log_rate_limit_t nonwhitelisted_log_limit_;
  log_rate_limit_t missing_file_log_limit_;
};

// The content type of a whitelisted file, by the ending of its name.
const char *web_asset_content_type(const std::string &filename);
