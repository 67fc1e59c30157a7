/*
 * Turns the picture numbers used by the lists, tree and tool bars into icons. Each table pairs a
 * theme name with a standard Qt icon, and the row's position is its number. The public functions
 * choose a table, Pick checks the number, and Load or LoadSymbolic makes the icon. Nothing is
 * cached, so each call asks the current theme again.
 */
#include "ui/images.h"

#include <QApplication>
#include <QStyle>
#include <array>

namespace tessra {
namespace {

struct Picture {
    const char* themeName;
    QStyle::StandardPixmap fallback;
};

// The fallback is fetched even when the theme has the icon, so a QApplication must exist before
// any picture is asked for.
QIcon Load(const Picture& picture) {
    return QIcon::fromTheme(QLatin1String(picture.themeName),
                            QApplication::style()->standardIcon(picture.fallback));
}

// Adwaita draws its plain action pictures in pale grey, which reads as disabled beside
// coloured ones and hardly differs from Qt's disabled rendering; its symbolic pictures are
// dark. Without an SVG reader Qt finds them only under their PNG name; a theme without them
// falls back to the plain name.
QIcon LoadSymbolic(const Picture& picture) {
    const QIcon symbolic =
        QIcon::fromTheme(QLatin1String(picture.themeName) + QLatin1String("-symbolic.symbolic"));
    return symbolic.isNull() ? Load(picture) : symbolic;
}

// A number outside the table gives a null icon instead of reading past the end: with seven rows, 6
// is the last that yields a picture, and -1 and 7 yield none.
template <size_t N>
QIcon Pick(const std::array<Picture, N>& pictures, int index,
           QIcon (*load)(const Picture&) = Load) {
    if (index < 0 || index >= static_cast<int>(N)) return {};
    return load(pictures[index]);
}

// The size is kFixedListImages, because icons of file types are numbered from there on. Raising
// the constant without adding a row would leave a row with a null name.
const std::array<Picture, kFixedListImages> kListPictures = {{
    {"text-x-generic", QStyle::SP_FileIcon},
    {"folder", QStyle::SP_DirIcon},
    {"drive-harddisk", QStyle::SP_DriveHDIcon},
    {"network-workgroup", QStyle::SP_DriveNetIcon},
    {"network-server", QStyle::SP_DriveNetIcon},
    {"applications-internet", QStyle::SP_ComputerIcon},
    {"application-x-executable", QStyle::SP_DesktopIcon},
}};

// The numbering is not that of kListPictures: a closed folder is 0 here and 1 there, a document 5
// here and 0 there.
const std::array<Picture, 7> kTreePictures = {{
    {"folder", QStyle::SP_DirClosedIcon},
    {"folder-open", QStyle::SP_DirOpenIcon},
    {"drive-harddisk", QStyle::SP_DriveHDIcon},
    {"network-workgroup", QStyle::SP_DriveNetIcon},
    {"network-server", QStyle::SP_DriveNetIcon},
    {"text-x-generic", QStyle::SP_FileIcon},
    {"applications-internet", QStyle::SP_ComputerIcon},
}};

const std::array<Picture, 12> kToolBarPictures = {{
    {"view-list", QStyle::SP_FileDialogDetailedView},
    {"document-save", QStyle::SP_ArrowDown},
    {"folder-open", QStyle::SP_DirOpenIcon},
    {"folder", QStyle::SP_DirIcon},
    {"go-previous", QStyle::SP_ArrowBack},
    {"go-up", QStyle::SP_FileDialogToParent},
    {"document-send", QStyle::SP_ArrowUp},
    {"folder-new", QStyle::SP_FileDialogNewFolder},
    {"edit-delete", QStyle::SP_DialogDiscardButton},
    {"document-properties", QStyle::SP_FileDialogInfoView},
    {"view-refresh", QStyle::SP_BrowserReload},
    {"go-next", QStyle::SP_ArrowForward},
}};

// 0 is a plain job; then the RowImage values.
const std::array<Picture, 7> kTransferPictures = {{
    {"text-x-generic", QStyle::SP_FileIcon},
    {"dialog-error", QStyle::SP_MessageBoxCritical},
    {"emblem-default", QStyle::SP_DialogApplyButton},
    {"drive-harddisk", QStyle::SP_DriveHDIcon},
    {"network-server", QStyle::SP_DriveNetIcon},
    {"document-send", QStyle::SP_ArrowUp},
    {"folder", QStyle::SP_DirIcon},
}};

}  // namespace

QIcon ListImage(int index) {
    return Pick(kListPictures, index);
}

QIcon TreeImage(int image, int selected) {
    QIcon normal = Pick(kTreePictures, image);
    if (selected == image) return normal;
    // The two pictures are joined in one icon by mode, so the view swaps them by itself.
    // TreeImage(0, 1) shows the closed folder normally and the open one while selected. Pixmaps
    // have fixed sizes, so each is added at three.
    QIcon icon;
    for (int size : {16, 22, 32}) {
        icon.addPixmap(normal.pixmap(size), QIcon::Normal);
        icon.addPixmap(Pick(kTreePictures, selected).pixmap(size), QIcon::Selected);
    }
    return icon;
}

QIcon ToolBarImage(int index) {
    // Only the tool bars prefer the symbolic pictures; the lists and the tree use the plain ones.
    return Pick(kToolBarPictures, index, LoadSymbolic);
}

QIcon TransferImage(int index) {
    return Pick(kTransferPictures, index);
}

}  // namespace tessra
