#pragma once

#include <QList>
#include <QString>

class QDomElement;
class QXmlStreamWriter;
class RenderConfig;

// A named group of the preset menu: the presets of its type that carry all its required tags.
class RenderConfigGroup {
public:
    enum Origin { BuiltIn = 0, DefaultOrigin = 1, Custom = 2 };

    RenderConfigGroup() = default;
    RenderConfigGroup(const QString &name, const QList<QString> &requiredTags);

    const QString &name() const { return m_name; }
    const QList<QString> &requiredTags() const { return m_requiredTags; }
    int origin() const { return m_origin; }
    int type() const { return m_type; }

    void setName(const QString &name) { m_name = name; }
    void setRequiredTags(const QList<QString> &tags) { m_requiredTags = tags; }
    void setOrigin(int origin) { m_origin = origin; }
    void setType(int type) { m_type = type; }

    bool matches(const RenderConfig &config) const;

    // Reads a preset-file "group"; false when the name or the required tags are empty.
    bool read(const QDomElement &element);
    // Writes a "group" element; a built-in group writes nothing.
    void write(QXmlStreamWriter &writer) const;

private:
    QString m_name;
    QList<QString> m_requiredTags;
    int m_origin = DefaultOrigin;
    int m_type = 0;
};
