/*
 * Checks that TDateTime turns calendar parts into a day number and its text form and back. ToText
 * and FromText are tested as a pair on the notation with CP949 half-day marks, then FromText alone
 * on looser spellings and on texts it must refuse with DateConvertError. DisplayText is checked
 * apart, since it writes the marks in UTF-8 and drops the seconds.
 */
#include "model/datetime.h"

#include <gtest/gtest.h>

namespace tessra {
namespace {

const std::string kAm = "\xbf\xc0\xc0\xfc";  // 오전 in CP949
const std::string kPm = "\xbf\xc0\xc8\xc4";  // 오후 in CP949

TEST(DateTime, WritesTheKoreanWindowsNotation) {
    struct Case {
        TDateTime value;
        std::string text;
    } cases[] = {
        {TDateTime::FromParts(2003, 5, 12, 15, 4, 5), "2003-05-12 " + kPm + " 3:04:05"},
        {TDateTime::FromParts(2003, 5, 12, 0, 30, 0), "2003-05-12 " + kAm + " 12:30:00"},
        {TDateTime::FromParts(2003, 5, 12, 12, 0, 0), "2003-05-12 " + kPm + " 12:00:00"},
        {TDateTime::FromParts(2003, 5, 12, 9, 59, 59), "2003-05-12 " + kAm + " 9:59:59"},
        {TDateTime::FromParts(2024, 2, 29), "2024-02-29"},  // midnight: the date alone
        {TDateTime::FromParts(1899, 12, 30), "1899-12-30"},
        {TDateTime::FromParts(1899, 12, 29, 6, 0, 0), "1899-12-29 " + kAm + " 6:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.ToText(), c.text);
        EXPECT_EQ(TDateTime::FromText(c.text), c.value) << c.text;
    }
    // The value counts days from 1899-12-30: 1900-01-01 is day 2, and 18:00 adds 18/24 = 0.75.
    EXPECT_DOUBLE_EQ(TDateTime::FromParts(1900, 1, 1, 18, 0, 0).Value, 2.75);
    // Before day 0 the time still counts away from zero: day -1 with 6/24 gives -1.25, not -0.75.
    EXPECT_DOUBLE_EQ(TDateTime::FromParts(1899, 12, 29, 6, 0, 0).Value, -1.25);
}

TEST(DateTime, ReadsOtherNotations) {
    const TDateTime pm = TDateTime::FromParts(2003, 5, 12, 15, 4, 5);
    for (const std::string text :
         {"2003-05-12 15:04:05", "2003-05-12 PM 3:04:05", "2003-05-12 3:04:05 PM",
          "2003-05-12 오후 3:04:05", "2003/05/12 15:04:05", "  2003-05-12   15:04:05 "})
        EXPECT_EQ(TDateTime::FromText(text), pm) << text;
    EXPECT_EQ(TDateTime::FromText("2003-05-12 AM 12:00:00"), TDateTime::FromParts(2003, 5, 12));
    EXPECT_EQ(TDateTime::FromText("2003-05-12 15:04"), TDateTime::FromParts(2003, 5, 12, 15, 4));
}

TEST(DateTime, RefusesWhatDoesNotConvert) {
    for (const std::string text :
         {"", "yesterday", "2003-13-01", "2003-02-30", "2003-05-12 25:00:00", "2003-05-12 PM",
          "2003-05-12 PM 13:00:00", "2003-05-12 3:04:05 x", "2003-05-12 AM PM 3:00:00", "2003-05",
          "12:00:00"}) {
        // The failure line is reached when nothing was thrown; the message must quote the refused
        // text unchanged, even the empty one.
        try {
            TDateTime::FromText(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const DateConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid date and time");
        }
    }
}

TEST(DateTime, DisplayTextForTheWindows) {
    EXPECT_EQ(TDateTime::FromParts(2003, 5, 12, 15, 4, 5).DisplayText(), "2003-05-12 오후 3:04");
    EXPECT_EQ(TDateTime::FromParts(2003, 5, 12, 0, 45, 0).DisplayText(), "2003-05-12 오전 12:45");
}

TEST(DateTime, NowIsTodayToTheSecond) {
    TDateTime now = TDateTime::Now();
    EXPECT_GT(now.Value, TDateTime::FromParts(2020, 1, 1).Value);
    // Compares texts, so a fraction of a second in the clock's value cannot fail the test.
    EXPECT_EQ(TDateTime::FromText(now.ToText()).ToText(), now.ToText());
}

}  // namespace
}  // namespace tessra
