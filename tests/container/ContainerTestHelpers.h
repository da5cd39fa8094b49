#pragma once

#include "container/PackedFileSystem.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>
#include <QtEndian>

#include <memory>

namespace containertest {

constexpr qint64 DataArea = PackedFileSystem::DataAreaOffset;

// Deterministic bytes that differ per seed, so a misplaced block shows up as a mismatch.
inline QByteArray pattern(quint32 seed, qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 12345u;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[int(i)] = char(x);
    }
    return bytes;
}

// A container on a real file, opened read-write (or read-only) and formatted or loaded.
struct Container {
    explicit Container(const QString &path, QIODevice::OpenMode mode = QIODevice::ReadWrite)
        : file(path)
    {
        opened = file.open(mode);
        fs = std::make_unique<PackedFileSystem>(&file);
    }
    bool format() { return opened && fs->format(); }
    bool load() { return opened && fs->load(); }

    QFile file;
    bool opened = false;
    std::unique_ptr<PackedFileSystem> fs;
};

inline bool writeEntry(PackedFileSystem &fs, const QString &path, const QByteArray &data)
{
    std::unique_ptr<PackedFile> device = fs.open(path, QIODevice::WriteOnly);
    if (!device)
        return false;
    const bool written = device->write(data) == data.size();
    device->close();
    return written && !device->writeFailed();
}

// The whole entry, or a null array when it cannot be opened or read completely.
inline QByteArray readEntry(PackedFileSystem &fs, const QString &path)
{
    std::unique_ptr<PackedFile> device = fs.open(path, QIODevice::ReadOnly);
    if (!device)
        return QByteArray();
    QByteArray data = device->readAll();
    if (data.size() != device->size())
        return QByteArray();
    if (data.isNull())
        data = QByteArray("");
    return data;
}

// Every file of the tree with its path, found through the listings.
inline QStringList allFiles(PackedFileSystem &fs, const QString &folder = QString())
{
    QStringList result;
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    for (const QString &name : fs.fileNames(folder))
        result << prefix + name;
    for (const QString &name : fs.directoryNames(folder))
        result << allFiles(fs, prefix + name);
    result.sort();
    return result;
}

inline bool writeContainer(const QString &path, const QMap<QString, QByteArray> &files)
{
    Container c(path, QIODevice::ReadWrite | QIODevice::Truncate);
    if (!c.format())
        return false;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const int slash = it.key().lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !c.fs->mkpath(it.key().left(slash)))
            return false;
        if (!writeEntry(*c.fs, it.key(), it.value()))
            return false;
    }
    return c.fs->flush();
}

// Raw access to the bytes of a file, for building damaged containers.
struct RawFile {
    RawFile() = default;
    explicit RawFile(const QString &path)
    {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            bytes = f.readAll();
    }
    bool save(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
    template <typename T> T be(qint64 at) const
    {
        return qFromBigEndian<T>(reinterpret_cast<const uchar *>(bytes.constData()) + at);
    }
    template <typename T> void setBe(qint64 at, T v)
    {
        uchar raw[sizeof(T)];
        qToBigEndian<T>(v, raw);
        bytes.replace(int(at), int(sizeof(T)), reinterpret_cast<const char *>(raw), int(sizeof(T)));
    }
    qint64 le64(qint64 at) const
    {
        return qFromLittleEndian<qint64>(reinterpret_cast<const uchar *>(bytes.constData()) + at);
    }
    void setLe64(qint64 at, qint64 v)
    {
        uchar raw[8];
        qToLittleEndian<qint64>(v, raw);
        bytes.replace(int(at), 8, reinterpret_cast<const char *>(raw), 8);
    }

    qint64 end() const { return be<qint64>(DataArea + 4); }
    qint64 freeHead() const { return be<qint64>(DataArea + 12); }
    qint64 rootFirst() const { return be<qint64>(16); }
    qint64 rootSize() const { return be<qint64>(24); }
    // Absolute offset of the header of the block at a relative offset.
    static qint64 blockAt(qint64 block) { return DataArea + block; }
    qint64 blockNext(qint64 block) const { return le64(blockAt(block)); }
    qint64 blockSize(qint64 block) const { return le64(blockAt(block) + 8); }

    // Puts a new directory index, as given, at the end of the data area and points the
    // header at it.
    void replaceIndex(const QByteArray &index)
    {
        const qint64 block = end();
        bytes.resize(int(DataArea + block + 16));
        setLe64(blockAt(block), -1);
        setLe64(blockAt(block) + 8, index.size());
        bytes.append(index);
        setBe<qint64>(DataArea + 4, block + 16 + index.size());
        setBe<qint32>(12, 0);
        setBe<qint64>(16, block);
        setBe<qint64>(24, index.size());
    }

    QByteArray bytes;
};

// Builds directory index streams by hand.
struct IndexBytes {
    IndexBytes &i32(qint32 v) { return put(v); }
    IndexBytes &u32(quint32 v) { return put(v); }
    IndexBytes &i64(qint64 v) { return put(v); }
    IndexBytes &name(const QString &s)
    {
        u32(quint32(s.size() * 2));
        for (QChar c : s)
            put(quint16(c.unicode()));
        return *this;
    }
    IndexBytes &extent(qint64 first, qint64 size) { return i32(0).i64(first).i64(size).i64(0); }

    template <typename T> IndexBytes &put(T v)
    {
        uchar raw[sizeof(T)];
        qToBigEndian<T>(v, raw);
        bytes.append(reinterpret_cast<const char *>(raw), int(sizeof(T)));
        return *this;
    }
    QByteArray bytes;
};

} // namespace containertest
