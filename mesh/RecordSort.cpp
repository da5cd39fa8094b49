#include "mesh/MeshKernel.h"

#include <utility>

namespace {

// Quicksort with an explicit stack of pending ranges, finished by insertion sort. The larger
// part of each split waits on the stack while the smaller goes on, so the stack never holds
// more than about log2(count) ranges.
template <class Record>
void sortRecords(Record *records, int count)
{
    if (!records || count < 2)
        return;
    struct Range {
        int lo, hi;
    };
    Range stack[80];
    int top = 0;
    stack[top++] = {0, count - 1};
    while (top > 0) {
        Range r = stack[--top];
        while (r.hi - r.lo + 1 > 20) {
            const int mid = r.lo + (r.hi - r.lo) / 2;
            std::swap(records[r.lo], records[mid]);
            const auto pivot = records[r.lo].key;
            int store = r.lo;
            bool differs = false;
            for (int i = r.lo + 1; i <= r.hi; ++i) {
                if (records[i].key != pivot)
                    differs = true;
                if (!(records[i].key > pivot))
                    std::swap(records[++store], records[i]);
            }
            if (!differs) {
                r.hi = r.lo;  // every record equals the pivot: done
                break;
            }
            std::swap(records[r.lo], records[store]);
            Range left{r.lo, store - 1}, right{store + 1, r.hi};
            if (left.hi - left.lo > right.hi - right.lo) {
                stack[top++] = left;
                r = right;
            } else {
                stack[top++] = right;
                r = left;
            }
        }
        for (int i = r.lo + 1; i <= r.hi; ++i) {
            Record value = records[i];
            int j = i - 1;
            while (j >= r.lo && records[j].key > value.key) {
                records[j + 1] = records[j];
                --j;
            }
            records[j + 1] = value;
        }
    }
}

} // namespace

void sortByDoubleKey(DoubleKeyRecord *records, int count) { sortRecords(records, count); }
void sortByIntKey(IntKeyRecord *records, int count) { sortRecords(records, count); }
void sortByInt64Key(Int64KeyRecord *records, int count) { sortRecords(records, count); }
