#include "ui/zib_directory_about_form.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ftp/listing.h"
#include "ui/form_fields.h"
#include "ui/prompter.h"
#include "ui/server_call.h"
#include "ui/text.h"

namespace tessra {
namespace {

std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
}

}  // namespace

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
        std::vector<std::string> Lines;
        std::string Failure;
    };
    const std::optional<Listed> listed =
        CallServer<Listed>(this, QStringLiteral("서버에 묻는 중"), Controler, Account,
                           [folder = Folder](FTPCONTROLER& ftp) {
                               Listed listed;
                               if (ftp.Connect() != 0 || ftp.ChangeDirectory(folder) != 0 ||
                                   ftp.GetDirectory(listed.Lines) != 0)
                                   listed.Failure = ftp.Status();
                               return listed;
                           });
    if (!listed) return;
    if (!listed->Failure.empty()) return prompter_.Warning(ReasonText(listed->Failure));
    ShowEntry(listed->Lines);
}

// The last line naming the entry; none (the entry is gone) leaves the fields empty.
void TZibDirectoryAbout::ShowEntry(const std::vector<std::string>& lines) {
    const std::string wanted = Trimmed(EntryName);
    ListingEntry found;
    for (const std::string& line : lines) {
        ListingEntry entry = ParseListingLine(line);
        if (Trimmed(entry.Name) == wanted) found = std::move(entry);
    }
    if (found.Line.empty()) return;
    Permission->setText(ShowText(found.Rights));
    User->setText(ShowText(found.Owner));
    Group->setText(ShowText(found.Group));
    Size->setText(found.Bytes < 0 ? QString() : QString::fromStdString(SizeText(found.Bytes)));
    DateTime->setText(ShowText(found.Date));
}

}  // namespace tessra
