/*
 * Keeps a tree of folders and files inside one container file, with each file's data in its own
 * chain of blocks. Folder tables map names to ids and another table maps ids to shared entries;
 * both are serialized into an index with its own chain, which the file header names. A call to
 * format() or load() comes first, since saving needs the root entry they set up. Path operations
 * work under the index lock and find folders with walk(). Saving writes and syncs a new index
 * before the header switches to it.
 */
#include "container/PackedFileSystem.h"

#include <atomic>

#include "container/PackedEntry.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include <unistd.h>

namespace {

const char Magic[8] = {'Q', 'O', 'M', 'R', 'Z', 1, 0, 0};
// The magic takes 8 bytes, the field that readHeader() skips 4 and the extent 28: 8 + 4 + 28 = 40.
constexpr qint64 FileHeaderSize = 40;
// One 32-bit flag and three 64-bit numbers: 4 + 3 * 8 = 28.
constexpr qint64 ExtentSize = 28;
// Sixteen times PackedFile::BufferSize, so a full chunk bypasses that buffer and goes straight to
// the blocks.
constexpr int ImportChunk = 1 << 20;
// Far above any real index, and small enough to be read into one byte array.
constexpr qint64 MaxIndexSize = qint64(1) << 30;

// The smallest encodings of one table item, used to refuse counts the index cannot hold.
constexpr qint64 MinDirectoryPair = 4 + 12;
// A file takes at least its 4-byte name length and an 8-byte id; the folder figure above is the
// name length plus an empty folder's three 32-bit fields.
constexpr qint64 MinFilePair = 4 + 8;
constexpr qint64 IdPair = 8 + ExtentSize;

// The stored form of an entry. A negative flag means there is no entry, and the other three
// numbers are then ignored on reading.
struct Extent {
    qint32 flag = -1;
    qint64 first = -1;
    qint64 size = -1;
    qint64 reserved = 0;
};

Extent extentOf(const PackedEntry *entry)
{
    Extent e;
    if (entry) {
        e.flag = 0;
        e.first = entry->firstBlock;
        e.size = entry->size;
        e.reserved = entry->reserved;
    }
    return e;
}

// Builds the index and the header in memory as big-endian values. The order of the calls is the
// format, so a change here needs its match in IndexReader or readHeader().
class IndexWriter {
public:
    void int32(qint32 v) { append<qint32>(v); }
    void uint32(quint32 v) { append<quint32>(v); }
    void int64(qint64 v) { append<qint64>(v); }
    void name(const QString &s)
    {
        // A null name is stored as the length 0xFFFFFFFF and an empty one as 0, so the two stay
        // distinct.
        if (s.isNull()) {
            uint32(0xFFFFFFFFu);
            return;
        }
        // The length counts bytes, two per UTF-16 unit: the name ab is stored as 4 followed by 00
        // 61 00 62.
        uint32(quint32(s.size()) * 2);
        for (QChar c : s)
            append<quint16>(c.unicode());
    }
    void extent(const Extent &e)
    {
        int32(e.flag);
        int64(e.first);
        int64(e.size);
        int64(e.reserved);
    }
    QByteArray bytes;

private:
    template <typename T> void append(T v)
    {
        uchar raw[sizeof(T)];
        qToBigEndian<T>(v, raw);
        bytes.append(reinterpret_cast<const char *>(raw), int(sizeof(T)));
    }
};

// Decodes index bytes with a length check before each read. It keeps a pointer into the caller's
// array, which has to outlive it and stay unchanged.
class IndexReader {
public:
    explicit IndexReader(const QByteArray &bytes)
        : m_data(reinterpret_cast<const uchar *>(bytes.constData())), m_size(bytes.size())
    {
    }

    qint64 remaining() const { return m_size - m_pos; }

    bool int32(qint32 *v) { return take<qint32>(v); }
    bool uint32(quint32 *v) { return take<quint32>(v); }
    bool int64(qint64 *v) { return take<qint64>(v); }

    bool name(QString *s)
    {
        quint32 bytes = 0;
        if (!uint32(&bytes))
            return false;
        if (bytes == 0xFFFFFFFFu) {
            *s = QString();
            return true;
        }
        if (bytes % 2 != 0)
            return fail(PackedFileSystem::tr("a name has an odd length of %1 bytes").arg(bytes));
        // Checked before the string is allocated, so a damaged length cannot demand a huge buffer.
        if (qint64(bytes) > remaining())
            return fail(PackedFileSystem::tr("a name of %1 bytes runs past the end of the index").arg(bytes));
        QString result(int(bytes / 2), Qt::Uninitialized);
        for (int i = 0; i < result.size(); ++i)
            result[i] = QChar(qFromBigEndian<quint16>(m_data + m_pos + 2 * i));
        m_pos += bytes;
        *s = result;
        return true;
    }

    bool extent(Extent *e)
    {
        return int32(&e->flag) && int64(&e->first) && int64(&e->size) && int64(&e->reserved);
    }

    // Refuses a count whose items could not fit in what is left of the index.
    bool count(quint32 *n, qint64 itemSize, const QString &what)
    {
        if (!uint32(n))
            return false;
        // With 100 bytes left and 36 per entry, 100 / 36 = 2, so a count of 3 is refused before
        // the caller's loop begins.
        if (qint64(*n) > remaining() / itemSize) {
            return fail(PackedFileSystem::tr("a table claims %1 %2 but the index has only %3 bytes left")
                            .arg(*n)
                            .arg(what)
                            .arg(remaining()));
        }
        return true;
    }

    bool fail(const QString &problem)
    {
        // The first problem is kept; the constant false lets a caller report and return in one
        // statement.
        if (error.isEmpty())
            error = problem;
        return false;
    }

    QString error;

private:
    template <typename T> bool take(T *v)
    {
        // A value that does not fit leaves both the position and the caller's variable untouched.
        if (remaining() < qint64(sizeof(T)))
            return fail(PackedFileSystem::tr("the directory index ends too early"));
        *v = qFromBigEndian<T>(m_data + m_pos);
        m_pos += qint64(sizeof(T));
        return true;
    }

    const uchar *m_data;
    qint64 m_size;
    qint64 m_pos = 0;
};

// Reads one folder: a 32-bit value that is ignored, then the subfolders, each name followed by
// that folder's own record, then the files. The root has depth 0, so a folder at depth MaxDepth is
// still accepted; the limit bounds the recursion on damaged input.
bool readDirectory(IndexReader &in, PackedDirectory *dir, int depth)
{
    if (depth > PackedFileSystem::MaxDepth)
        return in.fail(PackedFileSystem::tr("folders are nested more than %1 deep").arg(PackedFileSystem::MaxDepth));
    qint32 ignored = 0;
    quint32 count = 0;
    if (!in.int32(&ignored) || !in.count(&count, MinDirectoryPair, PackedFileSystem::tr("folders")))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        if (!in.name(&name))
            return false;
        if (dir->directories.contains(name))
            return in.fail(PackedFileSystem::tr("the name “%1” appears twice in one folder").arg(name));
        // The reference into the table holds during the recursion, because the deeper calls insert
        // only into the subfolder's own tables.
        if (!readDirectory(in, &dir->directories[name], depth + 1))
            return false;
    }
    if (!in.count(&count, MinFilePair, PackedFileSystem::tr("files")))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        qint64 id = 0;
        if (!in.name(&name) || !in.int64(&id))
            return false;
        // Files and folders share one set of names, since a path could not tell a file from a
        // folder of the same name.
        if (dir->files.contains(name) || dir->directories.contains(name))
            return in.fail(PackedFileSystem::tr("the name “%1” appears twice in one folder").arg(name));
        dir->files.insert(name, id);
    }
    return true;
}

// Tables are written back to front; readers accept any order.
template <typename Hash> std::vector<typename Hash::const_iterator> backToFront(const Hash &hash)
{
    // Iterators stand in for the items to avoid copying them; the table must not be modified while
    // they are in use.
    std::vector<typename Hash::const_iterator> items;
    items.reserve(size_t(hash.size()));
    for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
        items.push_back(it);
    std::reverse(items.begin(), items.end());
    return items;
}

// Mirrors readDirectory(). An empty folder takes 12 bytes: a zero and two zero counts.
void writeDirectory(IndexWriter &out, const PackedDirectory &dir)
{
    out.int32(0);
    out.uint32(quint32(dir.directories.size()));
    for (const auto &it : backToFront(dir.directories)) {
        out.name(it.key());
        writeDirectory(out, it.value());
    }
    out.uint32(quint32(dir.files.size()));
    for (const auto &it : backToFront(dir.files)) {
        out.name(it.key());
        out.int64(it.value());
    }
}

// Maps every file id below dir to its path; false on an id used by two names.
bool collectPaths(const PackedDirectory &dir, const QString &prefix, QHash<qint64, QString> *paths,
                  QString *problem)
{
    for (auto it = dir.files.constBegin(); it != dir.files.constEnd(); ++it) {
        const QString path = prefix + it.key();
        // If two names shared an id, removing one file would take the entry away from the other.
        if (paths->contains(it.value())) {
            *problem = PackedFileSystem::tr("“%1” and “%2” refer to the same entry")
                           .arg(paths->value(it.value()), path);
            return false;
        }
        paths->insert(it.value(), path);
    }
    for (auto it = dir.directories.constBegin(); it != dir.directories.constEnd(); ++it) {
        if (!collectPaths(it.value(), prefix + it.key() + QLatin1Char('/'), paths, problem))
            return false;
    }
    return true;
}

void collectIds(const PackedDirectory &dir, QVector<qint64> *ids)
{
    for (qint64 id : dir.files)
        ids->append(id);
    for (const PackedDirectory &sub : dir.directories)
        collectIds(sub, ids);
}

// The blocks claimed so far while checking a file, so that no block belongs to two chains.
class BlockClaims {
public:
    int addOwner(const QString &name)
    {
        m_owners.append(name);
        return m_owners.size() - 1;
    }

    bool claim(qint64 block, qint64 size, int owner, QString *problem)
    {
        // Claims are half-open ranges that include the block header. As they never overlap each
        // other, only two neighbours matter: the first claim starting at or after this block and
        // the one before it. With 100 to 200 claimed, a block at 150 collides because 200 > 150,
        // while one at 200 passes that test.
        const qint64 end = block + PackedBlockAllocator::BlockHeaderSize + size;
        auto next = m_blocks.lower_bound(block);
        int other = -1;
        if (next != m_blocks.end() && next->first < end)
            other = next->second.second;
        else if (next != m_blocks.begin() && std::prev(next)->second.first > block)
            other = std::prev(next)->second.second;
        if (other >= 0) {
            *problem = other == owner
                ? PackedFileSystem::tr("the blocks of %1 loop back on themselves").arg(m_owners[owner])
                : PackedFileSystem::tr("%1 and %2 share the block at %3")
                      .arg(m_owners[other], m_owners[owner])
                      .arg(block);
            return false;
        }
        m_blocks.emplace(block, std::make_pair(end, owner));
        return true;
    }

private:
    std::map<qint64, std::pair<qint64, int>> m_blocks;
    QStringList m_owners;
};

} // namespace

namespace {
// Counts up for the whole process, so each file system gets its own serial, beginning with 1.
std::atomic<quint64> s_lastSerial{0};
}

PackedFileSystem::PackedFileSystem(QFile *file)
    : m_file(file), m_allocator(file, DataAreaOffset), m_serial(++s_lastSerial)
{
}

PackedFileSystem::~PackedFileSystem() = default;

QIODevice *PackedFileSystem::device() const
{
    return m_file;
}

QString PackedFileSystem::errorString() const
{
    std::lock_guard<std::mutex> hold(m_errorLock);
    return m_error;
}

// Stores the reason and returns false so that callers can pass the result on; an empty reason
// clears the error at the start of an operation. The lock keeps errorString() from copying a
// string that is being replaced.
bool PackedFileSystem::fail(const QString &reason)
{
    std::lock_guard<std::mutex> hold(m_errorLock);
    m_error = reason;
    return false;
}

bool PackedFileSystem::failDamaged(const QString &detail)
{
    return fail(PackedBlockAllocator::damagedText(detail));
}

// Entries point at this object's allocator, so the file system has to outlive the entries and
// devices that still use it.
std::shared_ptr<PackedEntry> PackedFileSystem::newEntry()
{
    auto entry = std::make_shared<PackedEntry>();
    entry->allocator = &m_allocator;
    return entry;
}

QStringList PackedFileSystem::components(const QString &path)
{
    // Either kind of slash separates, and empty parts vanish: a\b//c/ gives a, b and c. An empty
    // path gives an empty list, which the callers take as the root or refuse.
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Follows the first count parts without creating folders; null means one is missing. Passing one
// less than the number of parts yields the parent. The pointer reaches into the tables, so use it
// only while holding the index lock and until they change.
PackedDirectory *PackedFileSystem::walk(PackedDirectory &root, const QStringList &parts, int count)
{
    PackedDirectory *dir = &root;
    for (int i = 0; i < count; ++i) {
        auto it = dir->directories.find(parts[i]);
        if (it == dir->directories.end())
            return nullptr;
        dir = &it.value();
    }
    return dir;
}

bool PackedFileSystem::readHeader()
{
    if (!m_file->seek(0))
        return fail(tr("The file cannot be read: %1").arg(m_file->errorString()));
    const QByteArray head = m_file->read(FileHeaderSize);
    // A file too short for the magic, or with a different start, is another kind of file; a
    // matching start with fewer than 40 bytes is a damaged container.
    if (head.size() < int(sizeof(Magic)) || std::memcmp(head.constData(), Magic, sizeof(Magic)) != 0)
        return fail(tr("The file is not a project container."));
    if (head.size() < FileHeaderSize)
        return failDamaged(tr("it ends inside its header (%1 bytes)").arg(head.size()));
    // Bytes 8 to 11 are not looked at. The extent begins at 12 with its flag, followed by the
    // 64-bit numbers at 16, 24 and 32.
    const auto *raw = reinterpret_cast<const uchar *>(head.constData());
    Extent root;
    root.flag = qFromBigEndian<qint32>(raw + 12);
    root.first = qFromBigEndian<qint64>(raw + 16);
    root.size = qFromBigEndian<qint64>(raw + 24);
    root.reserved = qFromBigEndian<qint64>(raw + 32);
    m_rootEntry.reset();
    // A negative flag leaves the root entry null, which is what format() writes before the first
    // save; load() refuses such a file.
    if (root.flag >= 0) {
        m_rootEntry = newEntry();
        m_rootEntry->firstBlock = root.first;
        m_rootEntry->size = root.size;
        m_rootEntry->reserved = root.reserved;
    }
    return true;
}

// Overwrites the 40 bytes at the start in place. A null root is stored with flag -1, meaning that
// there is no index.
bool PackedFileSystem::writeHeader(const PackedEntry *root)
{
    IndexWriter out;
    out.bytes.append(Magic, int(sizeof(Magic)));
    out.int32(0);
    out.extent(extentOf(root));
    if (!m_file->seek(0) || m_file->write(out.bytes) != out.bytes.size())
        return fail(tr("Writing the file failed: %1").arg(m_file->errorString()));
    return true;
}

bool PackedFileSystem::syncFile()
{
    // This moves QFile's own buffer to the system; only then can fsync put those bytes on disk.
    if (!m_file->flush())
        return fail(tr("Writing the file failed: %1").arg(m_file->errorString()));
    if (m_file->isWritable() && m_file->handle() >= 0 && ::fsync(m_file->handle()) != 0)
        return fail(tr("The file could not be written to disk: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    return true;
}

bool PackedFileSystem::format()
{
    fail(QString());
    m_index.root = PackedDirectory();
    m_index.entries.clear();
    m_index.lastId = 0;
    m_rootEntry.reset();
    // The header is first written without an index, so until the first save it names no block of
    // the area being reset.
    if (!writeHeader(nullptr))
        return false;
    if (!m_allocator.reset())
        return fail(m_allocator.errorString());
    // An entry without blocks lets writeChanges() run, and as the previous root of the first save
    // it has nothing to release.
    m_rootEntry = newEntry();
    // The first flush writes an index even for an empty tree, so the container always loads.
    m_index.changed = true;
    return true;
}

bool PackedFileSystem::load()
{
    fail(QString());
    m_index.root = PackedDirectory();
    m_index.entries.clear();
    m_index.lastId = 0;
    m_index.changed = false;
    if (!readHeader())
        return false;
    if (!m_allocator.readHeader())
        return fail(m_allocator.errorString());
    if (!m_rootEntry)
        return failDamaged(tr("it holds no directory index"));
    m_rootEntry->allocator = &m_allocator;
    if (m_rootEntry->firstBlock < 0) {
        m_rootEntry.reset();
        return failDamaged(tr("the directory index holds no data"));
    }
    if (m_rootEntry->size < 0 || m_rootEntry->size > MaxIndexSize) {
        const qint64 size = m_rootEntry->size;
        m_rootEntry.reset();
        return failDamaged(tr("the directory index has an impossible size (%1 bytes)").arg(size));
    }
    // On failure the entries read so far are dropped again, and without a root entry
    // writeChanges() refuses to save over the damaged file.
    if (!validateChains()) {
        m_rootEntry.reset();
        m_index.root = PackedDirectory();
        m_index.entries.clear();
        m_index.lastId = 0;
        return false;
    }
    markCommitted();
    return true;
}

// Gives the allocator the first block of the index and of each existing entry. These are the
// chains the header on disk leads to, so this runs only after a load or once a new header has been
// written.
void PackedFileSystem::markCommitted()
{
    std::vector<qint64> chains;
    chains.reserve(size_t(m_index.entries.size()) + 1);
    chains.push_back(m_rootEntry->firstBlock);
    for (const auto &entry : m_index.entries) {
        if (entry)
            chains.push_back(entry->firstBlock);
    }
    m_allocator.setCommittedChains(chains);
}

// Checks the container from the outside in. The index chain is walked before the index is read,
// then ids are compared with names, and the chains of the entries and the free list are walked
// last. They share one set of claims, so a block reached twice is found whichever chains meet
// there.
bool PackedFileSystem::validateChains()
{
    BlockClaims claims;
    auto checkChain = [&](const PackedEntry &entry, const QString &what) {
        if (entry.size < 0)
            return failDamaged(tr("%1 has a negative size").arg(what));
        // An entry that has received no data has first block -1, which fits only with size 0.
        if (entry.firstBlock == -1) {
            if (entry.size != 0)
                return failDamaged(tr("%1 claims %2 bytes but holds no data").arg(what).arg(entry.size));
            return true;
        }
        const int owner = claims.addOwner(what);
        qint64 capacity = 0;
        QString problem;
        const bool walked = m_allocator.walkChain(entry.firstBlock, [&](qint64 block, qint64 size) {
            if (!claims.claim(block, size, owner, &problem))
                return false;
            capacity += size;
            return true;
        });
        // An empty problem means the walk itself failed and the allocator knows why; otherwise a
        // refused claim stopped it.
        if (!walked)
            return problem.isEmpty() ? fail(m_allocator.errorString()) : failDamaged(problem);
        // Blocks may hold more than the entry's size but not less: 300 bytes claimed in blocks of
        // 100 and 150 fail, as the capacity is 250.
        if (capacity < entry.size) {
            return failDamaged(tr("%1 claims %2 bytes but its blocks hold only %3")
                                   .arg(what)
                                   .arg(entry.size)
                                   .arg(capacity));
        }
        return true;
    };

    if (!checkChain(*m_rootEntry, tr("the directory index")))
        return false;
    QByteArray bytes;
    {
        PackedFile device(m_rootEntry);
        if (!device.open(QIODevice::ReadOnly))
            return failDamaged(tr("the directory index cannot be opened: %1").arg(device.errorString()));
        bytes = device.read(m_rootEntry->size);
        if (bytes.size() != m_rootEntry->size)
            return fail(tr("The directory index cannot be read: %1").arg(device.errorString()));
        device.close();
    }
    if (!readIndex(bytes))
        return false;

    QHash<qint64, QString> paths;
    QString problem;
    if (!collectPaths(m_index.root, QString(), &paths, &problem))
        return failDamaged(problem);
    // New ids come from raising lastId, so a name with a higher id would one day share it with a
    // new file.
    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
        if (it.key() > m_index.lastId) {
            return failDamaged(tr("“%1” uses entry id %2, above the last id given out (%3)")
                                   .arg(it.value())
                                   .arg(it.key())
                                   .arg(m_index.lastId));
        }
    }
    for (auto it = m_index.entries.constBegin(); it != m_index.entries.constEnd(); ++it) {
        // An id may be listed without an entry; openEntry() returns null for its name.
        if (!it.value())
            continue;
        // Entries that no folder names are checked as well, because their blocks are still in use.
        const QString what = paths.contains(it.key())
            ? tr("the file “%1”").arg(paths.value(it.key()))
            : tr("entry %1").arg(it.key());
        if (!checkChain(*it.value(), what))
            return false;
    }

    const int freeOwner = claims.addOwner(tr("the free list"));
    // A block found both here and in a file's chain could be handed out again and overwritten, so
    // the free list has to pass the same claims.
    const bool walked = m_allocator.walkChain(m_allocator.freeHead(), [&](qint64 block, qint64 size) {
        return claims.claim(block, size, freeOwner, &problem);
    });
    if (!walked)
        return problem.isEmpty() ? fail(m_allocator.errorString()) : failDamaged(problem);
    return true;
}

bool PackedFileSystem::readIndex(const QByteArray &bytes)
{
    IndexReader in(bytes);
    qint32 ignored = 0;
    quint32 count = 0;
    PackedDirectory root;
    if (!in.int32(&ignored) || !readDirectory(in, &root, 0)
        || !in.count(&count, IdPair, tr("entries"))) {
        return failDamaged(in.error);
    }
    QHash<qint64, std::shared_ptr<PackedEntry>> entries;
    qint64 highestId = 0;
    for (quint32 i = 0; i < count; ++i) {
        qint64 id = 0;
        Extent e;
        if (!in.int64(&id) || !in.extent(&e))
            return failDamaged(in.error);
        if (entries.contains(id))
            return failDamaged(tr("entry id %1 appears twice").arg(id));
        highestId = qMax(highestId, id);
        std::shared_ptr<PackedEntry> entry;
        if (e.flag >= 0) {
            entry = newEntry();
            entry->firstBlock = e.first;
            entry->size = e.size;
            entry->reserved = e.reserved;
        }
        entries.insert(id, entry);
    }
    qint64 lastId = 0;
    if (!in.int64(&lastId))
        return failDamaged(in.error);
    // With ids 3 and 7 in use, a last id of 6 is refused, since the next new file would get 7
    // again.
    if (lastId < highestId || lastId < 0) {
        return failDamaged(tr("the last id given out (%1) is below an id in use (%2)")
                               .arg(lastId)
                               .arg(highestId));
    }
    // The members are assigned only after the whole index has been parsed, so a failure halfway
    // leaves them as they were.
    m_index.root = root;
    m_index.entries = entries;
    m_index.lastId = lastId;
    return true;
}

// The order has to match readIndex(): a zero, the tree, the entries and the last id. An empty tree
// without entries gives 4 + 12 + 4 + 8 = 28 bytes.
QByteArray PackedFileSystem::writeIndex() const
{
    IndexWriter out;
    out.int32(0);
    writeDirectory(out, m_index.root);
    out.uint32(quint32(m_index.entries.size()));
    for (const auto &it : backToFront(m_index.entries)) {
        out.int64(it.key());
        out.extent(extentOf(it.value().get()));
    }
    out.int64(m_index.lastId);
    return out.bytes;
}

// Rebuilds the whole path table for one lookup, so it suits error messages rather than frequent
// calls. An id without a name is described by its number.
QString PackedFileSystem::pathOfId(qint64 id) const
{
    QHash<qint64, QString> paths;
    QString ignored;
    collectPaths(m_index.root, QString(), &paths, &ignored);
    return paths.value(id, tr("entry %1").arg(id));
}

bool PackedFileSystem::writeIndexIfNeeded()
{
    bool needed = m_index.changed;
    for (auto it = m_index.entries.constBegin(); it != m_index.entries.constEnd(); ++it) {
        const PackedEntry *entry = it.value().get();
        if (!entry)
            continue;
        // One incomplete entry blocks the save even if nothing else changed. Removing the file, or
        // opening it again with truncation, lifts the block.
        if (entry->writeFailed)
            return fail(tr("“%1” was not written completely; the container was not saved.").arg(pathOfId(it.key())));
        needed = needed || entry->modified;
    }
    if (!needed)
        return true;

    const QByteArray bytes = writeIndex();
    // The new index goes into a chain of its own while the current one stays in place, so a
    // failure before the header write leaves the header pointing at the old index.
    std::shared_ptr<PackedEntry> root = newEntry();
    {
        PackedFile device(root);
        const bool written = device.open(QIODevice::WriteOnly) && device.write(bytes) == bytes.size();
        // Closing writes the last buffered bytes, so success is known only afterwards and both
        // results are checked.
        device.close();
        if (!written || device.writeFailed()) {
            // With this mark the entry returns its blocks when root and device go out of scope.
            root->removed = true;
            return fail(tr("Writing the directory index failed: %1").arg(device.errorString()));
        }
    }
    // Index and data must be on disk before the header points at them.
    if (!m_allocator.sync()) {
        root->removed = true;
        return fail(m_allocator.errorString());
    }
    // From here the header on disk may already name the new index, so its blocks are never
    // given back on failure.
    if (!writeHeader(root.get()) || !syncFile())
        return false;
    // The old index is kept until the header has switched. Marked as removed below, its chain is
    // released when this method returns, which is before writeChanges() calls freeReleased().
    std::shared_ptr<PackedEntry> previous = std::move(m_rootEntry);
    m_rootEntry = std::move(root);
    m_index.changed = false;
    // Has to follow the swap, because it reads the first block of the index from m_rootEntry.
    markCommitted();
    previous->removed = true;
    return true;
}

bool PackedFileSystem::writeChanges(bool truncate)
{
    fail(QString());
    if (!m_rootEntry)
        return fail(tr("The container has not been formatted or loaded."));
    if (!writeIndexIfNeeded())
        return false;
    // Released blocks are freed only after the index has been saved, since until then the header
    // on disk may lead to an index that still uses them.
    if (!m_allocator.freeReleased())
        return fail(m_allocator.errorString());
    if (!(truncate ? m_allocator.flush() : m_allocator.sync()))
        return fail(m_allocator.errorString());
    return true;
}

bool PackedFileSystem::flush()
{
    return writeChanges(true);
}

bool PackedFileSystem::sync()
{
    return writeChanges(false);
}

std::unique_ptr<PackedFile> PackedFileSystem::open(const QString &path, QIODevice::OpenMode mode)
{
    return openEntry(path, mode, false);
}

// Finds or creates the entry under the lock, then opens a device on it without the lock. Missing
// folders are not created, and a failure gives null without setting errorString().
std::unique_ptr<PackedFile> PackedFileSystem::openEntry(const QString &path, QIODevice::OpenMode mode,
                                                        bool createOnly)
{
    const QStringList parts = components(path);
    if (parts.isEmpty())
        return nullptr;
    std::shared_ptr<PackedEntry> entry;
    {
        std::lock_guard<std::mutex> hold(m_index.lock);
        PackedDirectory *parent = walk(m_index.root, parts, parts.size() - 1);
        const QString &name = parts.last();
        if (!parent || parent->directories.contains(name))
            return nullptr;
        auto file = parent->files.constFind(name);
        if (file != parent->files.constEnd()) {
            if (createOnly)
                return nullptr;
            entry = m_index.entries.value(file.value());
            if (!entry)
                return nullptr;
        } else {
            // A missing file is created only when writing is asked for, and not when lastId has
            // reached its maximum, where raising it would overflow.
            if (!(mode & QIODevice::WriteOnly) || m_index.lastId == std::numeric_limits<qint64>::max())
                return nullptr;
            entry = newEntry();
            const qint64 id = ++m_index.lastId;
            m_index.entries.insert(id, entry);
            parent->files.insert(name, id);
            m_index.changed = true;
        }
    }
    // The shared pointer keeps the entry alive even if remove() has dropped it from the table
    // since the lookup.
    auto device = std::make_unique<PackedFile>(std::move(entry));
    if (!device->open(mode))
        return nullptr;
    return device;
}

// Answers for files only; a folder of that name gives false.
bool PackedFileSystem::exists(const QString &path)
{
    const QStringList parts = components(path);
    if (parts.isEmpty())
        return false;
    std::lock_guard<std::mutex> hold(m_index.lock);
    const PackedDirectory *parent = walk(m_index.root, parts, parts.size() - 1);
    return parent && parent->files.contains(parts.last());
}

bool PackedFileSystem::mkpath(const QString &path)
{
    const QStringList parts = components(path);
    // The limit matches the depth that readDirectory() accepts, so a folder made here does not
    // make the index unreadable.
    if (parts.isEmpty() || parts.size() > MaxDepth)
        return false;
    std::lock_guard<std::mutex> hold(m_index.lock);
    PackedDirectory *dir = &m_index.root;
    for (const QString &name : parts) {
        // Newly made folders are empty, so a file can be in the way only before the first one is
        // made; a refusal leaves no half-made path.
        if (dir->files.contains(name))
            return false;
        dir = &dir->directories[name];
    }
    m_index.changed = true;
    return true;
}

bool PackedFileSystem::importFile(const QString &path, const QString &sourcePath)
{
    // This gives the clear message for a name already taken; the create-only open below makes the
    // binding decision.
    if (exists(path))
        return fail(tr("“%1” already exists in the container.").arg(path));
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(tr("“%1” cannot be read: %2").arg(sourcePath, source.errorString()));
    // Created in the same step as the lookup, so a file added meanwhile is never overwritten.
    std::unique_ptr<PackedFile> device = openEntry(path, QIODevice::WriteOnly, true);
    if (!device)
        return fail(tr("“%1” cannot be created in the container.").arg(path));

    std::vector<char> chunk(ImportChunk);
    QString problem;
    for (;;) {
        const qint64 got = source.read(chunk.data(), ImportChunk);
        if (got < 0) {
            problem = tr("“%1” cannot be read: %2").arg(sourcePath, source.errorString());
            break;
        }
        if (got > 0 && device->write(chunk.data(), got) != got) {
            problem = tr("Writing “%1” into the container failed: %2").arg(path, device->errorString());
            break;
        }
        // A read shorter than the chunk is taken as the end. A source of 2 MiB needs three reads,
        // the last returning 0 bytes; one of 2.5 MiB also needs three, the last returning half a
        // chunk.
        if (got < ImportChunk) {
            device->close();
            // The tail of the data may leave the device's buffer only in close(), so the import
            // has succeeded only if that write did too.
            if (!device->writeFailed())
                return true;
            problem = tr("Writing “%1” into the container failed: %2").arg(path, device->errorString());
            break;
        }
    }
    // This does nothing if the loop has already closed the device. The device is dropped before
    // remove() so that it no longer holds on to the partial blocks. The entry has to go, because
    // it would be saved as if whole or, after a failed write, block later saves.
    device->close();
    device.reset();
    remove(path);
    return fail(problem);
}

bool PackedFileSystem::remove(const QString &path)
{
    const QStringList parts = components(path);
    if (parts.isEmpty())
        return false;
    std::lock_guard<std::mutex> hold(m_index.lock);
    PackedDirectory *parent = walk(m_index.root, parts, parts.size() - 1);
    if (!parent || !parent->files.contains(parts.last()))
        return false;
    // The name goes even when its id has no entry, so such a file can still be removed.
    const qint64 id = parent->files.take(parts.last());
    // The entry's blocks are given back once its last device is gone.
    std::shared_ptr<PackedEntry> entry = m_index.entries.take(id);
    if (entry)
        entry->removed = true;
    m_index.changed = true;
    return true;
}

bool PackedFileSystem::removeRecursively(const QString &path)
{
    const QStringList parts = components(path);
    std::lock_guard<std::mutex> hold(m_index.lock);
    PackedDirectory *dir = walk(m_index.root, parts, parts.size());
    if (!dir)
        return false;
    QVector<qint64> ids;
    collectIds(*dir, &ids);
    // Holds on to the entries while the tables are changed; an id without an entry gets a null
    // pointer.
    std::vector<std::pair<qint64, std::shared_ptr<PackedEntry>>> doomed;
    for (qint64 id : ids)
        doomed.emplace_back(id, m_index.entries.value(id));
    // Highest chains first, so that chains at the tail of the data area shrink it in turn.
    std::stable_sort(doomed.begin(), doomed.end(), [](const auto &a, const auto &b) {
        // Null entries take the lowest key and sort last: first blocks 300, none and 500 become
        // 500, 300, none.
        const qint64 fa = a.second ? a.second->firstBlock : std::numeric_limits<qint64>::min();
        const qint64 fb = b.second ? b.second->firstBlock : std::numeric_limits<qint64>::min();
        return fa > fb;
    });
    for (auto &item : doomed) {
        if (item.second)
            item.second->removed = true;
        m_index.entries.remove(item.first);
    }
    m_index.changed = true;
    // The root has no parent to be removed from, so it is emptied and stays.
    if (parts.isEmpty()) {
        m_index.root.directories.clear();
        m_index.root.files.clear();
    } else {
        // The folder was found above, so its parent exists and needs no null check. The dir
        // pointer must not be used after this.
        walk(m_index.root, parts, parts.size() - 1)->directories.remove(parts.last());
    }
    return true;
}

bool PackedFileSystem::rmdir(const QString &path)
{
    const QStringList parts = components(path);
    if (parts.isEmpty())
        return false;
    std::lock_guard<std::mutex> hold(m_index.lock);
    PackedDirectory *parent = walk(m_index.root, parts, parts.size() - 1);
    if (!parent)
        return false;
    auto it = parent->directories.find(parts.last());
    // Only an empty folder may go, so no entry loses its name here and the id table needs no
    // change.
    if (it == parent->directories.end() || !it->directories.isEmpty() || !it->files.isEmpty())
        return false;
    parent->directories.erase(it);
    m_index.changed = true;
    return true;
}

QStringList PackedFileSystem::directoryNames(const QString &path)
{
    const QStringList parts = components(path);
    std::lock_guard<std::mutex> hold(m_index.lock);
    const PackedDirectory *dir = walk(m_index.root, parts, parts.size());
    // A missing folder and one without subfolders both give an empty list; an empty path lists the
    // root.
    return dir ? dir->directories.keys() : QStringList();
}

QStringList PackedFileSystem::fileNames(const QString &path)
{
    const QStringList parts = components(path);
    std::lock_guard<std::mutex> hold(m_index.lock);
    const PackedDirectory *dir = walk(m_index.root, parts, parts.size());
    return dir ? dir->files.keys() : QStringList();
}
