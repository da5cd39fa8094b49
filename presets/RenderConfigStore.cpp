/*
 * Keeps presets and groups under integer ids and moves them to and from an XML file. load()
 * empties the presets, adds the built-in ones, and then lets readFile() check the whole file
 * before anything from it is added, so a bad file contributes nothing. A file that could not be
 * read is remembered, and save() refuses to overwrite it. save() builds the document in memory,
 * copies the old file to a backup and then replaces it in one step. Number values that do not
 * parse become warnings, not failures.
 */
#include "presets/RenderConfigStore.h"

#include "presets/BuiltinPresets.h"

#include <QBuffer>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

// Lookups with an unknown id return a reference to one of these, so callers get an object to read
// in either case and need no null test.
const RenderConfig nullRenderConfig;
const RenderConfigGroup nullRenderConfigGroup;

int RenderConfigStore::addConfig(const RenderConfig &config)
{
    // Ids come from a counter, not from the name or content, so equal presets can be stored side
    // by side under different ids.
    const int id = m_nextConfigId++;
    m_configs.insert(id, config);
    return id;
}

int RenderConfigStore::addGroup(const RenderConfigGroup &group)
{
    const int id = m_nextGroupId++;
    m_groups.insert(id, group);
    return id;
}

const RenderConfig &RenderConfigStore::config(int id) const
{
    const auto it = m_configs.constFind(id);
    return it == m_configs.constEnd() ? nullRenderConfig : *it;
}

const RenderConfigGroup &RenderConfigStore::group(int id) const
{
    const auto it = m_groups.constFind(id);
    return it == m_groups.constEnd() ? nullRenderConfigGroup : *it;
}

RenderConfig *RenderConfigStore::editConfig(int id)
{
    // The pointer leads into the container itself: edits take effect at once, and it must not be
    // kept past a removal or a load.
    const auto it = m_configs.find(id);
    return it == m_configs.end() ? nullptr : &*it;
}

RenderConfigGroup *RenderConfigStore::editGroup(int id)
{
    const auto it = m_groups.find(id);
    return it == m_groups.end() ? nullptr : &*it;
}

bool RenderConfigStore::updateConfig(int id, const RenderConfig &config)
{
    const auto it = m_configs.find(id);
    if (it == m_configs.end())
        return false;
    *it = config;
    return true;
}

int RenderConfigStore::findConfig(const RenderConfig &config, int flags) const
{
    for (auto it = m_configs.constBegin(); it != m_configs.constEnd(); ++it) {
        if (it->equals(config, flags))
            return it.key();
    }
    return -1;
}

int RenderConfigStore::findGroup(const RenderConfig &config) const
{
    // A preset that matches several groups is given to the first one in iteration order, so it
    // belongs to one group at most.
    for (auto it = m_groups.constBegin(); it != m_groups.constEnd(); ++it) {
        if (it->matches(config))
            return it.key();
    }
    return -1;
}

void RenderConfigStore::addBuiltins()
{
    addGroup(createWlGroup());
    const auto add = [this](RenderConfig config, const char *hotkey) {
        config.setDefaultHotkey(QString::fromLatin1(hotkey));
        addConfig(config);
    };
    add(createGreyLevelConfig(false), "Shift+F1");
    add(createGreyLevelConfig(true), "Shift+F2");
    add(createGreySigmoidConfig(), "Shift+F3");
    add(createSpectrumConfig(), "Shift+F4");
    add(createSpectrumCubicConfig(), "Shift+F5");
    add(createSpectrum2DConfig(), "Shift+F6");
    add(createIntensityIntervalConfig(), "");
    add(createLowIntensityConfig(), "Shift+F9");
    add(createHighIntensityConfig(), "Shift+F10");
}

bool RenderConfigStore::load(const QString &path)
{
    // The error, the warnings and the remembered path belong to the latest load. They are reset
    // before the early return below, so a missing file leaves no stale message and does not block
    // save().
    clearConfigs();
    m_loadError.clear();
    m_loadWarnings.clear();
    m_unreadablePath.clear();
    // Added before the file is looked at, so they are there whatever happens to it and get lower
    // ids than the presets read from it.
    addBuiltins();
    if (!QFileInfo::exists(path))
        return false;
    if (readFile(path))
        return true;
    // The absolute path is kept, so that save() recognises the same file when it is given a
    // relative path.
    m_unreadablePath = QFileInfo(path).absoluteFilePath();
    // The message below puts its own full stop after the reason, so "Access denied." is cut to
    // "Access denied" first.
    while (m_loadError.endsWith(QLatin1Char('.')))
        m_loadError.chop(1);
    m_loadError = tr("The preset file \"%1\" could not be read: %2. Only the built-in presets "
                     "are available.")
                      .arg(QDir::toNativeSeparators(path), m_loadError);
    return false;
}

bool RenderConfigStore::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = file.errorString();
        return false;
    }
    if (file.size() > maxFileSize) {
        m_loadError = tr("the file is larger than %1 MiB").arg(maxFileSize / (1024 * 1024));
        return false;
    }
    // One byte beyond the limit is requested. If it arrives, the file holds more than size() told,
    // for instance because it grew in between, and it is rejected without reading the rest.
    const QByteArray content = file.read(maxFileSize + 1);
    if (file.error() != QFileDevice::NoError || content.size() > maxFileSize) {
        m_loadError = file.error() != QFileDevice::NoError
                          ? file.errorString()
                          : tr("the file is larger than %1 MiB").arg(maxFileSize / (1024 * 1024));
        return false;
    }

    // A first streaming pass bounds nesting and size before the document tree is built.
    // The file is read without namespace processing: a prefix needs no declaration.
    QXmlStreamReader scan(content);
    scan.setNamespaceProcessing(false);
    // The root counts as 1. A preset written by save() reaches 5 through voxelmodel, config,
    // default, chart and color. An empty element raises and lowers the depth as well, since the
    // reader reports an end for it too.
    int depth = 0;
    int elements = 0;
    while (!scan.atEnd()) {
        const QXmlStreamReader::TokenType token = scan.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > maxElementDepth) {
                m_loadError = tr("elements are nested deeper than %1 levels (line %2)")
                                  .arg(maxElementDepth)
                                  .arg(scan.lineNumber());
                return false;
            }
            if (++elements > maxElementCount) {
                m_loadError = tr("the file holds more than %1 elements").arg(maxElementCount);
                return false;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // A syntax error also ends the loop above, so it has to be told apart from the true end of the
    // file here.
    if (scan.hasError()) {
        m_loadError = tr("line %1, column %2: %3")
                          .arg(scan.lineNumber())
                          .arg(scan.columnNumber())
                          .arg(scan.errorString());
        return false;
    }

    QDomDocument document;
    QXmlStreamReader reader(content);
    reader.setNamespaceProcessing(false);
    QString parseError;
    int line = 0;
    int column = 0;
    if (!document.setContent(&reader, false, &parseError, &line, &column)) {
        m_loadError = tr("line %1, column %2: %3").arg(line).arg(column).arg(parseError);
        return false;
    }

    // The root's name is not checked, and children other than config and group are passed over.
    // Nothing has been added up to this point, so each failure above leaves the store as
    // addBuiltins() left it.
    const QDomElement root = document.documentElement();
    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == QLatin1String("config")) {
            RenderConfig config;
            readConfig(child, config);
            addConfig(config);
        } else if (child.tagName() == QLatin1String("group")) {
            RenderConfigGroup group;
            group.read(child);
            addGroup(group);
        }
    }
    return true;
}

FixedDecimal RenderConfigStore::readNumber(const QDomElement &element, const QString &attribute,
                                           const QString &fallback)
{
    // The fallback stands in for a missing attribute only; one that is present but empty stays
    // empty, and that is not reported.
    const QString text = element.attribute(attribute, fallback);
    const FixedDecimal number = presetNumber(text);
    static const QStringList specials{QStringLiteral("NaN"), QStringLiteral("+inf"),
                                      QStringLiteral("-inf"), QStringLiteral("undef")};
    // The special spellings are accepted in exactly this form, capitals included; a non-finite
    // result from other text is reported. The number is returned as parsed in both cases, so a bad
    // value does not stop the load.
    if (!number.isFinite() && !text.isEmpty() && !specials.contains(text)) {
        constexpr int maxListed = 20;
        // Twenty values are listed. The next bad one finds the size at 20 and adds the closing
        // notice, which makes it 21, so later ones add nothing.
        if (m_loadWarnings.size() < maxListed) {
            m_loadWarnings.append(tr("Line %1: the %2 value \"%3\" of \"%4\" is not a number.")
                                      .arg(element.lineNumber())
                                      .arg(attribute, text.left(40), element.tagName()));
        } else if (m_loadWarnings.size() == maxListed) {
            m_loadWarnings.append(tr("Further values that are not numbers are not listed."));
        }
    }
    return number;
}

void RenderConfigStore::readConfig(const QDomElement &element, RenderConfig &config)
{
    config.setName(element.attribute(QStringLiteral("name")));
    config.setType(element.attribute(QStringLiteral("type"), QStringLiteral("absolute"))
                               .compare(QLatin1String("window"), Qt::CaseInsensitive) == 0
                       ? RenderConfig::Window
                       : RenderConfig::Absolute);
    // A file can yield DefaultOrigin or Custom but not BuiltIn, so save() does not skip a preset
    // read from a file as long as its origin stays the same.
    config.setOrigin(element.attribute(QStringLiteral("origin"), QStringLiteral("custom"))
                                 .compare(QLatin1String("default"), Qt::CaseInsensitive) == 0
                         ? RenderConfig::DefaultOrigin
                         : RenderConfig::Custom);
    config.setMode(RenderConfig::modeFromName(element.attribute(QStringLiteral("mode")), 0));
    config.setDefaultHotkey(element.attribute(QStringLiteral("default_hotkey")));
    readConfigContent(element, config, false);
}

void RenderConfigStore::readConfigContent(const QDomElement &element, RenderConfig &config,
                                          bool defaultBlock)
{
    RenderConfigSettings &block = defaultBlock ? config.defaultSettings() : config.currentSettings();
    bool chartRead = false;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        // A child element, even one with an unknown tag, is enough to mark the preset as non-null.
        config.setNull(false);
        const QString tag = child.tagName();
        if (tag == QLatin1String("chart")) {
            RenderConfigChart chart(child.attribute(QStringLiteral("name")));
            for (QDomElement pointElement = child.firstChildElement(); !pointElement.isNull();
                 pointElement = pointElement.nextSiblingElement()) {
                ChartPoint point;
                readChartPoint(pointElement, point);
                chart.points.append(point);
            }
            // When two chart elements share a name, the later one replaces the earlier in the
            // default block, while the first one stays in the current block.
            if (defaultBlock)
                block.charts.insert(chart.name, chart);
            else if (!block.charts.contains(chart.name))
                block.charts.insert(chart.name, chart);
            chartRead = true;
        } else if (tag == QLatin1String("color")) {
            // Loose colour elements fill the main chart, but only until the first chart element.
            // Given color, color, chart, color, the first two become points and the last is
            // dropped. The flag is local to this call, so the nested default block starts afresh.
            if (chartRead)
                continue;
            ChartPoint point;
            readChartPoint(child, point);
            const QString main = RenderConfig::defaultChartName();
            auto it = block.charts.find(main);
            if (it == block.charts.end())
                it = block.charts.insert(main, RenderConfigChart(main));
            it->points.append(point);
        } else if (tag == QLatin1String("light")) {
            RenderLight light;
            light.name = child.attribute(QStringLiteral("name"));
            light.enabled = child.attribute(QStringLiteral("enabled")) == QLatin1String("true");
            light.r = readNumber(child, QStringLiteral("r"), QString());
            light.g = readNumber(child, QStringLiteral("g"), QString());
            light.b = readNumber(child, QStringLiteral("b"), QString());
            light.x = readNumber(child, QStringLiteral("x"), QStringLiteral("1"));
            light.y = readNumber(child, QStringLiteral("y"), QStringLiteral("1"));
            light.z = readNumber(child, QStringLiteral("z"), QStringLiteral("1"));
            block.lights.append(light);
        } else if (tag == QLatin1String("shiny")) {
            // The 10 applies to a shiny element without a value; with no shiny element at all the
            // block keeps the shininess it had.
            block.shininess = readNumber(child, QStringLiteral("value"), QStringLiteral("10"));
        } else if (tag == QLatin1String("tag")) {
            // Tags belong to the preset and not to a block, so one inside the default block lands
            // in the same list.
            const QString value = child.attribute(QStringLiteral("value"));
            if (!value.isEmpty())
                config.addTag(value);
        } else if (tag == QLatin1String("default")) {
            // A default block inside a default block is ignored, which limits the recursion to one
            // level.
            if (!defaultBlock)
                readConfigContent(child, config, true);
        }
    }
}

void RenderConfigStore::readChartPoint(const QDomElement &element, ChartPoint &point)
{
    // A point without attributes is thus black with opacity 1 at density 0, and its ambient,
    // diffuse and specular values are 1.
    const QString zero = QStringLiteral("0");
    const QString one = QStringLiteral("1");
    point.density = readNumber(element, QStringLiteral("density"), zero);
    point.opacity = readNumber(element, QStringLiteral("opacity"), one);
    point.r = readNumber(element, QStringLiteral("r"), zero);
    point.g = readNumber(element, QStringLiteral("g"), zero);
    point.b = readNumber(element, QStringLiteral("b"), zero);
    point.ambient = readNumber(element, QStringLiteral("ambient"), one);
    point.diffuse = readNumber(element, QStringLiteral("diffuse"), one);
    point.specular = readNumber(element, QStringLiteral("specular"), one);
}

namespace {

// Counterpart of readConfigContent(), with the same tag and attribute names; a name changed here
// has to change there too, or the value is lost at the next load.
void writeSettings(QXmlStreamWriter &writer, const RenderConfigSettings &settings)
{
    for (const RenderConfigChart &chart : settings.charts) {
        writer.writeStartElement(QStringLiteral("chart"));
        writer.writeAttribute(QStringLiteral("name"), chart.name);
        for (const ChartPoint &point : chart.points) {
            writer.writeEmptyElement(QStringLiteral("color"));
            writer.writeAttribute(QStringLiteral("density"), point.density.toString());
            writer.writeAttribute(QStringLiteral("opacity"), point.opacity.toString());
            writer.writeAttribute(QStringLiteral("r"), point.r.toString());
            writer.writeAttribute(QStringLiteral("g"), point.g.toString());
            writer.writeAttribute(QStringLiteral("b"), point.b.toString());
            writer.writeAttribute(QStringLiteral("ambient"), point.ambient.toString());
            writer.writeAttribute(QStringLiteral("diffuse"), point.diffuse.toString());
            writer.writeAttribute(QStringLiteral("specular"), point.specular.toString());
        }
        writer.writeEndElement();
    }
    for (const RenderLight &light : settings.lights) {
        writer.writeEmptyElement(QStringLiteral("light"));
        writer.writeAttribute(QStringLiteral("name"), light.name);
        writer.writeAttribute(QStringLiteral("enabled"),
                              light.enabled ? QStringLiteral("true") : QStringLiteral("false"));
        writer.writeAttribute(QStringLiteral("r"), light.r.toString());
        writer.writeAttribute(QStringLiteral("g"), light.g.toString());
        writer.writeAttribute(QStringLiteral("b"), light.b.toString());
        writer.writeAttribute(QStringLiteral("x"), light.x.toString());
        writer.writeAttribute(QStringLiteral("y"), light.y.toString());
        writer.writeAttribute(QStringLiteral("z"), light.z.toString());
    }
    writer.writeEmptyElement(QStringLiteral("shiny"));
    writer.writeAttribute(QStringLiteral("value"), settings.shininess.toString());
}

} // namespace

void RenderConfigStore::writeConfig(QXmlStreamWriter &writer, const RenderConfig &config) const
{
    const QStringList &modes = RenderConfig::modeNames();
    writer.writeStartElement(QStringLiteral("config"));
    writer.writeAttribute(QStringLiteral("name"), config.name());
    writer.writeAttribute(QStringLiteral("type"), config.type() == RenderConfig::Window
                                                      ? QStringLiteral("window")
                                                      : QStringLiteral("absolute"));
    // A mode outside the table is written as "Unknown", which reads back as mode 0.
    writer.writeAttribute(QStringLiteral("mode"), config.mode() >= 0 && config.mode() < modes.size()
                                                      ? modes[config.mode()]
                                                      : modes[0]);
    writer.writeAttribute(QStringLiteral("origin"), config.origin() == RenderConfig::DefaultOrigin
                                                        ? QStringLiteral("default")
                                                        : QStringLiteral("custom"));
    if (!config.defaultHotkey().isEmpty())
        writer.writeAttribute(QStringLiteral("default_hotkey"), config.defaultHotkey());
    for (const QString &tag : config.tags()) {
        writer.writeEmptyElement(QStringLiteral("tag"));
        writer.writeAttribute(QStringLiteral("value"), tag);
    }
    writeSettings(writer, config.currentSettings());
    writer.writeStartElement(QStringLiteral("default"));
    writeSettings(writer, config.defaultSettings());
    writer.writeEndElement();
    writer.writeEndElement();
}

bool RenderConfigStore::save(const QString &path)
{
    m_saveError.clear();
    // Otherwise a file that is merely damaged would be replaced by one without its presets. Other
    // paths can still be written, and a later load() that does not fail lifts the block.
    if (!m_unreadablePath.isEmpty() && QFileInfo(path).absoluteFilePath() == m_unreadablePath) {
        m_saveError = tr("The preset file \"%1\" is not overwritten, because it could not be read.")
                          .arg(QDir::toNativeSeparators(path));
        return false;
    }

    QByteArray content;
    {
        QBuffer buffer(&content);
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter writer(&buffer);
        writer.setAutoFormatting(true);
        writer.setAutoFormattingIndent(2);
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("voxelmodel"));
        for (const RenderConfig &config : m_configs) {
            // load() adds the built-in presets itself, so writing them would give each one twice
            // after the next load.
            if (config.origin() != RenderConfig::BuiltIn)
                writeConfig(writer, config);
        }
        for (const RenderConfigGroup &group : m_groups)
            group.write(writer);
        writer.writeEndDocument();
    }
    while (content.endsWith('\n'))
        content.chop(1);

    const QString backup = path + QStringLiteral(".bak");
    // QFile::copy() does not overwrite, so the old backup has to go first. The results are not
    // checked: on a first save there is nothing to copy, and saving goes on.
    QFile::remove(backup);
    QFile::copy(path, backup);

    // The new content goes to a file beside the old one, which is replaced only once that is
    // written in full.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_saveError = tr("The preset file \"%1\" could not be written: %2")
                          .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    // A short write counts as a failure as well. The target keeps its old content until commit()
    // succeeds.
    if (file.write(content) != content.size() || !file.commit()) {
        m_saveError = tr("The preset file \"%1\" could not be written: %2")
                          .arg(QDir::toNativeSeparators(path), file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
