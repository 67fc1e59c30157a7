// Drag and drop between the local list and the disk list, with the real views' events.
#include <gtest/gtest.h>

#include <QUrl>

#include "window_commands.h"

namespace tessra::test {
namespace {

// Drives drag and drop between local files, the disk list, the folder tree and the local list,
// then checks the disk's records, the rows and the files written. Disk entries are made first and
// the list is refreshed. Rows are then selected, and DraggedRows turns the selection into drag
// data, which Accepts only offers to a view and Drop lets go on it. Uploads and downloads run as
// jobs, so their results are read after JobsEnded, while moves inside the disk are checked right
// after the drop.
class DragAndDrop : public WindowCommands {
  protected:
    DragAndDrop() {
        window.show();  // the views need their sizes; showing goes back to the top node
        // The events of showing are handled before the root is selected. Left in the queue, they
        // could still take the tree back to the top node afterwards.
        QCoreApplication::processEvents();
        window.Browser().SelectNode(window.Browser().RootNode());
    }
    // Holds file URLs, the form in which a desktop drags files. The caller owns the data and must
    // keep it alive through every Accepts or Drop that uses it.
    std::unique_ptr<QMimeData> LocalFiles(const std::vector<fs::path>& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const fs::path& path : paths)
            urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
        data->setUrls(urls);
        return data;
    }
    // A QFileSystemModel reads folders in the background, so the index of a path made a moment ago
    // may need a wait. On a timeout the failure is recorded and the invalid index is still
    // returned. The cast needs the view to hold the file system model itself, with no proxy in
    // between.
    QModelIndex LocalIndex(const fs::path& path) {
        auto* model =
            static_cast<QFileSystemModel*>(window.Shell()->ShellList()->ReportView()->model());
        const QString name = QString::fromStdString(path.string());
        EXPECT_TRUE(WaitUntil([&] { return model->index(name).isValid(); }));
        return model->index(name);
    }
};

TEST_F(DragAndDrop, LocalFilesDroppedOnTheDiskListUploadAndRowsDroppedOnALocalFolderDownload) {
    WriteFile(local.Path() / "a.bin", Bytes(70000));
    auto files = LocalFiles({local.Path() / "a.bin"});
    Drop(*window.ZibListView(), *files);
    ASSERT_TRUE(JobsEnded());
    ASSERT_TRUE(DiskFile("a.bin"));

    window.RefreshList();
    fs::create_directories(local.Path() / "into");
    SelectLocal(local.Path(), {});
    SelectRows({"a.bin"});
    auto rows = DraggedRows();
    // The drop goes on the row of "into" and not on the folder shown, so a file landing one level
    // too high fails the read below.
    Drop(*window.Shell()->ShellList(), *rows, LocalIndex(local.Path() / "into"));
    ASSERT_TRUE(JobsEnded());
    EXPECT_EQ(ReadFile(local.Path() / "into" / "a.bin"), Bytes(70000));
}

// On a folder row, local files go into that folder, which is framed while the drag is over
// it; on a file row they go into the folder shown, and nothing is framed.
TEST_F(DragAndDrop, LocalFilesDroppedOnAFolderRowLandInThatFolder) {
    ZIBDISK& disk = window.Disk();
    disk.NewDirectory("B", disk.Root());
    disk.NewUniteFile("f", "", 1, "", disk.Root());
    window.RefreshList();
    WriteFile(local.Path() / "a.bin", Bytes(70000));
    WriteFile(local.Path() / "c.bin", Bytes(100));
    QAbstractItemView& view = *window.ZibListView()->ShownView();
    auto* mark = view.viewport()->findChild<QWidget*>("DropMark");
    ASSERT_TRUE(mark);

    auto files = LocalFiles({local.Path() / "a.bin"});
    ASSERT_TRUE(Accepts(view, *files, RowIndex("B")));
    EXPECT_TRUE(mark->isVisible());
    // visualRect answers in viewport coordinates and the mark is looked up under the viewport, so
    // the two tops can be compared directly.
    EXPECT_EQ(mark->geometry().top(), view.visualRect(RowIndex("B")).top());
    // The mark was visible a moment ago over B, so this also shows that moving on to a file row
    // takes the frame away while the drag is still accepted.
    ASSERT_TRUE(Accepts(view, *files, RowIndex("f")));
    EXPECT_FALSE(mark->isVisible());
    Drop(view, *files, RowIndex("B"));
    EXPECT_FALSE(mark->isVisible());
    ASSERT_TRUE(JobsEnded());
    EXPECT_TRUE(DiskFile("B/a.bin"));
    EXPECT_FALSE(DiskFile("a.bin"));

    window.RefreshList();
    auto other = LocalFiles({local.Path() / "c.bin"});
    Drop(view, *other, RowIndex("f"));
    ASSERT_TRUE(JobsEnded());
    EXPECT_TRUE(DiskFile("c.bin"));
}

TEST_F(DragAndDrop, DiskEntriesMoveOntoAFolderRowButNeverIntoThemselvesNorOntoATakenName) {
    ZIBDISK& disk = window.Disk();
    for (const char* name : {"A", "B"}) disk.NewDirectory(name, disk.Root());
    disk.NewUniteFile("f", "", 1, "", disk.Root());
    // This f travels inside A and ends as B/A/f, while the f of the root ends as B/f. The equal
    // names do not clash because they lie in different folders.
    disk.NewUniteFile("f", "", 1, "", disk.FindDirectory("A", disk.Root()));
    window.RefreshList();

    SelectRows({"A", "f"});
    auto rows = DraggedRows();
    EXPECT_FALSE(Accepts(*window.ZibListView(), *rows, RowIndex("A")));  // onto itself
    EXPECT_FALSE(Accepts(*window.ZibListView(), *rows));                 // onto no folder
    Drop(*window.ZibListView(), *rows, RowIndex("B"));
    EXPECT_TRUE(EntryAt(disk, "B/A/f").File);
    EXPECT_TRUE(EntryAt(disk, "B/f").File);
    EXPECT_EQ(Captions(), QStringList({"B"}));

    // B already holds an f and an A from the first drop, so both new entries are refused, each
    // with its own warning, and both stay in the root.
    disk.NewUniteFile("f", "", 1, "", disk.Root());
    disk.NewDirectory("A", disk.Root());
    window.RefreshList();
    SelectRows({"f", "A"});
    rows = DraggedRows();
    Drop(*window.ZibListView(), *rows, RowIndex("B"));
    EXPECT_EQ(Prompts().warnings, QStringList({"f: 옮길 폴더에 이미 있는 이름입니다.",
                                               "A: 옮길 폴더에 이미 있는 이름입니다."}));
    EXPECT_EQ(Captions(), QStringList({"f", "B", "A"}));
}

TEST_F(DragAndDrop, FolderNodesOfTheTreeTakeLocalFilesAndDiskEntriesButNoFolderIntoItself) {
    ZIBDISK& disk = window.Disk();
    for (const char* name : {"A", "B"}) disk.NewDirectory(name, disk.Root());
    disk.NewDirectory("C", disk.FindDirectory("A", disk.Root()));
    disk.NewUniteFile("f", "", 1, "", disk.Root());
    window.RefreshList();
    QTreeWidget& tree = *window.ZibTree();
    // Nodes under a collapsed parent have no rectangle in the view, and A/C is a drop target
    // below.
    tree.expandAll();
    // Walks down from the root one name at a time. "A/C" goes through A to C, and "" has no parts,
    // so it gives the root itself.
    auto node = [&](const char* path) {
        QTreeWidgetItem* item = window.Browser().RootNode();
        for (const QString& name : QString(path).split('/', Qt::SkipEmptyParts))
            item = DiskBrowser::ChildNamed(item, name.toStdString());
        return tree.indexFromItem(item);
    };

    WriteFile(local.Path() / "a.bin", Bytes(5000));
    auto files = LocalFiles({local.Path() / "a.bin"});
    Drop(tree, *files, node("B"));
    ASSERT_TRUE(JobsEnded());
    EXPECT_TRUE(EntryAt(disk, "B/a.bin").File);
    EXPECT_FALSE(Captions().contains("a.bin"));  // the list shows the root, not B

    SelectRows({"A", "f"});
    auto rows = DraggedRows();
    // The root already holds both entries, A cannot enter itself, and A/C lies inside A. The drag
    // carries A and f together and is refused as a whole.
    for (const char* refused : {"", "A", "A/C"}) EXPECT_FALSE(Accepts(tree, *rows, node(refused)));
    EXPECT_FALSE(Accepts(tree, *rows, tree.indexFromItem(window.Browser().AccountsNode())));
    QMimeData treeNode;
    // This is the format Qt's item views use for their own drags. It names neither local files nor
    // disk entries, so B refuses it although it takes both of those.
    treeNode.setData("application/x-qabstractitemmodeldatalist", "node");
    EXPECT_FALSE(Accepts(tree, treeNode, node("B")));
    Drop(tree, *rows, node("B"));
    EXPECT_TRUE(EntryAt(disk, "B/A/C").Folder);
    EXPECT_TRUE(EntryAt(disk, "B/f").File);
    EXPECT_EQ(Captions(), QStringList({"B"}));

    disk.Permission = Read;
    EXPECT_FALSE(Accepts(tree, *files, node("B")));
}

TEST_F(DragAndDrop, EachViewTakesWhatTheLevelAndTheBranchShownAllow) {
    WriteFile(local.Path() / "a.bin", "a");
    window.Disk().NewUniteFile("d.bin", "", 1, "", window.Disk().Root());
    auto files = LocalFiles({local.Path() / "a.bin"});
    QMimeData treeNode;
    treeNode.setData("application/x-qabstractitemmodeldatalist", "node");
    const struct {
        int32_t level;
        const char* node;  // "root", "accounts" or "account"
        bool filesOnDiskList, treeNodeOnDiskList, rowsOnLocalList;
    } cases[] = {
        {Admin, "root", true, false, true},       {Write, "root", true, false, true},
        {Read, "root", false, false, true},       {Guest, "root", false, false, false},
        {Admin, "accounts", false, false, false}, {Admin, "account", false, false, true},
    };
    for (const auto& c : cases) {
        window.Disk().Permission = Admin;
        window.Browser().SelectNode(window.Browser().AccountsNode());
        const std::string node = c.node;
        window.Browser().SelectNode(node == "root" ? window.Browser().RootNode()
                                    : node == "accounts"
                                        ? window.Browser().AccountsNode()
                                        : window.Browser().AccountsNode()->child(0));
        // value(0) gives an empty caption when the list has no rows, where at(0) would stop the
        // program.
        SelectRows({Captions().value(0)});
        auto rows = DraggedRows();
        // The level is lowered only now. Selecting the node and gathering the rows ran as Admin,
        // so the answers below depend on the level at the moment of the drop alone.
        window.Disk().Permission = c.level;
        SCOPED_TRACE(std::to_string(c.level) + " " + node);
        EXPECT_EQ(Accepts(*window.ZibListView(), *files), c.filesOnDiskList);
        EXPECT_EQ(Accepts(*window.ZibListView(), treeNode), c.treeNodeOnDiskList);
        EXPECT_EQ(Accepts(*window.Shell()->ShellList(), *rows), c.rowsOnLocalList);
        EXPECT_FALSE(Accepts(*window.Shell()->ShellList(), *files));
    }
}

}  // namespace
}  // namespace tessra::test
