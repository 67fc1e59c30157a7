/*
 * Asks for the mode, password and file name of a distribution copy and writes it from the open
 * disk. OkButtonClick makes its checks in order and calls SaveCopy last. A problem the user can
 * correct leaves the dialog open with its fields as typed; missing access or a cancelled file
 * choice rejects it.
 */
#include "ui/save_as_form.h"

#include <QFile>
#include <QFormLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "model/access.h"
#include "model/disk.h"
#include "ui/disk_files.h"
#include "ui/disk_session.h"
#include "ui/form_fields.h"
#include "ui/prompter.h"

namespace tessra {

TSaveAs::TSaveAs(ZIBDISK& disk, Prompter& prompter, DiskSession& session, QWidget* parent)
    : QDialog(parent), disk_(disk), prompter_(prompter), session_(session) {
    setObjectName(QStringLiteral("SaveAs"));
    setWindowTitle(QStringLiteral("배포판 저장"));
    auto* fields = new QWidget;
    auto* layout = new QVBoxLayout(fields);
    ReadOnly = new QRadioButton(QStringLiteral("읽기전용"));
    ReadOnly->setObjectName(QStringLiteral("ReadOnly"));
    ReadOnly->setChecked(true);
    WriteOnly = new QRadioButton(QStringLiteral("쓰기가능"));
    WriteOnly->setObjectName(QStringLiteral("WriteOnly"));
    layout->addWidget(ReadOnly);
    layout->addWidget(WriteOnly);
    auto* form = new QFormLayout;
    LabeledEdit1 = new QLineEdit;
    LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
    MaskAsPassword(*LabeledEdit1);
    form->addRow(QStringLiteral("비밀번호      "), LabeledEdit1);
    PasswordAgain = new QLineEdit;
    PasswordAgain->setObjectName(QStringLiteral("PasswordAgain"));
    MaskAsPassword(*PasswordAgain);
    form->addRow(QStringLiteral("비밀번호 확인"), PasswordAgain);
    layout->addLayout(form);
    QDialogButtonBox* box =
        LayOutPages(*this, fields, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // With accept still connected, OK would close the dialog even when a check fails;
    // OkButtonClick calls accept itself after a successful save.
    disconnect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::accepted, this, &TSaveAs::OkButtonClick);
}

void TSaveAs::OkButtonClick() {
    const ZIBDISK& disk = disk_;
    Prompter& prompter = prompter_;
    if (!Allows(disk, DiskCommand::DistributionCopy)) return reject();
    // The radio buttons share a parent and so exclude each other; not read-only means writable.
    const bool readOnly = ReadOnly->isChecked();
    const std::string password = LabeledEdit1->text().toStdString();
    // Compared before the test for an empty password, so filling in just one of the two fields is
    // reported as a mismatch.
    if (PasswordAgain->text() != LabeledEdit1->text())
        return prompter.Warning(QStringLiteral("비밀번호와 그 확인이 서로 다릅니다."));
    // Only a writable copy without a password needs the extra Yes; a read-only one goes on without
    // a question.
    if (!readOnly && password.empty() &&
        !prompter.Question(QStringLiteral("경고"),
                           QStringLiteral("비밀번호가 없으면 이 배포판을 받는 누구나 디스크에 "
                                          "쓸 수 있습니다.\n비밀번호 없이 만들까요?")))
        return;
    const QString path = AskDiskFileToSave(prompter, session_.DiskFileName());
    if (path.isEmpty()) return reject();
    // Checked before anything is written, as the copy would otherwise go over the file of the disk
    // in use. A disk without a file name has nothing to compare.
    if (!session_.DiskFileName().isEmpty() && SameFile(path, session_.DiskFileName())) {
        prompter.Warning(
            QStringLiteral("열려 있는 디스크파일에는 배포판을 쓸 수 없습니다.\n다른 "
                           "이름을 고르십시오."));
        return;
    }
    try {
        // encodeName turns the path into the bytes the platform uses for file names. A
        // DiskFileError is shown and leaves the dialog open for another try; other exceptions pass
        // through.
        disk.SaveCopy(QFile::encodeName(path).toStdString(), readOnly ? ReadOnlyCopy : WritableCopy,
                      password);
    } catch (const DiskFileError& e) {
        prompter.Warning(QStringLiteral("배포판을 쓰지 못했습니다.\n") +
                         QString::fromUtf8(e.what()));
        return;
    }
    prompter.Information(QStringLiteral("정보"), QStringLiteral("배포판을 저장했습니다."));
    accept();
}

}  // namespace tessra
