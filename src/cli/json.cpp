/*
 * Builds JSON as text: each typed method turns its value into JSON and passes it to Member, which
 * appends it with its escaped key to one string that Json() wraps in braces. The methods return
 * the object, so calls chain. Keys are not compared, so one added twice appears twice.
 */
#include "cli/json.h"

#include <cmath>
#include <ctime>

namespace tessra::cli {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// The json argument goes in unescaped, so it must be a complete JSON value already.
JsonObject& JsonObject::Member(const std::string& key, const std::string& json) {
    if (!members_.empty()) members_ += ", ";
    members_ += JsonString(key) + ": " + json;
    return *this;
}

JsonObject& JsonObject::Text(const std::string& key, const std::string& value) {
    return Member(key, JsonString(value));
}

JsonObject& JsonObject::Number(const std::string& key, int64_t value) {
    return Member(key, std::to_string(value));
}

JsonObject& JsonObject::Flag(const std::string& key, bool value) {
    return Member(key, value ? "true" : "false");
}

JsonObject& JsonObject::Null(const std::string& key) {
    return Member(key, "null");
}

JsonObject& JsonObject::Records(const std::string& key, const std::vector<JsonObject>& records) {
    std::string json;
    // A record gives at least "{}", so json is empty only before the first one.
    for (const JsonObject& record : records) json += (json.empty() ? "" : ", ") + record.Json();
    return Member(key, "[" + json + "]");
}

// The disk keeps local times as days since 1899-12-30; mktime finds the zone's offset then.
JsonObject& JsonObject::Time(const std::string& key, const TDateTime& value) {
    if (value.Value == 0.0) return Null(key);
    // 25569 is the days from 1899-12-30 to 1970-01-01, so 25570.5 gives 129600 seconds. Rounded,
    // since a day's fraction is seldom exact in binary and cutting it off could lose a second.
    const auto seconds = static_cast<std::time_t>(std::llround((value.Value - 25569.0) * 86400.0));
    std::tm local{};
    gmtime_r(&seconds, &local);  // the fields as recorded, still without a zone
    // gmtime_r left 0 here, which would claim standard time; -1 has mktime work out whether summer
    // time held.
    local.tm_isdst = -1;
    const std::time_t instant = std::mktime(&local);
    std::tm shown{};
    // Read back from the instant, so that date and offset agree even for a local time that a clock
    // change skipped.
    localtime_r(&instant, &shown);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &shown);
    std::strftime(zone, sizeof zone, "%z", &shown);  // "+0900", and ISO 8601 wants "+09:00"
    const std::string offset = zone;
    return Member(key,
                  JsonString(std::string(date) + offset.substr(0, 3) + ":" + offset.substr(3)));
}

void PrintJsonArray(std::FILE* out, const std::vector<JsonObject>& records) {
    std::fprintf(out, "[");
    for (size_t i = 0; i < records.size(); ++i)
        std::fprintf(out, "%s\n  %s", i ? "," : "", records[i].Json().c_str());
    // No records print as "[]" on one line.
    std::fprintf(out, "%s]\n", records.empty() ? "" : "\n");
}

}  // namespace tessra::cli
