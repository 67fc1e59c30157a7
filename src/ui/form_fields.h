#pragma once

#include <QDialogButtonBox>
#include <QString>
#include <cstdint>

class QDialog;
class QFormLayout;
class QLabel;
class QLineEdit;
class QTreeView;

namespace tessra {

struct ZIB;

// A text field of an information dialog beside its caption; its text can be selected and
// copied.
QLabel* AddField(QFormLayout& form, const char* caption);

// Masks the edit's input with "#" characters.
void MaskAsPassword(QLineEdit& edit);

// Lays a dialog out as its pages above a row of buttons, OK accepting and Cancel rejecting.
QDialogButtonBox* LayOutPages(QDialog& dialog, QWidget* pages,
                              QDialogButtonBox::StandardButtons buttons);

// Widens the columns whose set width cuts their text; the last one takes the spare room anyway.
void WidenToText(QTreeView& list);

// An account as its host and user name it: "host-user".
QString AccountText(const ZIB& account);

// 1536 bytes: "1KB(1536byte)".
QString SizeWithBytes(int64_t bytes);
// As people read sizes: "512 B", "1.5 KB", "233.3 MB", "1.2 GB" (units of 1024, one decimal).
QString ReadableSize(int64_t bytes);

}  // namespace tessra
