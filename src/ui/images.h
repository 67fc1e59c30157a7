#pragma once

// The pictures of the window, by the indexes the window's lists use. Each comes from the
// icon theme when it has one, else from Qt's standard icons.

#include <QIcon>

namespace tessra {

// Disk list (small and large icons): 0 document, 1 folder, 2 disk, 3 accounts branch,
// 4 account, 5 globe on a stand, 6 program. Icons of file types are appended behind.
constexpr int kFixedListImages = 7;
QIcon ListImage(int index);

// Disk tree: 0 closed folder, 1 open folder, 2 disk, 3 accounts branch, 4 account,
// 5 document, 6 globe on a stand. The icon shows `selected` while its node is selected.
QIcon TreeImage(int image, int selected);

// Tool bars: 0 view switch, 1 download, 2 open folder, 3 folder, 4 back, 5 up, 6 upload,
// 7 new folder, 8 delete, 9 properties, 10 refresh, 11 forward.
QIcon ToolBarImage(int index);

// Transfer list rows, by RowImage.
QIcon TransferImage(int index);

}  // namespace tessra
