#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVector>

#include <cstdint>

class QWaitCondition;
class CacheEntry;

// Frees one block of a registered type in one pool.
using CacheDeleter = void (*)(void *block);
// Allocates a block of the given byte count (malloc's shape); null on failure.
using CacheAllocator = void *(*)(size_t bytes);

// Identifies one cached block: pool, registered type and the caller's name for it.
class CacheKey {
public:
    CacheKey() = default;
    CacheKey(const QString &name, int type, int pool);

    int pool() const { return m_pool; }
    int type() const { return m_type; }
    const QString &name() const { return m_name; }
    uint hash() const { return m_hash; }

    // The name followed by "#", the low byte of the type, "#" and the low byte of the pool.
    QString keyString() const;

    bool operator==(const CacheKey &other) const
    {
        return m_pool == other.m_pool && m_type == other.m_type && m_name == other.m_name;
    }
    bool operator!=(const CacheKey &other) const { return !(*this == other); }

private:
    int m_pool = 0;
    int m_type = 0;
    QString m_name;
    uint m_hash = 0;
};

inline uint qHash(const CacheKey &key, uint seed) { return key.hash() ^ seed; }

// One entry of the cache table. Its bookkeeping fields belong to the manager and are read and
// written only under the manager's lock; data and size are set by the loading thread alone.
class CacheEntry {
public:
    explicit CacheEntry(const CacheKey &key = CacheKey());
    CacheEntry(const CacheEntry &other);
    CacheEntry &operator=(const CacheEntry &other);

    const CacheKey &key() const { return m_key; }
    void *data() const { return m_data; }
    uint64_t size() const { return m_size; }
    int users() const { return m_users; }
    int waiters() const { return m_waiters; }
    Qt::HANDLE loader() const { return m_loader; }
    CacheEntry *previous() const { return m_previous; }
    CacheEntry *next() const { return m_next; }

    // Called by the loading thread only, before CacheManager::finishLoading.
    void setData(void *block, uint64_t size)
    {
        m_data = block;
        m_size = size;
    }

private:
    friend class CacheManager;

    CacheKey m_key;
    void *m_data = nullptr;
    uint64_t m_size = 0;
    int m_users = 0;
    int m_waiters = 0;
    Qt::HANDLE m_loader = nullptr;
    QWaitCondition *m_condition = nullptr;
    CacheEntry *m_previous = nullptr;
    CacheEntry *m_next = nullptr;
};

// The byte budget of one pool with its least-recently-used list of cached, unused entries.
struct CachePool {
    CacheEntry *first = nullptr;  // evicted first
    CacheEntry *last = nullptr;   // most recently released
    uint64_t used = 0;
    uint64_t limit = ~uint64_t(0);
    uint64_t maximum = ~uint64_t(0);
    QHash<int, CacheDeleter> deleters;
};

// A counted reference to one cache entry; the last release makes a loaded entry evictable.
class CacheHandle {
public:
    CacheHandle() = default;
    // Takes over a user that the manager has already counted.
    explicit CacheHandle(CacheEntry *entry) : m_entry(entry) {}
    CacheHandle(const CacheHandle &other);
    CacheHandle(CacheHandle &&other) noexcept : m_entry(other.m_entry) { other.m_entry = nullptr; }
    CacheHandle &operator=(const CacheHandle &other);
    CacheHandle &operator=(CacheHandle &&other) noexcept;
    ~CacheHandle() { release(); }

    // Points this handle at an entry and counts it as a user.
    void attach(CacheEntry *entry);
    void release();

    bool isNull() const { return m_entry == nullptr; }
    CacheEntry *entry() const { return m_entry; }
    void *data() const { return m_entry ? m_entry->data() : nullptr; }
    const void *constData() const { return data(); }

private:
    CacheEntry *m_entry = nullptr;
};

// Limit and maximum of a pool, in bytes.
struct CacheBudget {
    uint64_t limit = 0;
    uint64_t maximum = 0;
};

// The process-wide cache of large blocks: decoded frames and volume data, with byte budgets per
// pool (pool 0 host memory, then one pool per GPU). A block is loaded once by the first thread
// that asks; other threads asking meanwhile wait and then share it.
class CacheManager {
public:
    static CacheManager *create();
    static void destroy();
    static CacheManager *instance() { return s_instance; }

    // Set-up, on the GUI thread before other threads use the cache (no locking).
    int registerType(const QString &name);
    bool setDeleter(int pool, int type, CacheDeleter deleter);
    void addPool(int pool, uint64_t limit, uint64_t maximum);
    bool setPoolLimits(int pool, uint64_t limit, uint64_t maximum);
    uint64_t poolLimit(int pool) const;
    uint64_t poolMaximum(int pool) const;
    int poolCount() const { return m_pools.size(); }

    // Budget of pool 0 for a machine with the given physical memory and address space.
    static CacheBudget hostBudget(uint64_t totalPhysical, uint64_t totalVirtual);
    // Budget of the pool of a GPU with the given device memory.
    static CacheBudget devicePoolBudget(uint64_t deviceMemory);
    // Host budget once GPU pools with the given device memories have been added.
    static CacheBudget hostBudgetWithDevices(CacheBudget host, const QVector<uint64_t> &deviceMemory);
    // Adds pools 1..n for the compute devices and shrinks pool 0 to leave room for their staging.
    void setupDevicePools(const QVector<uint64_t> &deviceMemory);

    // Entries and blocks (any thread).
    CacheHandle acquire(const CacheKey &key);
    void finishLoading(CacheEntry *entry);
    CacheHandle find(const CacheKey &key);
    bool reserve(int pool, uint64_t bytes);
    uint64_t evict(int pool, uint64_t bytes);
    // Frees, in every pool, each loaded block that no handle holds, and hands the heap's freed
    // pages back to the system; answers the bytes freed.
    uint64_t evictUnused();
    void *allocate(int pool, uint64_t bytes, CacheAllocator allocator);
    void releaseBytes(int pool, uint64_t bytes);

    // Snapshot readers for diagnostics and tests.
    uint64_t poolUsed(int pool);
    int entryCount();
    int waiterCount(const CacheKey &key);
    QVector<CacheKey> lruOrder(int pool);

private:
    friend class CacheHandle;

    CacheManager();
    ~CacheManager();
    CacheManager(const CacheManager &) = delete;
    CacheManager &operator=(const CacheManager &) = delete;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    CacheHandle addUser(CacheEntry *entry, bool isNew);
    void unlinkFromLru(CacheEntry *entry);
    void appendToLru(CacheEntry *entry);
    void removeEntry(CacheEntry *entry);
    void freeEntryData(CacheEntry *entry);
    uint64_t evictLocked(CachePool &pool, uint64_t bytes);
    uint64_t evictFirst(CachePool &pool);
    void attachUser(CacheEntry *entry);
    void releaseUser(CacheEntry *entry);
    bool validPool(int pool) const { return pool >= 0 && pool < m_pools.size(); }

    static CacheManager *s_instance;

    QVector<QString> m_typeNames;
    // QHash keeps each node at one address until it is removed, so entries can be linked by
    // pointer into the pools' lists and held by handles.
    QHash<CacheKey, CacheEntry> m_entries;
    QVector<CachePool> m_pools;
    QMutex m_mutex;
};
