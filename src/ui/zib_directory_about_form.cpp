#include "ui/zib_directory_about_form.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/form_fields.h"
#include "ui/prompter.h"
#include "ui/server_call.h"
#include "ui/text.h"

namespace tessra {
TZibDirectoryAbout::TZibDirectoryAbout(Prompter& prompter, QWidget* parent)
    : QDialog(parent), prompter_(prompter) {
    setObjectName(QStringLiteral("ZibDirectoryAbout"));
    setWindowTitle(QStringLiteral("서버 폴더&파일정보"));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    Name = AddField(*form, "이름");
    Path = AddField(*form, "경로");
    Size = AddField(*form, "크기    ");
    DateTime = AddField(*form, "수정날짜");
    User = AddField(*form, "사용자");
    Group = AddField(*form, "그룹");
    Permission = AddField(*form, "권한");
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("ServerAbout"));
    pages->addTab(page, QStringLiteral("일반"));
    LayOutPages(*this, pages, QDialogButtonBox::Ok);
}

void TZibDirectoryAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Fill();
}

void TZibDirectoryAbout::Fill() {
    Name->setText(ShowText(EntryName));
    Path->setText(ShowText(Folder));
    for (QLabel* field : {Size, DateTime, User, Group, Permission}) field->clear();
    struct Listed {
        ListingEntry Found;
        std::string Failure;
    };
    const std::optional<Listed> listed =
        CallServer<Listed>(this, QStringLiteral("서버에 묻는 중"), Controler, Account,
                           [folder = Folder, name = EntryName](ServerBrowser& server) {
                               Listed listed;
                               if (server.FindEntry(folder, name, listed.Found) != 0)
                                   listed.Failure = server.Status();
                               return listed;
                           });
    if (!listed) return;
    if (!listed->Failure.empty()) return prompter_.Warning(ReasonText(listed->Failure));
    ShowEntry(listed->Found);
}

// None (the entry is gone) leaves the fields empty.
void TZibDirectoryAbout::ShowEntry(const ListingEntry& found) {
    if (found.Line.empty()) return;
    Permission->setText(ShowText(found.Rights));
    User->setText(ShowText(found.Owner));
    Group->setText(ShowText(found.Group));
    Size->setText(found.Bytes < 0 ? QString() : QString::fromStdString(SizeText(found.Bytes)));
    DateTime->setText(ShowText(found.Date));
}

}  // namespace tessra
