#pragma once

#include <cstdint>
#include <functional>

// Threads kept from one image pass to the next, so that a pass split over jobs does not start
// threads of its own each time. The jobs of one pass run at the same time (the transform's jobs
// wait for each other), job 0 on the calling thread. One pass uses the kept threads at a time; a
// pass asked for meanwhile is told to run its jobs some other way.
class RowJobPool {
public:
    // Runs job(0) to job(count - 1) at once and returns when all have finished; false, with
    // nothing run, while another pass holds the threads.
    static bool run(int count, const std::function<void(int)> &job);

    // The number of jobs for a pass over rows of an image of the given pixel count: the global
    // pool's thread count, but at most one job per 32,768 pixels and one per row.
    static int jobCountFor(int64_t pixels, int rows);
};
