#pragma once

// The disk list: six columns of texts per row, an image index per row into the list's
// images (seven fixed pictures, file-type icons behind them), and the entry's raw name.

#include <QIcon>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/styled_view.h"

class QStandardItemModel;

namespace tessra {

// What the kind column shows for folders; the commands go by each row's RowKind instead.
inline constexpr const char* kDiskFolderKind = "ZibDisk 폴더";
inline constexpr const char* kServerFolderKind = "일반 폴더";

// What a row stands for: the top node's two rows, an account, or an entry of the disk or of
// a server folder.
enum class RowKind { DiskRoot, Accounts, Account, DiskFile, DiskFolder, ServerFile, ServerFolder };
bool IsFolder(RowKind kind);
// Rows dragged from the list carry their raw names under this type; the drop acts on the
// list's selection.
inline constexpr const char* kDiskEntriesMime = "application/x-tessra-disk-entries";

class ZibList : public StyledView {
  public:
    enum Column { NameColumn = 0, SizeColumn = 1, KindColumn = 2 };
    static constexpr int kColumns = 6;

    explicit ZibList(QWidget* parent = nullptr);

    void SetHeaders(const QStringList& captions);
    QString Header(int column) const;

    void Clear();
    // A row with its caption decoded from the raw name and the other columns' texts; record
    // is what it stands for beyond its name (an account row's account).
    int AddRow(RowKind kind, const std::string& rawName, const QStringList& texts,
               const void* record = nullptr);
    RowKind Kind(int row) const;
    const void* Record(int row) const;
    int RowCount() const;
    QString Text(int row, int column) const;
    void SetText(int row, int column, const QString& text);
    // The texts of the columns after the caption.
    void SetTexts(int row, const QStringList& texts);
    std::string RawName(int row) const;
    void SetName(int row, const std::string& rawName);
    // On every cell of the row.
    void SetToolTip(int row, const QString& text);
    void RemoveRow(int row);
    int ImageIndex(int row) const;  // -1 when none is set
    void SetImageIndex(int row, int index);
    // Rows of the selection, in list order.
    std::vector<int> SelectedRowNumbers() const;

    // A click on a column's header sorts the rows by it, the other way round at the next
    // click, files before folders either way. A column sorts by the rows' keys where they
    // have them, else by its texts. SortRows applies the last sort again, after a fill.
    void SetSortKey(int row, int column, const QVariant& key);
    void SortRows();

    // In-place editing of a caption. The rows are never edited otherwise. When the edit
    // ends, after its editor closed, Edited gets the typed text (Enter, or leaving the field)
    // or Reverted is called (Escape); the caption stays as it was until they change it.
    void StartEdit(int row);
    bool Editing() const { return editing_.isValid(); }
    std::function<void(int row, const QString& text)> Edited;
    std::function<void(int row)> Reverted;

    // The images the rows point into.
    int ImageCount() const { return static_cast<int>(images_.size()); }
    void KeepFixedImages();
    int AppendImage(const QIcon& icon);

  private:
    void EditClosed();

    QStandardItemModel* model_;
    QPersistentModelIndex editing_;
    std::optional<QString> typed_;  // set when the edit was committed
    std::vector<QIcon> images_;
    int sortColumn_ = -1;  // none until a header is clicked
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

}  // namespace tessra
