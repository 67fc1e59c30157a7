#include "ui/disk_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "ui/prompter.h"

namespace tessra {
namespace {

const QString kRecentKey = QStringLiteral("recentFiles");

// The canonical path of a file, or of its folder when the file does not exist yet.
QString CanonicalPath(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + "/" + info.fileName();
}

}  // namespace

QString AskDiskFileToOpen(Prompter& prompter) {
    return prompter.OpenFileName(QString::fromUtf8(kDiskFileFilter));
}

QString AskDiskFileToSave(Prompter& prompter) {
    const QString path = prompter.SaveFileName(QString::fromUtf8(kDiskFileFilter));
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
    return path + ".TSD";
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
    files.removeIf([&](const QString& file) { return SameFile(file, absolute); });
    files.prepend(absolute);
    while (files.size() > kRecentFiles) files.removeLast();
    QSettings().setValue(kRecentKey, files);
}

}  // namespace tessra
