#pragma once

// Disk files on the local file system: choosing them and the list of recently used ones.

#include <QString>
#include <QStringList>

namespace tessra {

class Prompter;

inline constexpr const char* kDiskFileFilter = "Tessra 가상디스크파일 (*.TSD *.tsd)";

// The file dialogs open in the folder of the open disk's file, diskFile, or without one in
// the folder a file was last chosen in.
// A disk file to open; empty when the user cancels.
QString AskDiskFileToOpen(Prompter& prompter, const QString& diskFile);
// A disk file name to save under, ".TSD" added when the name has none (some file dialogs
// ignore a default suffix); empty when the user cancels.
QString AskDiskFileToSave(Prompter& prompter, const QString& diskFile);
// Any local file to read; empty when the user cancels.
QString AskLocalFile(Prompter& prompter, const QString& diskFile);

// Whether two paths name one file (the second need not exist yet).
bool SameFile(const QString& a, const QString& b);

// Most recent first, at most kRecentFiles, kept in the program's settings.
inline constexpr int kRecentFiles = 8;
QStringList RecentDiskFiles();
void RememberDiskFile(const QString& path);

}  // namespace tessra
