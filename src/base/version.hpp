#pragma once
// The release's version text and the banner that names it (version line, crash reports, start-up log).

#define QM_STRINGIFY_(x) #x
#define QM_STRINGIFY(x) QM_STRINGIFY_(x)

#define QUILLMOOR_VERSION "2.3.6-linux"

#if defined(__clang__)
#define QUILLMOOR_COMPILER_TAG \
  "Clang " QM_STRINGIFY(__clang_major__) "." QM_STRINGIFY(__clang_minor__) "." QM_STRINGIFY(__clang_patchlevel__)
#elif defined(__GNUC__)
#define QUILLMOOR_COMPILER_TAG \
  "GCC " QM_STRINGIFY(__GNUC__) "." QM_STRINGIFY(__GNUC_MINOR__) "." QM_STRINGIFY(__GNUC_PATCHLEVEL__)
#else
#define QUILLMOOR_COMPILER_TAG "unknown compiler"
#endif

#define QUILLMOOR_VERSION_BANNER "quillmoor " QUILLMOOR_VERSION " (" QUILLMOOR_COMPILER_TAG ")"
