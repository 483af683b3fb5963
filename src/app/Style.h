// How the window's named looks map onto Qt: sizes in points are Qt's
// device-independent pixels, the text styles are system fonts of fixed pixel
// sizes, the label colours are the palette's text colour at reduced
// opacity, and the window uses a dark palette, on which the live-view
// pane's white read-out and the texts over the black live-image area can be
// read.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QFrame;
class QLabel;
class QStyle;
class QWidget;

namespace app::style {

// The platform's default margin around a stack, in points.
constexpr int defaultMargin = 8;
// The default spacing between the elements of a stack.
constexpr int defaultSpacing = 8;
// Text sizes, in points.
constexpr int bodyTextSize = 13;         // the default text style
constexpr int subheadlineTextSize = 11;  // the subheadline text style
constexpr int smallControlTextSize = 11; // controls of the small control size

// The system font at a size in points and a weight.
QFont systemFont(int size, QFont::Weight weight = QFont::Normal);
QFont bodyFont();
QFont subheadlineFont();

enum class LabelColour { primary, secondary, tertiary };

// The label colour for text on the given palette.
QColor labelColour(const QPalette& palette, LabelColour colour);
// Gives the widget's text the label colour.
void setLabelColour(QWidget* widget, LabelColour colour);

// A text in the given colour and the subheadline style.
QLabel* subheadline(const QString& text, LabelColour colour = LabelColour::secondary,
                    QWidget* parent = nullptr);
// A text in the given colour and the default style.
QLabel* body(const QString& text, LabelColour colour = LabelColour::primary,
             QWidget* parent = nullptr);

// A one-point divider line: horizontal lines are as wide as their place,
// vertical ones as high.
QFrame* divider(Qt::Orientation orientation, QWidget* parent = nullptr);

// The window's palette.
QPalette windowPalette();

// The application's style: Qt's Fusion style, with the images of its tool
// bar extension buttons read when they are first drawn (reading one makes Qt
// load every image format plugin it has, which a window whose tool bar never
// overflows does not need before it shows), and its tool bar drawn without
// starting Qt's drawing threads.
QStyle* windowStyle();

} // namespace app::style
