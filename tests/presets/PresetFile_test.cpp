/*
 * Checks how presets and groups are read from and written to XML. Most tests go through
 * RenderConfigStore: the fixture writes a file into a temporary folder, loads it, and compares the
 * store with what the text holds; the writer tests save the store and compare bytes or load the
 * result again. A failed load must leave just the built-in presets and must also block saving over
 * the file that could not be read. The last tests call the read methods of RenderConfig and
 * WindowLevel on a stream reader directly, where absent values and repeated names follow other
 * rules than in the store.
 */
#include "presets/RenderConfigStore.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

FixedDecimal num(const char *text) { return presetNumber(QString::fromLatin1(text)); }

// Succeeds only when all bytes were accepted. The QFile goes out of scope on return, which flushes
// and closes it, so a load that follows sees the complete content.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A missing file and an empty one both give an empty array, so a test that cares about existence
// must ask QFile::exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each oddity in this text has an expectation in SampleFollowsTheGrammar: tags that repeat in
// another case or are empty, two charts of one name, an enabled flag in capitals, a default block
// inside a default block, colour points outside a chart, an undeclared prefix, and a config below
// an unknown element.
const char sample[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<voxelmodel>
  <config name="Bone" type="absolute" mode="mip" origin="default" default_hotkey="Ctrl+B">
    <tag value="CT"/>
    <tag value="ct"/>
    <tag value=""/>
    <tag value="Bone"/>
    <chart name="main">
      <color density="100" opacity="0" r="255" g="240" b="200" ambient="0.2" diffuse="0.7" specular="0.3"/>
      <point density="300" opacity="0.8"/>
    </chart>
    <chart name="main"><color density="1"/></chart>
    <light name="key" enabled="true" r="1" g="1" b="0.9" x="0" y="-2.5" z="1"/>
    <light name="off" enabled="TRUE"/>
    <shiny value="25.5"/>
    <!-- the reference block -->
    <default>
      <chart name="main"><color density="1"/></chart>
      <chart name="main"><color density="2"/><color density="3"/></chart>
      <shiny/>
      <tag value="Reference"/>
      <default><chart name="nested"/></default>
    </default>
  </config>
  <config name="Soft" type="WINDOW" mode="Unknown" ext:by="someone">
    <color density="0" opacity="0"/>
    text between
    <color density="100"/>
    <chart name="Main"><color density="50"/></chart>
    <color density="70"/>
  </config>
  <config name="Empty"/>
  <unknown><config name="not a child of the root"/></unknown>
  <ext:note>prefixes need no declaration</ext:note>
  <group name="CT bones" origin="default"><require>CT</require><require>bone</require><ignored/></group>
  <group name=""/>
</voxelmodel>
)";

// GoogleTest creates a new fixture for each test, so folder and store start fresh and no test sees
// the files or presets of another.
class PresetFile : public ::testing::Test {
protected:
    QString path(const char *name = "vt_config.xml") const { return dir.filePath(name); }
    // Writes the content and loads it in one step. EXPECT is used because an ASSERT can only stand
    // in a function that returns void; the result is that of the load alone.
    bool load(const QByteArray &content)
    {
        EXPECT_TRUE(writeFile(path(), content));
        return store.load(path());
    }
    void expectOnlyBuiltins() const { expectOnlyBuiltins(store); }
    // Static and with the store as argument, so that tests which create further stores can use it
    // too. The built-ins take preset ids 0 to 8 and group id 0; whatever a file adds is therefore
    // numbered from 9 and from 1.
    static void expectOnlyBuiltins(const RenderConfigStore &store)
    {
        EXPECT_EQ(store.configCount(), 9);
        EXPECT_EQ(store.configIds(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(store.groupIds(), QList<int>{0});
        EXPECT_EQ(store.group(0).name(), QStringLiteral("WL"));
    }

    zxtest::TempDir dir;
    RenderConfigStore store;
};

} // namespace

TEST_F(PresetFile, MissingFileLeavesTheBuiltins)
{
    // A missing file makes load return false but leaves the error text empty. That is how it
    // differs from a file that exists and cannot be read.
    EXPECT_FALSE(store.load(path("absent.xml")));
    expectOnlyBuiltins();
    EXPECT_TRUE(store.loadError().isEmpty());
    const QStringList names = {"[WL]Grey level",     "[WL]Grey level (inverse)", "[WL]Grey sigmoid",
                               "[WL]Spectrum",       "[WL]Spectrum(cubic)",      "[WL]Spectrum 2D",
                               "[WL]Intensity interval", "[WL]Low intensity",    "[WL]High intensity"};
    // The order follows the ids. Intensity interval has no hotkey, and the two presets after it go
    // on with F9 and F10, so a key cannot be computed from an id.
    const QStringList hotkeys = {"Shift+F1", "Shift+F2", "Shift+F3", "Shift+F4", "Shift+F5",
                                 "Shift+F6", "",         "Shift+F9", "Shift+F10"};
    for (int id = 0; id < 9; ++id) {
        EXPECT_EQ(store.config(id).name(), names[id]);
        EXPECT_EQ(store.config(id).defaultHotkey(), hotkeys[id]);
        EXPECT_EQ(store.findGroup(store.config(id)), 0);
    }
}

TEST_F(PresetFile, EmptyRootOfAnyName)
{
    // The name of the root element is not checked, and a root without children is a valid file
    // that adds nothing.
    EXPECT_TRUE(load("<presets/>"));
    expectOnlyBuiltins();
    EXPECT_TRUE(store.loadError().isEmpty());
}

TEST_F(PresetFile, SampleFollowsTheGrammar)
{
    ASSERT_TRUE(load(sample));
    // The light without colour values reads as NaN further down, yet there is no warning: an
    // absent attribute is not a bad number.
    EXPECT_TRUE(store.loadWarnings().isEmpty());
    // The file adds three presets. The config inside the unknown element is skipped together with
    // its parent.
    ASSERT_EQ(store.configIds(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    const RenderConfig &bone = store.config(9);
    EXPECT_FALSE(bone.isNull());
    EXPECT_EQ(bone.name(), QStringLiteral("Bone"));
    EXPECT_EQ(bone.type(), RenderConfig::Absolute);
    EXPECT_EQ(bone.mode(), 4);
    EXPECT_EQ(bone.origin(), RenderConfig::DefaultOrigin);
    EXPECT_EQ(bone.defaultHotkey(), QStringLiteral("Ctrl+B"));
    // "ct" is dropped as a repeat of "CT" regardless of case, and the empty tag is dropped too.
    // The tag in the default block joins the tags of the preset itself.
    EXPECT_EQ(bone.tags(), (QList<QString>{"CT", "Bone", "Reference"}));
    ASSERT_EQ(bone.chartNames(), QStringList{"main"});
    const QVector<ChartPoint> points = bone.chartPoints("main");
    ASSERT_EQ(points.size(), 2) << "the first chart of a name wins in the current block";
    EXPECT_EQ(points[0].density, num("100"));
    EXPECT_EQ(points[0].opacity, num("0"));
    EXPECT_EQ(points[0].g, num("240"));
    EXPECT_EQ(points[0].ambient, num("0.2"));
    EXPECT_EQ(points[0].diffuse, num("0.7"));
    EXPECT_EQ(points[0].specular, num("0.3"));
    // This one comes from a point element, which is read like a color element. Attributes it lacks
    // get defaults: 0 for the colour, 1 for ambient, diffuse and specular.
    EXPECT_EQ(points[1].density, num("300"));
    EXPECT_EQ(points[1].opacity, num("0.8"));
    EXPECT_EQ(points[1].r, num("0"));
    EXPECT_EQ(points[1].ambient, num("1"));
    EXPECT_EQ(points[1].diffuse, num("1"));
    EXPECT_EQ(points[1].specular, num("1"));
    EXPECT_TRUE(bone.isChartEnabled("main"));

    ASSERT_EQ(bone.lights().size(), 2);
    EXPECT_TRUE(bone.lights()[0].enabled);
    EXPECT_EQ(bone.lights()[0].b, num("0.9"));
    EXPECT_EQ(bone.lights()[0].y, num("-2.5"));
    EXPECT_FALSE(bone.lights()[1].enabled) << "only the exact text true enables a light";
    // Lights have defaults of their own: an absent colour is NaN, while an absent position is 1.
    EXPECT_TRUE(bone.lights()[1].r.isNaN());
    EXPECT_EQ(bone.lights()[1].x, num("1"));
    EXPECT_EQ(bone.shininess(), num("25.5"));

    ASSERT_EQ(bone.defaultChartNames(), QStringList{"main"});
    const QVector<ChartPoint> reference = bone.defaultChartPoints("main");
    ASSERT_EQ(reference.size(), 2) << "the last chart of a name wins in the default block";
    EXPECT_EQ(reference[0].density, num("2"));
    // The shiny element of the default block has no value and falls back to 10.
    EXPECT_EQ(bone.defaultShininess(), num("10"));

    const RenderConfig &soft = store.config(10);
    // The type is read regardless of case. The unknown mode gives 0, and the absent origin gives
    // Custom.
    EXPECT_EQ(soft.type(), RenderConfig::Window);
    EXPECT_EQ(soft.mode(), 0);
    EXPECT_EQ(soft.origin(), RenderConfig::Custom);
    // Colour points that stand directly in the config form a chart called "Main". It is made of
    // the two points before the explicit "Main" chart; that chart comes second and loses, and the
    // point at density 70 after it is not added either.
    ASSERT_EQ(soft.chartNames(), QStringList{"Main"});
    const QVector<ChartPoint> bare = soft.chartPoints("Main");
    ASSERT_EQ(bare.size(), 2);
    EXPECT_EQ(bare[0].opacity, num("0"));
    EXPECT_EQ(bare[1].density, num("100"));
    EXPECT_EQ(bare[1].opacity, num("1"));

    // A config element without children stays null but still takes an id and keeps its name.
    EXPECT_TRUE(store.config(11).isNull());
    EXPECT_EQ(store.config(11).name(), QStringLiteral("Empty"));

    ASSERT_EQ(store.groupIds(), (QList<int>{0, 1, 2}));
    const RenderConfigGroup &bones = store.group(1);
    EXPECT_EQ(bones.name(), QStringLiteral("CT bones"));
    EXPECT_EQ(bones.origin(), RenderConfigGroup::DefaultOrigin);
    EXPECT_EQ(bones.type(), 0);
    // The tags keep the case they were written in.
    EXPECT_EQ(bones.requiredTags(), (QList<QString>{"CT", "bone"}));
    EXPECT_EQ(store.group(2).origin(), RenderConfigGroup::Custom);
    EXPECT_TRUE(store.group(2).requiredTags().isEmpty());

    // The required tag "bone" is met by "Bone", so tags match regardless of case. Group 2 would
    // take this preset as well, which shows that the lower id wins.
    EXPECT_EQ(store.findGroup(bone), 1);
    EXPECT_EQ(store.findGroup(soft), 0);
    EXPECT_EQ(store.findGroup(store.config(11)), 2) << "a group without tags takes every absolute preset";
}

TEST_F(PresetFile, WriterRoundTripsTheSample)
{
    ASSERT_TRUE(load(sample));
    ASSERT_TRUE(store.save(path("written.xml")));
    const QByteArray first = readFile(path("written.xml"));
    EXPECT_TRUE(first.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<voxelmodel>\n  <config "));
    // No line break follows the closing tag of the root.
    EXPECT_TRUE(first.endsWith("</voxelmodel>"));

    RenderConfigStore reread;
    ASSERT_TRUE(reread.load(path("written.xml")));
    ASSERT_EQ(reread.configCount(), store.configCount());
    // Preset 10 comes back equal although its points stood outside a chart in the sample: the
    // first save writes them as an ordinary chart.
    EXPECT_TRUE(reread.config(10).equals(store.config(10)));
    // The light without colour holds NaN, which equals nothing: compare it apart.
    RenderConfig bone = reread.config(9);
    RenderConfig original = store.config(9);
    ASSERT_EQ(bone.lights().size(), 2);
    EXPECT_TRUE(bone.lights()[1].r.isNaN());
    EXPECT_EQ(bone.lights()[0], original.lights()[0]);
    bone.lights().clear();
    original.lights().clear();
    EXPECT_TRUE(bone.equals(original));
    // A preset without content comes back with its (empty) blocks written out, so no longer null.
    EXPECT_EQ(reread.config(11).name(), QStringLiteral("Empty"));
    ASSERT_EQ(reread.groupIds(), store.groupIds());
    for (int id : {1, 2}) {
        EXPECT_EQ(reread.group(id).name(), store.group(id).name());
        EXPECT_EQ(reread.group(id).requiredTags(), store.group(id).requiredTags());
        EXPECT_EQ(reread.group(id).origin(), store.group(id).origin());
    }

    ASSERT_TRUE(reread.save(path("again.xml")));
    // Saving what was read from a saved file must give the same bytes, so repeated load and save
    // cycles do not alter a file step by step.
    EXPECT_EQ(readFile(path("again.xml")), first);
}

TEST_F(PresetFile, WriterLayout)
{
    RenderConfig config;
    config.setNull(false);
    config.setName(QStringLiteral("A&B"));
    config.setOrigin(RenderConfig::DefaultOrigin);
    config.setMode(3);
    config.setType(RenderConfig::Window);
    config.addTag(QStringLiteral("CT"));
    RenderConfigChart chart(QStringLiteral("c"));
    // Apart from density and red, the point keeps the defaults of ChartPoint, and the expected
    // text shows them: opacity 1 and 0 for the rest. A point read from a file without these
    // attributes would get 1 for ambient, diffuse and specular instead.
    ChartPoint point;
    point.density = num("12.5");
    point.r = num("-0.001");
    chart.points.append(point);
    config.addChart(chart);
    RenderLight light;
    light.name = QStringLiteral("l");
    light.r = num("NaN");
    config.lights().append(light);
    store.addConfig(config);
    // Same content with the built-in origin. The expected text holds the config once, so the
    // writer leaves out built-in presets, these as well as the nine already in the store.
    RenderConfig builtIn = config;
    builtIn.setOrigin(RenderConfig::BuiltIn);
    store.addConfig(builtIn);
    // The origin is not set here, yet it is written as "default", so that is what this constructor
    // chooses. The null tag is kept and appears as an empty require element.
    RenderConfigGroup group(QStringLiteral("g"), {QStringLiteral("CT"), QString()});
    store.addGroup(group);
    RenderConfigGroup builtInGroup(QStringLiteral("hidden"), {});
    builtInGroup.setOrigin(RenderConfigGroup::BuiltIn);
    store.addGroup(builtInGroup);

    ASSERT_TRUE(store.save(path()));
    // Compared as a whole text, which fixes indentation, attribute order, the escaped ampersand
    // and the empty default block. Mode 3 is written by its name, MPR, and NaN as plain text.
    EXPECT_EQ(QString::fromUtf8(readFile(path())).toStdString(),
              R"(<?xml version="1.0" encoding="UTF-8"?>
<voxelmodel>
  <config name="A&amp;B" type="window" mode="MPR" origin="default">
    <tag value="CT"/>
    <chart name="c">
      <color density="12.5" opacity="1" r="-0.001" g="0" b="0" ambient="0" diffuse="0" specular="0"/>
    </chart>
    <light name="l" enabled="false" r="NaN" g="0" b="0" x="0" y="0" z="0"/>
    <shiny value="0"/>
    <default>
      <shiny value="0"/>
    </default>
  </config>
  <group name="g" origin="default">
    <require>CT</require>
    <require/>
  </group>
</voxelmodel>)");
}

TEST_F(PresetFile, SaveKeepsABackupAndReplacesWhole)
{
    ASSERT_TRUE(writeFile(path(), "<voxelmodel><group name=\"old\"><require>x</require></group></voxelmodel>"));
    ASSERT_TRUE(store.load(path()));
    const QByteArray old = readFile(path());
    store.addGroup(RenderConfigGroup(QStringLiteral("new"), {QStringLiteral("y")}));
    ASSERT_TRUE(store.save(path()));
    // The backup must hold the bytes of the previous file, and not the old content written anew by
    // the store.
    EXPECT_EQ(readFile(path() + ".bak"), old);
    EXPECT_TRUE(readFile(path()).contains("name=\"new\""));

    // The folder does not exist and is not created; save fails and leaves a message.
    EXPECT_FALSE(store.save(dir.filePath("missing-folder/vt_config.xml")));
    EXPECT_FALSE(store.saveError().isEmpty());
}

TEST_F(PresetFile, HostileFilesGiveTheBuiltinsAndAMessage)
{
    QByteArray deep;
    for (int i = 0; i < 2000; ++i)
        deep += "<a>";
    // Together with the root the document has maxElementCount + 1 elements.
    QByteArray many = "<voxelmodel>";
    for (int i = 0; i < RenderConfigStore::maxElementCount; ++i)
        many += "<x/>";
    many += "</voxelmodel>";
    // The spaces alone reach maxFileSize, and the two tags push the file past it while the XML
    // stays well formed.
    const QByteArray huge = "<voxelmodel>" + QByteArray(RenderConfigStore::maxFileSize, ' ') + "</voxelmodel>";
    // Each entity repeats the one before it 16 times. Five such steps multiply the first text by
    // 16^5 = 1048576, so a small file would expand to many megabytes if the entities were
    // resolved.
    const QByteArray laughs = R"(<?xml version="1.0"?>
<!DOCTYPE voxelmodel [
 <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
 <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
 <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
 <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
 <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
 <!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
]>
<voxelmodel><group name="&f;"/></voxelmodel>)";
    const std::pair<const char *, QByteArray> cases[] = {
        {"empty file", QByteArray()},
        {"not XML", "presets: grey, spectrum"},
        {"truncated", QByteArray(sample).left(600)},
        {"two roots", "<voxelmodel/><voxelmodel/>"},
        {"deep nesting", deep},
        {"too many elements", many},
        {"too large", huge},
        {"entity expansion", laughs},
    };
    for (const auto &[name, content] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(writeFile(path(), content));
        // A new store for each case, so that no result can stem from the load before it.
        RenderConfigStore fresh;
        EXPECT_FALSE(fresh.load(path()));
        expectOnlyBuiltins(fresh);
        // The message names the file, and a non-empty message separates these cases from a missing
        // file.
        EXPECT_TRUE(fresh.loadError().contains(path())) << fresh.loadError().toStdString();
    }
}

TEST_F(PresetFile, UnreadableFileIsNeverOverwritten)
{
    const QByteArray truncated = QByteArray(sample).left(700);
    // The cut leaves a file that exists but is not well formed, such as a user's preset file after
    // an interrupted copy.
    EXPECT_FALSE(load(truncated));
    // The store holds just the built-ins now, so writing it to this path would destroy whatever
    // could still be recovered from the file. Save refuses before touching anything, and no backup
    // is made either.
    EXPECT_FALSE(store.save(path()));
    EXPECT_FALSE(store.saveError().isEmpty());
    EXPECT_EQ(readFile(path()), truncated);
    EXPECT_FALSE(QFile::exists(path() + ".bak"));

    // A successful load of the same path lifts the block again.
    ASSERT_TRUE(load("<voxelmodel/>"));
    EXPECT_TRUE(store.save(path()));
}

TEST_F(PresetFile, BadNumbersReadAsNaNAndAreListed)
{
    // Exponents, trailing letters, a leading plus sign and leading blanks are not part of the
    // number format. The text NaN and an empty value also give NaN, but they are not reported.
    ASSERT_TRUE(load(R"(<voxelmodel><config name="x"><chart name="c">
        <color density="abc" opacity="1e3" r="12x" g="+5" b=" 1"/>
        <color density="NaN" opacity="" r="99999999999999999999"/>
        </chart></config></voxelmodel>)"));
    const QVector<ChartPoint> points = store.config(9).chartPoints("c");
    ASSERT_EQ(points.size(), 2);
    for (const FixedDecimal &value : {points[0].density, points[0].opacity, points[0].r,
                                      points[0].g, points[0].b, points[1].density, points[1].opacity})
        EXPECT_TRUE(value.isNaN());
    // Too large a number becomes plus infinity, not NaN, but it is reported like an unreadable
    // one.
    EXPECT_TRUE(points[1].r.isPlusInf());
    const QString warnings = store.loadWarnings().join('\n');
    // Five values from the first point and the oversized red of the second.
    EXPECT_EQ(store.loadWarnings().size(), 6) << warnings.toStdString();
    for (const char *text : {"abc", "1e3", "12x", "+5", " 1", "99999999999999999999"})
        EXPECT_TRUE(warnings.contains(QString::fromLatin1(text))) << text;
    // The first point stands on the second line of the text, as the raw string breaks after the
    // chart tag.
    EXPECT_TRUE(warnings.contains("Line 2")) << warnings.toStdString();
}

TEST(ProjectPresetElements, ConfigElement)
{
    // The pieces join without blanks or line breaks between elements, which the single readNext at
    // the end of this test depends on.
    QXmlStreamReader reader(QByteArrayLiteral(
        R"(<segmentation><config name="P" type="window" mode="MPR" origin="default" default_hotkey="F2">)"
        R"(<tag value="a"/><tag value="a"/>)"
        R"(<chart name="c"><color density="0" opacity="0.5" r="1" g="2" b="3" ambient="0.1" diffuse="0.2" specular="0.3"/><other/></chart>)"
        R"(<color density="5"/>)"
        R"(<light name="l" enabled="true" r="1"/><shiny value="5"/>)"
        R"(<default><tag value="b"/><chart name="d"><color density="1"/></chart><light name="m"/><shiny/></default>)"
        R"(<chart name="c"><color density="9" opacity="1" r="0" g="0" b="0" ambient="0" diffuse="0" specular="0"/></chart>)"
        R"(</config><after/></segmentation>)"));
    // RenderConfig::read takes a reader that already stands on the start of its config element,
    // whatever the elements around it are called.
    while (!(reader.isStartElement() && reader.name() == QLatin1String("config")))
        reader.readNext();
    RenderConfig config;
    EXPECT_TRUE(config.read(reader));
    EXPECT_FALSE(config.isNull());
    EXPECT_EQ(config.name(), QStringLiteral("P"));
    EXPECT_EQ(config.type(), RenderConfig::Window);
    EXPECT_EQ(config.mode(), 3);
    EXPECT_EQ(config.origin(), RenderConfig::DefaultOrigin);
    EXPECT_EQ(config.defaultHotkey(), QStringLiteral("F2"));
    // Unlike the store, read keeps the repeated tag; the tag of the default block is still
    // appended.
    EXPECT_EQ(config.tags(), (QList<QString>{"a", "a", "b"}));
    // The colour point directly in the config forms no "Main" chart here, which is another
    // difference from the store.
    ASSERT_EQ(config.chartNames(), QStringList{"c"});
    const QVector<ChartPoint> points = config.chartPoints("c");
    ASSERT_EQ(points.size(), 1) << "a later chart of the same name replaces the earlier one";
    EXPECT_EQ(points[0].density, num("9"));
    ASSERT_EQ(config.lights().size(), 1);
    EXPECT_TRUE(config.lights()[0].enabled);
    EXPECT_TRUE(config.lights()[0].g.isNaN());
    EXPECT_EQ(config.shininess(), num("5"));
    ASSERT_EQ(config.defaultChartNames(), QStringList{"d"});
    // Absent attributes are NaN here, where the store fills in its defaults; the same goes for the
    // shiny element without a value, which the store reads as 10.
    EXPECT_TRUE(config.defaultChartPoints("d")[0].opacity.isNaN());
    EXPECT_EQ(config.defaultLights().size(), 1);
    EXPECT_TRUE(config.defaultShininess().isNaN());

    // After read the reader stands on the end of the config element, so one step leads to the next
    // sibling. A caller looping over several elements relies on this.
    reader.readNext();
    EXPECT_TRUE(reader.isStartElement());
    EXPECT_EQ(reader.name(), QLatin1String("after"));
}

TEST(ProjectPresetElements, AbsentAttributesAndUnknownMode)
{
    QXmlStreamReader reader(QByteArrayLiteral(R"(<config mode="Unknown"><chart name="c"><color/></chart></config>)"));
    reader.readNextStartElement();
    RenderConfig config;
    // Both fields are set beforehand to show how they differ: unknown mode text leaves the earlier
    // mode in place, whereas an absent origin is reset to Custom.
    config.setMode(2);
    config.setOrigin(RenderConfig::BuiltIn);
    config.read(reader);
    EXPECT_EQ(config.mode(), 2);
    EXPECT_EQ(config.type(), RenderConfig::Absolute);
    EXPECT_EQ(config.origin(), RenderConfig::Custom);
    EXPECT_TRUE(config.name().isEmpty());
    EXPECT_TRUE(config.chartPoints("c")[0].density.isNaN());

    QXmlStreamReader truncated(QByteArrayLiteral(R"(<config name="T"><chart name="c"><color density="1"/>)"));
    truncated.readNextStartElement();
    RenderConfig partial;
    // The text ends inside the chart, but read still returns true and keeps what it had read. The
    // result alone therefore does not prove that the element was complete.
    EXPECT_TRUE(partial.read(truncated));
    EXPECT_EQ(partial.name(), QStringLiteral("T"));
    EXPECT_EQ(partial.chartPoints("c").size(), 1);
}

TEST(ProjectPresetElements, WindowLevelElement)
{
    QXmlStreamReader reader(QByteArrayLiteral(R"(<wl center="40" width="400" gradient_threshold="0.25"/>)"));
    reader.readNextStartElement();
    WindowLevel wl;
    EXPECT_TRUE(wl.read(reader));
    EXPECT_DOUBLE_EQ(wl.center(), 40.0);
    EXPECT_DOUBLE_EQ(wl.width(), 400.0);
    EXPECT_DOUBLE_EQ(wl.gradientThreshold(), 0.25);

    QXmlStreamReader partial(QByteArrayLiteral(R"(<wl center="-600.5" width="1500"></wl>)"));
    // The reader starts in front of the document, and this step puts it on the root element, where
    // read expects it.
    partial.readNextStartElement();
    WindowLevel lung;
    lung.read(partial);
    EXPECT_EQ(lung.centerValue(), num("-600.5"));
    // An absent threshold is NaN, but the window still counts as valid with just its centre and
    // width.
    EXPECT_TRUE(lung.gradientThresholdValue().isNaN());
    EXPECT_TRUE(lung.isValid());
}
