/*
 * Builds crop aspect ratio values, turns them into their stored maps, and holds the shared table
 * of built-in ratios.
 */
#include "imaging/AspectRatio.h"

#include <utility>

namespace imaging {

AspectRatio::AspectRatio(QString type, QString label, double height, double width)
    : type_(std::move(type)), label_(std::move(label)), height_(height), width_(width) {}

QVariantMap AspectRatio::asDictionary() const {
    return QVariantMap{{QStringLiteral("type"), type_},
                       {QStringLiteral("label"), label_},
                       {QStringLiteral("height"), height_},
                       {QStringLiteral("width"), width_}};
}

const QList<AspectRatio>& standardAspectRatios() {
    // Function-local static: built once on the first call, with thread-safe initialisation since
    // C++11, and returned by reference so every caller shares one list. Each entry gives height
    // before width, so "16 : 9" is height 9, width 16.
    static const QList<AspectRatio> ratios{
        {QStringLiteral("standard"), QStringLiteral("16 : 9"), 9, 16},
        {QStringLiteral("standard"), QStringLiteral("4 : 3"), 3, 4},
        {QStringLiteral("standard"), QStringLiteral("1 : 1"), 1, 1},
        {QStringLiteral("standard"), QStringLiteral("9 : 16"), 16, 9},
        {QStringLiteral("standard"), QStringLiteral("3 : 4"), 4, 3},
        {QStringLiteral("custom"), QStringLiteral("Custom"), 1, 1},
    };
    return ratios;
}

} // namespace imaging
