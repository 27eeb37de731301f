#include "running/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

class CallEach : public PoolWorker {
  public:
    explicit CallEach(const std::function<void(std::size_t)>& work) : work_(work) {}
    void run(std::size_t i) override { work_(i); }
    void finish() override {}

  private:
    const std::function<void(std::size_t)>& work_;
};

}  // namespace

void parallel_for(std::size_t count, int threads, const std::function<void(std::size_t)>& work) {
    parallel_for_workers(count, threads, [&] { return std::make_unique<CallEach>(work); });
}

void parallel_for_workers(std::size_t count, int threads,
                          const std::function<std::unique_ptr<PoolWorker>()>& make_worker) {
    const std::size_t workers = std::min(count, static_cast<std::size_t>(std::max(threads, 1)));
    // Subjects differ in cost (a failing one ends early), so indices are handed out one at a
    // time rather than split into fixed blocks.
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const auto record_failure = [&] {
        const std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        // No index is handed out after a failure.
        next.store(count);
    };
    const auto drain = [&] {
        std::unique_ptr<PoolWorker> worker;
        try {
            worker = make_worker();
        } catch (...) {
            record_failure();
            return;
        }
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                worker->run(i);
            } catch (...) {
                record_failure();
            }
        }
        try {
            worker->finish();
        } catch (...) {
            record_failure();
        }
    };
    std::vector<std::thread> pool;
    // A process limit (threads, memory for their stacks or their state) may refuse more
    // threads; those already running finish the work.
    try {
        pool.reserve(workers > 0 ? workers - 1 : 0);
        for (std::size_t k = 1; k < workers; ++k) pool.emplace_back(drain);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    drain();
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}
