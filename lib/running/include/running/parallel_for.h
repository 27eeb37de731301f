#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Calls work(i) once for every i in 0 .. count - 1 on `threads` threads (at least 1, at most
// `count`), each taking the next unclaimed index when it is free, and returns when all are
// done. With one thread the calls run on the calling thread, in order. Threads that cannot be
// started leave the work to those that could, the calling thread at least. When a call throws,
// no further index is handed out, and once the calls under way are done the first exception
// is thrown again.
void parallel_for(std::size_t count, int threads, const std::function<void(std::size_t)>& work);

// What one thread of parallel_for_workers does: the calls it takes, in the order it takes them,
// then finish(). It is made, used and destroyed on that thread alone, so what it keeps from one
// call to the next is seen by no other thread.
class PoolWorker {
  public:
    virtual ~PoolWorker() = default;
    virtual void run(std::size_t i) = 0;
    // Once no index is left for this thread, also after a call of any thread threw.
    virtual void finish() = 0;
};

// As parallel_for, each thread running its calls on a worker of its own, which it makes with
// `make_worker` (so called on several threads at once) before it takes an index; with no index
// at all, the calling thread still makes its worker and finishes it. A worker that cannot be
// made, or whose finish() throws, counts as a call that throws.
void parallel_for_workers(std::size_t count, int threads,
                          const std::function<std::unique_ptr<PoolWorker>()>& make_worker);
