/*
 * Asks for a password and sets the access level of the open disk from it. Each showing centres the
 * dialog, names the disk, shows the present level and starts with an empty field and no wrong
 * tries. OK hands the text to CheckLogin and the resulting level to the session, then closes the
 * dialog or warns and counts the try. At the limit the session starts a new disk. Accepting and
 * rejecting both end in the finished signal, which applies the rights to the window.
 */
#include "ui/login_form.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "model/access.h"
#include "model/disk.h"
#include "ui/disk_session.h"
#include "ui/form_fields.h"
#include "ui/prompter.h"
#include "ui/text.h"

namespace tessra {
namespace {

// The label for the disk's kind and level; null for a combination that keeps the old text.
const char* StateText(int32_t kind, int32_t level) {
    struct Row {
        int32_t kind;
        int32_t level;
        const char* text;
    };
    // A copy has rows only for Guest and for its own level. ReadOnlyCopy with Admin, for instance,
    // matches none, and showEvent then leaves the label alone.
    static const Row kRows[] = {
        {NormalDisk, Guest, "현재권한 : 손님"},
        {NormalDisk, Read, "현재권한 : 읽기가능"},
        {NormalDisk, Write, "현재권한 : 쓰기가능"},
        {NormalDisk, Admin, "현재권한 : 관리자"},
        {ReadOnlyCopy, Read, "읽기전용Disk : 읽기가능"},
        {ReadOnlyCopy, Guest, "읽기전용Disk : 읽기불가능"},
        {WritableCopy, Write, "쓰기가능Disk : 쓰기가능"},
        {WritableCopy, Guest, "씃기가능Disk : 쓰기불가능"},
    };
    for (const Row& row : kRows)
        if (row.kind == kind && row.level == level) return row.text;
    return nullptr;
}

}  // namespace

TLogIn::TLogIn(ZIBDISK& disk, Prompter& prompter, DiskSession& session, QWidget* parent)
    : QDialog(parent), disk_(disk), prompter_(prompter), session_(session) {
    setObjectName(QStringLiteral("LogIn"));
    setWindowTitle(QStringLiteral("LogIn"));
    Permission = new QLabel;
    Permission->setObjectName(QStringLiteral("Permission"));
    Password = new QLineEdit;
    Password->setObjectName(QStringLiteral("Password"));
    MaskAsPassword(*Password);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("비밀번호       "), Password);
    Label1 =
        new QLabel(QStringLiteral("주의!! 잘못된 비밀번호를 계속 입력할시 디스크를 닫습니다."));
    OkButton = new QPushButton(QStringLiteral("OK"));
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Permission);
    layout->addLayout(form);
    layout->addWidget(Label1);
    layout->addLayout(buttons);
    connect(OkButton, &QPushButton::clicked, this, &TLogIn::OkButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Also runs after Cancel, so the window's commands match the disk's level however the dialog
    // was ended.
    connect(this, &QDialog::finished, this, [this] { session_.ApplyRights(); });
}

void TLogIn::showEvent(QShowEvent* event) {
    // Comes first because the base class may place the dialog itself; the move below has the last
    // word.
    QDialog::showEvent(event);
    // Over the window, or amid the screen while the window is not up yet (a disk opened at
    // start).
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect area =
        over && over->isVisible() ? over->frameGeometry() : screen()->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
    const ZIBDISK& disk = disk_;
    // Which disk the password is for.
    const QString file = QFileInfo(session_.DiskFileName()).fileName();
    // The disk's label and file name are shown only when the session has a file name; otherwise
    // the bare title stays.
    setWindowTitle(file.isEmpty()
                       ? QStringLiteral("LogIn")
                       : QStringLiteral("LogIn - ") + ShowText(disk.Label) + " (" + file + ")");
    if (const char* text = StateText(disk.Kind, disk.Permission))
        Permission->setText(QString::fromUtf8(text));
    // The count covers one showing of the dialog.
    WrongPasswords = 0;
    // Else the next person at the window presses OK and gets the last one's level.
    Password->clear();
    Password->setFocus();
}

void TLogIn::OkButtonClick() {
    ZIBDISK& disk = disk_;
    // When the disk's rights do not include logging in, the dialog ends before the password is
    // looked at.
    if (!Allows(disk, DiskCommand::LogIn)) return reject();
    const LoginResult result = CheckLogin(disk, Password->text().toStdString(), disk.Permission);
    // Set whatever the outcome, so for a wrong password too it is CheckLogin's answer that decides
    // the level.
    session_.SetLevel(result.Level);
    if (result.Closes) {
        session_.ApplyRights();
        accept();
    }
    if (result.Wrong) {
        prompter_.Warning(QString::fromUtf8(kWrongPassword));
        ++WrongPasswords;
        Password->clear();  // else the next try is typed after the wrong one
    }
    // The fifth wrong try raises the count from 4 to 5 and gets both warnings. The new disk is
    // started before reject, so that the rights applied on finished are those of the new disk.
    if (WrongPasswords == kWrongPasswordsAllowed) {
        prompter_.Warning(QString::fromUtf8(kLockedOut));
        session_.StartNewDisk(false);
        reject();
    }
}

}  // namespace tessra
