/*
 * Builds icon-only tool bars piece by piece: a bar is made first, then buttons and separators are
 * appended in the order they should appear. The view-style drop-down is an ordinary button with a
 * menu attached, and it reports a choice through the caller's callback. Object names are set on
 * every piece, so each can be looked up by name.
 */
#include "ui/tool_bar.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include "ui/images.h"
#include "ui/styled_view.h"

namespace tessra {

QToolBar* MakeToolBar(const QString& name, QWidget* parent) {
    auto* bar = new QToolBar(parent);
    bar->setObjectName(name);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    bar->setIconSize(QSize(16, 22));
    bar->setMovable(false);
    bar->setFloatable(false);
    return bar;
}

QAction* AddButton(QToolBar& bar, const QString& name, int image, const QString& hint) {
    QAction* action = bar.addAction(ToolBarImage(image), hint);
    action->setObjectName(name);
    // The bar creates the button widget while adding the action, so it can be sized only after
    // that.
    bar.widgetForAction(action)->setFixedSize(28, 28);
    return action;
}

void AddSeparator(QToolBar& bar, const QString& name) {
    bar.addSeparator()->setObjectName(name);
}

void AddViewButton(QToolBar& bar, const QString& name, const QString& menuName,
                   const std::array<QString, 4>& itemNames,
                   const std::function<void(ViewStyle)>& setStyle) {
    static const std::array<std::pair<const char*, ViewStyle>, 4> kItems = {{
        {"큰아이콘", ViewStyle::LargeIcon},
        {"작은아이콘", ViewStyle::SmallIcon},
        {"간단히", ViewStyle::List},
        {"자세히", ViewStyle::Report},
    }};
    auto* menu = new QMenu(&bar);
    menu->setObjectName(menuName);
    for (size_t i = 0; i < kItems.size(); ++i) {
        QAction* item = menu->addAction(QString::fromUtf8(kItems[i].first));
        item->setObjectName(itemNames[i]);
        const ViewStyle style = kItems[i].second;
        // Name and style are captured by copy, because the callback reference ends with this call
        // while clicks come later.
        QObject::connect(item, &QAction::triggered, [setStyle, style] { setStyle(style); });
    }
    QAction* button = AddButton(bar, name, 0, QStringLiteral("보기"));
    button->setMenu(menu);
    // InstantPopup opens the menu on a plain click; the button's own action is connected to
    // nothing here.
    static_cast<QToolButton*>(bar.widgetForAction(button))->setPopupMode(QToolButton::InstantPopup);
}

}  // namespace tessra
