#pragma once

#include <QDialog>
#include <vector>

#include "storage/piece_contents.h"
#include "storage/pieces.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace tessra {

class DiskSession;
class ZIBDISK;

// File properties with the piece list.
class TFileAbout : public QDialog {
  public:
    TFileAbout(ZIBDISK& disk, DiskSession& session, QWidget* parent);

    UNITEFILE* UniteFile = nullptr;  // set by the opener

    // Each showing: the rights, then every field from the file.
    void FormActivate();
    // Checks the pieces and parity pieces of the last fill on their servers, the accounts at
    // once; with redundancy, the verdict is the file's standing ("정상", "중복 부족",
    // "손실").
    void Retry();
    // Reads the pieces of the last fill, the accounts at once, and compares them with their
    // recorded hashes.
    void CheckContents();
    // Reads the pieces of the last fill and records their hashes as found, for a file
    // stored before hashes were kept.
    void RecordHashes();
    // Stores name and description.
    void accept() override;

    // Tab "일반".
    QLineEdit* FileName;
    QLabel* Path;
    QLabel* SourceFile;
    QLabel* Size;
    QLabel* ChangeDate;
    QLabel* Date;
    QLabel* ZibCount;
    QLabel* RealSize;
    QLabel* Sha256;
    QPlainTextEdit* About;
    // Tab "조각파일".
    QTreeWidget* PieceList;
    QLabel* ZibAbout;
    QLabel* Status;
    QProgressBar* Progress;
    QPushButton* RetryButton;
    QPushButton* ContentButton;
    QPushButton* HashButton;

    QTabWidget* Pages;
    QPushButton* OkButton;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* BuildGeneralPage();
    QWidget* BuildPiecePage();
    void Fill();
    // A row's check mark and status.
    void ShowCheck(int row, bool ok, const QString& status);

    ZIBDISK& disk_;
    DiskSession& session_;
    // The pieces as they stood at the fill: an upload may change the live list meanwhile.
    std::vector<PieceCopy> pieces_;
    // Its parity pieces, listed below the pieces, with their shards; the disk's redundancy.
    std::vector<PieceCopy> parity_;
    std::vector<int32_t> shards_;
    int32_t wanted_ = 0;
    int64_t fileSize_ = 0;
};

}  // namespace tessra
