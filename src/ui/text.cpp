#include "ui/text.h"

#include <iconv.h>

#include <QStringDecoder>
#include <algorithm>

namespace tessra {
namespace {

QString FromCp949(const std::string& bytes) {
    iconv_t converter = iconv_open("UTF-8", "CP949");
    if (converter == reinterpret_cast<iconv_t>(-1)) return QString::fromLatin1(bytes);
    std::string out(bytes.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* to = out.data();
    size_t toLeft = out.size();
    while (inLeft > 0) {
        if (iconv(converter, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1)) break;
        // A byte that is no CP949 sequence becomes U+FFFD, and the rest is read on.
        const char replacement[] = "\xef\xbf\xbd";
        if (toLeft < sizeof replacement) break;
        to = std::copy(replacement, replacement + 3, to);
        toLeft -= 3;
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    return QString::fromUtf8(out.data(), to - out.data());
}

}  // namespace

QString ShowText(const std::string& bytes) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return utf8.hasError() ? FromCp949(bytes) : text;
}

QString DateTimeText(TDateTime value) {
    QString text = ShowText(value.ToText());
    if (value.Value > 0 && value.Value < 1) return text.section(' ', 1);
    return text;
}

}  // namespace tessra
