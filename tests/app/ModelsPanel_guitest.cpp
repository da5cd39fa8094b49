/*
 * Drives a shown ModelsPanel with simulated mouse and key events and checks how the list, the
 * header box, the opacity slider, the context menu and the colour dialog act on the Scene. The
 * fixture owns scene and panel; tests fill the scene through addModels(), whose
 * notifyModelsChanged() makes the list rebuild. A menu or modal dialog can hold up the test body
 * in its own event loop, so whenOpened() has to be armed before the click that opens one.
 */
#include "app/MeshHeaderView.h"
#include "app/MeshesModel.h"
#include "app/ModelsPanel.h"
#include "app/Opacity.h"

#include "tests/app/SceneTestModels.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>

using apptest::SceneFixture;

namespace {

class ModelsPanelTest : public SceneFixture {
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        panel = std::make_unique<ModelsPanel>(&scene);
        panel->resize(360, 400);
        panel->show();
        // Clicks and cell rectangles need a laid-out window on screen, so the test goes no further
        // until it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    void TearDown() override
    {
        // The panel goes while the scene and whatever the base fixture set up are still there.
        panel.reset();
        SceneFixture::TearDown();
    }

    // Enters the named models and lets the list rebuild as the scene announces it.
    void addModels(const QStringList &names, const QVector<bool> &visible = {})
    {
        // A model without an entry in visible counts as visible.
        for (int i = 0; i < names.size(); ++i)
            addModel(scene, names.at(i), QColor(200, 100, 50), visible.value(i, true));
        scene.notifyModelsChanged();
    }

    QTreeView *tree() const { return panel->treeView(); }
    QWidget *viewport() const { return tree()->viewport(); }
    QPoint cellCenter(int row, int column) const
    {
        return tree()->visualRect(panel->meshesModel()->index(row, column)).center();
    }
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Column 1, the volume, has neither a check box nor an editable text, so a click there
        // does nothing but select.
        QTest::mouseClick(viewport(), Qt::LeftButton, modifiers, cellCenter(row, 1));
    }
    // A right-click as the window system delivers it, so that the toolkit makes the context-menu
    // event from it.
    void rightClick(const QPoint &viewportPos)
    {
        // The events go to the QWindow rather than the viewport widget, so the position is mapped
        // to the panel, the top-level widget.
        QWindow *window = panel->windowHandle();
        const QPoint pos = viewport()->mapTo(panel.get(), viewportPos);
        QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, pos);
        QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, pos);
        QApplication::processEvents();
    }
    // Runs action on the first popup menu or modal dialog that opens while the watch lasts; a
    // watch ends when it has acted or when the next one starts.
    void whenOpened(std::function<bool()> opened, std::function<void()> action, bool *seen)
    {
        m_watch = std::make_unique<QTimer>();
        QTimer *timer = m_watch.get();
        // seen is captured as a pointer, so the caller's bool has to live as long as the watch.
        QObject::connect(timer, &QTimer::timeout, [=]() {
            if (opened()) {
                *seen = true;
                // Stopped before acting: the action may process events itself, and the timer would
                // otherwise fire again in the middle of it.
                timer->stop();
                action();
            }
        });
        // A timer still fires inside the nested event loop of an open menu or dialog, where the
        // test body itself is blocked.
        timer->start(10);
    }
    void ctrlRightClick(const QPoint &viewportPos)
    {
        QWindow *window = panel->windowHandle();
        const QPoint pos = viewport()->mapTo(panel.get(), viewportPos);
        QTest::mousePress(window, Qt::RightButton, Qt::ControlModifier, pos);
        QTest::mouseRelease(window, Qt::RightButton, Qt::ControlModifier, pos);
        QApplication::processEvents();
    }

    // A double-click as the window system delivers it: two presses that the toolkit pairs.
    void doubleClick(const QPoint &viewportPos)
    {
        QWindow *window = panel->windowHandle();
        const QPoint pos = viewport()->mapTo(panel.get(), viewportPos);
        QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, pos);
        QApplication::processEvents();
    }

    std::unique_ptr<QTimer> m_watch;
    // Declared before the panel that points to it, so it outlives the panel.
    Scene scene;
    std::unique_ptr<ModelsPanel> panel;
};

} // namespace

TEST_F(ModelsPanelTest, TheHeaderBoxShowsAndHidesAllModels)
{
    QCheckBox *box = panel->header()->checkBox();
    // An empty scene counts as unchecked, not as all visible.
    EXPECT_EQ(box->checkState(), Qt::Unchecked);
    addModels({"Liver", "Kidney", "Spleen"}, {true, false, true});
    // Two visible models out of three give the mixed state.
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
    EXPECT_TRUE(box->isVisible());
    EXPECT_GT(box->width(), 0);

    QSignalSpy visible(panel.get(), &ModelsPanel::signalVisibleChanged);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    // From the mixed state a click goes to checked, not to unchecked, so Kidney is shown as well.
    EXPECT_EQ(box->checkState(), Qt::Checked);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(scene.modelInfo(i).visible);
    // How many signals one click sends is left open; at least one must come.
    EXPECT_GE(visible.count(), 1);

    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    EXPECT_EQ(box->checkState(), Qt::Unchecked);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(scene.modelInfo(i).visible);

    scene.clear();
    scene.notifyModelsChanged();
    EXPECT_EQ(box->checkState(), Qt::Unchecked);
}

TEST_F(ModelsPanelTest, TheHeaderShowsTheWholeNameAtThePanelsNarrowestWidth)
{
    panel->resize(panel->minimumWidth(), 400);
    QCheckBox *box = panel->header()->checkBox();
    // Volumes of every width: each list rebuild resizes the volume and colour columns after the
    // name column.
    for (const QVector3D &hi : {QVector3D(10, 10, 10), QVector3D(100, 100, 1248.5f), QVector3D(1000, 1000, 12345)}) {
        // The boxes measure 1, 12485 and 12345000 ml, so the volume text gets longer with each
        // pass and presses on the name column.
        addModel(scene, QStringLiteral("Box"), QColor(200, 100, 50), true, {0, 0, 0}, hi);
        scene.notifyModelsChanged();
        QApplication::processEvents();
        const QRect name(panel->header()->sectionViewportPosition(0), 0, panel->header()->sectionSize(0),
                         panel->header()->height());
        SCOPED_TRACE(hi.z());
        EXPECT_GE(box->width(), box->sizeHint().width());
        EXPECT_LE(box->geometry().right(), panel->header()->width());
        // The box may overhang its section by 5 pixels on the right, and on no other side.
        EXPECT_TRUE(name.adjusted(0, 0, 5, 0).contains(box->geometry())) << box->geometry().width() << " " << name.width();
        // As the header shows it: the ink of the box's whole text, as the box alone draws it.
        const QRect needed(QPoint(0, 0), box->sizeHint().boundedTo(box->size()));
        const auto ink = [](const QImage &image) {
            int dark = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    dark += qGray(image.pixel(x, y)) < 100;
            return dark;
        };
        const int shown = ink(panel->header()->grab(needed.translated(box->pos())).toImage());
        const int alone = ink(box->grab(needed).toImage());
        // More than 20 dark pixels prove that the box alone draws its text; otherwise the next
        // check could pass on two empty pictures.
        EXPECT_GT(alone, 20);
        // The tolerance is a tenth: with 200 dark pixels alone, 180 to 220 in the header pass,
        // while a text cut short falls below.
        EXPECT_NEAR(shown, alone, alone / 10);
    }
}

TEST_F(ModelsPanelTest, SpaceOnARowTogglesItsModelAndKeepsNameAndColour)
{
    addModels({"Liver", "Kidney"});
    QSignalSpy visible(panel.get(), &ModelsPanel::signalVisibleChanged);
    // The click must select the row without touching its check box: a toggle by the click would be
    // undone by Space.
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, cellCenter(1, 0) + QPoint(40, 0));
    QTest::keyClick(viewport(), Qt::Key_Space);
    EXPECT_FALSE(scene.modelInfo(1).visible);
    EXPECT_TRUE(scene.modelInfo(0).visible);
    EXPECT_EQ(visible.count(), 1);
    EXPECT_EQ(scene.modelInfo(1).name, QStringLiteral("Kidney"));
    EXPECT_EQ(scene.model(1)->material().diffuse, QColor(200, 100, 50));
    EXPECT_EQ(panel->header()->checkBox()->checkState(), Qt::PartiallyChecked);
}

TEST_F(ModelsPanelTest, TheSliderSetsTheOpacityOfEverySelectedModel)
{
    addModels({"Liver", "Kidney", "Spleen", "Aorta"});
    scene.setModelColor(2, QColor(200, 100, 50, 51));
    Opacity *opacity = panel->opacity();
    EXPECT_FALSE(opacity->isVisible());

    clickRow(0);
    clickRow(1, Qt::ControlModifier);
    clickRow(2, Qt::ControlModifier);
    EXPECT_EQ(scene.selection(), (QVector<int>{scene.modelId(0), scene.modelId(1), scene.modelId(2)}));
    ASSERT_TRUE(opacity->isVisible());
    // The slider shows 20, the opacity of Spleen (51 of 255), although Liver and Kidney are
    // opaque.
    EXPECT_EQ(opacity->value(), 20);

    // From 20 to 50 with the keyboard: three page steps.
    QSlider *slider = opacity->slider();
    slider->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(slider->value(), 50);
    // Half of 255 is 127.5, stored as 128; all three selected models take it, though they began at
    // different values.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(scene.model(i)->material().diffuse.alpha(), 128);
    // Aorta was not selected and stays opaque.
    EXPECT_EQ(scene.model(3)->material().diffuse.alpha(), 255);

    // A value set in code writes nothing back.
    opacity->setValue(10);
    EXPECT_EQ(scene.model(0)->material().diffuse.alpha(), 128);

    // Emptying the selection hides the slider.
    clickRow(0, Qt::ControlModifier);
    clickRow(1, Qt::ControlModifier);
    clickRow(2, Qt::ControlModifier);
    EXPECT_TRUE(scene.selection().isEmpty());
    EXPECT_FALSE(opacity->isVisible());
}

TEST_F(ModelsPanelTest, TheSelectionsOfListAndSceneFollowEachOther)
{
    addModels({"Liver", "Kidney", "Spleen"});
    clickRow(1);
    EXPECT_EQ(scene.selection(), QVector<int>{scene.modelId(1)});

    // A pick in the 3-D view selects in the scene and announces it.
    scene.setSelection({scene.modelId(2), scene.modelId(0)});
    scene.notifyModelsChanged();
    const QModelIndexList rows = tree()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 2);
    QVector<int> selectedRows{rows.at(0).row(), rows.at(1).row()};
    // Sorted because selectedRows() promises no order.
    std::sort(selectedRows.begin(), selectedRows.end());
    EXPECT_EQ(selectedRows, (QVector<int>{0, 2}));
    EXPECT_TRUE(panel->opacity()->isVisible());
    QVector<int> selection = scene.selection();
    std::sort(selection.begin(), selection.end());
    // While the list follows the scene its own selection changes; that must not write a shorter
    // selection back.
    EXPECT_EQ(selection, (QVector<int>{scene.modelId(0), scene.modelId(2)}));
}

TEST_F(ModelsPanelTest, TheContextMenuRemovesTheSelectionItOpenedWith)
{
    addModels({"Liver", "Kidney", "Spleen"});
    QSignalSpy removed(panel.get(), &ModelsPanel::removeModelsRequested);
    bool opened = false;

    // Below the rows: no menu.
    whenOpened([] { return QApplication::activePopupWidget() != nullptr; },
               [] { QApplication::activePopupWidget()->close(); }, &opened);
    rightClick(QPoint(20, viewport()->height() - 5));
    // The watch polls every 10 ms, so 100 ms leave time for a menu to be noticed.
    QTest::qWait(100);
    EXPECT_FALSE(opened);

    // On a row while nothing is selected (a control-right-click selects nothing): no menu.
    ASSERT_TRUE(scene.selection().isEmpty());
    // The first watch has not acted and is still running, so it covers this click as well.
    ctrlRightClick(cellCenter(0, 1));
    QTest::qWait(100);
    EXPECT_FALSE(opened);

    // Two rows selected, a right-click on one of them keeps both; "Remove" sends the ids of the
    // moment the menu opened, whatever the scene selects meanwhile.
    clickRow(0);
    clickRow(2, Qt::ControlModifier);
    const QVector<int> expected = scene.selection();
    ASSERT_EQ(expected, (QVector<int>{scene.modelId(0), scene.modelId(2)}));
    const int other = scene.modelId(1);
    whenOpened([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; },
               [this, other] {
                   scene.setSelection({other});
                   auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                   // The Remove action is the menu's first entry; clicking its rectangle triggers
                   // it the way a user would.
                   QAction *remove = menu->actions().value(0);
                   QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(remove).center());
               },
               &opened);
    rightClick(cellCenter(2, 1));
    QTest::qWait(50);
    ASSERT_TRUE(opened);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).value<QVector<int>>(), expected);
}

TEST_F(ModelsPanelTest, OnlyTheColourCellOpensTheColourDialogWhichKeepsTheOpacity)
{
    addModels({"Liver", "Kidney"});
    scene.setModelColor(1, QColor(200, 100, 50, 128));
    bool opened = false;
    whenOpened([] { return qobject_cast<QColorDialog *>(QApplication::activeModalWidget()) != nullptr; },
               [] { QApplication::activeModalWidget()->close(); }, &opened);
    for (int column : {0, 1}) {
        doubleClick(cellCenter(1, column) + QPoint(column ? 0 : 40, 0));
        QTest::qWait(50);
        // The name cell opens its editor instead.
        if (auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
            QTest::keyClick(editor, Qt::Key_Escape);
    }
    EXPECT_FALSE(opened);
    // Escape closed the name editor, so the name must be unchanged.
    EXPECT_EQ(scene.modelInfo(1).name, QStringLiteral("Kidney"));

    // On the colour cell the dialog opens at the model's colour; typing a colour and accepting
    // recolours the model with its old alpha.
    QColor shown;
    whenOpened([] { return qobject_cast<QColorDialog *>(QApplication::activeModalWidget()) != nullptr; },
               [&shown] {
                   auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
                   shown = dialog->currentColor();
                   // The dialog's field for a colour in hex is found by its leading '#'. Return
                   // there may already accept the dialog, so a second Return is sent just when it
                   // is still visible.
                   for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
                       if (edit->text().startsWith(QLatin1Char('#'))) {
                           edit->selectAll();
                           QTest::keyClicks(edit, QStringLiteral("#10e020"));
                           QTest::keyClick(edit, Qt::Key_Return);
                           break;
                       }
                   }
                   if (dialog->isVisible())
                       QTest::keyClick(dialog, Qt::Key_Return);
               },
               &opened);
    QSignalSpy doubleClicked(tree(), &QTreeView::doubleClicked);
    doubleClick(cellCenter(1, 2));
    // One signal shows that the two presses were paired and reached the tree as a double-click.
    EXPECT_EQ(doubleClicked.count(), 1);
    ASSERT_TRUE(opened);
    // rgb() reports full opacity on both sides, so this compares the colour alone, whatever alpha
    // the dialog held.
    EXPECT_EQ(shown.rgb(), QColor(200, 100, 50).rgb());
    // The first three values are the typed digits; 128 is the alpha set at the start of the test.
    EXPECT_EQ(scene.model(1)->material().diffuse, QColor(0x10, 0xe0, 0x20, 128));
    EXPECT_EQ(scene.model(0)->material().diffuse, QColor(200, 100, 50));
}

TEST_F(ModelsPanelTest, ARowWhoseModelTheSceneDroppedChangesNoOtherModel)
{
    addModels({"Liver", "Kidney", "Spleen"});
    // The scene drops the first model without announcing it yet.
    scene.removeModel(0);
    // Row 0 still stands for Liver, whose id no longer finds a model, so the click selects nothing
    // in the scene. Going by position would have chosen Kidney.
    clickRow(0);
    EXPECT_TRUE(scene.selection().isEmpty());
    EXPECT_FALSE(panel->opacity()->isVisible());
    QTest::keyClick(viewport(), Qt::Key_Space);
    clickRow(0, Qt::ShiftModifier);
    // Kidney and Spleen are what is left; neither Space nor the shift-click may have touched them.
    for (int i = 0; i < scene.count(); ++i) {
        EXPECT_TRUE(scene.modelInfo(i).visible);
        EXPECT_EQ(scene.model(i)->material().diffuse, QColor(200, 100, 50));
    }
    // Row 1 still names the kidney, which is now the scene's first model.
    clickRow(1);
    EXPECT_EQ(scene.selection(), QVector<int>{scene.modelId(0)});
    EXPECT_EQ(scene.modelInfo(0).name, QStringLiteral("Kidney"));

    scene.notifyModelsChanged();
    // The announcement rebuilds the list, which goes from three rows to the two models left.
    EXPECT_EQ(panel->meshesModel()->rowCount(), 2);
}
