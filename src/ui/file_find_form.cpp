/*
 * Lists the files whose names match a typed text and leads from a hit to its folder in the disk
 * browser. Search stores the text and copies the hits into rows as plain texts, so no row points
 * into the disk. A double-click repeats that search under the disk's lock, takes the hit by its
 * row number and asks the browser for the tree node of its folder. With a node in hand it selects
 * the folder first and then the row with the file's name in the browser's list.
 */
#include "ui/file_find_form.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

#include "model/access.h"
#include "model/disk.h"
#include "model/disk_tools.h"
#include "ui/disk_browser.h"
#include "ui/form_fields.h"
#include "ui/text.h"
#include "ui/zib_list.h"

namespace tessra {

// Tells two failures apart: an empty Name means the row has no hit any more, while a Name with a
// null Node means the tree does not show the folder. Only the second is worth a rebuild of the
// tree.
struct TFileFind::Hit {
    QTreeWidgetItem* Node = nullptr;
    std::string Name;
};

TFileFind::TFileFind(ZIBDISK& disk, DiskBrowser& browser, QWidget* parent)
    : QDialog(parent), disk_(disk), browser_(browser) {
    setObjectName(QStringLiteral("FileFind"));
    setWindowTitle(QStringLiteral("FileFind"));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    UniteFileList = new QTreeWidget;
    UniteFileList->setObjectName(QStringLiteral("UniteFileList"));
    UniteFileList->setRootIsDecorated(false);
    UniteFileList->setSelectionBehavior(QAbstractItemView::SelectRows);
    UniteFileList->setHeaderLabels(
        {QStringLiteral("파일"), QStringLiteral("위치"), QStringLiteral("크기")});
    connect(UniteFileList, &QTreeWidget::itemDoubleClicked, this,
            &TFileFind::UniteFileListDblClick);
    Edit1 = new QLineEdit;
    Edit1->setObjectName(QStringLiteral("Edit1"));
    connect(Edit1, &QLineEdit::returnPressed, this, &TFileFind::Search);
    SearchButton = new QPushButton(QStringLiteral("검색"));
    // Enter in the edit already searches through returnPressed. As an automatic default button
    // this one would be pressed by the same key and search a second time.
    SearchButton->setAutoDefault(false);
    connect(SearchButton, &QPushButton::clicked, this, &TFileFind::Search);
    Status = new QLabel;
    auto* layout = new QGridLayout(this);
    layout->addWidget(UniteFileList, 0, 0, 1, 2);
    layout->addWidget(Edit1, 1, 0);
    layout->addWidget(SearchButton, 1, 1);
    layout->addWidget(Status, 2, 0, 1, 2);
    resize(420, 320);
}

void TFileFind::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Edit1->setFocus();
    Edit1->selectAll();
}

void TFileFind::Search() {
    // It may stay open while the user logs in again as a guest.
    if (!Allows(disk_, DiskCommand::BrowseDisk)) return;
    // Kept apart from the edit, whose text may change before a row is double-clicked; FindHit must
    // repeat the search that filled the rows.
    FindText = Edit1->text().toStdString();
    UniteFileList->clear();
    Status->setText(QStringLiteral("찾기시작..."));
    const ZIBDISK& disk = disk_;
    // The hits point at the disk's own records, so the lock is held until their texts are in the
    // rows.
    auto lock = disk.Lock();
    const std::vector<UNITEFILE*> hits = FindUniteFiles(disk, FindText);
    for (const UNITEFILE* file : hits)
        new QTreeWidgetItem(UniteFileList,
                            {ShowText(file->Name), ShowText(file->Path), ReadableSize(file->Size)});
    Status->setText(QString::number(hits.size()) + QStringLiteral("개가 발견됨"));
}

void TFileFind::Clear() {
    FindText.clear();
    UniteFileList->clear();
    Status->clear();
}

TFileFind::Hit TFileFind::FindHit(int row) const {
    const ZIBDISK& disk = disk_;
    auto lock = disk.Lock();
    const std::vector<UNITEFILE*> hits = FindUniteFiles(disk, FindText);
    // The disk may hold fewer matches than when the rows were filled. The empty Hit makes the
    // double-click end without effect.
    if (row >= static_cast<int>(hits.size())) return {};
    const DIRECTORY* folder = hits[row]->Directory;
    QTreeWidgetItem* node = browser_.NodeOfFolder(folder);
    if (!node || browser_.FolderOfNode(node) != folder) node = nullptr;
    return {node, hits[row]->Name};
}

void TFileFind::UniteFileListDblClick() {
    const QList<QTreeWidgetItem*> selected = UniteFileList->selectedItems();
    if (selected.isEmpty()) return;
    const int row = UniteFileList->indexOfTopLevelItem(selected.front());
    Hit hit = FindHit(row);
    // A hit without a node gets one retry on a rebuilt tree. When the root is already current,
    // selecting it again would signal no change, hence the explicit Refresh.
    if (!hit.Name.empty() && !hit.Node) {
        // Showing "Root" builds every node of the disk branch afresh.
        if (browser_.CurrentNode() == browser_.RootNode())
            browser_.Refresh();
        else
            browser_.SelectNode(browser_.RootNode());
        hit = FindHit(row);
    }
    if (!hit.Node) return;
    browser_.SelectNode(hit.Node);
    // The main window puts the previous node back when the rights do not allow the new one, and
    // the list then belongs to another folder.
    if (browser_.CurrentNode() == hit.Node) SelectInList(hit.Name);
}

void TFileFind::SelectInList(const std::string& name) {
    ZibList& list = browser_.List();
    for (int row = 0; row < list.RowCount(); ++row) {
        // Compares the stored name, not the text shown. Without a match the selection stays as it
        // is.
        if (list.RawName(row) != name) continue;
        const QModelIndex index = list.ReportView()->model()->index(row, 0);
        list.Selection()->select(index,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        list.ReportView()->scrollTo(index);
        return;
    }
}

}  // namespace tessra
