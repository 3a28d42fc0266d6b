// The report of a fuzz target's finding and the bytes of written messages.

#include "support/fuzz_support.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "base/archive/string_stream.hpp"

namespace fuzz {

void fail(const char *what, const std::string &bytes) {
  fprintf(stderr, "fuzz finding: %s; bytes (%zu):", what, bytes.size());
  // The unsigned type keeps a byte such as ff from being sign-extended and printed as ffffffff.
  for (unsigned char c : bytes) fprintf(stderr, " %02x", c);
  fprintf(stderr, "\n");
  abort();
}

std::string written(const write_message_t &wm) {
  string_stream_t stream;
  // There are no complete bytes to show at this point, so the report carries an empty string.
  if (send_write_message(&stream, &wm) != 0) {
    fail("a message could not be written to a string", std::string());
  }
  return stream.str();
}

void plant_seeds(int argc, char **argv, const std::vector<std::string> &seeds) {
  for (int i = 1; i < argc; ++i) {
    struct stat info;
    // The order matters: info is filled in only when stat succeeds, so the directory test comes
    // last.
    if (argv[i][0] == '-' || stat(argv[i], &info) != 0 || !S_ISDIR(info.st_mode)) {
      continue;
    }
    for (size_t n = 0; n < seeds.size(); ++n) {
      const std::string path = std::string(argv[i]) + "/seed-" + std::to_string(n);
      FILE *f = fopen(path.c_str(), "wb");
      // fclose is part of the test because buffered bytes may reach the file only then, and a full
      // disk may show only there.
      if (f == nullptr || fwrite(seeds[n].data(), 1, seeds[n].size(), f) != seeds[n].size() || fclose(f) != 0) {
        fprintf(stderr, "cannot write the seed %s\n", path.c_str());
        abort();
      }
    }
    return;
  }
}

}  // namespace fuzz
