#pragma once

// Records for scripts (--json): stable English keys, numbers as numbers, times in ISO 8601.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/datetime.h"

namespace tessra::cli {

// One JSON object, its members in the order added.
class JsonObject {
  public:
    JsonObject& Text(const std::string& key, const std::string& value);
    JsonObject& Number(const std::string& key, int64_t value);
    JsonObject& Flag(const std::string& key, bool value);
    // A local time with its offset ("2027-01-03T15:45:12+09:00"); null when none was recorded.
    JsonObject& Time(const std::string& key, const TDateTime& value);
    JsonObject& Null(const std::string& key);
    JsonObject& Records(const std::string& key, const std::vector<JsonObject>& records);
    std::string Json() const { return "{" + members_ + "}"; }

  private:
    JsonObject& Member(const std::string& key, const std::string& json);
    std::string members_;
};

// A string as JSON writes it, quoted.
std::string JsonString(const std::string& text);

// The records as one JSON array, a record a line.
void PrintJsonArray(std::FILE* out, const std::vector<JsonObject>& records);

}  // namespace tessra::cli
