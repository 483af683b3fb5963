// The shared frame of the sidebar's sections and panels.
#pragma once

#include <QString>

class QVBoxLayout;
class QWidget;

namespace app {

// A vertical stack for a section: default margins left, right and bottom,
// a 4-point margin on top.
QVBoxLayout* sectionStack(QWidget* section);
// The same stack in a widget of its own inside the section, with a divider
// line along the section's bottom edge; the stack's widget is its parent.
QVBoxLayout* dividedSectionStack(QWidget* section);
// A row of a secondary subheadline label, which takes the width the control
// leaves, and the control.
QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent);
// A section header: the title in the secondary colour and subheadline style,
// followed by a horizontal divider filling the rest of the row.
QWidget* sectionHeader(const QString& title, QWidget* parent);

} // namespace app
