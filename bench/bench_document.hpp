#pragma once
// The JSON document the benchmarks of values and queries read.

#include <stddef.h>

#include <string>

// A document of about `bytes` bytes of JSON: an array of records with strings, numbers, booleans, nulls and a
// nested object and array each.
inline std::string make_document(size_t bytes) {
  std::string text = "{\"id\": \"doc\", \"records\": [";
  for (int i = 0; text.size() < bytes; ++i) {
    if (i > 0)
      text += ", ";
    text += "{\"name\": \"record number " + std::to_string(i) + "\", \"count\": " + std::to_string(i * 37) +
            ", \"ratio\": " + std::to_string(i / 7.0) + ", \"ok\": " + (i % 2 ? "true" : "false") +
            ", \"none\": null, \"tags\": [\"a\", \"b\", " + std::to_string(i) + "], \"at\": {\"x\": 1.5, \"y\": -2}}";
  }
  text += "]}";
  return text;
}
