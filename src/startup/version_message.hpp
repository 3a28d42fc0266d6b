#pragma once
// The answer to `--version`.

// Writes the version banner and a line break to standard output.
void print_version_message();
