// A crop drawn with the mouse on an image view ends as a record of the
// image's adjustment history in a real library file.
#include "adjust/adjust_test_support.h"
#include "imaging/CropView.h"
#include "imaging/ImageProvider.h"
#include "imaging/LayoutModel.h"
#include "imaging/library/StoredObjects.h"

#include <QTest>

using namespace imaging;
using adjust::test::AdjustTest;

namespace {

class CropSaveTest : public AdjustTest {
protected:
    void SetUp() override {
        AdjustTest::SetUp();
        layoutModel().activeImageView = 0;
        asset = storeAsset();
        model = std::make_unique<ImageProvider>();
        model->imageObj = std::make_shared<ImageObj>(QStringLiteral("IMG_0001.ARW"), QUrl(), asset);
        // 750 by 500 points over 6000 by 4000 pixels: 8 pixels a point.
        view = std::make_unique<CropView>(*model, QRect(0, 0, 750, 500));
        view->setWantsLayer(true);
        view->show();
    }
    void TearDown() override {
        QCoreApplication::processEvents(); // the cursor changes a move queued
        view.reset();
        AdjustTest::TearDown();
    }

    // A press at the first y-up view point, drags through the others and a
    // release at the last.
    void gesture(const std::vector<QPointF>& points) {
        const auto at = [this](QPointF p) { return QPoint(qRound(p.x()), qRound(500 - p.y())); };
        testing::internal::CaptureStdout();
        QTest::mousePress(view.get(), Qt::LeftButton, {}, at(points.front()));
        testing::internal::GetCapturedStdout();
        for (size_t i = 1; i < points.size(); ++i) {
            QTest::mouseMove(view.get(), at(points[i]));
        }
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at(points.back()));
    }

    std::vector<std::shared_ptr<library::Adjustment>> history() {
        auto db = library::openDatabase();
        auto stored = db ? db->object<library::Asset>(asset) : nullptr;
        return stored ? stored->adjustments.objects()
                      : std::vector<std::shared_ptr<library::Adjustment>>{};
    }

    library::ObjectId asset;
    std::unique_ptr<ImageProvider> model;
    std::unique_ptr<CropView> view;
};

} // namespace

TEST_F(CropSaveTest, ADrawnCropIsSavedInImagePixelsAndMarksTheImageCropped) {
    gesture({{100, 300}, {101, 299}, {300, 250}});
    const auto records = history();
    ASSERT_EQ(records.size(), 1u);
    // From (800, 2400) to (2400, 1500): the end lies below the start.
    EXPECT_EQ(records[0]->x(), 800);
    EXPECT_EQ(records[0]->y(), 2400);
    EXPECT_EQ(records[0]->width(), 1600);
    EXPECT_EQ(records[0]->height(), -900);
    EXPECT_TRUE(model->imageObj->hasAdjustments());
    EXPECT_TRUE(model->imageObj->isCropped());

    // Moving it saves once more.
    gesture({{200, 200}, {250, 150}});
    ASSERT_EQ(history().size(), 2u);
    EXPECT_EQ(model->stdAdjustmentsController->startPoint(), QPointF(1200, 2000));
}

TEST_F(CropSaveTest, AnEmptyCropAddsNoRecord) {
    gesture({{100, 300}, {101, 299}, {100, 300}});
    EXPECT_TRUE(history().empty());
    EXPECT_FALSE(model->imageObj->hasAdjustments());
    EXPECT_FALSE(view->cropLayer);
}
