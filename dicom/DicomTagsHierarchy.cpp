/*
 * Stores tag values in levels and answers a lookup from the nearest level that has the tag. A
 * lookup that misses here goes on to the parent unless the tag is masked, and the parent applies
 * its own masks in turn. Each level has its own lock, held while the parent is asked, so the chain
 * must not lead back to a table already in it. The free functions at the end do the same work on a
 * pointer that may be null: writers create the table, readers answer as if it were empty.
 */
#include "dicom/DicomTagsHierarchy.h"

#include <QDebug>
#include <QReadLocker>
#include <QWriteLocker>
#include <QSet>

#include <algorithm>

// The caller must hold the lock for writing. It is not recursive, which is why replaceTags calls
// this and not addTag. Adding "CT" and then "MR" under one tag keeps "CT" and answers false;
// adding "CT" twice answers true.
bool DicomTagsHierarchy::addTagLocked(const DcmTagKey &tag, const QVariant &value)
{
    auto it = m_values.find(tag);
    if (it != m_values.end() && it.value() != value) {
        qDebug() << "DicomTagsHierarchy::addTag() - tag already exists with different value";
        return false;
    }
    m_values.insert(tag, value);
    return true;
}

bool DicomTagsHierarchy::addTag(const DcmTagKey &tag, const QVariant &value)
{
    QWriteLocker locker(&m_lock);
    return addTagLocked(tag, value);
}

void DicomTagsHierarchy::setTag(const DcmTagKey &tag, const QVariant &value)
{
    QWriteLocker locker(&m_lock);
    m_values.insert(tag, value);
}

void DicomTagsHierarchy::maskTag(const DcmTagKey &tag)
{
    QWriteLocker locker(&m_lock);
    // Only the key matters; the hash serves as a set. No method here removes a mask again.
    m_masked.insert(tag, QVariant());
}

void DicomTagsHierarchy::setParent(const QSharedPointer<DicomTagsHierarchy> &parent)
{
    QWriteLocker locker(&m_lock);
    m_parent = parent;
}

QSharedPointer<DicomTagsHierarchy> DicomTagsHierarchy::parent() const
{
    QReadLocker locker(&m_lock);
    return m_parent;
}

void DicomTagsHierarchy::replaceTags(const DicomTagList &tags,
                                     const QSharedPointer<DicomTagsHierarchy> &parent)
{
    // One write lock covers the whole exchange, so a reader sees the old content or the new, not a
    // half-filled table. If the list repeats a tag with another value, the first one stays.
    QWriteLocker locker(&m_lock);
    m_parent = parent;
    m_values.clear();
    for (const DicomTagValue &pair : tags)
        addTagLocked(pair.first, pair.second);
}

bool DicomTagsHierarchy::tagValue(const DcmTagKey &tag, QVariant &value) const
{
    QReadLocker locker(&m_lock);
    auto it = m_values.constFind(tag);
    // Own values are tested before the mask, so a tag that is both stored and masked here is still
    // found. On a miss value is left untouched.
    if (it != m_values.constEnd()) {
        value = it.value();
        return true;
    }
    if (m_parent && !m_masked.contains(tag))
        return m_parent->tagValue(tag, value);
    return false;
}

int DicomTagsHierarchy::tagCount() const
{
    QReadLocker locker(&m_lock);
    const int parentCount = m_parent ? m_parent->tagCount() : 0;
    // With 5 own values, 10 in the parent and 2 masks the result is 5 + 8 = 13; with 1 in the
    // parent and 3 masks the difference is clamped to 0.
    return m_values.size() + (m_parent ? std::max(0, parentCount - m_masked.size()) : 0);
}

DicomTagList DicomTagsHierarchy::tagsNotIn(const DicomTagList &tags) const
{
    // The set is built before the lock is taken, which keeps writers waiting for less time. Only
    // tags are compared, so a differing value is not reported, and the result follows the hash's
    // order, not the reading order.
    QSet<DcmTagKey> present;
    present.reserve(tags.size());
    for (const DicomTagValue &pair : tags)
        present.insert(pair.first);
    QReadLocker locker(&m_lock);
    DicomTagList missing;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        if (!present.contains(it.key()))
            missing.append(DicomTagValue(it.key(), it.value()));
    }
    return missing;
}

bool DicomTagsHierarchy::isMasked(const DcmTagKey &tag) const
{
    QReadLocker locker(&m_lock);
    return m_masked.contains(tag);
}

void createHierarchyIfNull(DicomTagsPointer &hierarchy)
{
    // The table's lock does not protect the pointer that holds it, so the caller must guard that;
    // DicomObject calls this with its mutex held.
    if (!hierarchy)
        hierarchy = DicomTagsPointer::create();
}

bool addTagToHierarchy(DicomTagsPointer &hierarchy, const DcmTagKey &tag, const QVariant &value)
{
    createHierarchyIfNull(hierarchy);
    return hierarchy->addTag(tag, value);
}

void setHierarchyTag(DicomTagsPointer &hierarchy, const DcmTagKey &tag, const QVariant &value)
{
    createHierarchyIfNull(hierarchy);
    hierarchy->setTag(tag, value);
}

void setHierarchyParent(DicomTagsPointer &hierarchy, const DicomTagsPointer &parent)
{
    createHierarchyIfNull(hierarchy);
    hierarchy->setParent(parent);
}

void replaceHierarchyTags(DicomTagsPointer &hierarchy, const DicomTagList &tags,
                          const DicomTagsPointer &parent)
{
    createHierarchyIfNull(hierarchy);
    hierarchy->replaceTags(tags, parent);
}

bool tagValue(const DicomTagsPointer &hierarchy, const DcmTagKey &tag, QVariant &value)
{
    return hierarchy ? hierarchy->tagValue(tag, value) : false;
}

int hierarchyTagCount(const DicomTagsPointer &hierarchy)
{
    return hierarchy ? hierarchy->tagCount() : 0;
}

DicomTagList hierarchyTagsNotIn(const DicomTagsPointer &hierarchy, const DicomTagList &tags)
{
    return hierarchy ? hierarchy->tagsNotIn(tags) : DicomTagList();
}
