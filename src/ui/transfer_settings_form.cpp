/*
 * Keeps the transfer limits in QSettings, applies them to the transfer manager and lets the user
 * edit them in a dialog. The stored settings are the single source: the form fills its fields from
 * them, and on OK writes them back and calls ApplyTransferSettings, which reads them again. Counts
 * are held within 1 to kMost on reading, while rates are stored as typed text and parsed when
 * applied. The manager is held by reference and must outlive the dialog.
 */
#include "ui/transfer_settings_form.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "model/text.h"
#include "transfer/transmit.h"

namespace tessra {

namespace {

// `[transfers] maxRunning=N`, `parallelPieces=N`, `connections=N`, `growFiles=true|false`,
// `upRate=SIZE` and `downRate=SIZE` in ~/.config/Tessra/Tessra.conf.
const char* const kMaxRunning = "transfers/maxRunning";
const char* const kParallelPieces = "transfers/parallelPieces";
// The stored key differs from the constant's name; changing it would lose the value users have
// saved.
const char* const kFilesAtOnce = "transfers/connections";
const char* const kGrowFiles = "transfers/growFiles";
const char* const kUpRate = "transfers/upRate";
const char* const kDownRate = "transfers/downRate";
// Bounds both the spin boxes and the values read from the file, so a stored count fits its box.
constexpr int kMost = 16;

// A missing key gives the fallback, but text that is no number converts to 0 and ends as 1. A
// stored 40 becomes 16.
int Setting(const char* key, int fallback) {
    return std::clamp(QSettings().value(QLatin1String(key), fallback).toInt(), 1, kMost);
}

bool GrowFiles() {
    return QSettings().value(QLatin1String(kGrowFiles), true).toBool();
}

// Kept as text, so a rate typed as "1.5M" comes back the same way in the form.
QString RateSetting(const char* key) {
    return QSettings().value(QLatin1String(key), QStringLiteral("0")).toString();
}

// Bytes a second; none when the text is no size.
std::optional<int64_t> Rate(const QString& text) {
    const QString written = text.trimmed();
    // An empty field means 0, no limit, and so differs from none, which marks text that can't be
    // read.
    if (written.isEmpty()) return 0;
    try {
        return ReadSize(written.toStdString(), "rate");
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// Shows the stored text even if it is no valid rate; accept then refuses it until it is corrected.
QLineEdit* AddRate(QFormLayout& form, const char* caption, const char* name, const char* key) {
    auto* edit = new QLineEdit(RateSetting(key));
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(QStringLiteral("0"));
    edit->setToolTip(QStringLiteral("초당 바이트: 500K, 1.5M (1K는 1024바이트); 0은 제한 없음"));
    form.addRow(QString::fromUtf8(caption), edit);
    return edit;
}

// The box starts without a parent; the layout it is added to hands it to the dialog.
QSpinBox* NewBox(const char* name, int value) {
    auto* box = new QSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setRange(1, kMost);
    box->setValue(value);
    return box;
}

QSpinBox* AddBox(QFormLayout& form, const char* caption, const char* name, int value) {
    QSpinBox* box = NewBox(name, value);
    form.addRow(QString::fromUtf8(caption), box);
    return box;
}

}  // namespace

// Needs no open dialog, as it reads stored settings alone.
void ApplyTransferSettings(TRANSMITMANAGER& manager) {
    manager.SetMaxRunning(Setting(kMaxRunning, TRANSMITMANAGER::kDefaultMaxRunning));
    manager.ParallelPieces = Setting(kParallelPieces, TRANSMITMANAGER::kDefaultParallelPieces);
    // Read once and used twice: with 4 stored and growing off, both the start and the most are 4,
    // so the number stays fixed.
    const int files = Setting(kFilesAtOnce, TRANSMITMANAGER::kDefaultFilesAtOnce);
    manager.FilesAtOnce = files;
    // Growing starts from the count set; fixed, it never leaves it.
    manager.MostFilesAtOnce = GrowFiles() ? TRANSMITMANAGER::kDefaultMostFilesAtOnce : files;
    // A rate spoilt by hand in the file caps nothing.
    manager.Bandwidth.Up.SetRate(Rate(RateSetting(kUpRate)).value_or(0));
    manager.Bandwidth.Down.SetRate(Rate(RateSetting(kDownRate)).value_or(0));
}

// The fields show what is stored, not the manager's present values.
TransferSettingsForm::TransferSettingsForm(TRANSMITMANAGER& manager, QWidget* parent)
    : QDialog(parent), manager_(manager) {
    setObjectName(QStringLiteral("TransferSettings"));
    setWindowTitle(QStringLiteral("전송 설정"));
    auto* form = new QFormLayout;
    MaxRunning = AddBox(*form, "동시 전송 수", "MaxRunning",
                        Setting(kMaxRunning, TRANSMITMANAGER::kDefaultMaxRunning));
    ParallelPieces = AddBox(*form, "파일 하나의 동시 계정 수", "ParallelPieces",
                            Setting(kParallelPieces, TRANSMITMANAGER::kDefaultParallelPieces));
    // Made without a form row of its own, because it shares one with the checkbox.
    FilesAtOnce =
        NewBox("FilesAtOnce", Setting(kFilesAtOnce, TRANSMITMANAGER::kDefaultFilesAtOnce));
    GrowFilesAtOnce = new QCheckBox(QStringLiteral("자동"));
    GrowFilesAtOnce->setObjectName(QStringLiteral("GrowFilesAtOnce"));
    GrowFilesAtOnce->setChecked(GrowFiles());
    GrowFilesAtOnce->setToolTip(
        QStringLiteral("켜면 이 수에서 시작해 빨라지는 동안 %1개까지 늘립니다; 끄면 이 수로 고정")
            .arg(TRANSMITMANAGER::kDefaultMostFilesAtOnce));
    auto* files = new QHBoxLayout;
    // The stretch of 1 gives the box the spare width and leaves the checkbox at its natural size.
    files->addWidget(FilesAtOnce, 1);
    files->addWidget(GrowFilesAtOnce);
    form->addRow(QStringLiteral("폴더의 동시 파일 수"), files);
    UpRate = AddRate(*form, "올리기 최대 속도 (초당)", "UpRate", kUpRate);
    DownRate = AddRate(*form, "내려받기 최대 속도 (초당)", "DownRate", kDownRate);
    Problem = new QLabel;
    Problem->setObjectName(QStringLiteral("Problem"));
    Problem->setStyleSheet(QStringLiteral("color: #b00020"));
    Problem->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // accept is virtual, so OK reaches the override below with its checks.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Installed on the dialog, this layout makes the dialog the parent of the widgets placed in it
    // and in the nested layouts, and so their owner.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Problem);
    layout->addWidget(buttons);
}

// Both rates are checked before anything is written. The first bad one is named and focused, and
// the dialog stays open with no setting changed.
void TransferSettingsForm::accept() {
    for (QLineEdit* edit : {UpRate, DownRate}) {
        // Tests whether there is a value, not its size: a rate of 0 passes.
        if (Rate(edit->text())) continue;
        Problem->setText(
            QStringLiteral("'%1'은(는) 속도가 아닙니다 (예: 500K, 1.5M; 0은 제한 없음)")
                .arg(edit->text()));
        Problem->show();
        edit->setFocus();
        return;
    }
    QSettings settings;
    settings.setValue(QLatin1String(kMaxRunning), MaxRunning->value());
    settings.setValue(QLatin1String(kParallelPieces), ParallelPieces->value());
    settings.setValue(QLatin1String(kFilesAtOnce), FilesAtOnce->value());
    settings.setValue(QLatin1String(kGrowFiles), GrowFilesAtOnce->isChecked());
    settings.setValue(QLatin1String(kUpRate), UpRate->text().trimmed());
    settings.setValue(QLatin1String(kDownRate), DownRate->text().trimmed());
    // Must come after the writes, since it reads the values back; QSettings objects in one process
    // see each other's changes at once.
    ApplyTransferSettings(manager_);
    // The base version closes the dialog with the accepted result; an unqualified call would come
    // back here without end.
    QDialog::accept();
}

}  // namespace tessra
