#pragma once
// The application that serves the web console: the whitelisted files, from the table carried in the executable or
// from a web-static directory that holds the same paths.

#include <string>

#include "http/http_records.hpp"

class file_http_app_t : public http_app_t {
 public:
  // An empty directory serves the carried files.
  explicit file_http_app_t(std::string asset_dir);

  void handle(const http_req_t &request, http_res_t *result, const signal_t *interruptor) override;

 private:
  // Reads asset_dir_ followed by the whitelisted path into the body; 404 when it cannot be opened, 500 when a read
  // fails, 200 otherwise. Blocks: runs on a blocking thread.
  void handle_blocking(const std::string &filename, http_res_t *result) const;

  const std::string asset_dir_;
};

// The content type of a whitelisted file, by the ending of its name.
const char *web_asset_content_type(const std::string &filename);
