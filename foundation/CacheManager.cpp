/*
 * Keeps loaded blocks of data under keys, shares them through counted handles and evicts unused
 * ones when a pool runs short. acquire() makes its caller the loader of a new or empty entry and
 * holds other threads until finishLoading(). Loaded entries without users wait on their pool's
 * list, oldest release first, and eviction takes from the front. A pool's byte count moves through
 * reserve(), releaseBytes() and eviction, apart from the entries, so a block's bytes must be
 * reserved for eviction to subtract them correctly.
 */
#include "foundation/CacheManager.h"

#include "foundation/SystemMemory.h"

#include <QThread>
#include <QWaitCondition>
#include <QtDebug>

#include <algorithm>

#include <malloc.h>

CacheManager *CacheManager::s_instance = nullptr;

namespace {
constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;
} // namespace

// ---- CacheKey --------------------------------------------------------------------------------

CacheKey::CacheKey(const QString &name, int type, int pool)
    : m_pool(pool), m_type(type), m_name(name)
{
    // A null name hashes to 0 without building the string; an empty name that is not null is
    // hashed like the others.
    m_hash = name.isNull() ? 0u : ::qHash(keyString(), 0);
}

QString CacheKey::keyString() const
{
    // Type and pool enter as one character each, from their low eight bits: type 65 adds 'A'.
    QString s = m_name;
    s += QLatin1Char('#');
    s += QChar::fromLatin1(char(m_type & 0xff));
    s += QLatin1Char('#');
    s += QChar::fromLatin1(char(m_pool & 0xff));
    return s;
}

// ---- CacheEntry ------------------------------------------------------------------------------

CacheEntry::CacheEntry(const CacheKey &key) : m_key(key) {}

// Copies the data pointer, not the block. Counts, loader, condition and list links belong to the
// entry at its own address and are not taken over.
CacheEntry::CacheEntry(const CacheEntry &other)
    : m_key(other.m_key), m_data(other.m_data), m_size(other.m_size)
{
}

CacheEntry &CacheEntry::operator=(const CacheEntry &other)
{
    if (this != &other) {
        m_key = other.m_key;
        m_data = other.m_data;
        m_size = other.m_size;
        // The old state is dropped without unlinking or waking anyone, so the target must not be
        // on a list, in use or waited for.
        m_users = 0;
        m_waiters = 0;
        m_loader = nullptr;
        m_condition = nullptr;
        m_previous = nullptr;
        m_next = nullptr;
    }
    return *this;
}

// ---- CacheHandle -----------------------------------------------------------------------------

CacheHandle::CacheHandle(const CacheHandle &other) { attach(other.m_entry); }

CacheHandle &CacheHandle::operator=(const CacheHandle &other)
{
    if (this != &other) {
        CacheEntry *entry = other.m_entry;
        // If both handles hold the same entry, this cannot remove it, because the other handle
        // still counts as a user.
        release();
        attach(entry);
    }
    return *this;
}

CacheHandle &CacheHandle::operator=(CacheHandle &&other) noexcept
{
    if (this != &other) {
        release();
        // The counted use moves along with the pointer, so the manager is not told; clearing the
        // other handle keeps that use from being released twice.
        m_entry = other.m_entry;
        other.m_entry = nullptr;
    }
    return *this;
}

void CacheHandle::attach(CacheEntry *entry)
{
    // Releasing first could drop the last user of this very entry and remove it.
    if (entry == m_entry)
        return;
    release();
    CacheManager *manager = CacheManager::instance();
    if (!entry || !manager)
        return;
    manager->attachUser(entry);
    m_entry = entry;
}

void CacheHandle::release()
{
    if (!m_entry)
        return;
    CacheEntry *entry = m_entry;
    m_entry = nullptr;
    if (CacheManager *manager = CacheManager::instance())
        manager->releaseUser(entry);
}

// ---- CacheManager: lifetime and set-up -------------------------------------------------------

CacheManager::CacheManager() = default;

CacheManager::~CacheManager()
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        // Entries still in use are freed as well, so data reached through a handle must not be
        // used after the manager is gone.
        freeEntryData(&it.value());
        delete it.value().m_condition;
    }
    m_entries.clear();
}

CacheManager *CacheManager::create()
{
    if (s_instance)
        return s_instance;
    s_instance = new CacheManager;
    bool ok = false;
    SystemMemory memory = querySystemMemory(&ok);
    if (!ok)
        memory = SystemMemory();
    const CacheBudget budget = hostBudget(memory.totalPhysical, memory.totalVirtual);
    s_instance->addPool(0, budget.limit, budget.maximum);
    return s_instance;
}

void CacheManager::destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

int CacheManager::registerType(const QString &name)
{
    m_typeNames.append(name);
    // Numbers start at 1, which is why setDeleter() refuses type 0.
    return m_typeNames.size();
}

bool CacheManager::setDeleter(int pool, int type, CacheDeleter deleter)
{
    if (!validPool(pool) || type <= 0 || type > m_typeNames.size())
        return false;
    m_pools[pool].deleters.insert(type, deleter);
    return true;
}

void CacheManager::addPool(int pool, uint64_t limit, uint64_t maximum)
{
    if (pool < 0)
        return;
    // Adding pool 3 when only pool 0 exists creates 1 and 2 too. No lock is taken and resize() can
    // move the pools, so add them before other threads use the manager.
    if (m_pools.size() < pool + 1)
        m_pools.resize(pool + 1);
    m_pools[pool].limit = limit;
    m_pools[pool].maximum = maximum;
}

bool CacheManager::setPoolLimits(int pool, uint64_t limit, uint64_t maximum)
{
    if (!validPool(pool))
        return false;
    m_pools[pool].limit = limit;
    m_pools[pool].maximum = maximum;
    // Only unused entries can go, so a pool whose entries are in use may stay above its new limit.
    const uint64_t used = m_pools[pool].used;
    if (used > limit)
        evict(pool, used - limit);
    return true;
}

uint64_t CacheManager::poolLimit(int pool) const { return validPool(pool) ? m_pools[pool].limit : 0; }

uint64_t CacheManager::poolMaximum(int pool) const
{
    return validPool(pool) ? m_pools[pool].maximum : 0;
}

CacheBudget CacheManager::hostBudget(uint64_t totalPhysical, uint64_t totalVirtual)
{
    const uint64_t total = std::min(totalPhysical, totalVirtual);
    // The arithmetic is signed on purpose: an unknown size (all bits set) reads as -1 and ends
    // at the 500 MiB floor rather than an unbounded limit.
    int64_t quarter = int64_t(total) / 4;
    // With 16 GiB the quarter of 4 GiB is cut to 2 and the limit is 14 GiB; with 4 GiB, 1 is held
    // back and 3 remain.
    quarter = std::min<int64_t>(quarter, 2 * kGiB);
    int64_t limit = int64_t(total - uint64_t(quarter));
    limit = std::max<int64_t>(limit, 500 * kMiB);
    return {uint64_t(limit), total};
}

CacheBudget CacheManager::devicePoolBudget(uint64_t deviceMemory)
{
    // An 8 GiB device gets 4096 - 50 = 4046 MiB; below 200 MiB of device memory the 50 MiB floor
    // applies.
    const int64_t half = int64_t(deviceMemory / 2);
    return {uint64_t(std::max<int64_t>(half - 50 * kMiB, 50 * kMiB)), deviceMemory};
}

CacheBudget CacheManager::hostBudgetWithDevices(CacheBudget host, const QVector<uint64_t> &deviceMemory)
{
    int64_t limitShare = 0;
    int64_t memoryShare = 0;
    for (uint64_t m : deviceMemory) {
        limitShare += int64_t(devicePoolBudget(m).limit / 8);
        memoryShare += int64_t(m / 8);
    }
    // A host limit of 14 GiB with one 8 GiB device: the share is 4046 / 8, about 506 MiB, so the 1
    // GiB minimum is subtracted instead and 13 GiB remain. The maximum loses 8 / 8 = 1 GiB.
    const int64_t limit =
        std::max<int64_t>(int64_t(host.limit) - std::max<int64_t>(limitShare, kGiB), 300 * kMiB);
    const int64_t maximum = std::max<int64_t>(int64_t(host.maximum) - memoryShare, 500 * kMiB);
    return {uint64_t(limit), uint64_t(maximum)};
}

void CacheManager::setupDevicePools(const QVector<uint64_t> &deviceMemory)
{
    for (int i = 0; i < deviceMemory.size(); ++i) {
        const CacheBudget b = devicePoolBudget(deviceMemory[i]);
        addPool(i + 1, b.limit, b.maximum);
    }
    // Pool 0 holds the host's budget and device i uses pool i + 1. The reduction starts from pool
    // 0's current values, so a second call would subtract again.
    const CacheBudget host =
        hostBudgetWithDevices({poolLimit(0), poolMaximum(0)}, deviceMemory);
    setPoolLimits(0, host.limit, host.maximum);
}

// ---- CacheManager: entries -------------------------------------------------------------------

CacheHandle CacheManager::acquire(const CacheKey &key)
{
    if (!validPool(key.pool()))
        return CacheHandle();
    QMutexLocker locker(&m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        // The entry goes in without data and the caller becomes its loader. It must call
        // finishLoading() even when the load fails, or threads waiting for this key never wake.
        it = m_entries.insert(key, CacheEntry(key));
        it.value().m_loader = QThread::currentThreadId();
        return addUser(&it.value(), true);
    }
    // Handles and pool lists keep this address, so the container must not move an entry when
    // others come or go.
    CacheEntry *entry = &it.value();
    // A failed load can leave an entry without data that is still referenced; the next thread
    // to ask loads it again, and others wait for that thread rather than racing it. The loader
    // is tested first: while it is set, its thread writes the data without the lock.
    if (!entry->m_loader && !entry->m_data)
        entry->m_loader = QThread::currentThreadId();
    return addUser(entry, false);
}

CacheHandle CacheManager::addUser(CacheEntry *entry, bool isNew)
{
    // Counting the user before any wait keeps the entry from being evicted or removed while this
    // thread sleeps.
    entry->m_users += 1;
    if (entry->m_users == 1 && !isNew && entry->m_data && entry->m_waiters == 0)
        unlinkFromLru(entry);

    const Qt::HANDLE self = QThread::currentThreadId();
    // The loading thread may ask for its own key again; it passes here, since waiting would mean
    // waiting for itself.
    if (entry->m_loader && entry->m_loader != self) {
        entry->m_waiters += 1;
        if (!entry->m_condition)
            entry->m_condition = new QWaitCondition;
        // wait() gives up the mutex while sleeping. The test is repeated because wake-ups can be
        // spurious and another thread may have become the loader in the meantime.
        while (entry->m_loader && entry->m_loader != self)
            entry->m_condition->wait(&m_mutex);
        entry->m_waiters -= 1;
        // The first waiter creates the condition and the last one to leave deletes it.
        if (entry->m_waiters == 0) {
            delete entry->m_condition;
            entry->m_condition = nullptr;
        }
        // The load failed. This waiter gives back its use and gets an empty handle instead of
        // loading itself; the last one out removes the entry.
        if (!entry->m_data) {
            entry->m_users -= 1;
            if (entry->m_users == 0 && entry->m_waiters == 0)
                removeEntry(entry);
            return CacheHandle();
        }
    }
    return CacheHandle(entry);
}

void CacheManager::finishLoading(CacheEntry *entry)
{
    if (!entry)
        return;
    QMutexLocker locker(&m_mutex);
    // Clearing the loader before waking is what lets the waiters leave their loop.
    entry->m_loader = nullptr;
    if (entry->m_condition)
        entry->m_condition->wakeAll();
    // Reached when the loader dropped its handle before this call: releaseUser() leaves an entry
    // alone while a loader is set, so a failed one is removed here.
    if (!entry->m_data && entry->m_waiters == 0 && entry->m_users == 0)
        removeEntry(entry);
}

CacheHandle CacheManager::find(const CacheKey &key)
{
    if (!validPool(key.pool()))
        return CacheHandle();
    QMutexLocker locker(&m_mutex);
    auto it = m_entries.find(key);
    // An entry without data counts as missing, so this lookup neither waits nor makes the caller a
    // loader.
    if (it == m_entries.end() || !it.value().m_data)
        return CacheHandle();
    CacheEntry *entry = &it.value();
    entry->m_users += 1;
    if (entry->m_users == 1 && entry->m_waiters == 0)
        unlinkFromLru(entry);
    return CacheHandle(entry);
}

void CacheManager::attachUser(CacheEntry *entry)
{
    QMutexLocker locker(&m_mutex);
    entry->m_users += 1;
    // An unused loaded entry sits on its pool's list; a user takes it off.
    if (entry->m_users == 1 && entry->m_waiters == 0 && entry->m_data)
        unlinkFromLru(entry);
}

void CacheManager::releaseUser(CacheEntry *entry)
{
    QMutexLocker locker(&m_mutex);
    entry->m_users -= 1;
    // The last release puts a loaded entry at the back of the list, ready for reuse or eviction.
    // An empty one is removed, unless a load is running; then finishLoading() decides.
    if (entry->m_users == 0 && entry->m_waiters == 0) {
        if (entry->m_data)
            appendToLru(entry);
        else if (!entry->m_loader)
            removeEntry(entry);
    }
}

bool CacheManager::reserve(int pool, uint64_t bytes)
{
    if (!validPool(pool))
        return false;
    QMutexLocker locker(&m_mutex);
    CachePool &p = m_pools[pool];
    for (;;) {
        // The first comparison rejects a sum that wraps around 64 bits. Unused entries are evicted
        // one at a time until the request fits the limit.
        if (p.used + bytes >= p.used && p.used + bytes <= p.limit) {
            p.used += bytes;
            return true;
        }
        if (!p.first)
            break;
        evictFirst(p);
    }
    // With nothing left to evict, the higher maximum applies. For limit 100, maximum 150, 90 used
    // and 20 of that unused, a request for 40 evicts the 20, misses the limit at 110 and is
    // granted here.
    if (p.used + bytes >= p.used && p.used + bytes <= p.maximum) {
        p.used += bytes;
        return true;
    }
    return false;
}

uint64_t CacheManager::evict(int pool, uint64_t bytes)
{
    if (bytes == 0 || !validPool(pool))
        return 0;
    QMutexLocker locker(&m_mutex);
    return evictLocked(m_pools[pool], bytes);
}

uint64_t CacheManager::evictUnused()
{
    uint64_t freed = 0;
    {
        // The inner scope drops the lock before the heap is trimmed, so other threads need not
        // wait for that.
        QMutexLocker locker(&m_mutex);
        for (CachePool &pool : m_pools)
            while (pool.first)
                freed += evictFirst(pool);
    }
    // The heap would keep the freed blocks' pages for the process; a whole study's worth goes
    // back to the system.
    if (freed > 0)
        malloc_trim(0);
    return freed;
}

uint64_t CacheManager::evictLocked(CachePool &pool, uint64_t bytes)
{
    uint64_t freed = 0;
    // Whole entries go, so the result can exceed the request: asking for 10 when the oldest holds
    // 30 frees 30.
    while (freed < bytes && pool.first)
        freed += evictFirst(pool);
    return freed;
}

uint64_t CacheManager::evictFirst(CachePool &pool)
{
    CacheEntry *victim = pool.first;
    // Read before removeEntry() destroys the victim. The caller must hold the lock and have
    // checked that the list is not empty.
    const uint64_t size = victim->m_size;
    unlinkFromLru(victim);
    pool.used = pool.used > size ? pool.used - size : 0;
    // The deleter runs with the mutex held, so it must not call a manager method that locks it.
    freeEntryData(victim);
    victim->m_data = nullptr;
    removeEntry(victim);
    return size;
}

void *CacheManager::allocate(int pool, uint64_t bytes, CacheAllocator allocator)
{
    if (!allocator || !reserve(pool, bytes))
        return nullptr;
    for (;;) {
        // The budget allowed the block, but the allocator can still fail. Each failure evicts
        // about as many bytes and tries again, until no unused entry is left.
        if (void *block = allocator(size_t(bytes)))
            return block;
        if (evict(pool, bytes) == 0)
            break;
    }
    // The caller never sees a block, so the reservation must not stay counted.
    releaseBytes(pool, bytes);
    return nullptr;
}

void CacheManager::releaseBytes(int pool, uint64_t bytes)
{
    if (!validPool(pool))
        return;
    QMutexLocker locker(&m_mutex);
    CachePool &p = m_pools[pool];
    // Stops at 0, because an unsigned count that wrapped would make the pool look full.
    p.used = p.used > bytes ? p.used - bytes : 0;
}

uint64_t CacheManager::poolUsed(int pool)
{
    QMutexLocker locker(&m_mutex);
    return validPool(pool) ? m_pools[pool].used : 0;
}

int CacheManager::entryCount()
{
    QMutexLocker locker(&m_mutex);
    return m_entries.size();
}

int CacheManager::waiterCount(const CacheKey &key)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_entries.constFind(key);
    return it == m_entries.constEnd() ? 0 : it.value().m_waiters;
}

QVector<CacheKey> CacheManager::lruOrder(int pool)
{
    // The first key returned is the next to be evicted.
    QMutexLocker locker(&m_mutex);
    QVector<CacheKey> keys;
    if (validPool(pool))
        for (CacheEntry *e = m_pools[pool].first; e; e = e->m_next)
            keys.append(e->m_key);
    return keys;
}

// ---- CacheManager: internal steps (lock held) ------------------------------------------------

void CacheManager::unlinkFromLru(CacheEntry *entry)
{
    if (!validPool(entry->m_key.pool()))
        return;
    CachePool &p = m_pools[entry->m_key.pool()];
    // A lone entry has no neighbours either, so only the test against the list's head tells it
    // from an unlinked one. Unlinking twice does nothing, which removeEntry() relies on after
    // evictFirst().
    const bool linked = entry->m_previous || entry->m_next || p.first == entry;
    if (!linked)
        return;
    if (entry->m_previous)
        entry->m_previous->m_next = entry->m_next;
    else
        p.first = entry->m_next;
    if (entry->m_next)
        entry->m_next->m_previous = entry->m_previous;
    else
        p.last = entry->m_previous;
    entry->m_previous = nullptr;
    entry->m_next = nullptr;
}

void CacheManager::appendToLru(CacheEntry *entry)
{
    CachePool &p = m_pools[entry->m_key.pool()];
    // The entry must not be linked already, as its old links are overwritten.
    entry->m_previous = p.last;
    entry->m_next = nullptr;
    if (p.last)
        p.last->m_next = entry;
    p.last = entry;
    if (!p.first)
        p.first = entry;
}

void CacheManager::removeEntry(CacheEntry *entry)
{
    unlinkFromLru(entry);
    delete entry->m_condition;
    entry->m_condition = nullptr;
    // A copy, because the entry's own key is destroyed during the removal. The entry pointer is
    // dead afterwards.
    const CacheKey key = entry->m_key;
    m_entries.remove(key);
}

void CacheManager::freeEntryData(CacheEntry *entry)
{
    const int pool = entry->m_key.pool();
    const CacheDeleter deleter =
        validPool(pool) ? m_pools[pool].deleters.value(entry->m_key.type(), nullptr) : nullptr;
    if (!deleter) {
        // Leaking one block is better than calling nothing as a function; the set-up that
        // forgot to register the deleter is the fault to fix.
        if (entry->m_data)
            qWarning("Cache: no deleter for type %d in pool %d; block of %llu bytes not freed",
                     entry->m_key.type(), pool, static_cast<unsigned long long>(entry->m_size));
        return;
    }
    // The destructor also passes entries that never got data, so a deleter has to accept null.
    deleter(entry->m_data);
}
