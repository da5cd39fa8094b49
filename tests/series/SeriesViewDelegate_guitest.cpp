/*
 * Checks what the series delegate paints, by reading pixels from images. Series are built without
 * files and given a black thumbnail, so text and flags stand out against a known background. Two
 * tests call the delegate directly on a canvas with a hand-made style option; the other shows a
 * real list widget and grabs its viewport. The built-in resources are initialised first in each
 * test, as the flag pictures are loaded from resource paths.
 */
#include "dicom/DicomObject.h"
#include "resources/BuiltInResources.h"
#include "series/QuickSeriesListWidget.h"
#include "series/Series.h"
#include "series/SeriesListModel.h"
#include "series/SeriesListView.h"
#include "series/SeriesSortFilterProxyModel.h"
#include "series/SeriesViewDelegate.h"
#include "series/Study.h"
#include "series/StudyListToolBox.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QImage blackThumbnail()
{
    // Opaque black at the 96 x 96 decoration size used in the tests, so it needs no scaling.
    QImage black(96, 96, QImage::Format_ARGB32_Premultiplied);
    black.fill(0xff000000u);
    return black;
}

// A series whose thumbnail is made already (black), with the given number of image objects.
QSharedPointer<Series> addSeries(const QSharedPointer<Study> &study, int number, int images, int sourceKind,
                                 bool storedLocally, const QString &modality = QString())
{
    const QSharedPointer<Series> series = Study::findOrCreateSeries(study, study->uid() + QStringLiteral(".%1").arg(number));
    series->setSeriesNumber(QString::number(number));
    // The objects have UIDs but no pixel data, enough for the image count; that is why the
    // thumbnail is supplied below and marked valid.
    for (int i = 0; i < images; ++i)
        series->findOrCreateObject(series->uid() + QStringLiteral(".%1").arg(i + 1), DicomObjectImage);
    series->setSourceKind(sourceKind);
    series->setStoredLocally(storedLocally);
    series->setModality(modality);
    series->setThumbnail(blackThumbnail());
    series->setThumbnailValid(true);
    return series;
}

// The opaque pixels of the picture match the grab at the point.
bool showsPicture(const QImage &grab, const QPoint &at, const QString &path)
{
    // Converted to plain ARGB32 so that colours are compared without premultiplied alpha. A path
    // that does not load gives a null image and the answer false.
    const QImage picture = QImage(path).convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull())
        return false;
    int opaque = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            // Translucent pixels blend with whatever lies beneath, so their colour in the grab is
            // not known in advance.
            if (qAlpha(p) != 255)
                continue;
            ++opaque;
            const QRgb g = grab.pixel(at.x() + x, at.y() + y);
            // Allows a difference of 2 per channel for rounding in conversion and painting.
            if (qAbs(qRed(g) - qRed(p)) > 2 || qAbs(qGreen(g) - qGreen(p)) > 2 || qAbs(qBlue(g) - qBlue(p)) > 2)
                return false;
        }
    }
    // A picture without a single opaque pixel would otherwise match anywhere.
    return opaque > 0;
}

// Counts pixels near the light yellow of the count text, (255, 255, 110). Black fails on red and
// green, white on its blue of 255. The dimmer edges of smoothed letters can drop out, so callers
// compare with a small threshold and not an exact number.
int countColouredPixels(const QImage &grab, const QRect &rect)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb g = grab.pixel(x, y);
            if (qRed(g) > 200 && qGreen(g) > 200 && qBlue(g) > 60 && qBlue(g) < 170)
                ++n;
        }
    return n;
}

const QString folderFlag = QStringLiteral(":/StudyListViewerModule/images/folder-flag-16");
const QString storageFlag = QStringLiteral(":/StudyListViewerModule/images/storage-flag-16");

} // namespace

TEST(SeriesViewDelegate, FixedWidthAndElidedText)
{
    initBuiltInResources();
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.40"), nullptr);
    const QSharedPointer<Series> series = addSeries(study, 1, 1, 0, false);
    series->setDescription(QStringLiteral("A very long description that never fits into one thumbnail item at all"));
    SeriesListModel model;
    model.setStudy(study);
    // The last argument switches the fixed width on; the second delegate below differs in that
    // alone.
    SeriesViewDelegate delegate(&model, nullptr, 1, true);

    // No view is involved, so the option has to carry what a view would fill in. Its rectangle is
    // 300 wide on purpose, far more than the item's fixed width, to show that painting stops at
    // 108.
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 130);
    option.font = QApplication::font();
    option.palette = QApplication::palette();
    option.decorationSize = QSize(96, 96);
    option.decorationPosition = QStyleOptionViewItem::Top;
    option.displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
    option.state = QStyle::State_Enabled;
    // The 96-pixel thumbnail with a margin of 6 on either side makes 108, whatever the length of
    // the text.
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)).width(), 108);

    QImage canvas(300, 130, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        // The inner scope ends the painter before the canvas is read.
        QPainter painter(&canvas);
        delegate.paint(&painter, option, model.index(0, 0));
    }
    int inside = 0, outside = 0;
    for (int y = 0; y < 130; ++y)
        for (int x = 0; x < 300; ++x)
            (x < 108 ? inside : outside) += canvas.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    // The black thumbnail alone has 96 * 96 = 9216 pixels that are not white, so 96 * 90 = 8640 is
    // passed only if nearly all of it was painted.
    EXPECT_GT(inside, 96 * 90);
    EXPECT_EQ(outside, 0);

    // Without fixed width the same text runs on past the item's first 108 pixels.
    SeriesViewDelegate wide(&model, nullptr, 1, false);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        wide.paint(&painter, option, model.index(0, 0));
    }
    outside = 0;
    // Rows from 100 down lie below the 96-pixel-high thumbnail, so what is counted here is text.
    for (int y = 100; y < 130; ++y)
        for (int x = 108; x < 300; ++x)
            outside += canvas.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    EXPECT_GT(outside, 0);
}

// A grab of a real page: thumbnail, count in its colour, and the source flags at their places.
TEST(SeriesViewDelegate, GrabShowsCountModalityAndFlags)
{
    initBuiltInResources();
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.41"), nullptr);
    addSeries(study, 1, 3, 1, true, QStringLiteral("CT"));  // folder, stored locally
    addSeries(study, 2, 2, 4, true);                        // storage, stored locally
    addSeries(study, 3, 0, 0, false);                       // nothing to count, no flag

    QuickSeriesListWidget chooser(nullptr, false);
    chooser.resize(133, 700);
    chooser.show();
    // The items are laid out and painted for real, so the window must be on screen before anything
    // is grabbed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    chooser.addStudy(study);
    SeriesListView *view = chooser.toolBox()->currentListView();
    ASSERT_NE(view, nullptr);
    // Lets pending events run, so that layout and painting can settle after the study is added.
    QTest::qWait(50);
    // The viewport is grabbed and not the whole view, because visualRect answers in viewport
    // coordinates.
    const QImage grab = view->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    SeriesSortFilterProxyModel *proxy = chooser.toolBox()->currentProxyModel();
    ASSERT_EQ(proxy->rowCount(), 3);

    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = proxy->index(row, 0);
        // The proxy decides which row a series is in, so each item is identified by its series
        // number and not by its row.
        const int number = study->seriesAt(proxy->mapToSource(index).row())->seriesNumber().toInt();
        const QRect item = view->visualRect(index);
        ASSERT_TRUE(grab.rect().contains(item.topLeft())) << row;
        // Left edge of the thumbnail, centred in the 108-pixel item: (108 - 96) / 2 = 6.
        const int x0 = item.x() + 6;
        const int y = item.y();
        // The same place as the rectangle (8, 2, 94, 20) in the CountText test, where the item
        // starts at 0 and x0 is 6.
        const QRect countRect(x0 + 2, y + 2, 94, 20);
        // The thumbnail is black below the flags and the count.
        EXPECT_EQ(grab.pixel(x0 + 48, y + 50), qRgb(0, 0, 0)) << number;
        switch (number) {
        case 1:
            // The source flag comes first and the storage flag 17 pixels to its right, as this
            // series is from a folder and also stored locally.
            EXPECT_TRUE(showsPicture(grab, QPoint(x0 + 1, y + 2), folderFlag));
            EXPECT_TRUE(showsPicture(grab, QPoint(x0 + 18, y + 2), storageFlag));
            EXPECT_GT(countColouredPixels(grab, countRect), 5);
            // The modality is looked for in the thumbnail's last 12 rows, 84 to 95, away from the
            // count at the top.
            EXPECT_GT(countColouredPixels(grab, QRect(x0 + 2, y + 84, 94, 12)), 5);
            break;
        case 2:
            EXPECT_TRUE(showsPicture(grab, QPoint(x0 + 1, y + 2), storageFlag));
            // Source and local storage would both call for the storage flag here; it must appear
            // once and not be repeated in the second place.
            EXPECT_FALSE(showsPicture(grab, QPoint(x0 + 18, y + 2), storageFlag));
            EXPECT_GT(countColouredPixels(grab, countRect), 5);
            // No modality was set for this series, so the bottom strip stays free of text.
            EXPECT_EQ(countColouredPixels(grab, QRect(x0 + 2, y + 84, 94, 12)), 0);
            break;
        default:
            EXPECT_FALSE(showsPicture(grab, QPoint(x0 + 1, y + 2), storageFlag));
            EXPECT_EQ(countColouredPixels(grab, countRect), 0);
            break;
        }
    }
}

// The count text itself, through a delegate painting onto a black item.
TEST(SeriesViewDelegate, CountText)
{
    initBuiltInResources();
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.42"), nullptr);
    addSeries(study, 1, 12, 0, false);
    addSeries(study, 2, 0, 0, false);
    SeriesListModel model;
    model.setStudy(study);
    SeriesViewDelegate delegate(&model, nullptr, 1, true);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 108, 130);
    option.decorationSize = QSize(96, 96);
    option.decorationPosition = QStyleOptionViewItem::Top;

    // The same text drawn by hand in the same place and font must match the delegate's.
    auto painted = [&](int row) {
        QImage canvas(108, 130, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        delegate.paintCentered(&painter, option, model.index(row, 0));
        return canvas;
    };
    auto expected = [&](const QString &text) {
        QImage canvas(108, 130, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        // Both canvases use the painter's default font, so the images can be compared for exact
        // equality. Right alignment keeps the closing bracket at the same edge for any number of
        // digits.
        painter.setPen(QColor(255, 255, 110));
        painter.drawText(QRect(8, 2, 94, 20), Qt::AlignRight | Qt::TextDontClip, text);
        return canvas;
    };
    EXPECT_EQ(painted(0), expected(QStringLiteral("(12)")));
    QImage black(108, 130, QImage::Format_ARGB32_Premultiplied);
    black.fill(Qt::black);
    // Without images nothing is drawn, not even "(0)"; the black thumbnail leaves the black canvas
    // unchanged.
    EXPECT_EQ(painted(1), black);
}
