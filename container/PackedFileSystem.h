#pragma once

#include "container/PackedBlockAllocator.h"
#include "container/PackedFile.h"

#include <QCoreApplication>
#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class QFile;
struct PackedEntry;

// One folder of a container: sub-folders by name and files by entry id.
struct PackedDirectory {
    QHash<QString, PackedDirectory> directories;
    QHash<QString, qint64> files;
};

// A project container (*.drc): a tree of folders and files kept inside one file. The
// directory index lives in memory and is written back by flush().
//
// Loading checks the whole structure against the file's real size before trusting it: every
// chain must stay inside the data area, no two chains may share a block, and the index must
// parse completely. Anything else fails with errorString() saying what was wrong.
//
// Saving never overwrites what the file's current index refers to: the new index goes to
// free space, becomes current with one write of the file header after the data is on disk,
// and only then are the blocks it no longer uses given back. Data of entries rewritten or
// removed meanwhile stays untouched until then too. Writing into an existing entry without
// truncating it changes its blocks in place and has no such protection. A complete new save
// goes into a PackedSaveFile, which replaces the previous file only once it is on disk.
class PackedFileSystem {
    Q_DECLARE_TR_FUNCTIONS(PackedFileSystem)

public:
    static constexpr qint64 DataAreaOffset = 4096;
    // Deeper folder trees are refused, so that every tree written can be read back.
    static constexpr int MaxDepth = 1024;

    // The file must be open; read-only is enough for viewing. Nothing is read or written yet.
    explicit PackedFileSystem(QFile *file);
    PackedFileSystem(const PackedFileSystem &) = delete;
    PackedFileSystem &operator=(const PackedFileSystem &) = delete;
    // Does not flush and does not close the file. Devices opened on the container must be
    // deleted before it.
    ~PackedFileSystem();

    bool format();
    bool load();
    bool flush();
    bool sync();

    QIODevice *device() const;
    // Unique among all containers of this process, also when a later one gets the same address:
    // caches keyed by entry path use it to tell containers apart.
    quint64 serial() const { return m_serial; }
    // The reason of the last failed format, load, flush, sync or import.
    QString errorString() const;

    // A new device on the file at path, already open in mode; null on failure. Opening for
    // writing creates a missing file (its folder must exist); opening for reading never does.
    std::unique_ptr<PackedFile> open(const QString &path, QIODevice::OpenMode mode);
    bool exists(const QString &path);
    bool mkpath(const QString &path);
    bool importFile(const QString &path, const QString &sourcePath);
    bool remove(const QString &path);
    bool removeRecursively(const QString &path);
    bool rmdir(const QString &path);
    QStringList directoryNames(const QString &path);
    QStringList fileNames(const QString &path);

private:
    struct PackedIndex {
        PackedDirectory root;
        QHash<qint64, std::shared_ptr<PackedEntry>> entries;
        qint64 lastId = 0;
        std::mutex lock;
        bool changed = false;
    };

    bool readHeader();
    bool writeHeader(const PackedEntry *root);
    bool readIndex(const QByteArray &bytes);
    QByteArray writeIndex() const;
    bool validateChains();
    bool writeIndexIfNeeded();
    // flush and sync: the index when it changed, then the allocator's flush (with truncate)
    // or its sync.
    bool writeChanges(bool truncate);
    void markCommitted();
    bool syncFile();
    bool fail(const QString &reason);
    bool failDamaged(const QString &detail);
    QString pathOfId(qint64 id) const;
    std::shared_ptr<PackedEntry> newEntry();
    std::unique_ptr<PackedFile> openEntry(const QString &path, QIODevice::OpenMode mode, bool createOnly);

    static QStringList components(const QString &path);
    static PackedDirectory *walk(PackedDirectory &root, const QStringList &parts, int count);

    QFile *m_file;
    PackedBlockAllocator m_allocator;
    const quint64 m_serial;
    PackedIndex m_index;
    std::shared_ptr<PackedEntry> m_rootEntry;
    mutable std::mutex m_errorLock;
    QString m_error;
};
