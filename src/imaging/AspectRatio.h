// Crop aspect ratios: the value type, the built-in choices and the stored
// form kept under "customAspectRatio".
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

namespace imaging {

// One crop aspect ratio. A value: its four fields are fixed at construction.
class AspectRatio {
public:
    AspectRatio(QString type, QString label, double height, double width);

    // "standard" for a fixed ratio, "custom" for one the user sets.
    const QString& type() const { return type_; }
    // The name shown for the ratio, e.g. "16 : 9".
    const QString& label() const { return label_; }
    double height() const { return height_; }
    double width() const { return width_; }

    // The stored form: "type", "label" (texts), "height", "width" (doubles).
    QVariantMap asDictionary() const;

    friend bool operator==(const AspectRatio&, const AspectRatio&) = default;

private:
    QString type_;
    QString label_;
    double height_;
    double width_;
};

// The six built-in ratios, "16 : 9", "4 : 3", "1 : 1", "9 : 16", "3 : 4" and
// "Custom", in that order; the first is the fallback wherever a ratio cannot
// be read. Built once, on first use, from any thread.
const QList<AspectRatio>& standardAspectRatios();

} // namespace imaging
