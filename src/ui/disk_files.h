#pragma once

// Disk files on the local file system: choosing them and the list of recently used ones.

#include <QString>
#include <QStringList>

namespace tessra {

class Prompter;

inline constexpr const char* kDiskFileFilter = "Tessra 가상디스크파일 (*.TSD *.tsd)";

// A disk file to open; empty when the user cancels.
QString AskDiskFileToOpen(Prompter& prompter);
// A disk file name to save under, ".TSD" added when the name has none (some file dialogs
// ignore a default suffix); empty when the user cancels.
QString AskDiskFileToSave(Prompter& prompter);

// Whether two paths name one file (the second need not exist yet).
bool SameFile(const QString& a, const QString& b);

// Most recent first, at most kRecentFiles, kept in the program's settings.
inline constexpr int kRecentFiles = 8;
QStringList RecentDiskFiles();
void RememberDiskFile(const QString& path);

}  // namespace tessra
