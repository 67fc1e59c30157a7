#include "ui/forms.h"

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

Forms::Forms() = default;
Forms::~Forms() = default;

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
    forms->NewZibDiskForm = new TNewZibDiskForm(*main, main);
    forms->FileAbout = new TFileAbout(disk, *main, main);
    forms->DirectoryAbout = new TDirectoryAbout(disk, browser, main);
    forms->ZibAbout = new TZibAbout(disk, main);
    forms->ZibDirectoryAbout = new TZibDirectoryAbout(prompter, main);
    forms->ZibDiskAbout = new TZibDiskAbout(disk, prompter, *main, main);
    forms->ZibsAbout = new TZibsAbout(disk, prompter, main);
    forms->ZibCheck = new TZibCheck(disk, main);
    forms->FileFind = new TFileFind(disk, browser, main);
    forms->LogIn = new TLogIn(disk, prompter, *main, main);
    forms->ZibCleaner = new TZibCleaner(disk, prompter, main->TransmitManager(), main);
    forms->SaveAs = new TSaveAs(disk, prompter, *main, main);
    forms->About = new TventOraQ(main);
    main->SetForms(*forms);
    return forms;
}

}  // namespace tessra
