#pragma once
// The path of a block-store file inside the data directory: its permanent path, and the temporary path under "tmp"
// that a file being created may use.

#include <string>

#include "base/base_path.hpp"

class serializer_file_path_t {
 public:
  // The relative name must not be empty.
  serializer_file_path_t(const base_path_t &directory, const std::string &relative_path);

  std::string permanent_path() const { return permanent_path_; }
  std::string temporary_path() const { return temporary_path_; }

 private:
  std::string permanent_path_;
  std::string temporary_path_;
};
