#include "ui/file_types.h"

#include <QFileIconProvider>
#include <QMimeDatabase>
#include <map>
#include <optional>

#include "ui/zib_list.h"

namespace tessra {
namespace {

constexpr int kDocumentImage = 0;
constexpr int kFolderImage = 1;
constexpr int kProgramImage = 6;

struct FileType {
    int image;
    QString kind;
};

// From the last "." of the caption to its end, ASCII letters in lower case; "" without a dot.
QString ExtensionOf(const QString& caption) {
    const qsizetype dot = caption.lastIndexOf(u'.');
    if (dot < 0) return {};
    QString extension = caption.mid(dot);
    for (QChar& c : extension)
        if (c >= u'A' && c <= u'Z') c = c.toLower();
    return extension;
}

QString UpperAscii(QString text) {
    for (QChar& c : text)
        if (c >= u'a' && c <= u'z') c = c.toUpper();
    return text;
}

// The type's own icon, else its generic one, else a plain file.
QIcon IconOf(const QMimeType& type) {
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileIconProvider::File);
    return icon;
}

// The type registered for the extension, its icon appended to the list's images.
std::optional<FileType> LookUp(const QString& extension, ZibList& list) {
    if (extension.isEmpty()) return std::nullopt;
    const QList<QMimeType> types =
        QMimeDatabase().mimeTypesForFileName(QStringLiteral("x") + extension);
    if (types.isEmpty()) return std::nullopt;
    return FileType{list.AppendImage(IconOf(types.front())), types.front().comment()};
}

}  // namespace

void ApplyFileTypesToRows(ZibList& list) {
    std::map<QString, FileType> known;  // this pass only
    for (int row = 0; row < list.RowCount(); ++row) {
        if (IsFolder(list.Kind(row))) {
            list.SetImageIndex(row, kFolderImage);
            continue;
        }
        const QString extension = ExtensionOf(list.Text(row, ZibList::NameColumn));
        FileType type{kDocumentImage, UpperAscii(extension) + QStringLiteral("파일")};
        if (auto found = known.find(extension); found != known.end()) {
            type = found->second;
        } else if (extension == QLatin1String(".exe")) {
            type = {kProgramImage, QStringLiteral("응용 프로그램")};
        } else if (auto registered = LookUp(extension, list)) {
            type = *registered;
            known.emplace(extension, type);
        }
        list.SetImageIndex(row, type.image);
        list.SetText(row, ZibList::KindColumn, type.kind);
    }
}

}  // namespace tessra
