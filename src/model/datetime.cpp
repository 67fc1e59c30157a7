/*
 * Converts between calendar dates, text and a single number that counts days from 30 December
 * 1899, with the time of day as its fraction. Both text writers take the number apart through one
 * decoder, while the clock, time_t and text readers all build it through FromParts. Those two must
 * mirror each other, above all for days before the epoch, where the fraction is subtracted. Text
 * is checked in full before it is converted, and a bad one throws DateConvertError.
 */
#include "model/datetime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace tessra {
namespace {

using namespace std::chrono;

constexpr double kMsPerDay = 86400000.0;
// Day 0, so 1 January 1900 is day 2.
const sys_days kEpoch = sys_days{year{1899} / December / 30};

// The half-day marks of the Korean notation, in CP949 as written and in UTF-8 as typed.
const std::string kAmCp949 = "\xbf\xc0\xc0\xfc";
const std::string kPmCp949 = "\xbf\xc0\xc8\xc4";
const std::string kAmUtf8 = "오전";
const std::string kPmUtf8 = "오후";

struct Parts {
    int year, month, day, hour, minute, second;
};

// Cutting toward zero keeps the day apart from the time for negative values too: -1.25 is day -1
// with 0.25 of a day, 29 December 1899 at 6:00.
Parts Decode(double value) {
    double whole = std::trunc(value);
    // Rounded, since a second stored as a fraction may come back as slightly less than 1000 ms and
    // would be lost by cutting.
    long long ms = std::llround(std::fabs(value - whole) * kMsPerDay);
    // A fraction such as 0.999999999 rounds up to a full day; it is held at 23:59:59 so that the
    // hour never becomes 24.
    if (ms >= static_cast<long long>(kMsPerDay)) ms = static_cast<long long>(kMsPerDay) - 1;
    year_month_day ymd{kEpoch + days{static_cast<long long>(whole)}};
    long long seconds = ms / 1000;
    return {static_cast<int>(ymd.year()),
            static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())),
            static_cast<int>(seconds / 3600),
            static_cast<int>(seconds / 60 % 60),
            static_cast<int>(seconds % 60)};
}

std::string DateText(const Parts& p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buf;
}

// 0 and 12 both give 12, and 13 gives 1.
int Hour12(int hour) {
    return hour % 12 == 0 ? 12 : hour % 12;
}

std::vector<std::string> SplitBlanks(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (true) {
        pos = text.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) return words;
        size_t end = text.find_first_of(" \t", pos);
        words.push_back(text.substr(pos, end - pos));
        // After the last word this is npos, from which the next search finds nothing and the loop
        // returns.
        pos = end;
    }
}

std::optional<int> Number(const std::string& s) {
    // Four digits at most, so the sum cannot overflow; an empty field is no number either.
    if (s.empty() || s.size() > 4) return std::nullopt;
    int n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// All the fields or none: an empty one, as in "10:", fails in Number, and a wrong count fails at
// the end.
std::optional<std::vector<int>> Fields(const std::string& s, char separator, size_t minCount,
                                       size_t maxCount) {
    std::vector<int> values;
    size_t start = 0;
    while (true) {
        size_t end = s.find(separator, start);
        auto n =
            Number(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!n) return std::nullopt;
        values.push_back(*n);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (values.size() < minCount || values.size() > maxCount) return std::nullopt;
    return values;
}

// None means that the hour is on the 24-hour clock.
enum class HalfDay { None, Am, Pm };

std::optional<HalfDay> MarkOf(const std::string& word) {
    if (word == kAmCp949 || word == kAmUtf8 || word == "AM" || word == "am") return HalfDay::Am;
    if (word == kPmCp949 || word == kPmUtf8 || word == "PM" || word == "pm") return HalfDay::Pm;
    return std::nullopt;
}

}  // namespace

// The parts are not checked here, so callers must pass a real date and time. 29 December 1899 at
// 6:00 becomes -1.25, which Decode reads back.
TDateTime TDateTime::FromParts(int y, int mo, int d, int h, int mi, int s) {
    sys_days day{year{y} / mo / d};
    double date = static_cast<double>((day - kEpoch).count());
    double time = (h * 3600 + mi * 60 + s) / 86400.0;
    // Before the epoch the fraction still counts forward within the day.
    return {date < 0 ? date - time : date + time};
}

TDateTime TDateTime::Now() {
    auto now = system_clock::now();
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    TDateTime value = FromTimeT(system_clock::to_time_t(now));
    // FromTimeT counts whole seconds, so the milliseconds are added after it. Plain addition is
    // right because the present lies after the epoch.
    value.Value += ms / kMsPerDay;
    return value;
}

TDateTime TDateTime::FromTimeT(std::time_t time) {
    // The result is local wall-clock time and carries no zone.
    std::tm local{};
    localtime_r(&time, &local);
    return FromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec);
}

std::string TDateTime::ToText() const {
    Parts p = Decode(Value);
    std::string text = DateText(p);
    // Midnight is written as the date alone, which FromText reads back as midnight.
    if (p.hour == 0 && p.minute == 0 && p.second == 0) return text;
    char time[16];
    std::snprintf(time, sizeof time, " %d:%02d:%02d", Hour12(p.hour), p.minute, p.second);
    return text + " " + (p.hour < 12 ? kAmCp949 : kPmCp949) + time;
}

std::string TDateTime::DisplayText() const {
    Parts p = Decode(Value);
    char buf[32];
    std::snprintf(buf, sizeof buf, " %s %d:%02d", p.hour < 12 ? "오전" : "오후", Hour12(p.hour),
                  p.minute);
    return DateText(p) + buf;
}

// Takes a date, then optionally a time and a half-day mark in either order, so it reads what both
// text writers produce.
TDateTime TDateTime::FromText(const std::string& text) {
    std::vector<std::string> words = SplitBlanks(text);
    if (words.empty() || words.size() > 3) throw DateConvertError(text);

    auto date = Fields(words[0], '-', 3, 3);
    if (!date) date = Fields(words[0], '/', 3, 3);
    if (!date) throw DateConvertError(text);

    HalfDay mark = HalfDay::None;
    std::optional<std::vector<int>> time;
    for (size_t i = 1; i < words.size(); ++i) {
        // A second mark or a second time matches neither branch and ends in the throw.
        if (auto m = MarkOf(words[i]); m && mark == HalfDay::None) {
            mark = *m;
        } else if (auto t = Fields(words[i], ':', 2, 3); t && !time) {
            time = t;
        } else {
            throw DateConvertError(text);
        }
    }
    if (mark != HalfDay::None && !time) throw DateConvertError(text);

    int hour = time ? (*time)[0] : 0;
    int minute = time ? (*time)[1] : 0;
    int second = time && time->size() == 3 ? (*time)[2] : 0;
    if (mark != HalfDay::None) {
        if (hour < 1 || hour > 12) throw DateConvertError(text);
        // 12 counts as 0 before the half day is added: 12 AM gives 0, 12 PM gives 12 and 1 PM
        // gives 13.
        hour = hour % 12 + (mark == HalfDay::Pm ? 12 : 0);
    }
    year_month_day ymd{year{(*date)[0]}, month{static_cast<unsigned>((*date)[1])},
                       day{static_cast<unsigned>((*date)[2])}};
    // ok() refuses a day such as 30 February. The hour limit matters for times without a mark, as
    // marked ones are already within 0 to 23.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) throw DateConvertError(text);
    return FromParts((*date)[0], (*date)[1], (*date)[2], hour, minute, second);
}

}  // namespace tessra
