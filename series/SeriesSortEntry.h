#pragma once

#include <QString>

class DicomObject;

// One image of a series: an object, or one frame of it (frame -1: the whole object).
struct SeriesImageRef {
    QString uid;
    int frame = -1;

    bool operator==(const SeriesImageRef &other) const { return uid == other.uid && frame == other.frame; }
    bool operator!=(const SeriesImageRef &other) const { return !(*this == other); }
    // Same object: by frame; otherwise by UID as text.
    bool operator<(const SeriesImageRef &other) const
    {
        return uid == other.uid ? frame < other.frame : uid < other.uid;
    }
    bool isEmpty() const { return uid.isEmpty(); }
    QString toString() const
    {
        return QStringLiteral("frame=%1;objectUID=%2").arg(frame).arg(uid);
    }
    // The reference answered where there is no image.
    static SeriesImageRef empty() { return SeriesImageRef{QString(), 0}; }
};

// One addressable entry of a frame group; an empty uid is the empty entry.
struct SeriesSortEntry {
    QString uid;
    int frame = 0;
    DicomObject *object = nullptr;

    bool isValid() const { return !uid.isEmpty(); }
    // A whole object is measured by its first frame.
    int frameOrZero() const { return frame < 0 ? 0 : frame; }
};
