// The entry of the query runtime's tests: started as a worker process (by the tests of JavaScript on real workers)
// it serves the server's routines; otherwise it runs the tests with a registered worker spawner.

#include <gtest/gtest.h>

#include "extproc/extproc_spawner.hpp"

int main(int argc, char **argv) {
  extproc_worker_mode_entry(argc, argv);
  extproc_spawner_t spawner;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
