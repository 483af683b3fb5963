// Symbol images by their names ("chevron.left", "person", "sidebar.right",
// ...), drawn as simple line figures in a colour, since the platform's
// symbol set is not available here. Buttons that show one carry its name in
// the dynamic property "symbol".
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QAbstractButton;

namespace app {

// The symbol's image, 16 by 16 points, drawn in the colour. Unknown names
// give an empty image.
QIcon symbolIcon(const QString& name, const QColor& colour);
// Shows the symbol on the button and records its name.
void setSymbol(QAbstractButton* button, const QString& name, const QColor& colour);
// The name of the symbol the button shows, or empty.
QString symbolOf(const QAbstractButton* button);

} // namespace app
