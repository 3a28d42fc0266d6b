#include "query/pprint/term_texts.hpp"

#include <math.h>
#include <stdint.h>

#include "base/containers/printf_buffer.hpp"
#include "query/pprint/pprint.hpp"
#include "query/ql2.pb.h"

namespace pprint {

std::string schema_term_name(Term::TermType type) {
  const google::protobuf::EnumValueDescriptor *value = Term::TermType_descriptor()->FindValueByNumber(type);
  return value == nullptr ? std::string() : value->name();
}

std::string integer_text(double integral) {
  if (integral == 0) {
    return "0";
  }
  // "%.0f" prints an integral double digit for digit, beyond 64 bits too.
  return strprintf("%.0f", integral);
}

std::string var_name_of_number(double number) {
  double rounded = nearbyint(number);
  // -2^63 <= rounded < 2^63: the range of the numbers var_name takes.
  if (rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0) {
    return var_name(static_cast<int64_t>(rounded));
  }
  return (rounded < 0 ? "_var" : "var") + integer_text(fabs(rounded));
}

}  // namespace pprint
