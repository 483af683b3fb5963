// Thumbnails of image files, scaled while they are read.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace imaging {

class ThumbnailGenerator {
public:
    // The process's shared generator.
    static const ThumbnailGenerator& shared();

    // The file's image, scaled down to fit `size` keeping its proportions; a null
    // image when the file cannot be read or the size is empty.
    QImage thumbnail(const QString& filePath, const QSize& size) const;
};

} // namespace imaging
