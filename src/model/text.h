#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessra {

// A model text (bytes as the disk file holds them) as UTF-8 for showing or for a local file
// name: valid UTF-8 stays as it is, anything else is taken as CP949, the original's code page.
std::string ToUtf8(const std::string& bytes);

bool IsValidUtf8(const std::string& bytes);

// UTF-8 text as CP949 bytes; empty when some character has no CP949 form.
std::string ToCp949(const std::string& utf8);

// The longest name a file system or an FTP server takes for one folder entry.
constexpr size_t kLongestName = 255;

// stem + tail, or, where that is longer than kLongestName bytes, the start of stem cut on a
// character's edge, "~" and 8 hex digits of stem's hash, then tail: long stems that begin
// alike still get names of their own.
std::string FitName(const std::string& stem, const std::string& tail);

// ASCII letters in lower case, other bytes as they are: how servers that ignore case compare
// names and hosts.
std::string AsciiLower(std::string text);

// Bytes as a size is written: a number, decimals allowed, and a unit K, M, G or T, each 1024
// times the one before, written alone, with B or with iB, in either case ("1.5GB", "500MiB",
// "2t"); what is left of a byte is dropped. Throws std::invalid_argument ("bad WHAT: TEXT")
// for a negative size or text that is none.
int64_t ReadSize(const std::string& text, const char* what);

}  // namespace tessra

namespace tessra {

// The kind text of a file whose type nobody knows: its extension ("." included) in upper
// case followed by "파일"; "파일" alone without an extension.
std::string PlainKindText(const std::string& name);

}  // namespace tessra
