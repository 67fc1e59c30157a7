/*
 * Creates the main window and its dialogs and ties them together. The main window comes first
 * because the dialogs take its disk, browser and transfer manager by reference and have it as
 * parent. Once all pointers are set the main window receives the whole set, and one shared event
 * filter is put on each dialog to size it when it first appears.
 */
#include "ui/forms.h"

#include <QEvent>
#include <QHeaderView>
#include <QLayout>
#include <QScrollBar>
#include <QTreeView>
#include <algorithm>

#include "ui/about_form.h"
#include "ui/directory_about_form.h"
#include "ui/file_about_form.h"
#include "ui/file_find_form.h"
#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/new_zib_disk_form.h"
#include "ui/save_as_form.h"
#include "ui/zib_about_form.h"
#include "ui/zib_check_form.h"
#include "ui/zib_cleaner_form.h"
#include "ui/zib_directory_about_form.h"
#include "ui/zib_disk_about_form.h"
#include "ui/zib_edit_form.h"
#include "ui/zibs_about_form.h"

namespace tessra {
namespace {

// At its first showing a dialog takes the size its content asks for, lists with all their
// columns shown; later the user's size stays.
class FitOnFirstShow : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* dialog = static_cast<QWidget*>(watched);
        // The filter takes itself off this dialog, so one object serves them all without
        // remembering which ones it has sized.
        dialog->removeEventFilter(this);
        QSize size = dialog->size().expandedTo(dialog->sizeHint());
        size.setWidth(std::max(size.width(), ListsWidth(*dialog)));
        dialog->resize(size);
        // The event goes on to the dialog, whose own showEvent runs after the resize.
        return false;
    }

  private:
    // Lists are taken as lying above each other or on separate pages, so the widest counts, not
    // the sum. Columns of 100, 200 and 80 with a frame of 1 and a scroll bar of 14 need 380 + 2 +
    // 14 = 396; with side margins of 9 the dialog gets 396 + 18 + 24 = 438. Without a list the
    // result is 0 and the size hint decides.
    static int ListsWidth(const QWidget& dialog) {
        int widest = 0;
        for (const QTreeView* list : dialog.findChildren<QTreeView*>()) {
            const QHeaderView& header = *list->header();
            int width = 0;
            for (int column = 0; column < header.count(); ++column)
                if (!header.isSectionHidden(column)) width += header.sectionSize(column);
            widest = std::max(widest, width + 2 * list->frameWidth() +
                                          list->verticalScrollBar()->sizeHint().width());
        }
        if (widest == 0) return 0;
        const QMargins margins = dialog.layout() ? dialog.layout()->contentsMargins() : QMargins();
        return widest + margins.left() + margins.right() + 24;  // a tab page's frame
    }
};

}  // namespace

// Defined here, where TMainForm is complete; the unique_ptr in the header could not delete it from
// a forward declaration.
Forms::Forms() = default;
Forms::~Forms() = default;

// A dialog missing here would be neither sized at its first showing nor watched by the main
// window, since both walk this list. The pointers are null until CreateForms has set them.
std::vector<QWidget*> Forms::Dialogs() const {
    return {ZibEdit,      NewZibDiskForm, FileAbout, DirectoryAbout, ZibAbout, ZibDirectoryAbout,
            ZibDiskAbout, ZibsAbout,      ZibCheck,  FileFind,       LogIn,    ZibCleaner,
            SaveAs,       About};
}

std::unique_ptr<Forms> CreateForms(Prompter& prompter) {
    auto forms = std::make_unique<Forms>();
    forms->MainForm = std::make_unique<TMainForm>(prompter);
    TMainForm* main = forms->MainForm.get();
    ZIBDISK& disk = main->Disk();
    DiskBrowser& browser = main->Browser();
    forms->ZibEdit = new TZibEdit(disk, prompter, browser, main);
    forms->NewZibDiskForm = new TNewZibDiskForm(*main, prompter, main);
    forms->FileAbout = new TFileAbout(disk, *main, main);
    forms->DirectoryAbout = new TDirectoryAbout(disk, browser, main);
    forms->ZibAbout = new TZibAbout(disk, prompter, main);
    forms->ZibDirectoryAbout = new TZibDirectoryAbout(prompter, main);
    forms->ZibDiskAbout = new TZibDiskAbout(disk, prompter, *main, main);
    forms->ZibsAbout = new TZibsAbout(disk, prompter, main);
    forms->ZibCheck = new TZibCheck(disk, main);
    forms->FileFind = new TFileFind(disk, browser, main);
    forms->LogIn = new TLogIn(disk, prompter, *main, main);
    forms->ZibCleaner = new TZibCleaner(disk, prompter, main->TransmitManager(), main);
    forms->SaveAs = new TSaveAs(disk, prompter, *main, main);
    forms->About = new TventOraQ(main);
    // The main window keeps the address of *forms. It stays valid when the unique_ptr is returned,
    // because the object itself does not move.
    main->SetForms(*forms);
    auto* fitter = new FitOnFirstShow(main);
    for (QWidget* dialog : forms->Dialogs()) dialog->installEventFilter(fitter);
    return forms;
}

}  // namespace tessra
