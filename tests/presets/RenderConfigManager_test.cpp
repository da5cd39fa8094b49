/*
 * Exercises RenderConfigManager: creating and destroying the single instance, reading and saving
 * presets, and the signals that its changes send. The manager reads the file at
 * AppDirPresetFile::path() while create() runs, so a test that needs content there writes it
 * first. Presets are addressed by id: nine builtins hold 0 to 8, so the first loaded or added
 * preset gets 9. The signal test watches the manager through ManagerSpies, and expectOnly both
 * checks and clears the spies, so each step starts from a count of zero.
 */
#include "tests/presets/AppDirPresetFile.h"

#include "presets/BuiltinPresets.h"

#include "tests/support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The type is not set here; a fresh RenderConfig is already Absolute. It is also null, which is
// why setNull(false) comes first.
RenderConfig absolute(const char *name, const QList<QString> &tags = {})
{
    RenderConfig config;
    config.setNull(false);
    config.setName(QString::fromLatin1(name));
    config.setTags(tags);
    return config;
}

// Every signal of the manager, so that a test can check that exactly the expected ones fired.
struct ManagerSpies {
    // A spy records from its construction on, so signals sent while create() fills the manager are
    // not counted.
    explicit ManagerSpies(RenderConfigManager *m)
        : added(m, &RenderConfigManager::renderConfigAdded),
          updated(m, &RenderConfigManager::renderConfigUpdated),
          removed(m, &RenderConfigManager::renderConfigRemoved),
          named(m, &RenderConfigManager::renderConfigNameChanged),
          typed(m, &RenderConfigManager::renderConfigTypeChanged),
          tagged(m, &RenderConfigManager::renderConfigTagsChanged),
          groupAdded(m, &RenderConfigManager::groupAdded),
          groupRemoved(m, &RenderConfigManager::groupRemoved),
          groupNamed(m, &RenderConfigManager::groupNameChanged),
          groupTagged(m, &RenderConfigManager::groupRequiredTagsChanged),
          chartAdded(m, &RenderConfigManager::chartAdded),
          chartRemoved(m, &RenderConfigManager::chartRemoved),
          chartNamed(m, &RenderConfigManager::chartNameChanged)
    {
    }
    // A new spy must be entered in this list and in the one in clear(). Left out here, its signals
    // would pass unnoticed; left out there, they would be counted again in the next step.
    int total() const
    {
        int sum = 0;
        for (const QSignalSpy *spy : {&added, &updated, &removed, &named, &typed, &tagged,
                                      &groupAdded, &groupRemoved, &groupNamed, &groupTagged,
                                      &chartAdded, &chartRemoved, &chartNamed})
            sum += spy->count();
        return sum;
    }
    // Clearing a QSignalSpy drops the recorded signals but keeps the connection, so the same
    // object serves the whole test.
    void clear()
    {
        for (QSignalSpy *spy : {&added, &updated, &removed, &named, &typed, &tagged, &groupAdded,
                                &groupRemoved, &groupNamed, &groupTagged, &chartAdded,
                                &chartRemoved, &chartNamed})
            spy->clear();
    }

    QSignalSpy added, updated, removed, named, typed, tagged;
    QSignalSpy groupAdded, groupRemoved, groupNamed, groupTagged;
    QSignalSpy chartAdded, chartRemoved, chartNamed;
};

// Expects exactly one signal since the last check, on the given spy, with the given id.
void expectOnly(ManagerSpies &spies, QSignalSpy &spy, int id)
{
    // The sum over all spies is what catches an unexpected extra signal of another kind; the next
    // check alone would miss it.
    EXPECT_EQ(spies.total(), 1);
    // This has to stop the helper, because first() on an empty spy is not allowed. It returns from
    // the helper only, so the calling test goes on.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.first().first().toInt(), id);
    spies.clear();
}

} // namespace

TEST(RenderConfigManager, LifeCycleWithoutPresetFile)
{
    AppDirPresetFile file;
    EXPECT_EQ(RenderConfigManager::instance(), nullptr);
    ASSERT_TRUE(RenderConfigManager::create());
    RenderConfigManager *manager = RenderConfigManager::instance();
    ASSERT_NE(manager, nullptr);
    // Without a file there are the nine builtins and one group, "WL", with id 0.
    EXPECT_EQ(manager->configCount(), 9);
    EXPECT_EQ(manager->groupIds(), QList<int>{0});
    EXPECT_EQ(manager->group(0).name(), QStringLiteral("WL"));
    EXPECT_TRUE(manager->loadProblems().isEmpty());
    EXPECT_EQ(manager->chartNames(0), QStringList{QStringLiteral("Main")});
    EXPECT_EQ(manager->configs().size(), 9);
    EXPECT_EQ(manager->groups().size(), 1);

    // A second create() while an instance exists also succeeds. Calls are not counted: the single
    // destroy() below is enough to make instance() null again.
    ASSERT_TRUE(RenderConfigManager::create());
    EXPECT_NE(RenderConfigManager::instance(), nullptr);
    RenderConfigManager::destroy();
    EXPECT_EQ(RenderConfigManager::instance(), nullptr);
}

TEST(RenderConfigManager, ReadsThePresetFileBesideTheExecutable)
{
    AppDirPresetFile file;
    // Two presets and one group: the presets continue after the builtins as 9 and 10, which makes
    // 11, and the group gets id 1 after "WL".
    ASSERT_TRUE(file.write(R"(<voxelmodel>
  <config name="Lung" type="absolute" mode="MPR"><tag value="CT"/>
    <chart name="c"><color density="-1000" opacity="0"/><color density="-400" opacity="1"/></chart>
  </config>
  <config name="Window" type="window"><color density="0"/></config>
  <group name="CT"><require>ct</require></group>
</voxelmodel>)"));
    ASSERT_TRUE(RenderConfigManager::create());
    RenderConfigManager *manager = RenderConfigManager::instance();
    EXPECT_EQ(manager->configCount(), 11);
    EXPECT_EQ(manager->config(9).name(), QStringLiteral("Lung"));
    // The tag "CT" satisfies the required tag "ct", so tags are matched to groups without regard
    // to case.
    EXPECT_EQ(manager->findGroup(manager->config(9)), 1);
    // This preset has the type window and no tags, and belongs to the "WL" group with id 0.
    EXPECT_EQ(manager->findGroup(manager->config(10)), 0);
    EXPECT_TRUE(manager->loadProblems().isEmpty());
}

TEST(RenderConfigManager, BrokenPresetFileGivesTheBuiltinsAndAMessage)
{
    AppDirPresetFile file;
    // The text ends inside an attribute value, so it is not well-formed XML and no preset can be
    // taken from it.
    const QByteArray broken = "<voxelmodel><config name=\"half";
    ASSERT_TRUE(file.write(broken));
    ASSERT_TRUE(RenderConfigManager::create());
    RenderConfigManager *manager = RenderConfigManager::instance();
    EXPECT_EQ(manager->configCount(), 9);
    EXPECT_TRUE(manager->loadProblems().contains(QStringLiteral("vt_config.xml")));

    // After a failed read, saving to the same path is refused with an error. Otherwise the
    // builtins would overwrite a file that the user may still be able to repair.
    EXPECT_FALSE(manager->save(AppDirPresetFile::path()));
    EXPECT_FALSE(manager->saveError().isEmpty());
    QFile kept(AppDirPresetFile::path());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Compares the bytes, since a save that reported failure could still have truncated the file.
    EXPECT_EQ(kept.readAll(), broken);

    zxtest::TempDir dir;
    QFile other(dir.filePath("presets.xml"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // Well-formed XML with a bad number, in contrast to the broken file above: load() succeeds,
    // the preset is added (9 + 1 = 10) and the problem text quotes "ten".
    other.write(R"(<voxelmodel><config name="x"><color density="ten"/></config></voxelmodel>)");
    // Closing writes out the buffered text before load() opens the same file.
    other.close();
    EXPECT_TRUE(manager->load(other.fileName()));
    EXPECT_EQ(manager->configCount(), 10);
    EXPECT_TRUE(manager->loadProblems().contains(QStringLiteral("\"ten\""))) << manager->loadProblems().toStdString();
}

TEST(RenderConfigManager, SavingCanBeSwitchedOff)
{
    AppDirPresetFile file;
    ASSERT_TRUE(RenderConfigManager::create());
    RenderConfigManager *manager = RenderConfigManager::instance();
    manager->addConfig(absolute("mine"));
    RenderConfigManager::setSavingEnabled(false);
    // With saving switched off, save() reports success and yet creates no file, so callers need
    // not treat this case as an error.
    EXPECT_TRUE(manager->save(AppDirPresetFile::path()));
    EXPECT_FALSE(QFile::exists(AppDirPresetFile::path()));
    // The switch is set through the class, not through this manager, so it has to be turned on
    // again for whatever saves next.
    RenderConfigManager::setSavingEnabled(true);
    EXPECT_TRUE(manager->save(AppDirPresetFile::path()));
    EXPECT_TRUE(QFile::exists(AppDirPresetFile::path()));
}

TEST(RenderConfigManager, EveryChangeSignalsOnce)
{
    AppDirPresetFile file;
    ASSERT_TRUE(RenderConfigManager::create());
    RenderConfigManager *manager = RenderConfigManager::instance();
    ManagerSpies spies(manager);

    // This equals builtin 0. addConfig does not look for duplicates, so it gets the new id 9,
    // while findConfig still returns the first match, 0.
    const RenderConfig grey = createGreyLevelConfig();
    const int id = manager->addConfig(grey);
    EXPECT_EQ(id, 9);
    expectOnly(spies, spies.added, 9);
    EXPECT_EQ(manager->findConfig(grey, RenderConfig::IgnoreHotkey), 0);

    manager->updateConfig(id, absolute("replaced"));
    expectOnly(spies, spies.updated, id);
    EXPECT_EQ(manager->config(id).name(), QStringLiteral("replaced"));
    // An unknown id stores nothing, but the signal is sent all the same, with the id that was
    // passed.
    manager->updateConfig(99, absolute("nowhere"));
    expectOnly(spies, spies.updated, 99);
    EXPECT_FALSE(manager->containsConfig(99));
    // Sends the same signal as updateConfig without replacing the preset.
    manager->notifyConfigUpdated(3);
    expectOnly(spies, spies.updated, 3);

    manager->renameConfig(id, QStringLiteral("renamed"));
    expectOnly(spies, spies.named, id);
    EXPECT_EQ(manager->config(id).name(), QStringLiteral("renamed"));
    manager->renameConfig(99, QStringLiteral("x"));
    expectOnly(spies, spies.named, 99);
    // The rename of the unknown id 99 must not have written its name into the shared null preset.
    EXPECT_TRUE(nullRenderConfig.name().isEmpty());

    manager->setConfigTags(id, {QStringLiteral("CT")});
    expectOnly(spies, spies.tagged, id);
    manager->setConfigType(id, RenderConfig::Window);
    expectOnly(spies, spies.typed, id);
    EXPECT_EQ(manager->config(id).type(), RenderConfig::Window);
    // Of the setters tried here, the mode is the one that changes without a signal.
    EXPECT_EQ(manager->setConfigMode(id, 4).mode(), 4);
    EXPECT_EQ(spies.total(), 0);

    manager->addChart(id, QStringLiteral("extra"));
    expectOnly(spies, spies.chartAdded, id);
    // The name is taken already, so nothing is added and nothing is sent.
    manager->addChart(id, QStringLiteral("extra"));
    EXPECT_EQ(spies.total(), 0);
    // Three renames that must stay silent: to an empty name, to the same name, and in a preset
    // that does not exist.
    manager->renameChart(id, QStringLiteral("extra"), QString());
    manager->renameChart(id, QStringLiteral("extra"), QStringLiteral("extra"));
    manager->renameChart(99, QStringLiteral("extra"), QStringLiteral("other"));
    EXPECT_EQ(spies.total(), 0);
    // This signal carries the old and the new name instead of starting with an id, so expectOnly
    // cannot check it.
    manager->renameChart(id, QStringLiteral("extra"), QStringLiteral("other"));
    EXPECT_EQ(spies.total(), 1);
    ASSERT_EQ(spies.chartNamed.count(), 1);
    EXPECT_EQ(spies.chartNamed.first()[0].toString(), QStringLiteral("extra"));
    EXPECT_EQ(spies.chartNamed.first()[1].toString(), QStringLiteral("other"));
    spies.clear();
    // Removing a chart that does not exist still signals, unlike removing a preset for the second
    // time below.
    manager->removeChart(id, QStringLiteral("missing"));
    expectOnly(spies, spies.chartRemoved, id);

    EXPECT_TRUE(manager->removeConfig(id));
    expectOnly(spies, spies.removed, id);
    EXPECT_FALSE(manager->removeConfig(id));
    EXPECT_EQ(spies.total(), 0);

    manager->addGroup(RenderConfigGroup(QStringLiteral("g"), {}));
    expectOnly(spies, spies.groupAdded, 1);
    manager->renameGroup(1, QStringLiteral("h"));
    expectOnly(spies, spies.groupNamed, 1);
    EXPECT_EQ(manager->group(1).name(), QStringLiteral("h"));
    manager->setGroupRequiredTags(1, {QStringLiteral("MR")});
    expectOnly(spies, spies.groupTagged, 1);
    EXPECT_EQ(manager->group(1).requiredTags(), QList<QString>{QStringLiteral("MR")});
    // As with presets, an unknown group id signals but must leave the shared null group unnamed.
    manager->renameGroup(7, QStringLiteral("none"));
    expectOnly(spies, spies.groupNamed, 7);
    EXPECT_TRUE(nullRenderConfigGroup.name().isEmpty());
    EXPECT_TRUE(manager->removeGroup(1));
    expectOnly(spies, spies.groupRemoved, 1);
    EXPECT_FALSE(manager->removeGroup(1));
    EXPECT_EQ(spies.total(), 0);
}

TEST(RenderConfigManager, ProjectPresetsJoinOnceWhenAbsent)
{
    AppDirPresetFile file;
    ASSERT_TRUE(RenderConfigManager::create());
    RenderConfigManager *manager = RenderConfigManager::instance();
    RenderConfig grey = createGreyLevelConfig();
    EXPECT_EQ(manager->findConfig(grey, RenderConfig::IgnoreHotkey), 0);
    const RenderConfig second = manager->config(0);
    // The copy is stored under 9 beside its equal; the search returns the lower id, here with the
    // hotkeys compared as well.
    EXPECT_EQ(manager->addConfig(second), 9);
    EXPECT_EQ(manager->findConfig(second, 0), 0);
}
