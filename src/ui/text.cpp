/*
 * Turns the model's byte texts, sizes and dates into what the window shows, and edited text back
 * into bytes. ShowText does the decoding for the others; the Edited functions compare against its
 * result to tell whether the user changed anything. Nothing is kept between calls but constant
 * tables.
 */
#include "ui/text.h"

#include "model/disk.h"
#include "model/text.h"

namespace tessra {

QString ShowText(const std::string& bytes) {
    return QString::fromStdString(ToUtf8(bytes));
}

QString ReasonText(const std::string& reason) {
    static const std::pair<const char*, const char*> kCases[] = {
        {"Timeout", "서버가 응답하지 않습니다 (시간 초과)"},
        {"not a Tessra disk file", "Tessra 디스크파일이 아닙니다"},
        {"552", "계정의 용량(쿼터)이 모자랍니다"},
    };
    // A transfer row's "에러 - " stays in front.
    static const std::string kFailed = "에러 - ";
    // Only the part after the prefix is searched and translated: "에러 - Timeout" becomes "에러 - 서버가
    // 응답하지 않습니다 (시간 초과): Timeout". The first matching case wins.
    const size_t start = reason.starts_with(kFailed) ? kFailed.size() : 0;
    for (const auto& [mark, text] : kCases)
        if (reason.find(mark, start) != std::string::npos)
            return ShowText(reason.substr(0, start)) + QString::fromUtf8(text) +
                   QStringLiteral(": ") + ShowText(reason.substr(start));
    return ShowText(reason);
}

QString PartSizeText(int64_t part, int64_t whole) {
    static const std::pair<int64_t, const char*> kUnits[] = {
        {int64_t{1} << 30, "GB"}, {int64_t{1} << 20, "MB"}, {int64_t{1} << 10, "KB"}, {1, "B"}};
    for (const auto& [unit, name] : kUnits) {
        // The whole picks the unit for both numbers: 512 of 1536 gives "0.5 / 1.5 KB". Bytes take
        // whatever is left, including a whole of 0.
        if (whole < unit && unit > 1) continue;
        const auto shown = [unit](int64_t bytes) {
            return QString::number(static_cast<double>(bytes) / static_cast<double>(unit), 'f',
                                   unit > 1 ? 1 : 0);
        };
        return shown(part) + " / " + shown(whole) + " " + name;
    }
    return {};
}

std::string EditedText(const QString& shown, const std::string& old) {
    return shown == ShowText(old) ? old : shown.toStdString();
}

QString MemoText(const std::string& bytes) {
    return ShowText(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

std::string EditedMemo(const QString& plain, const std::string& old) {
    // Line breaks go back to "\r\n" before the comparison, or an unchanged memo of several lines
    // would look edited.
    return EditedText(QString(plain).replace(u'\n', QStringLiteral("\r\n")), old);
}

QString DateTimeText(TDateTime value) {
    QString text = ShowText(value.ToText());
    // A value such as 0.5 is noon without a day, so the text up to the first blank is dropped.
    if (value.Value > 0 && value.Value < 1) return text.section(' ', 1);
    return text;
}

}  // namespace tessra
