// Paths of block-store files inside the data directory.

#include "base/serializer_file_path.hpp"

#include "base/errors.hpp"

serializer_file_path_t::serializer_file_path_t(const base_path_t &directory, const std::string &relative_path)
    : permanent_path_(directory.path() + "/" + relative_path),
      temporary_path_(directory.path() + "/tmp/" + relative_path + ".create") {
  guarantee(!relative_path.empty());
}
