// The owner, the iterators' kind checks and the std::string printers of the JSON tree.
#include "cjson/json.hpp"

#include <stdlib.h>

#include "base/errors.hpp"

void owned_cjson_t::reset(cJSON *json) {
  cJSON *old = json_;
  json_ = json;
  if (old != json) {
    cJSON_Delete(old);
  }
}

// The checks compare with the kind numbers themselves (5 array, 6 object), which their messages show.
json_array_iterator_t::json_array_iterator_t(cJSON *target) : json_iterator_t(target) {
  guarantee(target->type == 5);
}

json_object_iterator_t::json_object_iterator_t(cJSON *target) : json_iterator_t(target) {
  guarantee(target->type == 6);
}

namespace {

std::string take_text(char *s) {
  guarantee(s);
  std::string text(s);
  free(s);
  return text;
}

}  // namespace

std::string cJSON_print_std_string(const cJSON *json) {
  guarantee(json);
  return take_text(cJSON_Print(json));
}

std::string cJSON_print_unformatted_std_string(const cJSON *json) { return take_text(cJSON_PrintUnformatted(json)); }
