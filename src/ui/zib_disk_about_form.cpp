/*
 * Shows the disk's figures and edits its label, memo, redundancy, passwords and recovery key on
 * three tabs. showEvent loads the fields from the disk, and typing alone changes nothing there. OK
 * stores the first tab only; the password and recovery tabs have buttons of their own that act at
 * once. The handlers check the Settings right themselves, write under the disk's lock and touch
 * the disk. The recovery handlers also save it through the session, after letting the lock go.
 */
#include "ui/zib_disk_about_form.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "model/access.h"
#include "model/disk.h"
#include "storage/recovery.h"
#include "ui/disk_session.h"
#include "ui/form_fields.h"
#include "ui/login_form.h"
#include "ui/prompter.h"
#include "ui/server_call.h"
#include "ui/text.h"

namespace tessra {
namespace {

QLineEdit* AddPasswordEdit(QFormLayout& form, const char* caption, const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    MaskAsPassword(*edit);
    form.addRow(QString::fromUtf8(caption), edit);
    return edit;
}

}  // namespace

QGroupBox* TZibDiskAbout::BuildRedundancyBox() {
    auto* box = new QGroupBox(QStringLiteral("중복 보관"));
    auto* layout = new QVBoxLayout(box);
    Redundancy = new QComboBox;
    Redundancy->setObjectName(QStringLiteral("Redundancy"));
    // An item's index is the redundancy it stands for: this one is 0, and the loop adds 1, 2 and
    // so on. showEvent and OkButtonClick pass the index straight through, so inserting or
    // reordering items would change what gets stored.
    Redundancy->addItem(
        QStringLiteral("0 - 중복 없음: 계정 하나를 잃으면 그 계정의 조각이 든 "
                       "파일을 잃습니다"));
    for (int32_t accounts = 1; accounts <= kMostRedundancy; ++accounts)
        Redundancy->addItem(
            QStringLiteral("%1 - 계정 %1개를 잃어도 파일을 읽을 수 있습니다").arg(accounts));
    layout->addWidget(Redundancy);
    auto* note =
        new QLabel(QStringLiteral("앞으로 저장하는 파일에 적용됩니다. 이미 있는 파일은 "
                                  "파일 메뉴의 \"복구\"로 맞춥니다."));
    note->setWordWrap(true);
    layout->addWidget(note);
    return box;
}

TZibDiskAbout::TZibDiskAbout(ZIBDISK& disk, Prompter& prompter, DiskSession& session,
                             QWidget* parent)
    : QDialog(parent), disk_(disk), prompter_(prompter), session_(session) {
    setObjectName(QStringLiteral("ZibDiskAbout"));
    setWindowTitle(QStringLiteral("ZibDiskAbout"));
    Pages = new QTabWidget;

    auto* general = new QWidget;
    auto* generalLayout = new QVBoxLayout(general);
    auto* figures = new QFormLayout;
    DiskLabel = new QLineEdit;
    DiskLabel->setObjectName(QStringLiteral("DiskLabel"));
    figures->addRow(QStringLiteral("디스크명    "), DiskLabel);
    DirectoryCount = AddField(*figures, "폴더갯수");
    FileCount = AddField(*figures, "파일갯수");
    ServerCount = AddField(*figures, "서버갯수");
    DateTime = AddField(*figures, "만든날짜");
    generalLayout->addLayout(figures);
    auto* frame = new QGroupBox(QStringLiteral("정보"));
    About = new QPlainTextEdit;
    About->setObjectName(QStringLiteral("About"));
    (new QVBoxLayout(frame))->addWidget(About);
    generalLayout->addWidget(frame);
    generalLayout->addWidget(BuildRedundancyBox());
    Pages->addTab(general, QStringLiteral("일반"));

    auto* passwords = new QWidget;
    auto* passwordLayout = new QVBoxLayout(passwords);
    auto* edits = new QFormLayout;
    OldPassword = AddPasswordEdit(*edits, "기존관리자암호      ", "OldPassword");
    ReadPassword = AddPasswordEdit(*edits, "읽기암호       ", "ReadPassword");
    WritePassword = AddPasswordEdit(*edits, "쓰기암호    ", "WritePassword");
    MasterPassword = AddPasswordEdit(*edits, "새관리자암호    ", "MasterPassword");
    MasterPasswordAgain = AddPasswordEdit(*edits, "새관리자암호 확인", "MasterPasswordAgain");
    passwordLayout->addLayout(edits);
    ChangeButton = new QPushButton(QStringLiteral("변경"));
    ChangeButton->setObjectName(QStringLiteral("ChangeButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a password
    // field could then press this one.
    ChangeButton->setAutoDefault(false);
    passwordLayout->addWidget(ChangeButton, 0, Qt::AlignRight);
    Label6 = new QLabel(QStringLiteral("주의!! 잘못된 비밀번호를 계속 입력하면 Disk가 닫힙니다.."));
    passwordLayout->addWidget(Label6);
    passwordLayout->addStretch();
    Pages->addTab(passwords, QStringLiteral("암호"));

    auto* recovery = new QWidget;
    auto* recoveryLayout = new QVBoxLayout(recovery);
    RecoveryState = new QLabel;
    RecoveryState->setObjectName(QStringLiteral("RecoveryState"));
    RecoveryState->setWordWrap(true);
    recoveryLayout->addWidget(RecoveryState);
    auto* recoveryEdits = new QFormLayout;
    RecoveryPassphrase = AddPasswordEdit(*recoveryEdits, "복구 암호    ", "RecoveryPassphrase");
    RecoveryAgain = AddPasswordEdit(*recoveryEdits, "한번 더    ", "RecoveryAgain");
    recoveryLayout->addLayout(recoveryEdits);
    auto* recoveryButtons = new QHBoxLayout;
    recoveryButtons->addStretch();
    RecoveryOffButton = new QPushButton(QStringLiteral("끄기"));
    RecoveryOffButton->setObjectName(QStringLiteral("RecoveryOffButton"));
    RecoveryButton = new QPushButton(QStringLiteral("설정"));
    RecoveryButton->setObjectName(QStringLiteral("RecoveryButton"));
    for (QPushButton* button : {RecoveryOffButton, RecoveryButton}) {
        button->setAutoDefault(false);
        recoveryButtons->addWidget(button);
    }
    recoveryLayout->addLayout(recoveryButtons);
    recoveryLayout->addStretch();
    Pages->addTab(recovery, QStringLiteral("복구 암호"));

    QDialogButtonBox* box =
        LayOutPages(*this, Pages, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    OkButton = box->button(QDialogButtonBox::Ok);
    // The stock link from OK to accept would close the dialog without storing anything. It is cut,
    // and OkButtonClick calls accept itself once the values are in the disk.
    disconnect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::accepted, this, &TZibDiskAbout::OkButtonClick);
    connect(ChangeButton, &QPushButton::clicked, this, &TZibDiskAbout::ChangeButtonClick);
    connect(RecoveryButton, &QPushButton::clicked, this, &TZibDiskAbout::RecoveryButtonClick);
    connect(RecoveryOffButton, &QPushButton::clicked, this, &TZibDiskAbout::RecoveryOffButtonClick);
}

void TZibDiskAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ZIBDISK& disk = disk_;
    // Without the right the dialog still opens for viewing, with OK and the redundancy choice
    // disabled.
    OkButton->setEnabled(Allows(disk, DiskCommand::Settings));
    WrongPasswords = 0;
    // The edits keep their text while the dialog is hidden, so passwords typed at an earlier
    // showing are removed here.
    for (QLineEdit* edit : {OldPassword, ReadPassword, WritePassword, MasterPassword,
                            MasterPasswordAgain, RecoveryPassphrase, RecoveryAgain})
        edit->clear();
    ShowRecoveryState();
    auto lock = disk.Lock();
    DiskLabel->setText(ShowText(disk.Label));
    DirectoryCount->setText(QString::number(disk.DirectoryCount()));
    FileCount->setText(QString::number(disk.FileCount()));
    ServerCount->setText(QString::number(disk.ServerCount()));
    DateTime->setText(ShowText(disk.MakeDate.ToText()));
    About->setPlainText(MemoText(disk.About));
    Redundancy->setCurrentIndex(disk.Redundancy);
    Redundancy->setEnabled(Allows(disk, DiskCommand::Settings));
}

void TZibDiskAbout::OkButtonClick() {
    ZIBDISK& disk = disk_;
    bool redundancyChanged = false;
    if (Allows(disk, DiskCommand::Settings)) {
        auto lock = disk.Lock();
        disk.Label = EditedText(DiskLabel->text(), disk.Label);
        disk.About = EditedMemo(About->toPlainText(), disk.About);
        // Compared before the assignment below, which would make the two equal. The flag outlives
        // the locked block so that the session is told after the lock is released.
        redundancyChanged = disk.Redundancy != Redundancy->currentIndex();
        disk.Redundancy = Redundancy->currentIndex();
        disk.Touch();
    }
    // Kept in the side file, which the disk file's image does not show.
    if (redundancyChanged) session_.SideFileChanged();
    accept();
}

// The checks run in order: the right, the old administrator password, the confirmation, then
// consent to an empty new password. Each failure returns before anything is written.
void TZibDiskAbout::ChangeButtonClick() {
    ZIBDISK& disk = disk_;
    Prompter& prompter = prompter_;
    if (!Allows(disk, DiskCommand::Settings)) return;
    if (!PasswordMatches(disk.MasterPassword, OldPassword->text().toStdString())) {
        prompter.Warning(QString::fromUtf8(kWrongPassword));
        // The count goes up before the comparison: were the limit 3, the first two wrong tries
        // would return here and the third would go on to close the disk.
        if (++WrongPasswords < kWrongPasswordsAllowed) return;
        prompter.Warning(QString::fromUtf8(kLockedOut));
        // ApplyRights comes last, once both the disk and the level have changed, so that it works
        // from the new state. The dialog then closes, as its fields still describe the disk that
        // was replaced.
        session_.StartNewDisk(false);
        session_.SetLevel(Guest);
        session_.ApplyRights();
        return reject();
    }
    if (MasterPassword->text() != MasterPasswordAgain->text()) {
        prompter.Warning(QStringLiteral("새관리자암호와 그 확인이 서로 다릅니다."));
        return;
    }
    if (MasterPassword->text().isEmpty() &&
        !prompter.Question(QStringLiteral("경고"),
                           QStringLiteral("새관리자암호가 비어 있으면 누구나 관리자로 디스크를 "
                                          "엽니다.\n관리자 암호 없이 바꿀까요?")))
        return;
    {
        // The three passwords change under one lock, so other code that takes the lock cannot meet
        // a half-changed set.
        auto lock = disk.Lock();
        disk.MasterPassword = MasterPassword->text().toStdString();
        disk.WritePassword = WritePassword->text().toStdString();
        disk.ReadPassword = ReadPassword->text().toStdString();
        disk.SpareText.clear();
        disk.Touch();
    }
    prompter.Information(QStringLiteral("정보"), QStringLiteral("암호를 바꾸었습니다."));
}

// Takes the disk's lock itself, so callers call it outside their own: showEvent before locking,
// the recovery handlers after their locked block has ended.
void TZibDiskAbout::ShowRecoveryState() {
    auto lock = disk_.Lock();
    RecoveryState->setText(
        disk_.Recovery.Set()
            ? QStringLiteral("저장할 때마다 디스크의 암호화된 사본을 계정 세 곳까지 남깁니다 "
                             "(%1세대).")
                  .arg(disk_.Recovery.Generation)
            : QStringLiteral("복구 암호가 없습니다: 디스크의 사본을 남기지 않습니다."));
}

// Sets or replaces the recovery passphrase. The slow key derivation runs with the disk unlocked,
// on a copy of the passphrase; the lock is taken only to swap in the finished key.
void TZibDiskAbout::RecoveryButtonClick() {
    if (!Allows(disk_, DiskCommand::Settings)) return;
    const std::string passphrase = RecoveryPassphrase->text().toStdString();
    if (passphrase.empty()) return prompter_.Warning(QStringLiteral("복구 암호를 입력하세요."));
    if (RecoveryAgain->text().toStdString() != passphrase)
        return prompter_.Warning(QStringLiteral("두 복구 암호가 다릅니다."));
    // Argon2id takes its second: the window keeps taking input meanwhile.
    std::optional<RecoveryKey> key = CallServer<RecoveryKey>(
        this, QStringLiteral("복구 암호의 키를 만드는 중"),
        [passphrase] { return MakeRecoveryKey(passphrase, RecoveryCost()); });
    // Cancelled: the disk keeps the key it had, and the typed passphrase stays in the fields for
    // another try.
    if (!key) return;
    RecoveryPassphrase->clear();
    RecoveryAgain->clear();
    {
        auto lock = disk_.Lock();
        // The new key takes over the disk's current generation, so a disk at generation 7 goes on
        // from 7 under the new passphrase instead of starting again. It is read here, after the
        // wait, so that a save made meanwhile is counted.
        key->Generation = disk_.Recovery.Generation;
        disk_.Recovery = *key;
        disk_.Touch();
    }
    // Copies are made on saving, so this save is what puts the new key to use.
    session_.SaveDisk();
    // Read after the save, so that the label shows the generation the save left behind.
    ShowRecoveryState();
}

void TZibDiskAbout::RecoveryOffButtonClick() {
    if (!Allows(disk_, DiskCommand::Settings)) return;
    {
        auto lock = disk_.Lock();
        // With no key set there is nothing to turn off, so the disk is neither touched nor saved.
        if (!disk_.Recovery.Set()) return;
        disk_.Recovery.TurnOff();
        disk_.Touch();
    }
    ShowRecoveryState();
    // The disk is saved without its key before the copies go. Deleting first and then failing to
    // save would leave a stored disk that still has recovery on but has lost its copies; as it is,
    // a failed save leaves them in place.
    if (!session_.SaveDisk()) return;
    const std::optional<CopyReport> report = CallServer<CopyReport>(
        this, QStringLiteral("사본을 지우는 중"), [&disk = disk_] { return DeleteCopies(disk); });
    // Only the first failure is shown, though several accounts may have failed. A cancelled wait
    // gives no report and so no warning.
    if (report && !report->Failures.empty())
        prompter_.Warning(QStringLiteral("사본을 지우지 못한 계정이 있습니다.\n") +
                          ShowText(report->Failures.front()));
}

}  // namespace tessra
