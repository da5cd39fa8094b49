/*
 * Asks sysinfo for the physical size and falls back to sysconf; the address-space limit is read
 * separately and does not affect ok.
 */
#include "foundation/SystemMemory.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

SystemMemory querySystemMemory(bool *ok)
{
    SystemMemory m;
    bool good = false;
    struct sysinfo si {};
    if (sysinfo(&si) == 0 && si.totalram > 0) {
        // totalram counts units of mem_unit bytes; widening both factors first keeps the product
        // from overflowing 32 bits.
        m.totalPhysical = uint64_t(si.totalram) * uint64_t(si.mem_unit ? si.mem_unit : 1);
        good = true;
    } else {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0) {
            m.totalPhysical = uint64_t(pages) * uint64_t(pageSize);
            good = true;
        }
    }
    struct rlimit rl {};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        m.totalVirtual = uint64_t(rl.rlim_cur);
    if (ok)
        *ok = good;
    return m;
}
