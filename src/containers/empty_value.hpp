#pragma once
// A value without contents, for watchable maps that serve as sets: all of its values are equal.

struct empty_value_t {
  bool operator==(const empty_value_t &) const { return true; }
};
