/*
 * Exercises the store of render configurations and groups: how ids are handed out, what a lookup
 * of an unknown id returns, how an equal record is found, and how a group decides that a
 * configuration belongs to it. Each test fills a store of its own through named() or the builtin
 * presets, so the ids it expects start from 0.
 */
#include "presets/BuiltinPresets.h"
#include "presets/RenderConfigStore.h"

#include <gtest/gtest.h>

namespace {

RenderConfig named(const char *name, int type = RenderConfig::Absolute)
{
    RenderConfig config;
    config.setNull(false);
    config.setName(QString::fromLatin1(name));
    config.setType(type);
    return config;
}

} // namespace

TEST(RenderConfigStore, IdsAreNeverGivenTwice)
{
    RenderConfigStore store;
    EXPECT_EQ(store.addConfig(named("a")), 0);
    EXPECT_EQ(store.addConfig(named("b")), 1);
    EXPECT_EQ(store.addConfig(named("c")), 2);
    EXPECT_TRUE(store.removeConfig(1));
    EXPECT_FALSE(store.removeConfig(1));
    EXPECT_EQ(store.addConfig(named("d")), 3);
    EXPECT_EQ(store.configIds(), (QList<int>{0, 2, 3}));
    EXPECT_EQ(store.configCount(), 3);
    ASSERT_EQ(store.configList().size(), 3);
    EXPECT_EQ(store.configList()[1].name(), QStringLiteral("c"));

    // Clearing drops the records but not the counter: ids 0 to 3 have been used, so the next one
    // is 4.
    store.clearConfigs();
    EXPECT_EQ(store.configCount(), 0);
    EXPECT_EQ(store.addConfig(named("e")), 4);

    // Groups count on their own from 0, although configurations have already reached 4.
    EXPECT_EQ(store.addGroup(RenderConfigGroup(QStringLiteral("g"), {})), 0);
    EXPECT_TRUE(store.removeGroup(0));
    EXPECT_EQ(store.addGroup(RenderConfigGroup(QStringLiteral("h"), {})), 1);
    EXPECT_EQ(store.groupIds(), QList<int>{1});
}

TEST(RenderConfigStore, MissingIdsGiveTheNullRecords)
{
    RenderConfigStore store;
    const int id = store.addConfig(named("a"));
    store.removeConfig(id);
    // The addresses are compared because a miss returns a reference to the one shared null record.
    EXPECT_EQ(&store.config(-1), &nullRenderConfig);
    EXPECT_TRUE(store.config(id).isNull());
    EXPECT_FALSE(store.containsConfig(id));
    EXPECT_EQ(store.editConfig(id), nullptr);

    const RenderConfigGroup &group = store.group(5);
    EXPECT_EQ(&group, &nullRenderConfigGroup);
    EXPECT_TRUE(group.name().isEmpty());
    EXPECT_EQ(group.origin(), RenderConfigGroup::DefaultOrigin);
    EXPECT_EQ(group.type(), 0);
}

TEST(RenderConfigStore, UpdateOnlyHeldIds)
{
    RenderConfigStore store;
    const int id = store.addConfig(named("a"));
    EXPECT_FALSE(store.updateConfig(id + 1, named("x")));
    EXPECT_EQ(store.configCount(), 1);
    EXPECT_TRUE(store.updateConfig(id, named("b")));
    EXPECT_EQ(store.config(id).name(), QStringLiteral("b"));
}

TEST(RenderConfigStore, FindTakesTheSmallestEqualId)
{
    RenderConfigStore store;
    store.addConfig(named("other"));
    RenderConfig grey = createGreyLevelConfig();
    grey.setDefaultHotkey(QStringLiteral("Shift+F1"));
    store.addConfig(grey);
    store.addConfig(grey);
    const RenderConfig plain = createGreyLevelConfig();
    // Ids 1 and 2 hold the same record and differ from plain just in the hotkey, so a full
    // comparison finds neither.
    EXPECT_EQ(store.findConfig(plain, 0), -1);
    EXPECT_EQ(store.findConfig(plain, RenderConfig::IgnoreHotkey), 1);
}

TEST(RenderConfigStore, GroupsMatchTypeAndAllTagsWithoutCase)
{
    RenderConfigGroup head(QStringLiteral("Head CT"), {QStringLiteral("CT"), QStringLiteral("Head")});
    RenderConfig tagged = named("angio");
    // Order, letter case and the extra Angio do not matter, but both tags of the group must be
    // present.
    tagged.setTags({QStringLiteral("head"), QStringLiteral("ct"), QStringLiteral("Angio")});
    EXPECT_TRUE(head.matches(tagged));

    RenderConfig windowed = tagged;
    windowed.setType(RenderConfig::Window);
    EXPECT_FALSE(head.matches(windowed));

    RenderConfig onlyCt = named("ct");
    onlyCt.setTags({QStringLiteral("CT")});
    EXPECT_FALSE(head.matches(onlyCt));

    RenderConfigStore store;
    store.addGroup(createWlGroup());
    store.addGroup(head);
    EXPECT_EQ(store.findGroup(windowed), 0);
    EXPECT_EQ(store.findGroup(tagged), 1);
    EXPECT_EQ(store.findGroup(onlyCt), -1);
}
