#include "model/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace tessra {

bool IsValidUtf8(const std::string& bytes) {
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        const size_t length = c < 0x80                 ? 1
                              : c >= 0xc2 && c <= 0xdf ? 2
                              : c >= 0xe0 && c <= 0xef ? 3
                              : c >= 0xf0 && c <= 0xf4 ? 4
                                                       : 0;
        if (length == 0 || i + length > n) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<uint8_t>(bytes[i + k]) & 0xc0) != 0x80) return false;
        i += length;
    }
    return true;
}

std::string ToUtf8(const std::string& bytes) {
    if (IsValidUtf8(bytes)) return bytes;
    iconv_t cd = iconv_open("UTF-8", "CP949");
    if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* to = buffer;
        size_t toLeft = sizeof buffer;
        size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buffer, to);
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            out += "\xef\xbf\xbd";  // a byte that is not CP949 either
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

std::string ToCp949(const std::string& utf8) {
    iconv_t cd = iconv_open("CP949", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char* to = buffer;
        size_t toLeft = sizeof buffer;
        const size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buffer, to);
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            out.clear();
            break;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace tessra

namespace tessra {

std::string PlainKindText(const std::string& name) {
    const size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    for (char& c : extension)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return extension + "파일";
}

}  // namespace tessra
