#pragma once

// Disk files on the local file system: choosing them, the lock that keeps a second window
// off an open disk file, and the list of recently used ones.

#include <QString>
#include <QStringList>
#include <memory>

class QLockFile;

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

// The lock of a disk file: a file beside it that names the process holding it. A lock left
// by a process that has ended is taken over.
class DiskFileLock {
  public:
    // Locked is false when another live process holds the file.
    explicit DiskFileLock(const QString& diskFile);
    ~DiskFileLock();
    DiskFileLock(const DiskFileLock&) = delete;
    DiskFileLock& operator=(const DiskFileLock&) = delete;

    bool Locked() const;
    const QString& DiskFile() const { return diskFile_; }

  private:
    QString diskFile_;
    std::unique_ptr<QLockFile> lock_;
};

// The lock file of a disk file: ".NAME.lock" in its folder.
QString LockFileOf(const QString& diskFile);

// Most recent first, at most kRecentFiles, kept in the program's settings.
inline constexpr int kRecentFiles = 8;
QStringList RecentDiskFiles();
void RememberDiskFile(const QString& path);

}  // namespace tessra
