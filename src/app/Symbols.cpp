/*
 * Draws named symbols as stroked line figures. A static table maps each name to a function that
 * draws in a 16-by-16 space, and symbolIcon pairs that function with a colour in an icon engine.
 * The engine scales the figure to whatever rectangle it is painted in, fades it in the disabled
 * mode, and keeps each pixmap it renders. setSymbol sets the icon at 16 points and tags the button
 * with the name, which symbolOf reads back.
 */
#include "app/Symbols.h"

#include <QAbstractButton>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>
#include <map>
#include <tuple>

namespace app {
namespace {

constexpr int symbolSize = 16;
// The disabled image keeps 35% of the colour's own alpha.
constexpr float disabledOpacity = 0.35f;

using Figure = std::function<void(QPainter&)>;

// x is the chevron's left edge; it spans 4.5 units across and 3 to 13 down, with its point at 8,
// the middle of the 16-unit box.
void chevron(QPainter& p, qreal x, bool pointsLeft) {
    const qreal w = 4.5;
    QPainterPath path;
    if (pointsLeft) {
        path.moveTo(x + w, 3);
        path.lineTo(x, 8);
        path.lineTo(x + w, 13);
    } else {
        path.moveTo(x, 3);
        path.lineTo(x + w, 8);
        path.lineTo(x, 13);
    }
    p.drawPath(path);
}

void verticalChevron(QPainter& p, bool pointsUp) {
    QPainterPath path;
    // Pointing up, the ends sit at 10.5 and the tip at 5.5; pointing down, the reverse.
    const qreal y = pointsUp ? 10.5 : 5.5;
    const qreal tip = pointsUp ? 5.5 : 10.5;
    path.moveTo(3, y);
    path.lineTo(8, tip);
    path.lineTo(13, y);
    p.drawPath(path);
}

// The frame spans 1.5 to 14.5 across; the inner line at 6 or at 10 marks the left or the right
// panel.
void sidebar(QPainter& p, bool left) {
    p.drawRoundedRect(QRectF(1.5, 3, 13, 10), 2, 2);
    const qreal x = left ? 6 : 10;
    p.drawLine(QPointF(x, 3), QPointF(x, 13));
}

void person(QPainter& p) {
    p.drawEllipse(QPointF(8, 5), 2.6, 2.6);
    QPainterPath body;
    body.moveTo(2.5, 14);
    body.cubicTo(2.5, 9.5, 13.5, 9.5, 13.5, 14);
    body.closeSubpath();
    p.drawPath(body);
}

void cloud(QPainter& p) {
    QPainterPath shape;
    shape.addEllipse(QPointF(5.5, 9.5), 3.5, 3.0);
    shape.addEllipse(QPointF(8.5, 7.0), 4.0, 4.0);
    shape.addEllipse(QPointF(11.5, 9.5), 3.0, 3.0);
    shape.addRoundedRect(QRectF(3, 8.5, 10.5, 4), 2, 2);
    // simplified() merges the overlapping ellipses and rectangle into one outline, so only the
    // outer edge is stroked and no inner seams show.
    p.drawPath(shape.simplified());
}

void plus(QPainter& p) {
    p.drawLine(QPointF(8, 3), QPointF(8, 13));
    p.drawLine(QPointF(3, 8), QPointF(13, 8));
}

const std::map<QString, Figure>& figures() {
    // The backward and forward names draw the same figures as left and right; the doubled forms
    // place two chevrons 5 units apart.
    static const std::map<QString, Figure> all{
        {QStringLiteral("chevron.left"), [](QPainter& p) { chevron(p, 5.5, true); }},
        {QStringLiteral("chevron.right"), [](QPainter& p) { chevron(p, 6, false); }},
        {QStringLiteral("chevron.up"), [](QPainter& p) { verticalChevron(p, true); }},
        {QStringLiteral("chevron.down"), [](QPainter& p) { verticalChevron(p, false); }},
        {QStringLiteral("chevron.backward"), [](QPainter& p) { chevron(p, 5.5, true); }},
        {QStringLiteral("chevron.forward"), [](QPainter& p) { chevron(p, 6, false); }},
        {QStringLiteral("chevron.backward.2"),
         [](QPainter& p) {
             chevron(p, 3, true);
             chevron(p, 8, true);
         }},
        {QStringLiteral("chevron.forward.2"),
         [](QPainter& p) {
             chevron(p, 3.5, false);
             chevron(p, 8.5, false);
         }},
        {QStringLiteral("person"), person},
        {QStringLiteral("cloud"), cloud},
        {QStringLiteral("sidebar.left"), [](QPainter& p) { sidebar(p, true); }},
        {QStringLiteral("sidebar.right"), [](QPainter& p) { sidebar(p, false); }},
        {QStringLiteral("plus"), plus},
    };
    return all;
}

// The figure in one colour, drawn when an image of it is first asked for
// and then kept: a window makes many symbols, most of them never shown in
// most states, and drawing them all up front slowed its start-up.
class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(const Figure& figure, const QColor& colour) : figure_(figure), colour_(colour) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        // Maps the 16-unit figure onto the rectangle; in a 32-by-32 pixmap it draws at twice the
        // size, with the 1.6 pen widened to 3.2.
        painter->scale(rect.width() / qreal(symbolSize), rect.height() / qreal(symbolSize));
        QColor colour = colour_;
        if (mode == QIcon::Disabled) {
            colour.setAlphaF(colour_.alphaF() * disabledOpacity);
        }
        QPen pen(colour, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        // No brush, so closed paths such as the person's body are outlined and not filled.
        painter->setBrush(Qt::NoBrush);
        figure_(*painter);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const bool disabled = mode == QIcon::Disabled;
        // Keyed by width, height and disabled only, so the Normal, Active and Selected modes and
        // both states share one entry; a clone copies the map as it stands.
        const auto key = std::make_tuple(size.width(), size.height(), disabled);
        const auto kept = drawn_.find(key);
        if (kept != drawn_.end()) {
            return kept->second;
        }
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        painter.end();
        drawn_.emplace(key, pixmap);
        return pixmap;
    }

    // Any requested size is reported as available, since the figure scales to fit it.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    bool isNull() override { return false; }
    QIconEngine* clone() const override { return new SymbolEngine(*this); }
    QString key() const override { return QStringLiteral("kelvadrome.symbol"); }

private:
    Figure figure_;
    QColor colour_;
    std::map<std::tuple<int, int, bool>, QPixmap> drawn_;
};

} // namespace

QIcon symbolIcon(const QString& name, const QColor& colour) {
    const auto figure = figures().find(name);
    // An unknown name gives a null QIcon, with no engine behind it.
    if (figure == figures().end()) {
        return {};
    }
    return QIcon(new SymbolEngine(figure->second, colour));
}

void setSymbol(QAbstractButton* button, const QString& name, const QColor& colour) {
    button->setIcon(symbolIcon(name, colour));
    button->setIconSize(QSize(symbolSize, symbolSize));
    // Stored as a dynamic property for symbolOf; for a button never given one, symbolOf returns an
    // empty string.
    button->setProperty("symbol", name);
}

QString symbolOf(const QAbstractButton* button) {
    return button->property("symbol").toString();
}

} // namespace app
