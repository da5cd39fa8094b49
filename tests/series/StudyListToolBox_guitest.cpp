/*
 * Exercises the tool box that shows one page of series per study, and the chooser widget around
 * it. makeStudy supplies studies without files; adding one rebuilds the pages, each with its own
 * view, sorting proxy and selection model. A selection travels from the current page's view
 * through the tool box to the chooser's seriesSelected signal, which the tests count. Selections
 * on other pages are not reported, and a hidden tool box keeps its old pages.
 */
#include "dicom/DicomObject.h"
#include "series/QuickSeriesListWidget.h"
#include "series/Series.h"
#include "series/SeriesListView.h"
#include "series/SeriesSortFilterProxyModel.h"
#include "series/Study.h"
#include "series/StudyCollection.h"
#include "series/StudyListToolBox.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLayout>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Series numbers run opposite to the order of creation: of three series, uid.1 gets number 3 and
// uid.3 number 1, so sorting by number reverses them. The ready thumbnail, marked valid, gives the
// rows an image without any file behind them.
QSharedPointer<Study> makeStudy(const QString &uid, const QString &name, const QString &date, int seriesCount)
{
    auto study = QSharedPointer<Study>::create(uid, nullptr);
    study->setPatientName(name);
    study->setStudyDate(date);
    for (int i = 0; i < seriesCount; ++i) {
        const QSharedPointer<Series> series = Study::findOrCreateSeries(study, uid + QStringLiteral(".%1").arg(i + 1));
        series->setSeriesNumber(QString::number(seriesCount - i));
        QImage black(96, 96, QImage::Format_ARGB32_Premultiplied);
        black.fill(0xff000000u);
        series->setThumbnail(black);
        series->setThumbnailValid(true);
    }
    return study;
}

// Objects handed to deleteLater go only when their deferred deletion is handled. Without a running
// event loop the tests have to do that themselves, or findChildren would still count them.
void flushDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The row counts in the view's sorted model. Going through the selection model instead of a click
// also works on pages that are not in front, and ClearAndSelect replaces the former selection.
void selectRow(SeriesListView *view, int row)
{
    const QModelIndex index = view->model()->index(row, 0);
    view->selectionModel()->select(QItemSelection(index, index), QItemSelectionModel::ClearAndSelect);
}

} // namespace

TEST(StudyListToolBox, PageTitles)
{
    // The caret becomes a space, and the date follows on a second line. A missing date also drops
    // the line break, while a missing name leaves it in front.
    const struct {
        const char *name;
        const char *date;
        const char *title;
    } cases[] = {{"Doe^Jane", "20240315", "Doe Jane\n2024-03-15"},
                 {"", "20240315", "\n2024-03-15"},
                 {"Doe^Jane", "", "Doe Jane"},
                 {"", "", ""}};
    StudyListToolBox box;
    // A top-level tool box that was never shown counts as hidden and builds no pages.
    box.addStudy(makeStudy(QStringLiteral("1.2.49"), QString(), QString(), 1));
    EXPECT_EQ(box.count(), 0);
    box.show();
    // Takes out the study added while hidden, so that the count below covers just the four cases.
    box.clearStudies();
    for (const auto &c : cases)
        box.addStudy(makeStudy(QStringLiteral("1.2.50.%1").arg(box.count()), QString::fromLatin1(c.name),
                               QString::fromLatin1(c.date), 1));
    ASSERT_EQ(box.count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(box.itemText(i), QString::fromLatin1(cases[i].title)) << i;
        EXPECT_EQ(box.itemToolTip(i), QString::fromLatin1(cases[i].title)) << i;
    }
    // Each page lists its study's series by series number.
    SeriesSortFilterProxyModel *proxy = box.currentProxyModel();
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->sortKey(), SeriesSortFilterProxyModel::SeriesNumber);
    box.clearStudies();
    EXPECT_EQ(box.count(), 0);
    // Without pages there is no current view, so callers have to expect null.
    EXPECT_EQ(box.currentListView(), nullptr);
}

TEST(StudyListToolBox, SelectionAndConnectedPage)
{
    QuickSeriesListWidget chooser(nullptr, false);
    QSignalSpy chosen(&chooser, &QuickSeriesListWidget::seriesSelected);
    const QSharedPointer<Study> first = makeStudy(QStringLiteral("1.2.51"), QStringLiteral("A"), QString(), 3);
    const QSharedPointer<Study> twin = makeStudy(QStringLiteral("1.2.51"), QStringLiteral("B"), QString(), 2);
    const QSharedPointer<Study> other = makeStudy(QStringLiteral("1.2.52"), QStringLiteral("C"), QString(), 2);
    chooser.addStudy(first);
    chooser.addStudy(twin);
    chooser.addStudy(other);
    StudyListToolBox *box = chooser.toolBox();
    // The chooser is never shown in this test, yet its tool box builds the pages. They stand in
    // the order of adding: first at 0, twin at 1 and other at 2.
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->currentPage(), 0);

    // Two studies of one UID: the later one becomes current.
    box->setCurrentStudy(first.data());
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_EQ(box->currentPage(), 1);

    // Selecting on the current page reaches the chooser once; reselecting changes nothing.
    chooser.selectSeries(twin, twin->seriesUidAt(1));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<QSharedPointer<Study>>(), twin);
    EXPECT_EQ(chosen.at(0).at(1).toString(), twin->seriesUidAt(1));
    chooser.selectSeries(twin, twin->seriesUidAt(1));
    EXPECT_EQ(chosen.count(), 1);
    // Unknown studies and series are ignored.
    chooser.selectSeries(makeStudy(QStringLiteral("1.2.99"), QString(), QString(), 1), QStringLiteral("x"));
    chooser.selectSeries(twin, QStringLiteral("1.2.51.missing"));
    EXPECT_EQ(chosen.count(), 1);

    // Only the current page's view is connected, and the connection moves with the page.
    auto viewOf = [&](int i) { return qobject_cast<SeriesListView *>(box->widget(i)); };
    // Page 1 is current, so a selection on page 0 must not be reported.
    selectRow(viewOf(0), 0);
    EXPECT_EQ(chosen.count(), 1);
    box->setCurrentIndex(2);
    selectRow(viewOf(1), 0);
    EXPECT_EQ(chosen.count(), 1);
    selectRow(viewOf(2), 1);
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen.at(1).at(0).value<QSharedPointer<Study>>(), other);

    // After a rebuild the first page is current and connected. Removal goes by UID and takes
    // the first study of it, so the twin leads now.
    chooser.removeStudy(twin);
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->currentPage(), 0);
    // Page 1 now shows other, whose page was the connected one before the rebuild; it must no
    // longer report.
    selectRow(viewOf(1), 0);
    EXPECT_EQ(chosen.count(), 2);
    selectRow(viewOf(0), 1);
    ASSERT_EQ(chosen.count(), 3);
    EXPECT_EQ(chosen.at(2).at(0).value<QSharedPointer<Study>>(), twin);
    // first is no longer in the chooser, but the lookup goes by UID and finds its twin on page 0.
    chooser.clearSelection(first.data());
    EXPECT_FALSE(viewOf(0)->selectionModel()->hasSelection());
}

TEST(StudyListToolBox, RebuildsKeepOneProxyAndSelectionModelPerPage)
{
    StudyListToolBox box;
    box.show();
    box.addStudy(makeStudy(QStringLiteral("1.2.53"), QStringLiteral("A"), QString(), 2));
    box.addStudy(makeStudy(QStringLiteral("1.2.54"), QStringLiteral("B"), QString(), 2));
    // Every rebuild replaces the pages. Setting a model on a Qt view creates a selection model and
    // does not delete the former one, so leftovers would push the counts below above two.
    for (int i = 0; i < 4; ++i) {
        box.rebuildPages();
        flushDeletions();
    }
    EXPECT_EQ(box.count(), 2);
    EXPECT_EQ(box.findChildren<SeriesSortFilterProxyModel *>().size(), 2);
    EXPECT_EQ(box.findChildren<QItemSelectionModel *>().size(), 2);
    EXPECT_EQ(box.findChildren<SeriesListView *>().size(), 2);
}

// A rebuild while hidden leaves the pages and their page-change handling as they were.
TEST(StudyListToolBox, PageSwitchesWorkAfterAHiddenRebuild)
{
    QuickSeriesListWidget chooser(nullptr, false);
    QSignalSpy chosen(&chooser, &QuickSeriesListWidget::seriesSelected);
    StudyListToolBox *box = chooser.toolBox();
    chooser.addStudy(makeStudy(QStringLiteral("1.2.55"), QStringLiteral("A"), QString(), 2));
    chooser.addStudy(makeStudy(QStringLiteral("1.2.56"), QStringLiteral("B"), QString(), 2));
    ASSERT_EQ(box->count(), 2);
    box->hide();
    chooser.addStudy(makeStudy(QStringLiteral("1.2.57"), QStringLiteral("C"), QString(), 2));
    EXPECT_EQ(box->count(), 2);
    box->show();
    // If the hidden rebuild had dropped the page-change handling, currentPage would not follow to
    // 1 and the selection below would go unreported.
    box->setCurrentIndex(1);
    EXPECT_EQ(box->currentPage(), 1);
    selectRow(qobject_cast<SeriesListView *>(box->widget(1)), 0);
    EXPECT_EQ(chosen.count(), 1);
}

TEST(StudyListToolBox, ChooserLayout)
{
    QuickSeriesListWidget plain(nullptr, false);
    EXPECT_EQ(plain.objectName(), QStringLiteral("QuickSeriesListWidget"));
    ASSERT_NE(plain.layout(), nullptr);
    // Close button and tool box; passing true to the constructor adds the choose button as a third
    // item.
    EXPECT_EQ(plain.layout()->count(), 2);
    EXPECT_EQ(plain.layout()->itemAt(0)->widget(), static_cast<QWidget *>(plain.closeButton()));
    EXPECT_EQ(plain.layout()->itemAt(1)->widget(), static_cast<QWidget *>(plain.toolBox()));
    EXPECT_EQ(plain.closeButton()->size(), QSize(16, 16));
    EXPECT_FALSE(plain.closeButton()->icon().isNull());

    QuickSeriesListWidget withButton(nullptr, true);
    EXPECT_EQ(withButton.layout()->count(), 3);
    ASSERT_NE(withButton.chooseButton(), nullptr);
    EXPECT_EQ(withButton.chooseButton()->text(), QStringLiteral("choose series"));

    // The close button closes the chooser and says so.
    withButton.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&withButton));
    QSignalSpy closed(&withButton, &QuickSeriesListWidget::closed);
    QTest::mouseClick(withButton.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    // Closing may only hide the widget: it lives on the stack here, so it must not be deleted on
    // close.
    EXPECT_FALSE(withButton.isVisible());
}

// As the main window uses it: a hidden chooser in a shown window still selects the first series.
TEST(StudyListToolBox, HiddenChooserInAShownWindowSelectsTheFirstSeries)
{
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *chooser = new QuickSeriesListWidget(&window, false);
    layout->addWidget(chooser);
    // Hides the chooser, not the tool box inside it. A tool box that is hidden itself builds no
    // pages, and selectSeries would then have nothing to select.
    chooser->hide();
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy chosen(chooser, &QuickSeriesListWidget::seriesSelected);

    const QSharedPointer<Study> study = makeStudy(QStringLiteral("1.2.58"), QStringLiteral("P"), QStringLiteral("20240101"), 3);
    chooser->clearStudies();
    chooser->addStudy(study);
    chooser->selectSeries(study, study->seriesUidAt(0));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<QSharedPointer<Study>>(), study);
    EXPECT_EQ(chosen.at(0).at(1).toString(), study->seriesUidAt(0));
}

// As the main window holds it: collapsed at the left of a splitter until the user drags it open.
TEST(StudyListToolBox, TheListOpensWideEnoughForItsTitleAndThumbnailsAndCanBeDraggedWider)
{
    QSplitter splitter(Qt::Horizontal);
    auto *chooser = new QuickSeriesListWidget(&splitter, false);
    auto *views = new QWidget(&splitter);
    views->setMinimumWidth(200);
    // The sizes are relative: 0 collapses the chooser and leaves the full width to the views,
    // before the splitter is shown.
    splitter.setSizes({0, 1});
    splitter.resize(1400, 600);
    splitter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splitter));
    const QSharedPointer<Study> study =
        makeStudy(QStringLiteral("1.2.59"), QStringLiteral("Phantom^Ellipsoid"), QStringLiteral("20260101"), 2);
    chooser->addStudy(study);
    chooser->selectSeries(study, study->seriesUidAt(0));
    // Adding a study must not push the collapsed list open by itself.
    ASSERT_EQ(chooser->width(), 0);

    QSplitterHandle *handle = splitter.handle(1);
    // Through the window, as the window system delivers a drag.
    const auto dragBy = [&splitter, handle](int dx) {
        // The start is taken once in window coordinates, because the handle itself moves during
        // the drag. Ten moves lead to the end point, 30 pixels each for a drag of 300.
        QWindow *window = splitter.windowHandle();
        const QPoint start = handle->mapTo(&splitter, QPoint(handle->width() / 2, handle->height() / 2));
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(window, start + QPoint(dx * step / 10, 0));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(dx, 0));
        QApplication::processEvents();
    };
    // Ends 10 pixels short of the minimum width. The splitter then has to snap open to the minimum
    // rather than leave a list too narrow for its content.
    dragBy(chooser->minimumSizeHint().width() - 10);
    const int opened = chooser->width();
    EXPECT_GE(opened, chooser->minimumSizeHint().width());

    // The tab shows its whole title, as a tab with all the room it wants draws it.
    StudyListToolBox *box = chooser->toolBox();
    ASSERT_EQ(box->count(), 1);
    auto *tab = box->findChild<QWidget *>(QStringLiteral("qt_toolbox_toolboxbutton"));
    ASSERT_NE(tab, nullptr);
    StudyListToolBox roomy;
    roomy.resize(1000, 300);
    roomy.show();
    roomy.addStudy(study);
    auto *roomyTab = roomy.findChild<QWidget *>(QStringLiteral("qt_toolbox_toolboxbutton"));
    ASSERT_NE(roomyTab, nullptr);
    // The pictures are compared pixel by pixel below, so both tabs need the same height.
    ASSERT_EQ(tab->height(), roomyTab->height());
    // Width of the longest title line in the tab's own font; the rectangle below adds 8 pixels to
    // it for space beside the text.
    int lines = 0;
    for (const QString &line : box->itemText(0).split(QLatin1Char('\n')))
        lines = std::max(lines, tab->fontMetrics().horizontalAdvance(line));
    const QRect title(0, 0, lines + 8, tab->height());
    ASSERT_LT(title.right(), tab->width());
    // Both pictures start at the left edge, so a shortened or shifted title shows up as a
    // difference.
    EXPECT_EQ(tab->grab(title).toImage(), roomyTab->grab(title).toImage());

    // A whole thumbnail beside the scroll bar.
    SeriesListView *view = box->currentListView();
    ASSERT_NE(view, nullptr);
    // The right of a QRect is the last column inside it, so the width needed is one more.
    EXPECT_GE(view->viewport()->width(), view->visualRect(view->model()->index(0, 0)).right() + 1);

    // Dragged wider, it follows.
    dragBy(300);
    EXPECT_GE(chooser->width(), opened + 250);
}
