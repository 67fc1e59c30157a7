#pragma once

// Model texts are bytes: UTF-8 when typed here, CP949 when written by the original program.

#include <QString>
#include <string>

#include "model/datetime.h"

namespace tessra {

// Decodes a model text for display: as UTF-8 when it is valid UTF-8, else as CP949.
QString ShowText(const std::string& bytes);

// A failure of the core as the window shows it: the English the core keeps for tessra-cli
// (a time-out, a file that is no disk, a server's quota refusal) in Korean, the original
// words after it.
QString ReasonText(const std::string& reason);

// What part of a whole is there, in the whole's unit with one decimal: "8.2 / 25.6 MB".
QString PartSizeText(int64_t part, int64_t whole);

// The bytes an edit's text stores: the old bytes while the text still shows them, so that an
// unchanged CP949 text survives; otherwise the text as UTF-8.
std::string EditedText(const QString& shown, const std::string& old);

// Memos keep "\r\n" line breaks in the disk file, as the original program reads them.
QString MemoText(const std::string& bytes);
std::string EditedMemo(const QString& plain, const std::string& old);

// A registration date as the account list shows it: date and time, the date alone at
// midnight, the time alone below one day.
QString DateTimeText(TDateTime value);

}  // namespace tessra
