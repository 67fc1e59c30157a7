#pragma once

#include <ctime>
#include <stdexcept>
#include <string>

namespace tessra {

// A local date-time as days since 1899-12-30, the fraction being the time of day.
// This is the value the disk file and the original program count in.
struct TDateTime {
    double Value = 0.0;

    static TDateTime Now();
    // A system time (seconds since 1970) as local time.
    static TDateTime FromTimeT(std::time_t time);
    static TDateTime FromParts(int year, int month, int day, int hour = 0, int minute = 0,
                               int second = 0);

    // The notation of the disk file: "yyyy-mm-dd", and unless the time is 0:00:00,
    // " 오전 h:nn:ss" / " 오후 h:nn:ss" with the half-day mark in CP949 bytes.
    std::string ToText() const;
    // Reads the disk file notation (CP949 or UTF-8 half-day marks), 24-hour times, AM/PM
    // before or after the time, or a date alone. Throws DateConvertError otherwise.
    static TDateTime FromText(const std::string& text);

    // As the windows and tessra-cli show it (UTF-8, never written to a disk file): 15:04 on
    // 2003-05-12 is "2003-05-12 오후 3:04".
    std::string DisplayText() const;

    friend bool operator==(const TDateTime&, const TDateTime&) = default;
};

class DateConvertError : public std::runtime_error {
  public:
    explicit DateConvertError(const std::string& text)
        : std::runtime_error("'" + text + "' is not a valid date and time") {}
};

}  // namespace tessra
