# Precompiled headers. Every source file of a target pays for the standard library and GoogleTest headers it
# includes; with a precompiled header they are parsed once instead. The libraries, the executable and the header check
# share one of the standard headers (cmake/qm_sources.cmake); the test executables, which share their flags, share one
# with GoogleTest as well (tests/CMakeLists.txt).

set(QM_PCH_STANDARD <algorithm> <atomic> <functional> <map> <memory> <set> <string> <unordered_map> <utility>
    <vector>)
set(QM_PCH_TESTS ${QM_PCH_STANDARD} <thread> <gtest/gtest.h> <gmock/gmock.h>)
