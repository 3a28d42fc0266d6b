#pragma once
// A fresh directory for one test, removed with everything in it when the test ends.

#include <string>

namespace test_support {

class temp_dir_t {
 public:
  temp_dir_t();
  ~temp_dir_t();
  temp_dir_t(const temp_dir_t &) = delete;
  temp_dir_t &operator=(const temp_dir_t &) = delete;

  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace test_support
