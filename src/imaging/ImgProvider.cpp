#include "imaging/ImgProvider.h"

#include <utility>

namespace imaging {

ImgProvider::ImgProvider() : ImgProvider(QSizeF(6000, 4000)) {}

ImgProvider::ImgProvider(QSizeF imageNativeSize) : imageNativeSize(imageNativeSize) {
    isFitToCrop.observe(
        &isFitToCrop, [this] { fitToCropForRender_.store(isFitToCrop()); }, Qt::DirectConnection);
}

QImage ImgProvider::ciImage() const {
    std::lock_guard lock(ciImageMutex_);
    return ciImage_;
}

void ImgProvider::setCiImage(QImage image) {
    {
        std::lock_guard lock(ciImageMutex_);
        std::swap(ciImage_, image);
    }
    // `image` now holds the previous frame; it is released here, outside the lock.
}

} // namespace imaging
