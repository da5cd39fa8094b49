#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>

#include <QHash>
#include <QReadWriteLock>
#include <QPair>
#include <QSharedPointer>
#include <QVariant>
#include <QVector>

inline uint qHash(const DcmTagKey &key, uint seed = 0)
{
    return (uint(key.getGroup()) << 16 | uint(key.getElement())) ^ seed;
}

using DicomTagValue = QPair<DcmTagKey, QVariant>;
// Tag-value pairs in reading order.
using DicomTagList = QVector<DicomTagValue>;

// A thread-safe table from tag to value whose parent answers for tags missing here, unless they
// are masked. Lookups and counts lock this level, then its parent, walking upward. Every reader
// of a series looks tags up through the series' table at once: lookups share the lock, and only
// writers take it alone.
class DicomTagsHierarchy {
public:
    DicomTagsHierarchy() = default;
    DicomTagsHierarchy(const DicomTagsHierarchy &) = delete;
    DicomTagsHierarchy &operator=(const DicomTagsHierarchy &) = delete;

    // Keeps an existing different value (the first value read wins) and answers false then.
    bool addTag(const DcmTagKey &tag, const QVariant &value);
    // Inserts or overwrites without the conflict check.
    void setTag(const DcmTagKey &tag, const QVariant &value);
    // The parent's value of the tag is no longer seen through this level.
    void maskTag(const DcmTagKey &tag);
    void setParent(const QSharedPointer<DicomTagsHierarchy> &parent);
    QSharedPointer<DicomTagsHierarchy> parent() const;
    // Sets the parent, empties the own values (masks stay) and adds the list in order.
    void replaceTags(const DicomTagList &tags, const QSharedPointer<DicomTagsHierarchy> &parent);

    bool tagValue(const DcmTagKey &tag, QVariant &value) const;
    // Own values plus the parent's count less the masked ones (never below the own values).
    int tagCount() const;
    // Own values whose tag the list lacks.
    DicomTagList tagsNotIn(const DicomTagList &tags) const;
    bool isMasked(const DcmTagKey &tag) const;

private:
    bool addTagLocked(const DcmTagKey &tag, const QVariant &value);

    mutable QReadWriteLock m_lock;
    QHash<DcmTagKey, QVariant> m_values;
    QHash<DcmTagKey, QVariant> m_masked;
    QSharedPointer<DicomTagsHierarchy> m_parent;
};

using DicomTagsPointer = QSharedPointer<DicomTagsHierarchy>;

// Operations on a table held by a shared pointer; those that write create it on first use.
void createHierarchyIfNull(DicomTagsPointer &hierarchy);
bool addTagToHierarchy(DicomTagsPointer &hierarchy, const DcmTagKey &tag, const QVariant &value);
void setHierarchyTag(DicomTagsPointer &hierarchy, const DcmTagKey &tag, const QVariant &value);
void setHierarchyParent(DicomTagsPointer &hierarchy, const DicomTagsPointer &parent);
void replaceHierarchyTags(DicomTagsPointer &hierarchy, const DicomTagList &tags,
                          const DicomTagsPointer &parent);
bool tagValue(const DicomTagsPointer &hierarchy, const DcmTagKey &tag, QVariant &value);
int hierarchyTagCount(const DicomTagsPointer &hierarchy);
DicomTagList hierarchyTagsNotIn(const DicomTagsPointer &hierarchy, const DicomTagList &tags);
