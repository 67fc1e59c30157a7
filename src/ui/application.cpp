#include "ui/application.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <exception>

#include "ui/prompter.h"

namespace tessra {

TessraApplication::TessraApplication(int& argc, char** argv, Prompter& prompter)
    : QApplication(argc, argv), prompter_(prompter) {
    setApplicationName(QStringLiteral("Tessra"));
    setOrganizationName(QStringLiteral("Tessra"));  // settings in ~/.config/Tessra/Tessra.conf
    // File-type comments of the MIME database come in the interface's language.
    QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
    // Qt's own dialogs and buttons (file dialogs, Yes and No) speak Korean too.
    auto* qtTexts = new QTranslator(this);
    if (qtTexts->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtTexts);
    // Outside a desktop session Qt names no icon theme; the tool-bar pictures come from one.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (!QIcon::themeSearchPaths().contains(QStringLiteral("/usr/share/icons")))
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
}

bool TessraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        prompter_.Error(QString::fromUtf8(e.what()));
    } catch (...) {
        prompter_.Error(QStringLiteral("알 수 없는 오류"));
    }
    return false;
}

}  // namespace tessra
