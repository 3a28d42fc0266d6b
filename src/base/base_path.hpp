#pragma once
// A file-system path, such as the data directory's.

#include <string>

class base_path_t {
 public:
  explicit base_path_t(const std::string &path) : path_(path) {}

  // Requires a non-empty path.
  const std::string &path() const;

  // Replaces the path by its absolute form: relative paths are taken from the working directory, and "." and ".."
  // components and repeated slashes are resolved by text alone (the path need not exist).
  void make_absolute();

 private:
  std::string path_;
};
