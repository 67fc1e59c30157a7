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
    forms->ZibEdit = new TZibEdit(*main);
    forms->NewZibDiskForm = new TNewZibDiskForm(*main);
    forms->FileAbout = new TFileAbout(*main);
    forms->DirectoryAbout = new TDirectoryAbout(*main);
    forms->ZibAbout = new TZibAbout(*main);
    forms->ZibDirectoryAbout = new TZibDirectoryAbout(*main);
    forms->ZibDiskAbout = new TZibDiskAbout(*main);
    forms->ZibsAbout = new TZibsAbout(*main);
    forms->ZibCheck = new TZibCheck(*main);
    forms->FileFind = new TFileFind(*main);
    forms->LogIn = new TLogIn(*main);
    forms->ZibCleaner = new TZibCleaner(*main);
    forms->SaveAs = new TSaveAs(*main);
    forms->About = new TventOraQ(main);
    main->SetForms(*forms);
    return forms;
}

}  // namespace tessra
