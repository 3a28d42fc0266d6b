#pragma once
// The two kinds of access a lock or a block can be taken with.

enum class access_t { read = 0, write = 1 };
