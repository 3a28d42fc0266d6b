# Precompiled headers. Every source file of a target pays for the standard library and GoogleTest headers it
# includes; a target with many files parses them once instead. Each target gets its own precompiled header, built
# with exactly its own flags.

set(QM_PCH_STANDARD <algorithm> <atomic> <functional> <map> <memory> <set> <string> <unordered_map> <utility>
    <vector>)
set(QM_PCH_TESTS ${QM_PCH_STANDARD} <thread> <gtest/gtest.h> <gmock/gmock.h>)

# qm_precompile(target headers...)
function(qm_precompile target)
  target_precompile_headers(${target} PRIVATE ${ARGN})
endfunction()
