// How long the window takes to open a disk of 100,000 files, beside an empty disk and the bare
// load of the same file: what the window adds to reading the map, and the memory it keeps.
// Usage: bench_window_open [--hashed] [FILES]
// --hashed: every piece and file has its hash, in the side file, as on a disk Tessra stored.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_disks.h"
#include "startup/heap_pages.h"
#include "ui/application.h"
#include "ui/forms.h"
#include "ui/main_form.h"
#include "ui/prompter.h"

using namespace tessra;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE) / (1 << 20);
}

// Opens the disk file and lets the window settle: its first paint and title check.
double Open(TMainForm& window, const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    if (!window.OpenDiskFile(QString::fromStdString(path))) std::exit(1);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 50) QApplication::processEvents();
    return Seconds(start) - 0.05;
}

}  // namespace

int main(int argc, char** argv) {
    RestartWithHugePageHeap(argv);  // as the program does
    const bool hashed = argc > 1 && std::string(argv[1]) == "--hashed";
    const int files = argc > 1 + hashed ? std::atoi(argv[1 + hashed]) : 100000;
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "tessra-open";
    std::filesystem::create_directories(home);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    const std::string empty = (home / "empty.TSD").string(), big = (home / "big.TSD").string();
    // Made in a child process, so that the memory figure is the window's alone.
    if (const pid_t maker = fork(); maker == 0) {
        ZIBDISK disk;
        disk.Save(empty);
        bench::BuildDisk(disk, files, std::max(1, files / 1000), hashed);
        disk.Save(big);
        _exit(0);
    } else {
        waitpid(maker, nullptr, 0);
    }

    MessageBoxPrompter prompter;
    TessraApplication app(argc, argv, prompter);
    std::unique_ptr<Forms> forms = CreateForms(prompter);
    forms->MainForm->show();
    const double openEmpty = Open(*forms->MainForm, empty);
    const long before = ResidentMiB();
    const double openBig = Open(*forms->MainForm, big);
    const long after = ResidentMiB();
    auto start = std::chrono::steady_clock::now();
    {
        ZIBDISK disk;
        disk.Load(big);
    }
    const double load = Seconds(start);
    std::printf(
        "%d files: load %.2f s; window opens the empty disk in %.2f s, this one in %.2f s\n", files,
        load, openEmpty, openBig);
    std::printf("open / (empty + load): %.2f; the window holds %ld MiB more with it open\n",
                openBig / (openEmpty + load), after - before);
    forms.reset();
    std::filesystem::remove_all(home);
}
