/*
 * Converts text between UTF-8 and CP949 and derives bounded names, kind texts and byte sizes from
 * strings. IsValidUtf8 decides how bytes are read: ToUtf8 returns valid text untouched, and
 * FitName's cut point is found by UTF-8 marks or by CP949 pairs accordingly. Both conversions run
 * through Convert, which opens and closes its own iconv descriptor. No function keeps state
 * between calls.
 */
#include "model/text.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "model/sha256.h"

namespace tessra {

bool IsValidUtf8(const std::string& bytes) {
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        // The lead byte gives the length. 0x80 to 0xbf only continue a character, 0xc0 and 0xc1
        // could only start overlong forms, and bytes above 0xf4 would pass U+10FFFF: these get 0.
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

namespace {

// The byte where a character of text begins at or before limit: UTF-8 by its marks, any
// other text counted from its start as CP949 (a byte from 0x81 on leads a pair).
size_t CharacterEdge(const std::string& text, size_t limit) {
    if (IsValidUtf8(text)) {
        while (limit > 0 && (static_cast<uint8_t>(text[limit]) & 0xc0) == 0x80) --limit;
        return limit;
    }
    // A pair's second byte can look like a lead byte, so the edge cannot be found backwards. With
    // B0 A1 B0 A1 and limit 3, edge stops at 2 because the next pair would end at 4.
    size_t edge = 0;
    while (edge < text.size()) {
        const size_t next = edge + (static_cast<uint8_t>(text[edge]) >= 0x81 ? 2 : 1);
        if (next > limit) break;
        edge = next;
    }
    return edge;
}

}  // namespace

std::string FitName(const std::string& stem, const std::string& tail) {
    if (stem.size() + tail.size() <= kLongestName) return stem + tail;
    const std::string mark = "~" + HexOf(Sha256Of(stem)).substr(0, 8);
    // The mark takes 9 bytes, so a 4-byte tail leaves 255 - 13 = 242 for the stem. The inner min
    // keeps the unsigned subtraction from wrapping when the tail is very long.
    const size_t room = kLongestName - std::min(kLongestName, tail.size() + mark.size());
    return stem.substr(0, CharacterEdge(stem, std::min(room, stem.size()))) + mark + tail;
}

namespace {

// text converted between two encodings. A byte that does not convert becomes replacement
// when there is one; without, the conversion gives none.
std::optional<std::string> Convert(const char* to, const char* from, const std::string& text,
                                   const char* replacement) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    while (inLeft > 0) {
        char* converted = buffer;
        size_t convertedLeft = sizeof buffer;
        const size_t done = iconv(cd, &in, &inLeft, &converted, &convertedLeft);
        out.append(buffer, converted);
        // E2BIG only means that buffer is full: in and inLeft have advanced, and the next round
        // continues from there.
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            if (!replacement) {
                iconv_close(cd);
                return std::nullopt;
            }
            out += replacement;
            // iconv stops at the start of the bad or cut-off sequence; stepping one byte past it
            // ensures the loop ends.
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string ToUtf8(const std::string& bytes) {
    if (IsValidUtf8(bytes)) return bytes;
    // With a replacement given, Convert yields none only if iconv_open fails; the bytes then come
    // back unconverted.
    return Convert("UTF-8", "CP949", bytes, "\xef\xbf\xbd").value_or(bytes);  // U+FFFD
}

std::string ToCp949(const std::string& utf8) {
    return Convert("CP949", "UTF-8", utf8, nullptr).value_or("");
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

std::string AsciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int64_t ReadSize(const std::string& text, const char* what) {
    const std::string bad = std::string("bad ") + what + ": " + text;
    size_t digits = 0;
    while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) ||
                                    text[digits] == '.' || (digits == 0 && text[0] == '-')))
        ++digits;
    const std::string number = text.substr(0, digits);
    std::string unit = text.substr(digits);
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "IB" is tested first, since "MIB" also ends with "B" and would be left as "MI".
    if (unit.ends_with("IB"))
        unit.erase(unit.size() - 2);
    else if (unit.ends_with("B"))
        unit.pop_back();
    static const std::string kUnits = "KMGT";
    const size_t found = unit.empty() ? 0 : kUnits.find(unit);
    // "1.5GB" leaves unit "G", found 2 and power 3: 1.5 * 1024^3 = 1610612736. An unknown unit
    // wraps to 0 here but is rejected below.
    const size_t power = unit.empty() ? 0 : found + 1;
    if (unit.size() > 1 || found == std::string::npos || number.empty() ||
        number.find('.') != number.rfind('.') || number.back() == '.' || number == "-")
        throw std::invalid_argument(bad);
    if (number[0] == '-') throw std::invalid_argument(bad + " (it cannot be negative)");
    const long double bytes = std::strtold(number.c_str(), nullptr) * std::pow(1024.0L, power);
    // Checked before the cast, which is undefined for values int64_t cannot hold; "8388608T" is
    // 2^63 and is refused.
    if (bytes >= 9223372036854775807.0L) throw std::invalid_argument(bad + " (too large)");
    return static_cast<int64_t>(bytes);
}

}  // namespace tessra
