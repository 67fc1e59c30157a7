#include "ui/shell_pane.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMimeDatabase>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/form_fields.h"
#include "ui/prompter.h"
#include "ui/styled_view.h"
#include "ui/tool_bar.h"

namespace tessra {
namespace {

// Column numbers of QFileSystemModel, whose column 0 is the name.
enum LocalColumn { kSizeColumn = 1, kTypeColumn = 2, kDateColumn = 3 };

// The file system with the column captions, sizes, type names and dates of a Korean desktop.
class LocalFolderModel : public QFileSystemModel {
  public:
    LocalFolderModel(QDir::Filters filters, QObject* parent) : QFileSystemModel(parent) {
        // Hidden and system entries are shown too; "." and ".." are left out, as Up does their
        // work.
        setFilter(filters | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        // mkdir and renaming in place are refused by a read-only model, which is the default.
        setReadOnly(false);
        setRootPath(QStringLiteral("/"));
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const char* const kCaptions[] = {"이름", "크기", "종류", "수정한 날짜"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
            return QString::fromUtf8(kCaptions[section]);
        return QFileSystemModel::headerData(section, orientation, role);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole) return QFileSystemModel::data(index, role);
        switch (index.column()) {
            case kSizeColumn:
                if (isDir(index)) return QString();
                return ReadableSize(size(index));
            case kTypeColumn:
                if (isDir(index)) return QStringLiteral("파일 폴더");
                return QMimeDatabase()
                    .mimeTypeForFile(fileInfo(index), QMimeDatabase::MatchExtension)
                    .comment();
            case kDateColumn:
                return QLocale().toString(lastModified(index),
                                          QStringLiteral("yyyy-MM-dd AP h:mm"));
            default:
                return QFileSystemModel::data(index, role);
        }
    }
};

// Counts up from 2 until a name is free: with "새 폴더" taken the result is "새 폴더 (2)", then "새 폴더
// (3)".
QString UnusedName(const QDir& folder, const QString& base) {
    QString name = base;
    for (int number = 2; folder.exists(name); ++number)
        name = QStringLiteral("%1 (%2)").arg(base).arg(number);
    return name;
}

QString PropertiesText(const QFileInfo& info) {
    const QString kind =
        info.isDir()
            ? QStringLiteral("파일 폴더")
            : QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension).comment();
    // One arg call with all three values fills the places in a single pass, so a file name that
    // contains "%2" is not taken for a place to fill.
    QString text = QStringLiteral("이름: %1\n종류: %2\n위치: %3\n")
                       .arg(info.fileName(), kind, info.absolutePath());
    if (!info.isDir())
        text += QStringLiteral("크기: %1 (%2 바이트)\n")
                    .arg(QLocale().formattedDataSize(info.size()))
                    .arg(info.size());
    text += QStringLiteral("수정한 날짜: %1\n")
                .arg(QLocale().toString(info.lastModified(), QLocale::LongFormat));
    text += QStringLiteral("권한: %1%2%3\n")
                .arg(info.isReadable() ? QStringLiteral("읽기 ") : QString(),
                     info.isWritable() ? QStringLiteral("쓰기 ") : QString(),
                     info.isExecutable() ? QStringLiteral("실행") : QString());
    return text;
}

}  // namespace

ShellPane::ShellPane(QAction* upload, Prompter& prompter, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent),
      prompter_(prompter),
      treeModel_(new LocalFolderModel(QDir::AllDirs | QDir::Drives, this)),
      tree_(new QTreeView(this)),
      list_(nullptr) {
    setObjectName(QStringLiteral("PTSplitter3"));
    setChildrenCollapsible(false);

    tree_->setObjectName(QStringLiteral("ShellTree"));
    tree_->setModel(treeModel_);
    tree_->setHeaderHidden(true);
    for (int column = 1; column < treeModel_->columnCount(); ++column) tree_->hideColumn(column);
    tree_->setRootIsDecorated(false);
    tree_->setIndentation(19);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& node) { ShellTreeChange(node); });

    auto* right = new QWidget(this);
    auto* layout = new QVBoxLayout(right);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildToolBar(upload, right);
    pathBox_ = new QLineEdit(right);
    pathBox_->setObjectName(QStringLiteral("ShellPath"));
    layout->addWidget(pathBox_);
    connect(pathBox_, &QLineEdit::returnPressed, this, &ShellPane::GoToTypedFolder);
    list_ = new StyledView(right);
    list_->setObjectName(QStringLiteral("ShellList"));
    list_->ReportView()->setDragEnabled(true);
    list_->IconView()->setDragEnabled(true);
    layout->addWidget(list_);
    connect(list_, &StyledView::Opened, this, [this, upload](const QModelIndex& index) {
        // A file goes up into the disk folder shown, as the upload command sends it.
        if (!listModel_->isDir(index)) return upload->trigger();
        SelectFolder(listModel_->filePath(index));
    });
    connect(list_, &StyledView::GoUp, this, &ShellPane::Up);
    connect(list_, &StyledView::GoBack, this, &ShellPane::Back);
    connect(list_, &StyledView::GoForward, this, &ShellPane::Forward);

    // The selected folder's node has its place only once its ancestors have been read.
    connect(treeModel_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
        if (Folder().startsWith(path)) tree_->scrollTo(tree_->currentIndex());
    });
    SelectFolder(QDir::homePath());
}

// The parent must have its layout already, as the bar is added to it.
void ShellPane::BuildToolBar(QAction* upload, QWidget* parent) {
    QToolBar* bar = MakeToolBar(QStringLiteral("ToolBar1"), parent);
    parent->layout()->addWidget(bar);
    connect(AddButton(*bar, QStringLiteral("ToolButton1"), 4, QStringLiteral("뒤로")),
            &QAction::triggered, this, &ShellPane::Back);
    connect(AddButton(*bar, QStringLiteral("ToolButton2"), 11, QStringLiteral("앞으로")),
            &QAction::triggered, this, &ShellPane::Forward);
    connect(AddButton(*bar, QStringLiteral("ToolButton3"), 5, QStringLiteral("위로")),
            &QAction::triggered, this, &ShellPane::Up);
    AddSeparator(*bar, QStringLiteral("ToolButton4"));
    connect(AddButton(*bar, QStringLiteral("ToolButton5"), 7, QStringLiteral("새폴더")),
            &QAction::triggered, this, &ShellPane::NewFolder);
    connect(AddButton(*bar, QStringLiteral("ToolButton7"), 8, QStringLiteral("삭제")),
            &QAction::triggered, this, &ShellPane::DeleteSelected);
    AddSeparator(*bar, QStringLiteral("ToolButton6"));
    bar->addAction(upload);
    // The bar makes the button for this action itself, so its size can only be set through
    // widgetForAction, and only after addAction.
    bar->widgetForAction(upload)->setFixedSize(28, 28);
    AddSeparator(*bar, QStringLiteral("ToolButton13"));
    connect(AddButton(*bar, QStringLiteral("ToolButton12"), 9, QStringLiteral("등록정보")),
            &QAction::triggered, this, &ShellPane::ShowProperties);
    connect(AddButton(*bar, QStringLiteral("ToolButton14"), 10, QStringLiteral("새로고침")),
            &QAction::triggered, this, &ShellPane::RefreshItems);
    AddSeparator(*bar, QStringLiteral("ToolButton10"));
    // The names stand in the order of the ViewStyle values.
    AddViewButton(*bar, QStringLiteral("ToolButton16"), QStringLiteral("ShellView"),
                  {QStringLiteral("ShellViewBigIcon"), QStringLiteral("ShellViewSmallIcon"),
                   QStringLiteral("ShellViewList"), QStringLiteral("ShellViewReport")},
                  [this](ViewStyle style) { SetViewStyle(style); });
}

void ShellPane::showEvent(QShowEvent* event) {
    QSplitter::showEvent(event);
    // The constructor scrolls before the pane is laid out on screen, so the scroll is repeated
    // once there is a real size.
    tree_->scrollTo(tree_->currentIndex());
}

// Null until the first folder has been shown; callers such as NewFolder test for that.
QString ShellPane::Folder() const {
    return listModel_ ? listModel_->rootPath() : QString();
}

// False when the model has no node for the path, and the selection then stays. Choosing the node
// that is already current sends no change signal, so the list is not read again; RefreshItems does
// that.
bool ShellPane::SelectFolder(const QString& path) {
    const QModelIndex node = treeModel_->index(QDir(path).absolutePath());
    if (!node.isValid()) return false;
    tree_->setCurrentIndex(node);
    tree_->scrollTo(node);
    return true;
}

QString ShellPane::FolderAt(const QModelIndex& index) const {
    return index.isValid() && listModel_->isDir(index) ? listModel_->filePath(index) : Folder();
}

QStringList ShellPane::SelectedPaths() const {
    QStringList paths;
    for (const QModelIndex& index : list_->SelectedRows()) paths << listModel_->filePath(index);
    return paths;
}

// Runs on each change of the tree's current node, whoever made it. The old current node has to
// move to the back node before it is overwritten: going from A to B leaves A as back and B as
// current. The nodes are persistent indexes, which follow the model's changes and turn invalid
// when their folder goes.
void ShellPane::ShellTreeChange(const QModelIndex& node) {
    shellBackNode_ = shellCurrentNode_;
    shellCurrentNode_ = node;
    if (!shellKeepForward_) shellForwardNode_ = QPersistentModelIndex();
    shellKeepForward_ = true;
    ShowFolderInList(treeModel_->filePath(node));
}

// Also the second half of RefreshItems, which clears listModel_ first so that a new model is made
// here.
void ShellPane::ShowFolderInList(const QString& path) {
    if (!listModel_) {
        listModel_ = new LocalFolderModel(QDir::AllEntries | QDir::Drives, this);
        list_->SetModel(listModel_);
        // The widths can only be set once the header has the model's columns, and a new model
        // needs them again.
        const int widths[] = {200, 80, 120, 140};
        for (int column = 0; column < 4; ++column)
            list_->ReportView()->setColumnWidth(column, widths[column]);
    }
    // Setting the root path makes the model read and watch the folder; the views need the root
    // index as well, or they would show another level.
    listModel_->setRootPath(path);
    list_->SetRootIndex(listModel_->index(path));
    pathBox_->setText(QDir::toNativeSeparators(path));
}

// A folder that is not there leaves the list where it was.
void ShellPane::GoToTypedFolder() {
    // A relative path counts from the folder shown and ".." is resolved: in /home/ann, "../bob"
    // becomes /home/bob. An absolute path is taken as it is.
    const QString typed = QDir::cleanPath(
        QDir(Folder()).absoluteFilePath(QDir::fromNativeSeparators(pathBox_->text().trimmed())));
    if (QFileInfo(typed).isDir() && SelectFolder(typed)) return;
    // The warning quotes the text as typed, so the box is reset only afterwards.
    prompter_.Warning(QStringLiteral("'%1' 폴더를 찾을 수 없습니다.").arg(pathBox_->text()));
    pathBox_->setText(QDir::toNativeSeparators(Folder()));
}

QModelIndex ShellPane::TopItem() const {
    return treeModel_->index(QStringLiteral("/"));
}

void ShellPane::Back() {
    if (!shellBackNode_.isValid()) return;
    // Noted before the move, because setCurrentIndex runs ShellTreeChange before it returns and
    // the tree then stands on the new node.
    shellForwardNode_ = tree_->currentIndex();
    tree_->setCurrentIndex(shellBackNode_);
    shellKeepForward_ = true;
}

void ShellPane::Forward() {
    if (!shellForwardNode_.isValid()) return;
    shellBackNode_ = tree_->currentIndex();
    tree_->setCurrentIndex(shellForwardNode_);
}

void ShellPane::Up() {
    const QModelIndex selected = tree_->currentIndex();
    // The top node has no parent in the model; moving there would leave the tree without a current
    // folder.
    if (selected.isValid() && selected != TopItem()) tree_->setCurrentIndex(selected.parent());
}

void ShellPane::NewFolder() {
    const QString folder = Folder();
    if (folder.isEmpty()) return;
    // mkdir of the model, not of QDir, as it returns the index that is selected and edited below;
    // the index is invalid on failure.
    const QModelIndex created = listModel_->mkdir(
        listModel_->index(folder), UnusedName(QDir(folder), QStringLiteral("새 폴더")));
    if (!created.isValid()) {
        prompter_.Warning(QStringLiteral("폴더를 만들 수 없습니다."));
        return;
    }
    list_->ShownView()->setCurrentIndex(created);
    list_->ShownView()->scrollTo(created);
    // An explicit call starts the editor even though the views have no edit triggers. It must be
    // the shown view, or the editor would open out of sight.
    list_->ShownView()->edit(created);
}

void ShellPane::DeleteSelected() {
    // Paths are taken before the question and the deletion, since the model changes as files go
    // and its indexes would no longer fit.
    const QStringList paths = SelectedPaths();
    if (paths.isEmpty()) return;
    const QString question =
        paths.size() == 1
            ? QStringLiteral("'%1'을(를) 휴지통으로 보내시겠습니까?")
                  .arg(QFileInfo(paths.front()).fileName())
            : QStringLiteral("이 %1개 항목을 휴지통으로 보내시겠습니까?").arg(paths.size());
    if (!prompter_.Question(QStringLiteral("파일 삭제"), question)) return;
    QStringList failed;
    // A failure does not stop the rest; the names that failed are told together at the end.
    for (const QString& path : paths)
        if (!QFile::moveToTrash(path)) failed << QFileInfo(path).fileName();
    if (!failed.isEmpty())
        prompter_.Warning(QStringLiteral("휴지통으로 보낼 수 없습니다:\n") + failed.join(u'\n'));
}

void ShellPane::ShowProperties() {
    QStringList texts;
    for (const QString& path : SelectedPaths()) texts << PropertiesText(QFileInfo(path));
    if (!texts.isEmpty()) prompter_.Information(QStringLiteral("등록정보"), texts.join(u'\n'));
}

// Swaps the whole model, because an existing one answers from what it has already read. The old
// model is deleted only after the views have moved to the new one. The selection is lost and the
// column widths return to their defaults.
void ShellPane::RefreshItems() {
    QFileSystemModel* old = listModel_;
    listModel_ = nullptr;
    ShowFolderInList(old ? old->rootPath() : QDir::homePath());
    if (old) old->deleteLater();
}

void ShellPane::SetViewStyle(ViewStyle style) {
    list_->SetStyle(style);
}

void ShellPane::ClearHistory() {
    shellBackNode_ = QPersistentModelIndex();
    shellForwardNode_ = QPersistentModelIndex();
    // The current node is forgotten too, or the next move would turn it into the back node.
    shellCurrentNode_ = QPersistentModelIndex();
    shellKeepForward_ = false;
}

}  // namespace tessra
