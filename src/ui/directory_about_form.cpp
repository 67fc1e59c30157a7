/*
 * Shows the properties of one disk folder and stores the two that can be edited, its name and its
 * description. Each showing goes through FormActivate to Fill, which reads the record under the
 * disk lock. OK leads to accept, which writes the record under the same lock and then brings the
 * browser's tree node in line. Directory must be set before the dialog is shown, since Fill and
 * accept use it without a test.
 */
#include "ui/directory_about_form.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "model/access.h"
#include "model/disk.h"
#include "model/disk_paths.h"
#include "ui/disk_browser.h"
#include "ui/form_fields.h"
#include "ui/text.h"

namespace tessra {
namespace {

// The root has no siblings to clash with.
bool MayRename(const ZIBDISK& disk, const DIRECTORY& folder, const std::string& name) {
    // Stands in for the parent when the folder has none, so that the root's name goes through the
    // same check.
    static const DIRECTORY kNoSiblings;
    const DIRECTORY& siblings = folder.Parent ? *folder.Parent : kNoSiblings;
    return CheckName(disk, siblings, name, &folder) == NameCheck::Ok;
}

}  // namespace

// Only builds the widgets: Directory is still null here, so no value can be read before the first
// showing.
TDirectoryAbout::TDirectoryAbout(ZIBDISK& disk, DiskBrowser& browser, QWidget* parent)
    : QDialog(parent), disk_(disk), browser_(browser) {
    setObjectName(QStringLiteral("DirectoryAbout"));
    setWindowTitle(QStringLiteral("디렉토리정보"));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    // Made without a parent; addTab below hands it to the tab widget, which then owns it.
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    DirectoryNameEdit = new QLineEdit;
    DirectoryNameEdit->setObjectName(QStringLiteral("DirectoryNameEdit"));
    form->addRow(QStringLiteral("폴더이름   "), DirectoryNameEdit);
    Path = AddField(*form, "경로    ");
    Child = AddField(*form, "하위폴더갯수     ");
    File = AddField(*form, "하위파일갯수    ");
    ChildDirectoryCount = AddField(*form, "모든하위폴더갯수       ");
    UniteFileCount = AddField(*form, "모든하위파일갯수       ");
    Size = AddField(*form, "모든하위파일용량     ");
    MakeDate = AddField(*form, "만든 날짜     ");
    AboutEditBox = new QPlainTextEdit;
    AboutEditBox->setObjectName(QStringLiteral("AboutEditBox"));
    form->addRow(QStringLiteral("정보"), AboutEditBox);
    RetryButton = new QPushButton(QStringLiteral("Retry"));
    // Filling again overwrites whatever was typed and not yet accepted.
    connect(RetryButton, &QPushButton::clicked, this, &TDirectoryAbout::Fill);
    form->addRow(RetryButton);
    auto* pages = new QTabWidget(this);
    pages->addTab(page, QStringLiteral("일반"));

    OkBtn = new QPushButton(QStringLiteral("OK"));
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setDefault(true);
    // accept is virtual, so this runs TDirectoryAbout::accept, which stores the fields before
    // closing.
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(buttons);
}

void TDirectoryAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

// The rights are asked for at each showing. Without them only OK is disabled; the fields can still
// be typed in, but nothing is stored.
void TDirectoryAbout::FormActivate() {
    OkBtn->setEnabled(Allows(disk_, DiskCommand::EditProperties));
    Fill();
}

void TDirectoryAbout::Fill() {
    ZIBDISK& disk = disk_;
    auto lock = disk.Lock();
    // Must come before the totals are read below; the lock spans both, so the numbers shown belong
    // to one state of the disk.
    disk.CountDirectory(Directory);
    DirectoryNameEdit->setText(ShowText(Directory->Name));
    Path->setText(ShowText(Directory->Path));
    AboutEditBox->setPlainText(MemoText(Directory->About));
    Child->setText(QString::number(Directory->ChildCount()));
    File->setText(QString::number(Directory->FileCount()));
    ChildDirectoryCount->setText(QString::number(Directory->ChildDirectoryCount));
    UniteFileCount->setText(QString::number(Directory->UniteFileCount));
    Size->setText(QString::fromStdString(SizeText(Directory->Size)));
    MakeDate->setText(ShowText(Directory->MakeDate.DisplayText()));
}

void TDirectoryAbout::accept() {
    ZIBDISK& disk = disk_;
    QTreeWidgetItem* node = browser_.NodeOfFolder(Directory);  // found by the old name
    std::string name;
    {
        auto lock = disk.Lock();
        name = EditedText(DirectoryNameEdit->text(), Directory->Name);
        // An empty, invalid or taken name keeps the old one, as a rename in the list does.
        if (MayRename(disk, *Directory, name)) Directory->Name = name;
        // Stored even when the name was refused.
        Directory->About = EditedMemo(AboutEditBox->toPlainText(), Directory->About);
        disk.Touch();
        // Read back because the typed name may have been refused: with "a" stored and a taken "b"
        // typed, the node gets "a".
        name = Directory->Name;
    }
    // There is no node when the tree does not hold the folder.
    if (node) DiskBrowser::RenameNode(*node, name);
    QDialog::accept();
}

}  // namespace tessra
