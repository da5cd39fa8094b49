/*
 * Exercises a cache of memory blocks that several readers share. The first reader to acquire a key
 * gets an entry without data and has to fill it, in the order allocate, setData, finishLoading,
 * while other readers of that key wait. Once its last handle is released, a filled entry joins its
 * pool's eviction order and stays cached until room is needed. The fixture creates the manager for
 * each of its tests and destroys it afterwards, and its counting deleter shows when blocks are
 * freed. The budget test needs no manager, as it calls static functions with sizes of its own.
 */
#include "foundation/CacheManager.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

constexpr uint64_t MiB = 1024ull * 1024ull;
constexpr uint64_t GiB = 1024ull * MiB;

// SetUp resets this, so a test reads just the blocks freed during its own run.
std::atomic<int> g_freed{0};
// The blocks come from std::malloc, so std::free has to release them.
void countingFree(void *block)
{
    if (block)
        g_freed.fetch_add(1);
    std::free(block);
}

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_freed = 0;
        cache = CacheManager::create();
        type = cache->registerType("TestBlock");
        // Limit 300 and maximum 500 are small enough for a few blocks of about 100 bytes to force
        // eviction.
        cache->addPool(1, 300, 500);
        // A deleter belongs to a pair of pool and type, so the one type is set up for both pools.
        ASSERT_TRUE(cache->setDeleter(0, type, &countingFree));
        ASSERT_TRUE(cache->setDeleter(1, type, &countingFree));
    }
    void TearDown() override { CacheManager::destroy(); }

    // Loads a block of the given size under the key, as a reader would, and keeps the handle.
    CacheHandle load(const CacheKey &key, uint64_t size)
    {
        CacheHandle h = cache->acquire(key);
        EXPECT_FALSE(h.isNull());
        // A block that is already cached is kept as it is; size matters just when the entry is
        // still empty.
        if (!h.data()) {
            // allocate charges the size to the pool as well as calling malloc, so poolUsed follows
            // from these loads.
            void *block = cache->allocate(key.pool(), size, &std::malloc);
            EXPECT_NE(block, nullptr);
            h.entry()->setData(block, size);
        }
        // Called on both paths; after a load it is what lets waiting readers of the key go on.
        cache->finishLoading(h.entry());
        return h;
    }

    CacheManager *cache = nullptr;
    int type = 0;
};

TEST_F(CacheTest, KeyStringAndEquality)
{
    const CacheKey key("frame", 1, 0);
    // Type and pool enter the string as characters with those codes, not as digits. Pool 0 thus
    // adds a null character, which a plain C string literal would cut off.
    const QString expected = QString("frame#") + QChar(1) + "#" + QChar(0);
    EXPECT_EQ(key.keyString(), expected);
    EXPECT_EQ(key.hash(), qHash(expected, 0));
    EXPECT_EQ(CacheKey(QString(), 1, 0).hash(), 0u);
    EXPECT_EQ(key, CacheKey("frame", 1, 0));
    EXPECT_NE(key, CacheKey("frame", 2, 0));
    EXPECT_NE(key, CacheKey("frame", 1, 1));
    EXPECT_NE(key, CacheKey("frame2", 1, 0));
}

TEST_F(CacheTest, RegistrationAndPoolBounds)
{
    EXPECT_EQ(cache->registerType("TestBlock"), type + 1); // same name, new id
    // Each call has one bad argument: pool 7 does not exist, 0 is no type id, and type + 2 is one
    // past the id just registered above.
    EXPECT_FALSE(cache->setDeleter(7, type, &countingFree));
    EXPECT_FALSE(cache->setDeleter(0, 0, &countingFree));
    EXPECT_FALSE(cache->setDeleter(0, type + 2, &countingFree));
    EXPECT_FALSE(cache->setPoolLimits(9, 1, 1));
    // Unknown pools read as zero, and acquiring from one gives a null handle at once.
    EXPECT_EQ(cache->poolLimit(9), 0u);
    EXPECT_EQ(cache->poolMaximum(-1), 0u);
    EXPECT_TRUE(cache->acquire(CacheKey("x", type, 9)).isNull());
    // While a manager exists, create returns that one and keeps its state.
    EXPECT_EQ(CacheManager::create(), cache);
}

TEST_F(CacheTest, SecondReaderWaitsForTheLoaderAndSharesItsBlock)
{
    const CacheKey key("shared", type, 0);
    CacheHandle loader = cache->acquire(key);
    ASSERT_FALSE(loader.isNull());
    // A handle that is not null but has no data makes this caller the loader.
    ASSERT_EQ(loader.data(), nullptr);

    std::atomic<bool> returned{false};
    auto waiter = std::async(std::launch::async, [&] {
        CacheHandle h = cache->acquire(key);
        returned = true;
        return h.isNull() ? -1 : *static_cast<int *>(h.data());
    });
    // The waiter blocks inside the cache until the load ends.
    while (cache->waiterCount(key) == 0)
        QThread::msleep(5);
    // Gives a waiter that was let go too early the time to set the flag.
    QThread::msleep(20);
    EXPECT_FALSE(returned.load());
    // The value is written before finishLoading because the waiter reads the block as soon as it
    // wakes.
    int *block = static_cast<int *>(cache->allocate(0, sizeof(int), &std::malloc));
    *block = 42;
    loader.entry()->setData(block, sizeof(int));
    cache->finishLoading(loader.entry());
    // The waiter's handle died with its lambda before the result arrived, so the loader holds the
    // last use here.
    EXPECT_EQ(waiter.get(), 42);
    loader.release();
    EXPECT_EQ(cache->entryCount(), 1);
    EXPECT_EQ(cache->lruOrder(0).size(), 1);
}

TEST_F(CacheTest, HandleAttachedToItsOwnEntryKeepsIt)
{
    // A failed load leaves an entry that only its handle keeps alive.
    CacheHandle h = cache->acquire(CacheKey("empty", type, 1));
    cache->finishLoading(h.entry());
    // Were the old use dropped before the new one is taken, the count would reach 0 and the entry,
    // having no data, would be gone before it is attached again.
    h.attach(h.entry());
    EXPECT_EQ(cache->entryCount(), 1);
    EXPECT_EQ(h.entry()->users(), 1);
    h.release();
    EXPECT_EQ(cache->entryCount(), 0);
}

TEST_F(CacheTest, FailedLoadGivesWaiterNullAndNextAcquireLoadsAgain)
{
    const CacheKey key("failing", type, 0);
    CacheHandle loader = cache->acquire(key);
    auto waiter = std::async(std::launch::async, [&] { return cache->acquire(key).isNull(); });
    while (cache->waiterCount(key) == 0)
        QThread::msleep(5);
    cache->finishLoading(loader.entry()); // ends without data
    // A waiter gets a null handle when the load fails; it does not become the next loader itself.
    EXPECT_TRUE(waiter.get());
    // An entry without data is not cached: it goes with its last handle, so the acquire below
    // starts afresh with this thread as loader.
    loader.release();
    EXPECT_EQ(cache->entryCount(), 0);

    CacheHandle again = cache->acquire(key);
    ASSERT_FALSE(again.isNull());
    EXPECT_EQ(again.data(), nullptr);
    EXPECT_EQ(again.entry()->loader(), QThread::currentThreadId());
    cache->finishLoading(again.entry());
}

TEST_F(CacheTest, LeastRecentlyReleasedIsEvictedFirst)
{
    const CacheKey a("a", type, 1), b("b", type, 1), c("c", type, 1);
    {
        CacheHandle ha = load(a, 100);
        CacheHandle hb = load(b, 100);
        CacheHandle hc = load(c, 100);
        EXPECT_TRUE(cache->lruOrder(1).isEmpty());
        // a and b are released by hand and c at the end of the scope, which gives the order a, b,
        // c. Entries in use are not in the list.
        ha.release();
        hb.release();
    }
    EXPECT_EQ(cache->lruOrder(1), (QVector<CacheKey>{a, b, c}));

    // Taking a cached entry again removes it from the list without reloading it.
    void *before = nullptr;
    {
        CacheHandle h = cache->acquire(a);
        ASSERT_NE(h.data(), nullptr);
        before = h.data();
        cache->finishLoading(h.entry());
        EXPECT_EQ(cache->lruOrder(1), (QVector<CacheKey>{b, c}));
    }
    EXPECT_EQ(cache->lruOrder(1), (QVector<CacheKey>{b, c, a}));
    EXPECT_EQ(cache->poolUsed(1), 300u);

    // Room for one more block evicts b, the least recently released.
    CacheHandle hd = load(CacheKey("d", type, 1), 100);
    EXPECT_EQ(g_freed.load(), 1);
    EXPECT_EQ(cache->lruOrder(1), (QVector<CacheKey>{c, a}));
    EXPECT_EQ(cache->poolUsed(1), 300u);
    CacheHandle ha = cache->acquire(a);
    // The same address shows that a kept its block through the eviction.
    EXPECT_EQ(ha.data(), before);
    cache->finishLoading(ha.entry());
}

TEST_F(CacheTest, ReserveBeyondLimitUpToMaximumWhenAllInUse)
{
    // The handle stays held so that nothing can be evicted, and reserve has to choose between the
    // limit and the maximum.
    CacheHandle h1 = load(CacheKey("1", type, 1), 250);
    EXPECT_TRUE(cache->reserve(1, 200));  // 450: over the limit of 300, within the maximum 500
    EXPECT_FALSE(cache->reserve(1, 100)); // 550 would pass the maximum
    EXPECT_EQ(cache->poolUsed(1), 450u);
    cache->releaseBytes(1, 1000);
    EXPECT_EQ(cache->poolUsed(1), 0u); // never below zero
}

TEST_F(CacheTest, EvictFreesWholeEntriesAndNothingForZero)
{
    // The returned handle is a temporary, so the block is released at the end of the statement and
    // can be evicted.
    load(CacheKey("x", type, 1), 120);
    load(CacheKey("y", type, 1), 120);
    EXPECT_EQ(cache->evict(1, 0), 0u);
    // A request for 10 bytes costs the whole of x, since entries are not split.
    EXPECT_EQ(cache->evict(1, 10), 120u);
    EXPECT_EQ(cache->entryCount(), 1);
    EXPECT_EQ(cache->poolUsed(1), 120u);
}

TEST_F(CacheTest, EvictingTheUnusedFreesEveryPoolsReleasedBlocksAndKeepsTheHeldOnes)
{
    CacheHandle held = load(CacheKey("held", type, 0), 40);
    CacheHandle device = load(CacheKey("device", type, 1), 70);
    {
        CacheHandle a = load(CacheKey("a", type, 0), 10);
        CacheHandle b = load(CacheKey("b", type, 1), 20);
        CacheHandle c = load(CacheKey("c", type, 0), 30);
    }
    // Now four entries are unused: 10 and 30 in pool 0, 20 and 70 in pool 1.
    device.release();
    ASSERT_EQ(cache->entryCount(), 5);
    EXPECT_EQ(cache->evictUnused(), 10u + 20u + 30u + 70u);
    EXPECT_EQ(g_freed.load(), 4);
    EXPECT_EQ(cache->entryCount(), 1);
    EXPECT_EQ(cache->poolUsed(0), 40u);
    EXPECT_EQ(cache->poolUsed(1), 0u);
    EXPECT_TRUE(cache->lruOrder(0).isEmpty());
    EXPECT_TRUE(cache->lruOrder(1).isEmpty());
    // The held block is untouched and still found; a released key loads anew.
    EXPECT_EQ(cache->find(CacheKey("held", type, 0)).data(), held.data());
    EXPECT_TRUE(cache->find(CacheKey("a", type, 0)).isNull());
    EXPECT_EQ(cache->evictUnused(), 0u);
    held.release();
    EXPECT_EQ(cache->evictUnused(), 40u);
    EXPECT_EQ(cache->entryCount(), 0);
}

TEST_F(CacheTest, SetPoolLimitsEvictsTheExcess)
{
    load(CacheKey("x", type, 1), 100);
    load(CacheKey("y", type, 1), 100);
    // 200 bytes against a new limit of 150: dropping x, released first, leaves 100.
    ASSERT_TRUE(cache->setPoolLimits(1, 150, 500));
    EXPECT_EQ(cache->poolUsed(1), 100u);
    EXPECT_EQ(cache->lruOrder(1), (QVector<CacheKey>{CacheKey("y", type, 1)}));
}

TEST_F(CacheTest, FailedAllocationGivesTheReservationBack)
{
    auto failing = [](size_t) -> void * { return nullptr; };
    EXPECT_EQ(cache->allocate(1, 100, failing), nullptr);
    EXPECT_EQ(cache->poolUsed(1), 0u);
    // 600 exceeds the maximum of 500, so no eviction could make it fit.
    EXPECT_EQ(cache->allocate(1, 600, &std::malloc), nullptr); // above the maximum
    EXPECT_EQ(cache->poolUsed(1), 0u);
}

TEST_F(CacheTest, EntryWithoutDeleterIsDroppedWithoutCrashing)
{
    const int orphanType = cache->registerType("NoDeleter");
    // Static memory must not reach std::free, which is why this type gets no deleter.
    static char block[16];
    {
        CacheHandle h = cache->acquire(CacheKey("orphan", orphanType, 1));
        // The block does not come from allocate, so its 16 bytes are charged to the pool by hand;
        // eviction gives them back.
        ASSERT_TRUE(cache->reserve(1, sizeof block));
        h.entry()->setData(block, sizeof block);
        cache->finishLoading(h.entry());
    }
    EXPECT_EQ(cache->evict(1, 1), sizeof block);
    EXPECT_EQ(cache->entryCount(), 0);
}

TEST_F(CacheTest, HandleCopiesCountUsers)
{
    CacheHandle h = load(CacheKey("k", type, 1), 10);
    {
        CacheHandle copy = h;
        CacheHandle assigned;
        assigned = copy;
        EXPECT_EQ(h.entry()->users(), 3);
    }
    EXPECT_EQ(h.entry()->users(), 1);
    // A move hands over the use without raising the count, so the entry still has one user.
    CacheHandle moved = std::move(h);
    EXPECT_TRUE(h.isNull());
    EXPECT_EQ(moved.entry()->users(), 1);
    moved.release();
    EXPECT_EQ(cache->lruOrder(1).size(), 1);
}

TEST(CacheBudget, HostAndDevicePools)
{
    struct Case {
        uint64_t physical, virt, limit, maximum;
    };
    // 16 GiB less 2 GiB leaves 14 GiB, while 1 GiB less a quarter leaves 768 MiB. For 600 MiB a
    // quarter off would be 450 MiB, so the floor of 500 MiB applies.
    const Case cases[] = {
        {16 * GiB, ~0ull, 14 * GiB, 16 * GiB},
        {64 * GiB, 16 * GiB, 14 * GiB, 16 * GiB},  // the smaller of the two counts
        {1 * GiB, ~0ull, 768 * MiB, 1 * GiB},      // a quarter below 2 GiB
        {600 * MiB, ~0ull, 500 * MiB, 600 * MiB},  // the 500 MiB floor
        {~0ull, ~0ull, 500 * MiB, ~0ull},          // unknown size
    };
    for (const Case &c : cases) {
        const CacheBudget b = CacheManager::hostBudget(c.physical, c.virt);
        EXPECT_EQ(b.limit, c.limit) << c.physical;
        EXPECT_EQ(b.maximum, c.maximum) << c.physical;
    }

    // 4046 MiB is half of 8192 MiB less 50 MiB. The same sum for 64 MiB would fall below zero, and
    // the limit is 50 MiB instead.
    const CacheBudget gpu = CacheManager::devicePoolBudget(8 * GiB);
    EXPECT_EQ(gpu.limit, 4046 * MiB);
    EXPECT_EQ(gpu.maximum, 8 * GiB);
    EXPECT_EQ(CacheManager::devicePoolBudget(64 * MiB).limit, 50 * MiB);

    // The limit drops by 1 GiB with or without a device; the maximum drops by 1 GiB just when
    // there is one.
    const CacheBudget host = CacheManager::hostBudgetWithDevices({14 * GiB, 16 * GiB}, {8 * GiB});
    EXPECT_EQ(host.limit, 13 * GiB);
    EXPECT_EQ(host.maximum, 15 * GiB);
    const CacheBudget noGpu = CacheManager::hostBudgetWithDevices({14 * GiB, 16 * GiB}, {});
    EXPECT_EQ(noGpu.limit, 13 * GiB);
    EXPECT_EQ(noGpu.maximum, 16 * GiB);
}

TEST_F(CacheTest, DevicePoolsAreAddedAndHostShrinks)
{
    // Gives the existing pool 0 fixed limits, so that the results match the 13 and 15 GiB in
    // HostAndDevicePools.
    cache->addPool(0, 14 * GiB, 16 * GiB);
    // The first device becomes pool 1 and replaces the fixture's limits of 300 and 500.
    cache->setupDevicePools({8 * GiB});
    EXPECT_EQ(cache->poolLimit(1), 4046 * MiB);
    EXPECT_EQ(cache->poolMaximum(1), 8 * GiB);
    EXPECT_EQ(cache->poolLimit(0), 13 * GiB);
    EXPECT_EQ(cache->poolMaximum(0), 15 * GiB);
}

TEST_F(CacheTest, ManyThreadsLoadEachKeyOnce)
{
    std::atomic<int> loads{0};
    auto worker = [&] {
        for (int i = 0; i < 200; ++i) {
            const CacheKey key(QString::number(i % 20), type, 0);
            CacheHandle h = cache->acquire(key);
            ASSERT_FALSE(h.isNull());
            if (!h.data()) {
                loads.fetch_add(1);
                int *block = static_cast<int *>(cache->allocate(0, sizeof(int), &std::malloc));
                *block = i % 20;
                h.entry()->setData(block, sizeof(int));
            }
            cache->finishLoading(h.entry());
            // Reading after finishLoading is allowed because the handle still keeps the entry in
            // use.
            ASSERT_EQ(*static_cast<int *>(h.data()), i % 20);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(worker);
    for (auto &t : threads)
        t.join();
    // 8 threads make 1600 acquires on 20 keys, yet each key loads once. This holds as long as
    // nothing is evicted, since an evicted key would have to load again.
    EXPECT_EQ(loads.load(), 20);
    EXPECT_EQ(cache->entryCount(), 20);
}

} // namespace
