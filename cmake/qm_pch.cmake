# Precompiled headers. Every source file of a target pays for the standard library and GoogleTest headers it
# includes; a target with many files parses them once instead. Each library below gets its own precompiled header;
# the test executables, which share their flags, share one (tests/CMakeLists.txt).

set(QM_PCH_STANDARD <algorithm> <atomic> <functional> <map> <memory> <set> <string> <unordered_map> <utility>
    <vector>)
set(QM_PCH_TESTS ${QM_PCH_STANDARD} <thread> <gtest/gtest.h> <gmock/gmock.h>)
