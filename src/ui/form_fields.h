#pragma once

class QFormLayout;
class QLabel;

namespace tessra {

// A text field of an information dialog beside its caption; its text can be selected and
// copied.
QLabel* AddField(QFormLayout& form, const char* caption);

}  // namespace tessra
