/*
 * Builds the main window and ties the local pane, the disk browser, the transfer queue, the
 * message log and the status bar to the disk and its session. The constructor makes widgets first
 * and actions after them; SetForms later connects the commands that need the dialogs. A new
 * current node in the tree passes a rights check, is entered in the browser and makes RefreshList
 * fill the list, from the disk or through a server call. Coming back from a dialog applies the
 * rights and refreshes again. Window sizes, columns and the local folder are kept in QSettings.
 */
#include "ui/main_form.h"

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "model/access.h"
#include "model/disk_file_lock.h"
#include "ui/about_form.h"
#include "ui/disk_files.h"
#include "ui/file_find_form.h"
#include "ui/file_types.h"
#include "ui/form_fields.h"
#include "ui/forms.h"
#include "ui/full_text_tips.h"
#include "ui/images.h"
#include "ui/message_log_pane.h"
#include "ui/prompter.h"
#include "ui/properties.h"
#include "ui/recovery_panel.h"
#include "ui/repair_form.h"
#include "ui/server_call.h"
#include "ui/shell_pane.h"
#include "ui/sync_form.h"
#include "ui/text.h"
#include "ui/tool_bar.h"
#include "ui/transfer_list.h"
#include "ui/transfer_settings_form.h"
#include "ui/zib_list.h"

namespace tessra {
namespace {

// The name becomes the action's object name, and the commands are connected by looking that name
// up with findChild. A name changed here must be changed at each lookup as well, or the entry
// stays without effect.
struct MenuItem {
    const char* name;
    const char* caption;  // "-" for a separator
};

// BuildMenu gives the name to the menu and to its menu action, so a lookup by either type finds
// it.
struct MainMenu {
    const char* name;
    const char* caption;
    std::vector<MenuItem> items;
};

// Alt with the letter in brackets opens a menu or runs an item, as in Korean programs.
const std::array<MainMenu, 4> kMainMenu = {{
    {"MainMenuZibDisk",
     "&ZibDisk",
     {{"Log", "로그인(&L)"},
      {"MainMenuNewZibDisk", "새로운 ZibDisk(&N)"},
      {"N1", "-"},
      {"MainMenuLoadZibDisk", "ZibDisk 읽기(&O)"},
      {"MainMenuRecover", "디스크 복구(&R)"},
      {"MainMenuSaveZibDisk", "ZibDisk 저장(&S)"},
      {"MainMenuCutSaveZibDisk", "배포용Disk만들기(&D)"},
      {"N8", "-"},
      {"MainMenuSet", "설정(&T)"},
      {"N2", "-"},
      {"MainMenuExit", "종료(&X)"}}},
    {"MainMenuServer",
     "계정(&A)",
     {{"MainMenuServerEdit", "계정편집(&E)"},
      {"MainMenuServerCheck", "계정검사(&C)"},
      {"N7", "계정청소(&L)"}}},
    {"MainMenuFile",
     "파일(&F)",
     {{"MainMenuUpload", "파일올리기(&U)"},
      {"MainMenuDownload", "파일내려받기(&D)"},
      {"N3", "-"},
      {"N4", "파일찾기(&F)"},
      {"MainMenuRepair", "복구(&R)"},
      {"MainMenuSync", "동기화(&Y)"}}},
    {"MainMenuAbout", "정보(&I)", {{"N5", "이프로그램에 관하여(&A)..."}}},
}};

const std::vector<MenuItem> kZibTreePopup = {{"ZibTreePopupOpen", "열기"},
                                             {"ZibTreePopupAbout", "등록정보"},
                                             {"ZibTreePopupDrain", "계정 비우기"},
                                             {"N28", "-"},
                                             {"ZibTreePopupRefresh", "새로고침"}};
const std::vector<MenuItem> kZibListPopup = {
    {"ZibListPopupOpen", "열기"},         {"N17", "-"},
    {"ZibListPopupNewDir", "새폴더"},     {"ZibListPopupDelete", "삭제"},
    {"ZibListPopupRename", "이름바꾸기"}, {"N21", "-"},
    {"ZibListPopupAbout", "등록정보"},    {"ZibListPopupReUpload", "재업로드"}};
// The names of the commands appear again in BuildPopupMenus, which pairs each with its method.
const std::vector<MenuItem> kTransmitPopup = {{"TransmitRestartButton", "재시작"},
                                              {"TransmitPauseButton", "일시정지"},
                                              {"TransmitCancleButton", "취소"},
                                              {"N31", "-"},
                                              {"TransmitRetryFailed", "실패한 항목 다시 시도"},
                                              {"TransmitClearFinished", "완료된 항목 지우기"}};

// Separators get their object names too, since they serve as places to insert at: BuildMenu puts
// the transfer settings before "N2".
void AddItems(QMenu& menu, const std::vector<MenuItem>& items) {
    for (const MenuItem& item : items) {
        QAction* action = QLatin1String(item.caption) == QLatin1String("-")
                              ? menu.addSeparator()
                              : menu.addAction(QString::fromUtf8(item.caption));
        action->setObjectName(QLatin1String(item.name));
    }
}

// The parent owns the menu, and the menu owns its actions, which is why they can be found with
// findChild on the menu.
QMenu* MakePopup(const char* name, const std::vector<MenuItem>& items, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QLatin1String(name));
    AddItems(*menu, items);
    return menu;
}

// Without the last setting a divider could be dragged until one of its panes disappears.
QSplitter* MakeSplitter(const char* name, Qt::Orientation orientation, QWidget* parent) {
    auto* splitter = new QSplitter(orientation, parent);
    splitter->setObjectName(QLatin1String(name));
    splitter->setChildrenCollapsible(false);
    return splitter;
}

// Status panel 2 is aligned to the right, so blanks behind its text move the text away from the
// edge.
QString Blanks(int count) {
    return QString(count, u' ');
}

}  // namespace

TMainForm::TMainForm(Prompter& prompter) : prompter_(prompter) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tessra!   -   ver  1.1"));
    // Most of the screen at first, amid it, so that the lists' columns show whole.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Four fifths of the free screen, but never below 695 by 586. A free area of 1920 by 1040
    // gives 1536 by 832; one of 800 by 600 would give 640 by 480 and so gets the minimum in both
    // directions.
    resize(std::max(695, screen.width() * 4 / 5), std::max(586, screen.height() * 4 / 5));
    move(screen.center() - rect().center());
    // Has to come before the steps below: RestoreLocalFolder uses the local pane, BuildMenu the
    // message log, and BuildPopupMenus the tree, the list and the transfer rows.
    BuildLayout();
    RestoreLocalFolder();
    BuildMenu();
    BuildPopupMenus();
    BuildDiskCommands();
    ConnectDrops();

    // Before the window's creation event: the disk and its tree.
    disk_.Initialize();
    disk_.TotalQuota = 0;
    disk_.Label = "ZibDisk";
    disk_.About.clear();
    disk_.MakeDate = TDateTime::Now();
    BuildDiskTree();

    // The creation event.
    transferList_ = std::make_unique<TransferList>(*transmitAbout_);
    transferList_->Painted = [this] { ShowQueueTotals(); };
    // The transfers get the list handed over, so it is made just before them and, in the
    // destructor, outlives them.
    TRANSMITMANAGER& transfers = session_.StartTransfers(*transferList_, true);
    ApplyTransferSettings(transfers);
    BuildRepairCommands();
    BuildSyncCommands();
    disk_.Permission = Admin;
    editMode_ = NoEdit;
    diskFileName_.clear();
    // Taken as the last step, after the disk's fields are set, since a field changed later could
    // make the fresh disk look edited.
    saved_ = DiskAsItStands();  // nothing to lose yet
}

// The order is spelled out because members left to themselves are destroyed in the reverse order
// of their declaration, which says nothing about who still uses whom.
TMainForm::~TMainForm() {
    FinishAbandonedServerCalls();  // their workers may still use the disk
    repairForm_.reset();           // it adds jobs
    syncForm_.reset();             // it follows one
    session_.EndTransfers();       // before the list their rows are in
}

// Called once the constructor is through, since the actions looked up here are made there. The
// pointer is only borrowed: Forms owns this window, not the other way round.
void TMainForm::SetForms(Forms& forms) {
    forms_ = &forms;
    // The find stays open beside the window and changes nothing: coming back from it keeps
    // the folder it showed.
    for (QWidget* dialog : forms.Dialogs())
        if (dialog != forms.FileFind) dialog->installEventFilter(this);
    connect(findChild<QAction*>(QStringLiteral("N5")), &QAction::triggered, forms.About,
            &QDialog::exec);
    // The search is shown without blocking the window, unlike the about dialog, which runs with
    // exec. If it is already open, show changes nothing and raise brings it to the front.
    connect(findChild<QAction*>(QStringLiteral("N4")), &QAction::triggered, forms.FileFind,
            [find = forms.FileFind] {
                find->show();
                find->raise();
            });
    // The popup entry and the tool button share this handler. It is connected here and not where
    // the two are made because it needs the dialogs.
    auto listAbout = [this] { ListAbout(*browser_, disk_, *forms_); };
    connect(findChild<QAction*>(QStringLiteral("ZibListPopupAbout")), &QAction::triggered, this,
            listAbout);
    connect(findChild<QAction*>(QStringLiteral("SubTool2_About")), &QAction::triggered, this,
            listAbout);
    ConnectDiskCommands();
}

// PTSplitter1 stacks the two browsers above the transfer queue, PTSplitter2 stacks the local pane
// above the disk pane, and the local and disk panes are splitters themselves with a tree beside a
// list.
void TMainForm::BuildLayout() {
    auto* browsersAndTransfers = MakeSplitter("PTSplitter1", Qt::Vertical, this);
    auto* browsers = MakeSplitter("PTSplitter2", Qt::Vertical, browsersAndTransfers);

    // Made before the local pane, which takes the action in its constructor, while the upload
    // itself is a method of this window.
    auto* upload = new QAction(ToolBarImage(6), QStringLiteral("파일올리기"), this);
    upload->setObjectName(QStringLiteral("SubTool2_Upload"));
    connect(upload, &QAction::triggered, this, &TMainForm::UploadFiles);
    shell_ = new ShellPane(upload, prompter_, browsers);
    browsers->addWidget(shell_);
    browsers->addWidget(BuildDiskPane(browsers));

    auto* queue = new QWidget(browsersAndTransfers);
    auto* queueLayout = new QVBoxLayout(queue);
    queueLayout->setContentsMargins(0, 0, 0, 0);
    queueLayout->setSpacing(0);
    auto* tabs = new QTabBar(queue);
    tabs->setObjectName(QStringLiteral("TransmitTabs"));
    tabs->setDrawBase(false);
    tabs->setExpanding(false);
    // In the order of QueueFilter.
    for (const char* caption : {"전체", "대기중", "실패", "완료"})
        tabs->addTab(QString::fromUtf8(caption));
    // Connected after the tabs are added: a tab bar signals a change of the current tab when it
    // gets its first one, and transferList_ does not exist until later in the constructor. The
    // tab's index is used directly as the filter.
    connect(tabs, &QTabBar::currentChanged, this,
            [this](int index) { transferList_->SetFilter(static_cast<QueueFilter>(index)); });
    queueLayout->addWidget(tabs);
    transmitAbout_ = new QTreeWidget(queue);
    transmitAbout_->setObjectName(QStringLiteral("TransmitAbout"));
    transmitAbout_->setHeaderLabels({QStringLiteral("출발지"), QStringLiteral("목적지"),
                                     QStringLiteral("상태"), QStringLiteral("전송률"),
                                     QStringLiteral("크기"), QStringLiteral("진행률")});
    // Wide enough for "233.3 MB / 233.3 MB" and "12.5 MB/s"; the bar needs little.
    const int widths[] = {200, 200, 140, 90, 150, 120};
    for (int column = 0; column < 6; ++column)
        transmitAbout_->setColumnWidth(column, widths[column]);
    transmitAbout_->header()->setStretchLastSection(false);  // the bar keeps its width
    // A folder job's row opens onto the files that did not move.
    transmitAbout_->setRootIsDecorated(true);
    transmitAbout_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    transmitAbout_->setSelectionBehavior(QAbstractItemView::SelectRows);
    transmitAbout_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    queueLayout->addWidget(transmitAbout_);
    browsersAndTransfers->addWidget(queue);
    setCentralWidget(browsersAndTransfers);
    messageLog_ = new MessageLogPane(this);
    addDockWidget(Qt::BottomDockWidgetArea, messageLog_);

    // The order matters beyond this method. PlaceSplitters takes its start positions by index, and
    // SaveLayout and RestoreLayout match the stored states by index, so a changed order would give
    // a splitter the state of another.
    splitters_ = {browsersAndTransfers, browsers, shell_,
                  findChild<QSplitter*>(QStringLiteral("PTSplitter4"))};
    // Each second pane starts with a share of 1, and the lines below set the share of the first: 2
    // to 1 for the browsers against the transfers, 1 to 1 for the local pane against the disk
    // pane.
    for (QSplitter* splitter : splitters_) splitter->setStretchFactor(1, 1);
    // Extra height goes to the panes as well as to the transfers, not to the transfers alone.
    browsersAndTransfers->setStretchFactor(0, 2);
    browsers->setStretchFactor(0, 1);
    // The trees widen with the window too, a fifth of what it gains ("127.0....-alice").
    for (QSplitter* trees : {splitters_[2], splitters_[3]}) {
        trees->setStretchFactor(0, 1);
        trees->setStretchFactor(1, 4);
    }

    QStatusBar* status = statusBar();
    status->setObjectName(QStringLiteral("Status"));
    // Mirrors the bar, so the panel added first stands at the right end. Each label is set back to
    // left-to-right below so that its own text is laid out normally.
    status->setLayoutDirection(Qt::RightToLeft);
    status->setSizeGripEnabled(false);
    const std::array<std::pair<int, Qt::Alignment>, 3> panels = {
        {{80, Qt::AlignCenter}, {200, Qt::AlignCenter}, {50, Qt::AlignRight | Qt::AlignVCenter}}};
    for (const auto& [width, alignment] : panels) {
        auto* panel = new QLabel(status);
        // The number is the count before this panel is added, giving 0, 1 and 2, the same numbers
        // that SetStatus and StatusText take.
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(statusPanels_.size()));
        panel->setLayoutDirection(Qt::LeftToRight);
        panel->setAlignment(alignment);
        panel->setMinimumWidth(width);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // True for the third panel, when two are already there. It takes the spare width and has
        // its 50 only as a minimum; the other two are fixed.
        const bool last = statusPanels_.size() == 2;
        if (!last) panel->setFixedWidth(width);
        status->addWidget(panel, last ? 1 : 0);
        statusPanels_.push_back(panel);
    }
    recoveryPanel_ = new RecoveryPanel(*status);
    queueTotals_ = new QLabel(status);
    queueTotals_->setObjectName(QStringLiteral("QueueTotals"));
    queueTotals_->setLayoutDirection(Qt::LeftToRight);
    // Permanent widgets stay visible while the status bar shows a temporary message.
    status->addPermanentWidget(queueTotals_);
}

void TMainForm::CopiesTold(const CopyRound& round, const CopyReport& report) {
    recoveryPanel_->Tell(round, report);
}

// BuildLayout finds the returned splitter again by its name "PTSplitter4". The handlers of the
// tool bar reach the browser through the member when they run, so they can be connected here
// before browser_ is made further down.
QWidget* TMainForm::BuildDiskPane(QWidget* parent) {
    auto* pane = MakeSplitter("PTSplitter4", Qt::Horizontal, parent);
    zibTree_ = new ZibTreeView(pane);
    zibTree_->setObjectName(QStringLiteral("ZibTree"));
    zibTree_->setHeaderHidden(true);
    zibTree_->setRootIsDecorated(false);
    zibTree_->setIndentation(27);
    zibTree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    zibTree_->setItemDelegate(new FullTextTips(zibTree_));  // account nodes are long
    // Account nodes of one host differ only at their end, in the user.
    zibTree_->setTextElideMode(Qt::ElideMiddle);
    zibTree_->setDragEnabled(true);
    zibTree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(zibTree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node, QTreeWidgetItem* previous) {
                ZibTreeSelectionChanged(node, previous);
            });
    // Double-clicking the node that is already current changes no selection, so it needs its own
    // connection to read the list again.
    connect(zibTree_, &QTreeWidget::itemDoubleClicked, this, [this] { RefreshList(); });
    pane->addWidget(zibTree_);

    auto* right = new QWidget(pane);
    auto* layout = new QVBoxLayout(right);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QToolBar* bar = MakeToolBar(QStringLiteral("ZibListToolBar"), right);
    connect(AddButton(*bar, QStringLiteral("SubTool2_Back"), 4, QStringLiteral("뒤로")),
            &QAction::triggered, this, [this] { browser_->Back(); });
    connect(AddButton(*bar, QStringLiteral("SubTool2_Foward"), 11, QStringLiteral("앞으로")),
            &QAction::triggered, this, [this] { browser_->Forward(); });
    connect(AddButton(*bar, QStringLiteral("SubTool2_Up"), 5, QStringLiteral("위로")),
            &QAction::triggered, this, [this] { browser_->Up(); });
    AddSeparator(*bar, QStringLiteral("ToolButton17"));
    connect(AddButton(*bar, QStringLiteral("SubTool2_NewDir"), 7, QStringLiteral("새폴더")),
            &QAction::triggered, this, &TMainForm::NewDir);
    connect(AddButton(*bar, QStringLiteral("SubTool2_Del"), 8, QStringLiteral("삭제")),
            &QAction::triggered, this, &TMainForm::Delete);
    AddSeparator(*bar, QStringLiteral("ToolButton20"));
    connect(AddButton(*bar, QStringLiteral("SubTool2_Download"), 1, QStringLiteral("파일내려받기")),
            &QAction::triggered, this, &TMainForm::DownloadFiles);
    AddSeparator(*bar, QStringLiteral("ToolButton9"));
    // Left unconnected here; SetForms connects it by its name, because the properties need the
    // dialogs.
    AddButton(*bar, QStringLiteral("SubTool2_About"), 9, QStringLiteral("등록정보"));
    connect(AddButton(*bar, QStringLiteral("SubTool2_Refresh"), 10, QStringLiteral("새로고침")),
            &QAction::triggered, this, &TMainForm::RefreshList);
    AddSeparator(*bar, QStringLiteral("ToolButton25"));
    AddViewButton(*bar, QStringLiteral("SubTool2_View"), QStringLiteral("ZibListView"),
                  {QStringLiteral("ZibListViewIcon"), QStringLiteral("ZibListViewSmallIcon"),
                   QStringLiteral("ZibListViewList"), QStringLiteral("ZibListViewReport")},
                  [this](ViewStyle style) { SetListStyle(style); });
    layout->addWidget(bar);

    zibList_ = new ZibList(right);
    browser_ =
        std::make_unique<DiskBrowser>(disk_, *zibTree_, *zibList_, [this] { RefreshList(); });
    connect(zibList_, &StyledView::Opened, this, [this](const QModelIndex& index) {
        // A file comes down into the local folder shown, as the download command brings it.
        const RowKind kind = zibList_->Kind(index.row());
        // Both file kinds take this way, whether the list shows the disk or a server. Rows of
        // other kinds are opened by the browser.
        if (kind == RowKind::DiskFile || kind == RowKind::ServerFile) return DownloadFiles();
        browser_->Open();
    });
    connect(zibList_, &StyledView::GoUp, this, [this] { browser_->Up(); });
    connect(zibList_, &StyledView::GoBack, this, [this] { browser_->Back(); });
    connect(zibList_, &StyledView::GoForward, this, [this] { browser_->Forward(); });
    zibList_->Edited = [this](int row, const QString& text) { ZibListEdited(row, text); };
    // Escape leaves an existing name as it was and drops a new row.
    zibList_->Reverted = [this](int row) {
        editMode_ = NoEdit;
        // An empty stored name marks a row that was added only for typing a name and has nothing
        // behind it yet.
        if (zibList_->RawName(row).empty()) zibList_->RemoveRow(row);
    };
    layout->addWidget(zibList_);
    pane->addWidget(right);
    return pane;
}

void TMainForm::BuildMenu() {
    menuBar()->setObjectName(QStringLiteral("MainMenu"));
    for (const MainMenu& entry : kMainMenu) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(entry.caption));
        menu->setObjectName(QLatin1String(entry.name));
        // The visible entry in the menu bar is this action, not the menu, so it needs the name as
        // well.
        menu->menuAction()->setObjectName(QLatin1String(entry.name));
        AddItems(*menu, entry.items);
    }
    // The panes a user may show or hide, before the about menu.
    auto* view = new QMenu(QStringLiteral("보기(&V)"), menuBar());
    view->setObjectName(QStringLiteral("MainMenuView"));
    view->menuAction()->setObjectName(QStringLiteral("MainMenuView"));
    // The dock widget supplies this action itself. It is checkable and follows the pane, also when
    // the user closes the pane by its own button.
    QAction* log = messageLog_->toggleViewAction();
    log->setText(QStringLiteral("메시지 로그(&M)"));
    log->setObjectName(QStringLiteral("MainMenuMessageLog"));
    view->addAction(log);
    // Inserts before the given action, so the about menu must already exist; that is why this
    // comes after the loop.
    menuBar()->insertMenu(findChild<QMenu*>(QStringLiteral("MainMenuAbout"))->menuAction(), view);
    // The program's own settings, after the disk's.
    auto* transfers = new QAction(QStringLiteral("전송 설정(&P)..."), this);
    transfers->setObjectName(QStringLiteral("MainMenuTransferSettings"));
    // "N2" is the separator behind the disk's settings, and insertAction places the new entry in
    // front of it.
    findChild<QMenu*>(QStringLiteral("MainMenuZibDisk"))
        ->insertAction(findChild<QAction*>(QStringLiteral("N2")), transfers);
    // The dialog is built anew for each use and destroyed when exec returns, so it keeps nothing
    // from one use to the next.
    connect(transfers, &QAction::triggered, this,
            [this] { TransferSettingsForm(session_.Transfers(), this).exec(); });
    connect(findChild<QAction*>(QStringLiteral("MainMenuExit")), &QAction::triggered, this,
            &QWidget::close);
    connect(findChild<QAction*>(QStringLiteral("MainMenuUpload")), &QAction::triggered, this,
            &TMainForm::UploadFiles);
    connect(findChild<QAction*>(QStringLiteral("MainMenuDownload")), &QAction::triggered, this,
            &TMainForm::DownloadFiles);
    findChild<QAction*>(QStringLiteral("MainMenuSaveZibDisk"))->setShortcut(QKeySequence::Save);
    findChild<QAction*>(QStringLiteral("MainMenuLoadZibDisk"))->setShortcut(QKeySequence::Open);
}

// Makes the three context menus, for the tree, the list and the transfer rows, and connects their
// entries by object name. They belong to the window and are shown with popup, which returns at
// once, so the chosen entry arrives through its triggered signal.
void TMainForm::BuildPopupMenus() {
    zibTreePopupMenu_ = MakePopup("ZibTreePopupMenu", kZibTreePopup, this);
    connect(zibTreePopupMenu_->findChild<QAction*>(QStringLiteral("ZibTreePopupOpen")),
            &QAction::triggered, this, [this] { browser_->CurrentNode()->setExpanded(true); });
    connect(zibTreePopupMenu_->findChild<QAction*>(QStringLiteral("ZibTreePopupRefresh")),
            &QAction::triggered, this, &TMainForm::RefreshList);
    // F5 anywhere in the window, as in a file manager.
    QAction* refresh =
        zibTreePopupMenu_->findChild<QAction*>(QStringLiteral("ZibTreePopupRefresh"));
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    // An action that sits only in a context menu does not react to its key while the menu is
    // closed. Adding it to the window makes F5 work there too.
    addAction(refresh);
    // A scrolling view reports the position relative to its viewport, so the viewport does the
    // mapping. Mapping with the view itself would be off by its frame and header.
    connect(zibTree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        zibTreePopupMenu_->popup(zibTree_->viewport()->mapToGlobal(at));
    });

    zibListPopupMenu_ = MakePopup("ZibListPopupMenu", kZibListPopup, this);
    connect(zibListPopupMenu_->findChild<QAction*>(QStringLiteral("ZibListPopupOpen")),
            &QAction::triggered, this, [this] { browser_->Open(); });
    // The names must be those in kZibListPopup. For an unknown name findChild returns null and
    // connect makes no connection.
    const std::pair<const char*, void (TMainForm::*)()> listCommands[] = {
        {"ZibListPopupNewDir", &TMainForm::NewDir},
        {"ZibListPopupDelete", &TMainForm::Delete},
        {"ZibListPopupRename", &TMainForm::Rename},
        {"ZibListPopupReUpload", &TMainForm::ReUpload}};
    for (const auto& [name, command] : listCommands)
        connect(zibListPopupMenu_->findChild<QAction*>(QLatin1String(name)), &QAction::triggered,
                this, command);
    // Sent before each showing, so the entries can be brought up to date for the present selection
    // before the user sees them.
    connect(zibListPopupMenu_, &QMenu::aboutToShow, this, &TMainForm::ZibListPopupMenuPopup);
    // The keys of a file manager's list.
    const std::pair<const char*, QKeySequence> keys[] = {
        {"ZibListPopupRename", QKeySequence(Qt::Key_F2)},
        {"ZibListPopupDelete", QKeySequence(QKeySequence::Delete)}};
    for (const auto& [name, key] : keys) {
        QAction* action = zibListPopupMenu_->findChild<QAction*>(QLatin1String(name));
        action->setShortcut(key);
        // Limits F2 and Delete to the list and its child widgets. With the default context, which
        // covers the whole window, Delete could act on the disk's list while another pane has the
        // focus.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        zibList_->addAction(action);
    }
    // The list has two views, one for the report and one for icons, and either may be the visible
    // one. Each handler keeps its own view, since the position is relative to that view's
    // viewport.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(zibList_->ReportView()),
                                    static_cast<QAbstractItemView*>(zibList_->IconView())}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            zibListPopupMenu_->popup(view->viewport()->mapToGlobal(at));
        });
    }

    transmitPopupMenu_ = MakePopup("TransmitPopupMenu", kTransmitPopup, this);
    const std::pair<const char*, void (TMainForm::*)()> transmitCommands[] = {
        {"TransmitRestartButton", &TMainForm::TransmitStart},
        {"TransmitPauseButton", &TMainForm::TransmitPause},
        {"TransmitCancleButton", &TMainForm::TransmitCancle},
        {"TransmitRetryFailed", &TMainForm::TransmitRetryFailed},
        {"TransmitClearFinished", &TMainForm::TransmitClearFinished}};
    for (const auto& [name, command] : transmitCommands)
        connect(transmitPopupMenu_->findChild<QAction*>(QLatin1String(name)), &QAction::triggered,
                this, command);
    // Without this policy the view would not send customContextMenuRequested, and the menu would
    // never open.
    transmitAbout_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(transmitAbout_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        transmitPopupMenu_->popup(transmitAbout_->viewport()->mapToGlobal(at));
    });
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Waits for the first showing because the splitters have no real sizes in the constructor. The
    // default positions come first and the stored layout over them, so anything not stored keeps
    // its default.
    if (!splittersPlaced_) {
        PlaceSplitters();
        RestoreLayout();
    }
    // Without a window manager no activation ever comes; the start is one all the same.
    if (!activatedOnce_) {
        // Set before the call, so a further showing that comes during it does not start a second
        // one. Later showings leave refreshing to event.
        activatedOnce_ = true;
        FormActivate();
    }
}

// The keys that SaveLayout writes and the two restoring methods read. With a changed key the
// stored value is no longer found and the default applies.
constexpr const char* kGeometryKey = "window/geometry";
constexpr const char* kSplittersKey = "window/splitters";
constexpr const char* kDiskColumnsKey = "window/diskColumns";
constexpr const char* kTransferColumnsKey = "window/transferColumns";
constexpr const char* kLocalFolderKey = "window/localFolder";

void TMainForm::RestoreLayout() {
    const QSettings settings;
    // On a first run the values are missing and the byte arrays empty. restoreGeometry and
    // restoreState refuse such data and change nothing, so the sizes set before stay.
    restoreGeometry(settings.value(QLatin1String(kGeometryKey)).toByteArray());
    const QVariantList splitters = settings.value(QLatin1String(kSplittersKey)).toList();
    // Bounded by both counts, so settings that hold more or fewer states than there are splitters
    // do no harm.
    for (qsizetype i = 0; i < splitters.size() && i < qsizetype(splitters_.size()); ++i)
        splitters_[i]->restoreState(splitters[i].toByteArray());
    zibList_->ReportView()->header()->restoreState(
        settings.value(QLatin1String(kDiskColumnsKey)).toByteArray());
    transmitAbout_->header()->restoreState(
        settings.value(QLatin1String(kTransferColumnsKey)).toByteArray());
}

// The local pane stays where it started (home) when the folder has gone meanwhile.
void TMainForm::RestoreLocalFolder() {
    const QString folder = QSettings().value(QLatin1String(kLocalFolderKey)).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) shell_->SelectFolder(folder);
}

void TMainForm::SaveLayout() const {
    QSettings settings;
    settings.setValue(QLatin1String(kLocalFolderKey), shell_->Folder());
    settings.setValue(QLatin1String(kGeometryKey), saveGeometry());
    QVariantList splitters;
    // Appended in the order of splitters_, by which RestoreLayout assigns them again.
    for (const QSplitter* splitter : splitters_) splitters << splitter->saveState();
    settings.setValue(QLatin1String(kSplittersKey), splitters);
    settings.setValue(QLatin1String(kDiskColumnsKey),
                      zibList_->ReportView()->header()->saveState());
    settings.setValue(QLatin1String(kTransferColumnsKey), transmitAbout_->header()->saveState());
}

// The dividers start at fixed pixel positions, the trees a fifth of a wide window so that
// account names show whole; later resizes are shared by the panes.
void TMainForm::PlaceSplitters() {
    splittersPlaced_ = true;
    // A window 1536 wide gives trees of 307 pixels; one of 800 would give 160 and so gets 174.
    const int tree = std::max(174, width() / 5);
    // The size of each splitter's first pane, in the order of splitters_: heights for the two
    // vertical ones, then the widths of the two trees.
    const int positions[] = {411, 206, tree, tree};
    for (size_t i = 0; i < splitters_.size(); ++i) {
        QSplitter* splitter = splitters_[i];
        const int length =
            splitter->orientation() == Qt::Vertical ? splitter->height() : splitter->width();
        // The second pane gets what the first and the handle leave. With a height of 800 and a
        // handle of 5, 411 leaves 384. The minimum of 1 keeps the size positive when the splitter
        // is shorter than the first pane's position.
        splitter->setSizes(
            {positions[i], std::max(1, length - positions[i] - splitter->handleWidth())});
    }
}

QString TMainForm::StatusText(int panel) const {
    return statusPanels_.at(panel)->text();
}

// In this window panel 1 tells the state of a server connection and panel 2 the place shown in the
// list.
void TMainForm::SetStatus(int panel, const QString& text) {
    statusPanels_.at(panel)->setText(text);
}

bool TMainForm::event(QEvent* event) {
    // Coming back from another form of the program activates the window; coming back from
    // another application or from a message box does not.
    if (event->type() == QEvent::WindowActivate && formWasActive_) {
        // Cleared before the refresh, so one visit to a dialog leads to one refresh, and the next
        // activation needs a new visit.
        formWasActive_ = false;
        FormActivate();
    }
    return QMainWindow::event(event);
}

// Sees the events of the dialogs on which SetForms installed it. It only notes that one of them
// was active and passes the event on, so the dialog still handles it; event does the work when
// this window is activated again.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowActivate) formWasActive_ = true;
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::FormActivate() {
    // RefreshList cancels the window's running server calls, so an activation in the middle of one
    // would end the very call the user is waiting for.
    if (InServerCall()) return;  // a call is waiting for its server
    ApplyRights();
    RefreshList();
}

void TMainForm::ApplyFileTypes() {
    // Comes first because ApplyFileTypesToRows appends icons for the extensions it finds in this
    // listing.
    zibList_->KeepFixedImages();
    // The rows of the top node and of the accounts branch get fixed images by the numbers in
    // images.h: 1 is the folder, 3 the accounts branch, 4 an account. Other nodes list files and
    // folders, whose images and kind texts follow from the rows themselves.
    switch (DiskBrowser::KindOf(browser_->CurrentNode())) {
        case NodeKind::Top:
            for (int row = 0; row < zibList_->RowCount(); ++row)
                zibList_->SetImageIndex(row, zibList_->Kind(row) == RowKind::DiskRoot ? 1 : 3);
            break;
        case NodeKind::Accounts:
            for (int row = 0; row < zibList_->RowCount(); ++row) zibList_->SetImageIndex(row, 4);
            break;
        default:
            ApplyFileTypesToRows(*zibList_);
    }
    // With the kinds in, no column cuts its text.
    WidenToText(*zibList_->ReportView());
}

// The disk panes.

void TMainForm::BuildDiskTree() {
    browser_->BuildTree();
    // The constructor builds the tree before SetForms has run, so there may be no search dialog
    // yet.
    if (forms_) forms_->FileFind->Clear();  // its hits were another disk's
    shell_->ClearHistory();
}

// Empties the list and fills it again for the current node. Calls under way are cancelled first,
// so a late answer cannot put the rows of an earlier node into the new list. Disk nodes are listed
// at once; account and server nodes go through RefreshServerFolder.
void TMainForm::RefreshList() {
    CancelServerCalls(this);  // what they would show is no longer wanted
    zibList_->Clear();
    SetStatus(1, QString());
    QTreeWidgetItem* node = browser_->CurrentNode();
    switch (DiskBrowser::KindOf(node)) {
        case NodeKind::Top:
            browser_->ShowTop();
            SetStatus(2, ShowText(disk_.Label) + Blanks(10));
            break;
        case NodeKind::Accounts:
            // Without the right to the account tools the list stays empty, as it was cleared
            // above, and panel 2 keeps its text.
            if (!Allows(disk_, DiskCommand::AccountTools)) return;
            browser_->ShowAccounts();
            SetStatus(2, QString::fromUtf8(kAccountsText) + Blanks(10));
            break;
        case NodeKind::DiskRoot:
        case NodeKind::DiskFolder:
            browser_->ShowDiskFolder();
            SetStatus(2, browser_->DisplayPathOf(node) + Blanks(12));
            break;
        case NodeKind::Account:
        case NodeKind::ServerFolder:
            // Returns past the ApplyFileTypes below, because the rows of a server folder come only
            // with the server's answer; RefreshServerFolder applies the types itself once they are
            // in.
            return RefreshServerFolder();
    }
    ApplyFileTypes();
}

// A node whose account is gone lists nothing.
void TMainForm::RefreshServerFolder() {
    // The headers are set before anything can fail, so an unreachable server leaves an empty list
    // with the right columns.
    browser_->ShowServerHeaders();
    QTreeWidgetItem* node = browser_->CurrentNode();
    ZIB account;
    {
        auto lock = disk_.Lock();
        const ZIB* found = browser_->AccountOf(node);
        if (!found) return SetStatus(1, QStringLiteral("연결되어있지 않음"));
        // Copied so that the lock can be released before the call. The disk stays usable while the
        // server answers, and the call keeps its account even if the disk's list of accounts
        // changes meanwhile.
        account = *found;
    }
    // Worked out before the call, while the node is known to exist.
    const std::string path = browser_->ServerPathOf(node);
    SetStatus(1, QStringLiteral("Ftp서버에 연결중"));
    // Carries the whole outcome in one value: the folder on success, the server's status text when
    // ListFolder returns something other than 0.
    struct Listed {
        ServerFolder Folder;
        std::string Failure;
    };
    // The function takes its own copy of the path and gets the server as an argument, so it uses
    // neither the window nor the tree. An empty optional means that the call was cancelled, which
    // is a different case from a failure.
    const std::optional<Listed> listed =
        CallServer<Listed>(this, QStringLiteral("Ftp서버에 연결중"), browseFtp_, account,
                           [path](ServerBrowser& server) {
                               Listed listed;
                               if (server.ListFolder(path, listed.Folder) != 0)
                                   listed.Failure = server.Status();
                               return listed;
                           });
    // The comparison keeps the message from overwriting the status that the newly entered node has
    // set for itself.
    if (!listed) {
        // Cancelled; a node entered meanwhile has shown its own list.
        if (browser_->CurrentNode() == node) SetStatus(1, QStringLiteral("취소되었습니다"));
        return;
    }
    // The status is changed before the warning, so the panel no longer says "connecting" while the
    // message box is open.
    if (!listed->Failure.empty()) {
        SetStatus(1, QStringLiteral("연결되어있지 않음"));
        prompter_.Warning(ReasonText(listed->Failure));
        return;
    }
    serverListing_ = listed->Folder.Lines;
    SetStatus(2, ShowText(account.Host) + "-" + ShowText(account.User) + Blanks(4) +
                     browser_->DisplayPathOf(node) + Blanks(12));
    SetStatus(1, QStringLiteral("연결완료"));
    // The rows must be in before ApplyFileTypes, which goes through them to set images and kinds.
    browser_->ShowServerFolder(listed->Folder.Entries);
    ApplyFileTypes();
}

// Tells whether the rights allow entering a node. Any node needs the right to browse; the accounts
// branch and the nodes in it need the account tools as well. A user with only the first can open
// the disk's folders but is turned back at an account.
bool TMainForm::ZibTreeChanging(QTreeWidgetItem* node) const {
    if (!Allows(disk_, DiskCommand::BrowseDisk)) return false;
    const NodeKind kind = DiskBrowser::KindOf(node);
    return (kind != NodeKind::Accounts && !DiskBrowser::InServerBranch(node)) ||
           Allows(disk_, DiskCommand::AccountTools);
}

void TMainForm::ZibTreeSelectionChanged(QTreeWidgetItem* node, QTreeWidgetItem* previous) {
    // The signal also comes with no current node, as when the tree is emptied; there is nothing to
    // show then.
    if (!node) return;
    if (!bypassChanging_ && !ZibTreeChanging(node)) {
        // Putting the previous node back changes the current item again. Without the blocker that
        // would call this method a second time and refresh a list that is still right.
        QSignalBlocker quiet(zibTree_);
        zibTree_->setCurrentItem(previous);
        return;
    }
    // Entered before the refresh, so that the browser already stands at this node when RefreshList
    // asks for the current one.
    browser_->Enter(node);
    RefreshList();
    node->setExpanded(true);
}

// Goes to the top node whatever the rights are, for ZibTreeSelectionChanged skips its check while
// the flag is set. The signal is delivered within setCurrentItem, so the flag can be cleared right
// after it. If the top node is already current, no signal comes and the list is not refreshed.
void TMainForm::SelectTopNode() {
    bypassChanging_ = true;
    zibTree_->setCurrentItem(browser_->TopNode());
    bypassChanging_ = false;
}

void TMainForm::SetListStyle(ViewStyle style) {
    zibList_->SetStyle(style);
}

}  // namespace tessra
