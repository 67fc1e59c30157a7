#pragma once

// The flat tool bars of the window: 28 x 28 buttons that show images only.

#include <QString>
#include <array>
#include <functional>

class QAction;
class QToolBar;
class QWidget;

namespace tessra {

enum class ViewStyle;

QToolBar* MakeToolBar(const QString& name, QWidget* parent);
QAction* AddButton(QToolBar& bar, const QString& name, int image, const QString& hint);
void AddSeparator(QToolBar& bar, const QString& name);

// The drop-down button of a view-style menu; its items, in order: large icons, small icons,
// list, report.
void AddViewButton(QToolBar& bar, const QString& name, const QString& menuName,
                   const std::array<QString, 4>& itemNames,
                   const std::function<void(ViewStyle)>& setStyle);

}  // namespace tessra
