#pragma once

// Model texts are bytes: UTF-8 when typed here, CP949 when written by the original program.

#include <QString>
#include <string>

#include "model/datetime.h"

namespace tessra {

// Decodes a model text for display: as UTF-8 when it is valid UTF-8, else as CP949.
QString ShowText(const std::string& bytes);

// A registration date as the account list shows it: date and time, the date alone at
// midnight, the time alone below one day.
QString DateTimeText(TDateTime value);

}  // namespace tessra
