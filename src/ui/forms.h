#pragma once

// Every window of the program, created once at start-up in a fixed order and kept for the
// whole run.

#include <QWidget>
#include <memory>
#include <vector>

namespace tessra {

class Prompter;
class TMainForm;
class TZibEdit;
class TNewZibDiskForm;
class TFileAbout;
class TDirectoryAbout;
class TZibAbout;
class TZibDirectoryAbout;
class TZibDiskAbout;
class TZibsAbout;
class TZibCheck;
class TFileFind;
class TLogIn;
class TZibCleaner;
class TSaveAs;
class TventOraQ;

struct Forms {
    Forms();
    ~Forms();
    Forms(const Forms&) = delete;
    Forms& operator=(const Forms&) = delete;

    std::unique_ptr<TMainForm> MainForm;
    // The dialogs belong to the main window and go with it.
    TZibEdit* ZibEdit = nullptr;
    TNewZibDiskForm* NewZibDiskForm = nullptr;
    TFileAbout* FileAbout = nullptr;
    TDirectoryAbout* DirectoryAbout = nullptr;
    TZibAbout* ZibAbout = nullptr;
    TZibDirectoryAbout* ZibDirectoryAbout = nullptr;
    TZibDiskAbout* ZibDiskAbout = nullptr;
    TZibsAbout* ZibsAbout = nullptr;
    TZibCheck* ZibCheck = nullptr;
    TFileFind* FileFind = nullptr;
    TLogIn* LogIn = nullptr;
    TZibCleaner* ZibCleaner = nullptr;
    TSaveAs* SaveAs = nullptr;
    TventOraQ* About = nullptr;

    // The dialogs in the order they were created.
    std::vector<QWidget*> Dialogs() const;
};

// The main window first, then the fourteen dialogs.
std::unique_ptr<Forms> CreateForms(Prompter& prompter);

}  // namespace tessra
