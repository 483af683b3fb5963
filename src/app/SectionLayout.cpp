/*
 * Builds the shared layouts of the sidebar's sections: a padded vertical stack, the same stack set
 * above a bottom divider, a label-and-control row and a titled header row. Each function parents
 * what it creates to the given widget, so Qt frees it with that widget, and returns the piece the
 * caller fills.
 */
#include "app/SectionLayout.h"

#include "app/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

namespace {
// Half the default margin used on the other three sides.
constexpr int sectionTopMargin = 4;
}

QVBoxLayout* sectionStack(QWidget* section) {
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(style::defaultMargin, sectionTopMargin, style::defaultMargin,
                               style::defaultMargin);
    layout->setSpacing(style::defaultSpacing);
    return layout;
}

QVBoxLayout* dividedSectionStack(QWidget* section) {
    auto* outer = new QVBoxLayout(section);
    // No margins or spacing here, so the divider reaches the section's edges; the returned inner
    // stack keeps the section margins, and widgets added to it belong to the inner widget, not the
    // section.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* content = new QWidget(section);
    outer->addWidget(content);
    outer->addWidget(style::divider(Qt::Horizontal, section));
    return sectionStack(content);
}

QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style::defaultSpacing);
    QLabel* text = style::subheadline(label, style::LabelColour::secondary, row);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Stretch 1 gives the label all the spare width, which pushes the control to the row's right
    // end.
    layout->addWidget(text, 1);
    control->setParent(row);
    layout->addWidget(control);
    return row;
}

QWidget* sectionHeader(const QString& title, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("sectionHeader"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style::defaultSpacing);
    layout->addWidget(style::subheadline(title, style::LabelColour::secondary, row));
    layout->addWidget(style::divider(Qt::Horizontal, row), 1, Qt::AlignVCenter);
    return row;
}

} // namespace app
