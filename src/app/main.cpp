// tessra [DISK.TSD]: the desktop program, with a new disk or the given disk file.

#include <QSettings>
#include <cstdio>
#include <cstring>

#include "ftp/ftp_controler.h"
#include "startup/heap_pages.h"
#include "startup/version.h"
#include "ui/application.h"
#include "ui/forms.h"
#include "ui/main_form.h"
#include "ui/prompter.h"

int main(int argc, char** argv) {
    // Answered before any window or display is asked for.
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("%s\n", tessra::VersionLine("tessra"));
        return 0;
    }
    tessra::RestartWithHugePageHeap(argv);
    tessra::MessageBoxPrompter prompter;
    tessra::TessraApplication app(argc, argv, prompter);
    if (argc > 2) {
        std::fprintf(stderr, "usage: tessra [DISK.TSD]\n");
        return 2;
    }
    // For servers that cannot do passive mode; set with
    // `[ftp] activeMode=true` in ~/.config/Tessra/Tessra.conf.
    tessra::ForceActiveMode(QSettings().value(QStringLiteral("ftp/activeMode"), false).toBool());
    // A PEM file of certificates that FTPS servers are trusted by besides the system's:
    // `[ftp] caFile=/path/to/ca.pem`.
    tessra::TrustCertificates(
        QSettings().value(QStringLiteral("ftp/caFile")).toString().toStdString());
    std::unique_ptr<tessra::Forms> forms = tessra::CreateForms(prompter);
    if (argc == 2) forms->MainForm->OpenDiskFile(QString::fromLocal8Bit(argv[1]));
    forms->MainForm->show();
    return app.exec();
}
