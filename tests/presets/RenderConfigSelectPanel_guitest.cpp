/*
 * Drives a RenderConfigSelectPanel in the tool bar of a shown main window and checks its menu, its
 * button and its signals. PanelFixture sets up manager, window, panel and spy in that order. The
 * panel gets a new widget when the choice or the manager's presets or groups change, and each new
 * widget announces the current index, so the spy on configIndexChanged also counts rebuilds.
 * Buttons, menus and actions must therefore be looked up again after such a change. The last test
 * is separate: it compares the painting of ConfigComboBoxDelegate with that of the plain Qt
 * delegate.
 */
#include "tests/presets/AppDirPresetFile.h"

#include "presets/ConfigComboBoxDelegate.h"
#include "presets/RenderConfigSelectPanel.h"

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A tool bar holding the panel, as the main window has it, over a manager that read no file.
class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RenderConfigManager::create());
        manager = RenderConfigManager::instance();
        window = std::make_unique<QMainWindow>();
        toolBar = window->addToolBar(QStringLiteral("main"));
        panel = new RenderConfigSelectPanel(window.get());
        // Connected before the panel enters the tool bar, because addAction creates the first
        // widget and that already announces -1. Tests that do not clear the spy thus start from a
        // count of 1.
        spy = std::make_unique<QSignalSpy>(panel, &RenderConfigSelectPanel::configIndexChanged);
        toolBar->addAction(panel);
        window->show();
        // Simulated mouse and key events need a window that is really on screen. If this fails,
        // the test body is not run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        // The spy goes before the window, so nothing that closing sets off is recorded.
        spy.reset();
        window.reset();
    }

    // The tool bar's current widget for the panel; old ones wait for deferred deletion.
    QWidget *panelWidget() const { return toolBar->widgetForAction(panel); }
    // The returned pointer belongs to the present widget only and must not be kept across a
    // rebuild.
    QToolButton *button() const { return panelWidget()->findChild<QToolButton *>(); }
    QMenu *menu() const { return panelWidget()->findChild<QMenu *>(QStringLiteral("configMenu")); }
    // Returns null when no group has this title, which tests use to show that a sub-menu is gone.
    QMenu *subMenu(const QString &title) const
    {
        for (QMenu *sub : menu()->findChildren<QMenu *>(QStringLiteral("configSubMenu"))) {
            if (sub->title() == title)
                return sub;
        }
        return nullptr;
    }
    // Searches the sub-menus too. Entries that open a sub-menu are skipped, so a group with the
    // same name as a preset is not mistaken for it.
    QAction *presetAction(const QString &name) const
    {
        for (QAction *action : menu()->findChildren<QAction *>()) {
            if (action->text() == name && !action->menu())
                return action;
        }
        return nullptr;
    }
    // Looks at the direct entries of the menu alone, which leaves the presets that stand outside
    // any group.
    QList<QAction *> topLevelPresets() const
    {
        QList<QAction *> presets;
        for (QAction *action : menu()->actions()) {
            if (!action->menu())
                presets.append(action);
        }
        return presets;
    }

    // As a member it exists before SetUp creates the manager and, being declared first, is
    // destroyed last.
    AppDirPresetFile file;
    RenderConfigManager *manager = nullptr;
    std::unique_ptr<QMainWindow> window;
    QToolBar *toolBar = nullptr;
    RenderConfigSelectPanel *panel = nullptr;
    std::unique_ptr<QSignalSpy> spy;
};

} // namespace

TEST_F(PanelFixture, BuiltinsStandInTheWlSubMenu)
{
    EXPECT_EQ(panel->currentIndex(), -1);
    EXPECT_TRUE(panel->currentConfig().isNull());
    // The one signal comes from the widget made in SetUp; -1 means that nothing is chosen yet.
    ASSERT_EQ(spy->count(), 1);
    EXPECT_EQ(spy->first().first().toInt(), -1);

    ASSERT_NE(menu(), nullptr);
    EXPECT_EQ(button()->width(), 200);
    EXPECT_EQ(button()->popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(button()->toolButtonStyle(), Qt::ToolButtonTextOnly);
    EXPECT_TRUE(button()->text().isEmpty());

    const QList<QAction *> entries = menu()->actions();
    // All nine builtins belong to "WL", so the top level holds this sub-menu and nothing else.
    ASSERT_EQ(entries.size(), 1);
    ASSERT_NE(entries.first()->menu(), nullptr);
    EXPECT_EQ(entries.first()->text(), QStringLiteral("WL"));
    QStringList names;
    for (QAction *action : entries.first()->menu()->actions()) {
        names.append(action->text());
        EXPECT_TRUE(action->isCheckable());
        EXPECT_FALSE(action->isChecked());
    }
    // The entries follow the order of the ids, so the position in this list is the preset's id:
    // "[WL]Grey sigmoid" is 2.
    EXPECT_EQ(names, (QStringList{"[WL]Grey level", "[WL]Grey level (inverse)", "[WL]Grey sigmoid",
                                  "[WL]Spectrum", "[WL]Spectrum(cubic)", "[WL]Spectrum 2D",
                                  "[WL]Intensity interval", "[WL]Low intensity",
                                  "[WL]High intensity"}));
}

TEST_F(PanelFixture, PickingFromTheMenuAnnouncesTheChoiceAndItsWindowLevel)
{
    panel->setDefaultWindowLevel(WindowLevel(40.0f, 400.0f, 0.0f));
    // Drops the announcement from SetUp, so that the count of 1 below belongs to the pick.
    spy->clear();
    QSignalSpy levelSpy(panel, &RenderConfigSelectPanel::windowLevelChanged);

    // Open the button's menu with the mouse, walk into "WL" and pick its third entry.
    bool walked = false;
    // Queued before the click, so that it runs from the event loop once the menu is open, even
    // when mouseClick does not return until the menu has closed.
    QTimer::singleShot(0, [&] {
        QWidget *popup = QApplication::activePopupWidget();
        // A failed ASSERT leaves only this lambda. Then walked stays false, and the wait after the
        // click fails the test.
        ASSERT_NE(popup, nullptr);
        // Down selects "WL", the only entry, and Right opens its sub-menu.
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Right);
        // One more turn of the event loop lets the sub-menu become the active popup before it is
        // asked for.
        QTimer::singleShot(0, [&] {
            QWidget *sub = QApplication::activePopupWidget();
            ASSERT_NE(sub, nullptr);
            EXPECT_EQ(qobject_cast<QMenu *>(sub)->title(), QStringLiteral("WL"));
            // Opened from the keyboard, the sub-menu starts on its first entry.
            for (int i = 0; i < 2; ++i)
                QTest::keyClick(sub, Qt::Key_Down);
            // Two steps down from the first entry, id 0, lead to id 2.
            QTest::keyClick(sub, Qt::Key_Return);
            walked = true;
        });
    });
    QTest::mouseClick(button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return walked && spy->count() > 0; }));

    EXPECT_EQ(panel->currentIndex(), 2);
    ASSERT_EQ(spy->count(), 1);
    EXPECT_EQ(spy->first().first().toInt(), 2);
    EXPECT_EQ(panel->currentConfig().name(), QStringLiteral("[WL]Grey sigmoid"));
    EXPECT_EQ(panel->windowLevel(), WindowLevel(40.0f, 400.0f, 0.0f));
    // The level in force was the default before the pick and still is, so there is no change to
    // announce.
    EXPECT_EQ(levelSpy.count(), 0);

    EXPECT_EQ(button()->text(), QStringLiteral("[WL]Grey sigmoid"));
    // Looked up after the pick, because the rebuild has replaced the earlier actions.
    QAction *ticked = presetAction(QStringLiteral("[WL]Grey sigmoid"));
    ASSERT_NE(ticked, nullptr);
    EXPECT_TRUE(ticked->isChecked());
    EXPECT_FALSE(presetAction(QStringLiteral("[WL]Grey level"))->isChecked());
}

TEST_F(PanelFixture, PickingTheCurrentEntryRebuildsAndAnnouncesAgain)
{
    panel->setCurrentIndex(4);
    // One announcement from SetUp and one for the change to 4.
    ASSERT_EQ(spy->count(), 2);
    EXPECT_EQ(spy->last().first().toInt(), 4);
    QWidget *before = panelWidget();
    // Picking the ticked entry is not ignored, unlike setCurrentIndex with the current id: the
    // count rises to 3 and the button gets its text again.
    presetAction(QStringLiteral("[WL]Spectrum(cubic)"))->trigger();
    ASSERT_EQ(spy->count(), 3);
    EXPECT_EQ(spy->last().first().toInt(), 4);
    // The old widget is only marked for deferred deletion, so its address cannot have been used
    // again for the new one.
    EXPECT_NE(panelWidget(), before);
    EXPECT_EQ(button()->text(), QStringLiteral("[WL]Spectrum(cubic)"));
}

TEST_F(PanelFixture, SetCurrentIndexIgnoresNegativeAndUnchangedIds)
{
    // A negative id is ignored, so the count stays at the 1 from SetUp.
    panel->setCurrentIndex(-3);
    EXPECT_EQ(spy->count(), 1);
    panel->setCurrentIndex(1);
    EXPECT_EQ(spy->count(), 2);
    panel->setCurrentIndex(1);
    EXPECT_EQ(spy->count(), 2);
    EXPECT_EQ(button()->text(), QStringLiteral("[WL]Grey level (inverse)"));

    // An id that is not negative is accepted without a check that such a preset exists. It is
    // announced as usual, but the panel then shows an empty text and returns a null preset.
    panel->setCurrentIndex(42);
    EXPECT_EQ(spy->count(), 3);
    EXPECT_EQ(spy->last().first().toInt(), 42);
    EXPECT_TRUE(panel->currentConfig().isNull());
    EXPECT_TRUE(button()->text().isEmpty());
}

TEST_F(PanelFixture, WindowLevelsOfUserAndDefault)
{
    QSignalSpy levelSpy(panel, &RenderConfigSelectPanel::windowLevelChanged);
    EXPECT_FALSE(panel->windowLevel().isValid());

    // A width of 0 is not valid, so this does not give the panel a usable default.
    panel->setDefaultWindowLevel(WindowLevel(10.0f, 0.0f, 0.0f));
    EXPECT_FALSE(panel->defaultWindowLevel().isValid());
    panel->setDefaultWindowLevel(WindowLevel(40.0f, 400.0f, 0.0f));
    // As long as the user has set no valid level, the default applies.
    EXPECT_EQ(panel->windowLevel(), WindowLevel(40.0f, 400.0f, 0.0f));

    const WindowLevel lung(-600.0f, 1500.0f, 0.0f);
    panel->setWindowLevel(lung);
    EXPECT_EQ(levelSpy.count(), 1);
    // Equal to the stored level, so nothing is sent. This comparison is what keeps repeated calls
    // silent.
    panel->setWindowLevel(lung);
    EXPECT_EQ(levelSpy.count(), 1);
    EXPECT_EQ(panel->windowLevel(), lung);
    EXPECT_EQ(panel->userWindowLevel(), lung);

    // Two values that are not valid never compare equal, so each one is stored and announced.
    panel->setWindowLevel(WindowLevel());
    panel->setWindowLevel(WindowLevel());
    // One signal for the lung level and one for each of the two calls above.
    EXPECT_EQ(levelSpy.count(), 3);
    // The user's level is no longer valid, so the default shows through again.
    EXPECT_EQ(panel->windowLevel(), WindowLevel(40.0f, 400.0f, 0.0f));
    EXPECT_EQ(spy->count(), 1) << "window/level changes do not rebuild the menu";
}

TEST_F(PanelFixture, ManagerChangesReachThePanel)
{
    panel->setCurrentIndex(0);
    QSignalSpy updated(panel, &RenderConfigSelectPanel::configUpdated);
    QSignalSpy current(panel, &RenderConfigSelectPanel::currentConfigChanged);
    QSignalSpy removed(panel, &RenderConfigSelectPanel::configRemoved);
    spy->clear();

    // Preset 3 is not the current one, so configUpdated is sent but currentConfigChanged is not.
    // The update of preset 0 below sends both.
    manager->notifyConfigUpdated(3);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(current.count(), 0);
    manager->notifyConfigUpdated(0);
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(current.count(), 1);
    EXPECT_EQ(spy->count(), 0) << "an update does not rebuild";

    RenderConfig lung;
    lung.setNull(false);
    lung.setName(QStringLiteral("Lung"));
    lung.setTags({QStringLiteral("CT")});
    const int lungId = manager->addConfig(lung);
    // A new preset needs a new menu entry, so this does rebuild, in contrast to an update.
    EXPECT_EQ(spy->count(), 1);
    ASSERT_NE(presetAction(QStringLiteral("Lung")), nullptr);
    EXPECT_EQ(topLevelPresets(), QList<QAction *>{presetAction(QStringLiteral("Lung"))})
        << "an absolute preset that no group takes stands after the sub-menus";

    manager->addGroup(RenderConfigGroup(QStringLiteral("CT"), {QStringLiteral("ct")}));
    manager->addGroup(RenderConfigGroup(QStringLiteral("MR"), {QStringLiteral("mr")}));
    // One rebuild for the preset and one for each group: 1 + 2 = 3.
    EXPECT_EQ(spy->count(), 3);
    ASSERT_NE(subMenu(QStringLiteral("CT")), nullptr);
    // "CT" on the preset matches "ct" in the group, so Lung moves from the top level into this
    // sub-menu.
    EXPECT_EQ(subMenu(QStringLiteral("CT"))->actions().size(), 1);
    ASSERT_NE(subMenu(QStringLiteral("MR")), nullptr);
    // A group without presets still gets its sub-menu, left empty.
    EXPECT_TRUE(subMenu(QStringLiteral("MR"))->actions().isEmpty());
    EXPECT_TRUE(topLevelPresets().isEmpty());

    manager->renameConfig(lungId, QStringLiteral("Lung window"));
    EXPECT_NE(presetAction(QStringLiteral("Lung window")), nullptr);

    manager->removeConfig(0);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.first().first().toInt(), 0);
    // The index stays at 0 although its preset is gone, and the button goes blank. The ids of the
    // remaining presets do not move up; otherwise preset 1 would now appear as the current one.
    EXPECT_EQ(panel->currentIndex(), 0);
    EXPECT_TRUE(button()->text().isEmpty());
    EXPECT_EQ(subMenu(QStringLiteral("WL"))->actions().size(), 8);

    // "WL" has id 0, so the group added first, "CT", has id 1.
    manager->removeGroup(1);
    EXPECT_EQ(subMenu(QStringLiteral("CT")), nullptr);
}

TEST_F(PanelFixture, HostWidgetIsRefreshedInPlace)
{
    QMenu host;
    QAction first(QStringLiteral("first"));
    QAction last(QStringLiteral("last"));
    // The panel goes between two other actions, so that a refresh which merely appended it would
    // show up in the order.
    host.addAction(&first);
    host.addAction(panel);
    host.addAction(&last);
    panel->setHostWidget(&host);
    // The tool bar asks for its widget last, so it is the panel's latest parent.
    toolBar->removeAction(panel);
    toolBar->addAction(panel);
    // Removing and adding the action has made widgets of its own, and their announcements must not
    // count.
    spy->clear();

    panel->setCurrentIndex(5);
    EXPECT_EQ(spy->count(), 2) << "the host and the tool bar each get a new widget";
    // The refresh has to put the panel back in front of "last", where it was.
    EXPECT_EQ(host.actions(), (QList<QAction *>{&first, panel, &last}));
    EXPECT_EQ(toolBar->actions(), QList<QAction *>{panel});
}

TEST_F(PanelFixture, DestructionAnnouncesTheClosing)
{
    // Uses a second panel, so that the one from the fixture stays intact for TearDown.
    auto *other = new RenderConfigSelectPanel(window.get());
    QSignalSpy closed(other, &RenderConfigSelectPanel::panelClosed);
    delete other;
    EXPECT_EQ(closed.count(), 1);
}

TEST(ConfigComboBoxDelegate, BuiltinBoldCustomItalic)
{
    AppDirPresetFile file;
    ASSERT_TRUE(RenderConfigManager::create());
    RenderConfigManager *manager = RenderConfigManager::instance();
    RenderConfig custom;
    // The origin is not set, and a fresh preset is Custom, which the delegate shows in italics.
    custom.setName(QStringLiteral("custom"));
    const int customId = manager->addConfig(custom);
    RenderConfig plain = custom;
    // Neither builtin nor custom: the case for which the delegate uses the plain font.
    plain.setOrigin(RenderConfig::DefaultOrigin);
    const int plainId = manager->addConfig(plain);

    // Every item shows the same digits, so that only the font tells them apart.
    QStandardItemModel model;
    // The item text is what ties a row to its preset. Row 1, for example, holds the id 9, so going
    // by the row number would find a builtin instead.
    for (int id : {0, customId, plainId})
        model.appendRow(new QStandardItem(QString::number(id)));
    // Size, palette and state are the same for both delegates, so two images differ only if the
    // fonts used differ.
    const auto render = [&](const QAbstractItemDelegate &delegate, int row, const QFont &font) {
        QImage image(120, 30, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.font = font;
        option.palette = QApplication::palette();
        option.state = QStyle::State_Enabled;
        delegate.paint(&painter, option, model.index(row, 0));
        return image;
    };
    QFont base = QApplication::font();
    QFont bold = base;
    bold.setBold(true);
    QFont italic = base;
    italic.setItalic(true);

    ConfigComboBoxDelegate delegate;
    QStyledItemDelegate reference;
    // Rows 0, 1 and 2 show "0", "9" and "10"; compare each with the plain delegate in the
    // font that it should have chosen.
    EXPECT_EQ(render(delegate, 0, base), render(reference, 0, bold));
    // Makes sure that bold and normal text look different here; if they did not, the check above
    // would prove nothing.
    EXPECT_NE(render(delegate, 0, base), render(reference, 0, base));
    // The font passed in is bold on purpose: the delegate must take bold off as well as set
    // italics, or in the next row leave a plain font.
    EXPECT_EQ(render(delegate, 1, bold), render(reference, 1, italic));
    EXPECT_EQ(render(delegate, 2, bold), render(reference, 2, base));

    QImage untouched(10, 10, QImage::Format_ARGB32);
    untouched.fill(Qt::white);
    QPainter painter(&untouched);
    // An invalid index names no preset, and painting it must leave the image as it was.
    delegate.paint(&painter, QStyleOptionViewItem(), QModelIndex());
    // Ends painting before the image is compared.
    painter.end();
    QImage white(10, 10, QImage::Format_ARGB32);
    white.fill(Qt::white);
    EXPECT_EQ(untouched, white);
}
