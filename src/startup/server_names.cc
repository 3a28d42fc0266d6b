/*
 * Makes a server name from the machine's host name or, when that is empty or can't be read, picks
 * one from a fixed table. get_default_server_name only fetches the host name;
 * make_default_server_name cleans it, adds the random suffix and passes an empty one on to
 * get_random_server_name, so a failed lookup takes the same path as an empty name.
 */
#include "startup/server_names.hpp"

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "base/random.hpp"
#include "runtime/system_info.hpp"

// The length comes from the header: removing a name without lowering it there still compiles and
// leaves a null entry that get_random_server_name can draw.
const char *const server_name_table[server_name_table_size] = {
    "alder",     "ash",       "aspen",      "balsa",   "bamboo",   "banyan",   "baobab",   "beech",    "birch",
    "boxwood",   "buckeye",   "cedar",      "cherry",  "chestnut", "cypress",  "dogwood",  "ebony",    "elder",
    "elm",       "cassia",    "fig",        "fir",     "ginkgo",   "hawthorn", "hazel",    "hemlock",  "hickory",
    "holly",     "hornbeam",  "juniper",    "kapok",   "larch",    "laurel",   "linden",   "locust",   "magnolia",
    "mahogany",  "maple",     "mango",      "medlar",  "mimosa",   "mulberry", "myrtle",   "oak",      "olive",
    "palm",      "pear",      "pecan",      "pine",    "plane",    "plum",     "poplar",   "quince",   "redwood",
    "rowan",     "sassafras", "sequoia",    "service", "spruce",   "sumac",    "sycamore", "tamarack", "tamarind",
    "teak",      "tupelo",    "walnut",     "willow",  "yew",      "acacia",   "almond",   "apple",    "apricot",
    "catalpa",   "cork",      "durian",     "guava",   "jujube",   "lemon",    "lime",     "loquat",   "orange",
    "persimmon", "pistachio", "sandalwood",
};

namespace {

// Host names longer than this are cut.
const size_t max_host_name_length = 63;

bool is_safe_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

char random_name_char() {
  const int v = randint(36);
  // 87 is 'a' - 10, so 10 gives 'a' and 35 gives 122, which is 'z'.
  return v < 10 ? static_cast<char>('0' + v) : static_cast<char>(v + 87);
}

}  // namespace

name_string_t get_default_server_name() {
  std::string host_name;
  if (os_host_name(&host_name, max_host_name_length) != 0)
    host_name.clear();
  return make_default_server_name(host_name);
}

name_string_t make_default_server_name(const std::string &host_name) {
  if (host_name.empty())
    return get_random_server_name();
  std::string cleaned = host_name;
  for (char &c : cleaned) {
    if (!is_safe_char(c))
      c = '_';
  }
  const char a = random_name_char();
  const char b = random_name_char();
  const char c = random_name_char();
  // A host name "db-1.lan" gives "db_1_lan_" and then three characters, such as "db_1_lan_x07".
  const std::string text = strprintf("%s_%c%c%c", cleaned.c_str(), a, b, c);
  name_string_t name;
  const bool valid = name.assign_value(text);
  guarantee(valid, "default server name `%s` is not a valid name", text.c_str());
  return name;
}

name_string_t get_random_server_name() {
  return name_string_t::guarantee_valid(server_name_table[randint(server_name_table_size)]);
}
