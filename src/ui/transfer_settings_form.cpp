#include "ui/transfer_settings_form.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include "transfer/transmit.h"

namespace tessra {

namespace {

// `[transfers] maxRunning=N`, `parallelPieces=N` and `connections=N` in
// ~/.config/Tessra/Tessra.conf.
const char* const kMaxRunning = "transfers/maxRunning";
const char* const kParallelPieces = "transfers/parallelPieces";
const char* const kFilesAtOnce = "transfers/connections";
constexpr int kMost = 16;

int Setting(const char* key, int fallback) {
    return std::clamp(QSettings().value(QLatin1String(key), fallback).toInt(), 1, kMost);
}

QSpinBox* AddBox(QFormLayout& form, const char* caption, const char* name, int value) {
    auto* box = new QSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setRange(1, kMost);
    box->setValue(value);
    form.addRow(QString::fromUtf8(caption), box);
    return box;
}

}  // namespace

void ApplyTransferSettings(TRANSMITMANAGER& manager) {
    manager.SetMaxRunning(Setting(kMaxRunning, TRANSMITMANAGER::kDefaultMaxRunning));
    manager.ParallelPieces = Setting(kParallelPieces, TRANSMITMANAGER::kDefaultParallelPieces);
    manager.FilesAtOnce = Setting(kFilesAtOnce, TRANSMITMANAGER::kDefaultFilesAtOnce);
}

TransferSettingsForm::TransferSettingsForm(TRANSMITMANAGER& manager, QWidget* parent)
    : QDialog(parent), manager_(manager) {
    setObjectName(QStringLiteral("TransferSettings"));
    setWindowTitle(QStringLiteral("전송 설정"));
    auto* form = new QFormLayout;
    MaxRunning = AddBox(*form, "동시 전송 수", "MaxRunning",
                        Setting(kMaxRunning, TRANSMITMANAGER::kDefaultMaxRunning));
    ParallelPieces = AddBox(*form, "파일 하나의 동시 계정 수", "ParallelPieces",
                            Setting(kParallelPieces, TRANSMITMANAGER::kDefaultParallelPieces));
    FilesAtOnce = AddBox(*form, "폴더의 동시 파일 수", "FilesAtOnce",
                         Setting(kFilesAtOnce, TRANSMITMANAGER::kDefaultFilesAtOnce));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void TransferSettingsForm::accept() {
    QSettings settings;
    settings.setValue(QLatin1String(kMaxRunning), MaxRunning->value());
    settings.setValue(QLatin1String(kParallelPieces), ParallelPieces->value());
    settings.setValue(QLatin1String(kFilesAtOnce), FilesAtOnce->value());
    ApplyTransferSettings(manager_);
    QDialog::accept();
}

}  // namespace tessra
