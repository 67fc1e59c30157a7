// The main window on a disk with two accounts of the scripted FTP server, and a scratch
// local folder: what the command tests share.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <filesystem>
#include <memory>

#include "model/disk_paths.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"
#include "ui/main_form.h"
#include "ui/shell_pane.h"
#include "ui/styled_view.h"
#include "ui/zib_list.h"
#include "ui_support.h"

namespace tessra::test {

namespace fs = std::filesystem;

// Starts a scripted FTP server, opens the main window on a disk holding two accounts of that
// server, and drives the window the way a user would. Tests select local or disk rows, trigger
// commands, then wait for the jobs, which need the event loop to run. Caption edits and drags are
// imitated by sending Qt events straight to the widgets. Message boxes go to the shared prompter,
// so a test scripts its answers after construction and before the command that asks.
class WindowCommands : public ::testing::Test {
  protected:
    // The list changes only what the server knows: the disk gets alice and bob whatever is passed,
    // with the passwords pw1 and pw2.
    explicit WindowCommands(std::vector<AccountSpec> accounts = {AccountSpec{"alice", "pw1"},
                                                                 AccountSpec{"bob", "pw2"}})
        : server(std::move(accounts)) {
        // The prompter outlives each test, so leftover answers would be given to this one. The
        // window member is already built here, so boxes shown while building it are forgotten too.
        Prompts().Forget();
        for (const char* user : {"alice", "bob"}) AddAccount(user);
        window.FormActivate();
        window.Browser().SelectNode(window.Browser().RootNode());
    }

    void AddAccount(const std::string& user) {
        ZIB* zib = window.Disk().AddZib();
        zib->Host = server.Host();
        zib->User = user;
        // Any name but alice gets pw2, so a further user matches the server only if its account
        // has that password.
        zib->Password = user == "alice" ? "pw1" : "pw2";
        zib->Quota = 5 * 1024 * 1024;
    }

    // Shows the local folder and selects the named entries of it.
    void SelectLocal(const fs::path& folder, const std::vector<std::string>& names) {
        window.Shell()->SelectFolder(QString::fromStdString(folder.string()));
        // The cast holds only while the view shows the file system model directly; with a proxy
        // between them, these indexes would not fit the selection either.
        auto* model =
            static_cast<QFileSystemModel*>(window.Shell()->ShellList()->ReportView()->model());
        QItemSelectionModel* selection = window.Shell()->ShellList()->Selection();
        selection->clearSelection();
        for (const std::string& name : names) {
            const QString path = QString::fromStdString((folder / name).string());
            // QFileSystemModel gathers entries in the background, so the event loop may have to
            // run before a name can be selected.
            ASSERT_TRUE(WaitUntil([&] { return model->index(path).isValid(); })) << name;
            selection->select(model->index(path),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Replaces the selection; a caption not in the list is passed over without failing.
    void SelectRows(const QStringList& captions) {
        ZibList& list = *window.ZibListView();
        list.Selection()->clearSelection();
        for (int row = 0; row < list.RowCount(); ++row)
            if (captions.contains(list.Text(row, ZibList::NameColumn)))
                list.Selection()->select(list.ReportView()->model()->index(row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QStringList Captions() const {
        QStringList captions;
        for (int row = 0; row < window.ZibListView()->RowCount(); ++row)
            captions << window.ZibListView()->Text(row, ZibList::NameColumn);
        return captions;
    }
    // Types into the caption editor a command opened and ends the edit with the key.
    void EndEdit(const QString& text, Qt::Key key = Qt::Key_Return) {
        auto* editor = window.ZibListView()->ShownView()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(editor, &press);
        // The delegate may queue the commit instead of doing it inside the key event, and handling
        // that can post more, hence two passes. Deferred deletes are then sent explicitly, so a
        // closed editor is gone before the next findChild looks for one.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Drags data over the view's entry (its empty space when target is invalid); whether the
    // view would take it there.
    bool Accepts(QAbstractItemView& view, QMimeData& data, const QModelIndex& target = {}) {
        const QPoint at = DragPoint(view, target);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The answer is read from the move, not the enter, because only the move is judged against
        // the entry under the point.
        QApplication::sendEvent(view.viewport(), &move);
        return move.isAccepted();
    }
    bool Accepts(StyledView& view, QMimeData& data, const QModelIndex& target = {}) {
        return Accepts(*view.ShownView(), data, target);
    }
    // Then drops it there.
    void Drop(QAbstractItemView& view, QMimeData& data, const QModelIndex& target = {}) {
        // A refused drag ends here, before any drop event is sent.
        ASSERT_TRUE(Accepts(view, data, target));
        QDropEvent drop(DragPoint(view, target), Qt::CopyAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &drop);
    }
    void Drop(StyledView& view, QMimeData& data, const QModelIndex& target = {}) {
        Drop(*view.ShownView(), data, target);
    }
    // Viewport coordinates, as the events go to the viewport. Without a target, a 200 by 100
    // viewport gives (198, 98), which is empty only if no entry reaches that corner.
    static QPoint DragPoint(QAbstractItemView& view, const QModelIndex& target) {
        return target.isValid()
                   ? view.visualRect(target).center()
                   : QPoint(view.viewport()->width() - 2, view.viewport()->height() - 2);
    }
    // What dragging the selected rows of the disk list carries.
    std::unique_ptr<QMimeData> DraggedRows() {
        // The model hands over a new object, which the caller now owns and must keep alive through
        // the drop.
        ZibList& list = *window.ZibListView();
        return std::unique_ptr<QMimeData>(
            list.ReportView()->model()->mimeData(list.Selection()->selectedIndexes()));
    }
    // The first match wins. An unknown caption gives an invalid index, which Accepts and Drop take
    // as the empty space.
    QModelIndex RowIndex(const QString& caption) {
        ZibList& list = *window.ZibListView();
        for (int row = 0; row < list.RowCount(); ++row)
            if (list.Text(row, ZibList::NameColumn) == caption)
                return list.ReportView()->model()->index(row, 0);
        return {};
    }
    void Trigger(const char* name) { window.findChild<QAction*>(QLatin1String(name))->trigger(); }
    bool JobsEnded() {
        // Returns at once when the count is already zero, so call it after the jobs are queued.
        return WaitUntil([&] { return window.TransmitManager().Count() == 0; }, 20000);
    }
    UNITEFILE* DiskFile(const std::string& path) { return EntryAt(window.Disk(), path).File; }
    // Uploads local files into Root and waits for the jobs.
    void Upload(const fs::path& folder, const std::vector<std::string>& names) {
        SelectLocal(folder, names);
        window.UploadFiles();
        ASSERT_TRUE(JobsEnded());
        window.RefreshList();
    }

    // Order matters: members are destroyed in reverse, so the window goes first, while its server
    // and local folder still exist.
    ScriptedFtpServer server;
    TempDir local;
    TMainForm window{Prompts()};
};

}  // namespace tessra::test
