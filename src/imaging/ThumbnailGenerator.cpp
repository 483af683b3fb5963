/*
 * Reads an image file scaled to fit a box, keeping its proportions. It asks the reader to decode
 * at the reduced size, and scales the decoded image only when the reader ignored that request.
 */
#include "imaging/ThumbnailGenerator.h"

#include <QImageReader>

namespace imaging {

const ThumbnailGenerator& ThumbnailGenerator::shared() {
    static const ThumbnailGenerator generator;
    return generator;
}

QImage ThumbnailGenerator::thumbnail(const QString& filePath, const QSize& size) const {
    if (size.isEmpty()) {
        return QImage();
    }
    QImageReader reader(filePath);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    const auto fits = [&](const QSize& s) {
        return s.width() <= size.width() && s.height() <= size.height();
    };
    if (full.isValid() && !fits(full)) {
        // For example, 4000x3000 into 200x200 asks for 200x150; expandedTo keeps an extreme aspect
        // ratio from rounding a side down to zero.
        reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (!image.isNull() && !fits(image.size())) { // a reader that cannot scale while reading
        image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

} // namespace imaging
