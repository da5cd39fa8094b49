#pragma once

#include "dicom/DicomTagsHierarchy.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

// A tag that a template's lines test against the hidden set, with its display name.
struct DicomInfoTagLabel {
    DcmTagKey tag;
    QString label;
};

// Turns a series' tags into the corner texts of an image view: header (top left), window (top
// right), image (bottom left) and extra (bottom right) lines. The generic kind; create() picks a
// modality kind.
class DicomInfoTemplate : public QObject {
    Q_OBJECT
public:
    DicomInfoTemplate() = default;

    // A new template for the modality (compared exactly), owned by the caller.
    static DicomInfoTemplate *create(const QString &modality);

    // The key under which hidden tags are kept: group * 65536 + element.
    static quint32 tagKey(const DcmTagKey &tag)
    {
        return quint32(tag.getGroup()) << 16 | quint32(tag.getElement());
    }

    void setHiddenTags(const QSet<quint32> &tags) { m_hiddenTags = tags; }
    bool isTagVisible(const DcmTagKey &tag) const { return !m_hiddenTags.contains(tagKey(tag)); }
    void setWindowLevel(int width, int center)
    {
        m_windowWidth = width;
        m_windowCenter = center;
    }

    virtual QList<DicomInfoTagLabel> tagLabels() const;
    virtual QStringList headerLines(const DicomTagsPointer &tags) const;
    virtual QStringList windowLines(const DicomTagsPointer &tags) const;
    virtual QStringList imageLines(const DicomTagsPointer &tags) const;
    virtual QStringList extraLines(const DicomTagsPointer &tags) const;

protected:
    // The tag's value when it is present (found and not null).
    static bool present(const DicomTagsPointer &tags, const DcmTagKey &tag, QVariant &value);
    // Present and not hidden.
    bool shown(const DicomTagsPointer &tags, const DcmTagKey &tag, QVariant &value) const;
    static void addLine(QStringList &lines, const QString &line);
    // Appends text after one blank, the blank only when the line already holds something.
    static void appendWord(QString &line, const QString &text);

private:
    QSet<quint32> m_hiddenTags;
    int m_windowWidth = 0;
    int m_windowCenter = 0;
};
