#pragma once

// The disk list: six columns of texts per row, an image index per row into the list's
// images (seven fixed pictures, file-type icons behind them), and the entry's raw name.

#include <QIcon>
#include <QStringList>
#include <string>
#include <vector>

#include "ui/styled_view.h"

class QStandardItemModel;

namespace tessra {

// The kind column marks folders; every command tells folders from files by it.
inline constexpr const char* kDiskFolderKind = "ZibDisk 폴더";
inline constexpr const char* kServerFolderKind = "일반 폴더";

class ZibList : public StyledView {
  public:
    enum Column { NameColumn = 0, SizeColumn = 1, KindColumn = 2 };
    static constexpr int kColumns = 6;

    explicit ZibList(QWidget* parent = nullptr);

    void SetHeaders(const QStringList& captions);
    QString Header(int column) const;

    void Clear();
    // A row with its caption decoded from the raw name and the other columns' texts.
    int AddRow(const std::string& rawName, const QStringList& texts);
    int RowCount() const;
    QString Text(int row, int column) const;
    void SetText(int row, int column, const QString& text);
    std::string RawName(int row) const;
    int ImageIndex(int row) const;  // -1 when none is set
    void SetImageIndex(int row, int index);
    // Rows of the selection, in list order.
    std::vector<int> SelectedRowNumbers() const;

    // The images the rows point into.
    int ImageCount() const { return static_cast<int>(images_.size()); }
    void KeepFixedImages();
    int AppendImage(const QIcon& icon);

  private:
    QStandardItemModel* model_;
    std::vector<QIcon> images_;
};

}  // namespace tessra
