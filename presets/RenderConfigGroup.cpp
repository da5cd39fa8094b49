/*
 * Decides which presets belong to a menu group and moves the group to and from the preset file.
 * Reading takes a DOM element and writing uses a stream, with the name, origin and required tags
 * going both ways; the type does not, so it stays as set through setType.
 */
#include "presets/RenderConfigGroup.h"

#include "presets/RenderConfig.h"

#include <QDomElement>
#include <QXmlStreamWriter>

RenderConfigGroup::RenderConfigGroup(const QString &name, const QList<QString> &requiredTags)
    : m_name(name), m_requiredTags(requiredTags)
{
}

bool RenderConfigGroup::matches(const RenderConfig &config) const
{
    if (m_type != config.type())
        return false;
    // With no required tags, each preset of the type matches. Letter case does not matter, as
    // hasTag ignores it.
    for (const QString &tag : m_requiredTags) {
        if (!config.hasTag(tag))
            return false;
    }
    return true;
}

bool RenderConfigGroup::read(const QDomElement &element)
{
    m_name = element.attribute(QStringLiteral("name"));
    // A missing origin counts as custom, and so does any text other than "default".
    m_origin = element.attribute(QStringLiteral("origin"), QStringLiteral("custom"))
                           .compare(QLatin1String("default"), Qt::CaseInsensitive) == 0
                   ? DefaultOrigin
                   : Custom;
    for (QDomElement require = element.firstChildElement(QStringLiteral("require"));
         !require.isNull(); require = require.nextSiblingElement(QStringLiteral("require")))
        m_requiredTags.append(require.text());
    // The fields stay filled in even when this returns false.
    return !m_name.isEmpty() && !m_requiredTags.isEmpty();
}

void RenderConfigGroup::write(QXmlStreamWriter &writer) const
{
    if (m_origin == BuiltIn)
        return;
    writer.writeStartElement(QStringLiteral("group"));
    writer.writeAttribute(QStringLiteral("name"), m_name);
    writer.writeAttribute(QStringLiteral("origin"),
                          m_origin == DefaultOrigin ? QStringLiteral("default")
                                                    : QStringLiteral("custom"));
    for (const QString &tag : m_requiredTags) {
        // The writer would otherwise close an empty tag as a start and an end tag.
        if (tag.isEmpty())
            writer.writeEmptyElement(QStringLiteral("require"));
        else
            writer.writeTextElement(QStringLiteral("require"), tag);
    }
    writer.writeEndElement();
}
