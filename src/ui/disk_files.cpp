/*
 * Asks the user for files and keeps the list of recent disks, both backed by QSettings. Every
 * choice passes through Chosen, which stores its folder as the start of a later dialog. SameFile
 * compares canonical paths, and the recent list relies on it to hold a file once.
 */
#include "ui/disk_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "ui/prompter.h"

namespace tessra {
namespace {

const QString kRecentKey = QStringLiteral("recentFiles");
const QString kFolderKey = QStringLiteral("dialogs/lastFolder");

// The canonical path of a file, or of its folder when the file does not exist yet.
QString CanonicalPath(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) return info.canonicalFilePath();
    // Resolving the folder lets a file not yet created compare equal through a link. If the folder
    // is missing too, the plain absolute path is used.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + "/" + info.fileName();
}

QString DialogFolder(const QString& diskFile) {
    if (!diskFile.isEmpty()) return QFileInfo(diskFile).absolutePath();
    return QSettings().value(kFolderKey).toString();
}

QString Chosen(const QString& path) {
    if (!path.isEmpty()) QSettings().setValue(kFolderKey, QFileInfo(path).absolutePath());
    return path;
}

}  // namespace

QString AskDiskFileToOpen(Prompter& prompter, const QString& diskFile) {
    return Chosen(
        prompter.OpenFileName(QString::fromUtf8(kDiskFileFilter), DialogFolder(diskFile)));
}

QString AskDiskFileToSave(Prompter& prompter, const QString& diskFile) {
    const QString path =
        Chosen(prompter.SaveFileName(QString::fromUtf8(kDiskFileFilter), DialogFolder(diskFile)));
    // "a" becomes "a.TSD", while "a.tsd" and "a.b" stay as typed.
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
    return path + ".TSD";
}

QString AskLocalFile(Prompter& prompter, const QString& diskFile) {
    return Chosen(prompter.OpenFileName({}, DialogFolder(diskFile)));
}

bool SameFile(const QString& a, const QString& b) {
    return CanonicalPath(a) == CanonicalPath(b);
}

QStringList RecentDiskFiles() {
    return QSettings().value(kRecentKey).toStringList();
}

void RememberDiskFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList files = RecentDiskFiles();
    // Removed before it is put in front, so reopening the third of 8 files only reorders them; a
    // ninth file pushes out the oldest.
    files.removeIf([&](const QString& file) { return SameFile(file, absolute); });
    files.prepend(absolute);
    while (files.size() > kRecentFiles) files.removeLast();
    QSettings().setValue(kRecentKey, files);
}

}  // namespace tessra
