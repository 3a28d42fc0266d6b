#pragma once
// The name a server takes when none is configured: the machine's host name made safe, an underscore and three
// random characters, so that several servers on one machine differ; a name from a fixed table when there is no
// host name.

#include <stddef.h>

#include <string>

#include "base/containers/name_string.hpp"

// The fallback names, each a valid name.
constexpr size_t server_name_table_size = 84;
extern const char *const server_name_table[server_name_table_size];

name_string_t get_default_server_name();

// The default name for a host name: every character other than a letter, a digit or '_' becomes '_', then
// "_" and three characters of [0-9a-z] follow. An empty host name gives get_random_server_name().
name_string_t make_default_server_name(const std::string &host_name);

// One entry of the table, chosen uniformly.
name_string_t get_random_server_name();
