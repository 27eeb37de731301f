/*
 * Checks two ways of spreading the indices 0 to count - 1 over a pool of threads: parallel_for
 * calls one shared function, parallel_for_workers calls objects that a factory makes. The
 * callbacks note what ran, and on which thread, in atomics or behind a mutex where several threads
 * may write. The counts are checked once the pool has returned or thrown. LoggingWorker writes the
 * steps of its life to a shared WorkerLog, from which the tests rebuild what each worker did.
 */
#include "running/parallel_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct PoolCase {
    std::size_t count;
    int threads;
};

class ParallelForTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(ParallelForTest, CallsEveryIndexExactlyOnce) {
    const PoolCase c = GetParam();
    // Atomic counters, so that an index handed to two threads at once shows as 2 instead of being
    // a data race. Sized up front, as atomics cannot be moved.
    std::vector<std::atomic<int>> calls(c.count);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    parallel_for(c.count, c.threads, [&](std::size_t i) {
        calls[i].fetch_add(1);
        const std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i;
    // No more threads than calls, nor than asked for: {5, 64} allows 5, {7, 3} allows 3 and {0, 4}
    // allows 0. A thread count below 1 is raised to 1 before the cast, which would turn a negative
    // one into a huge size.
    const std::size_t most =
        std::min<std::size_t>(c.count, static_cast<std::size_t>(std::max(c.threads, 1)));
    EXPECT_LE(threads.size(), most);
}

INSTANTIATE_TEST_SUITE_P(Counts, ParallelForTest,
                         ::testing::Values(PoolCase{0, 4}, PoolCase{1, 4}, PoolCase{7, 1},
                                           PoolCase{7, 3}, PoolCase{1000, 8}, PoolCase{5, 64}));

TEST(ParallelFor, OneThreadRunsInOrderOnTheCallingThread) {
    std::vector<std::size_t> order;
    std::vector<std::thread::id> ids;
    parallel_for(5, 1, [&](std::size_t i) {
        order.push_back(i);
        ids.push_back(std::this_thread::get_id());
    });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    for (const std::thread::id id : ids) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(ParallelFor, RunsTheCallsAtTheSameTimeOnSeveralThreads) {
    std::atomic<int> arrived{0};
    std::atomic<bool> all_met{false};
    parallel_for(4, 4, [&](std::size_t) {
        arrived.fetch_add(1);
        // Four calls can meet here only when four threads run them; a deadline keeps a pool
        // with fewer threads from hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The count only goes up, so a call that wakes late still sees 4 after the others have
        // left.
        while (arrived.load() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        if (arrived.load() == 4) all_met = true;
    });
    EXPECT_TRUE(all_met.load());
}

TEST(ParallelFor, OneThreadStopsAtACallThatThrowsAndThrowsItsException) {
    std::vector<std::size_t> order;
    const auto run = [&] {
        parallel_for(6, 1, [&](std::size_t i) {
            order.push_back(i);
            if (i == 2) throw std::runtime_error("index 2");
        });
    };
    EXPECT_THROW(
        {
            try {
                run();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "index 2");
                // The inner catch checks the message; throwing again hands the exception to
                // EXPECT_THROW, which checks its type and fails if none arrives.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(ParallelFor, AThrowingCallOnAThreadIsThrownOnceTheCallsUnderWayAreDone) {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::vector<std::atomic<int>> calls(200);
    std::string thrown;
    try {
        parallel_for(calls.size(), 4, [&](std::size_t i) {
            started.fetch_add(1);
            calls[i].fetch_add(1);
            if (i == 10) throw std::runtime_error("index 10");
            // The sleep makes it likely that other calls are under way when index 10 throws. The
            // thrower has counted itself in started but never reaches finished, which is the
            // difference of one checked below.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            finished.fetch_add(1);
        });
    } catch (const std::runtime_error& error) {
        thrown = error.what();
    }
    EXPECT_EQ(thrown, "index 10");
    // Every call but the thrower's ran to its end before the exception came back.
    EXPECT_EQ(finished.load(), started.load() - 1);
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_LE(calls[i].load(), 1) << i;
}

// What every worker of a pool did, in the order it did it: "made", "run i" and "finish", each
// with the thread it happened on.
struct WorkerLog {
    struct Step {
        std::string what;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<std::vector<Step>> workers;

    // Returns an index, not a reference, since a later push_back may move the inner vectors. The
    // size is read under the same lock, or two workers made at once could get the same index.
    std::size_t add_worker() {
        const std::lock_guard<std::mutex> lock(mutex);
        workers.push_back({{"made", std::this_thread::get_id()}});
        return workers.size() - 1;
    }
    void add(std::size_t worker, const std::string& what) {
        const std::lock_guard<std::mutex> lock(mutex);
        workers[worker].push_back({what, std::this_thread::get_id()});
    }
};

class LoggingWorker : public PoolWorker {
  public:
    LoggingWorker(WorkerLog& log, std::size_t throwing_index, bool finish_throws)
        : log_(log),
          id_(log.add_worker()),
          throwing_index_(throwing_index),
          finish_throws_(finish_throws) {}
    void run(std::size_t i) override {
        // Logged before the throw, so a call that throws still counts as made when the log is
        // read.
        log_.add(id_, "run " + std::to_string(i));
        if (i == throwing_index_) throw std::runtime_error("index " + std::to_string(i));
    }
    void finish() override {
        log_.add(id_, "finish");
        if (finish_throws_) throw std::runtime_error("finish");
    }

  private:
    WorkerLog& log_;
    std::size_t id_;
    std::size_t throwing_index_;
    bool finish_throws_;
};

struct WorkersCase {
    std::size_t count;
    int threads;
    std::size_t throwing_index;  // >= count: none throws
    bool finish_throws;
    const char* thrown;  // what the pool throws, "" for nothing
};

class ParallelForWorkersTest : public ::testing::TestWithParam<WorkersCase> {};

// Each worker is made, run and finished on one thread, and finished once, after its last call,
// whether or not a call threw; every index is called at most once, every one when none threw.
TEST_P(ParallelForWorkersTest, KeepsEachWorkerToOneThreadAndFinishesItAfterItsCalls) {
    const WorkersCase c = GetParam();
    WorkerLog log;
    std::string thrown;
    try {
        parallel_for_workers(c.count, c.threads, [&] {
            return std::make_unique<LoggingWorker>(log, c.throwing_index, c.finish_throws);
        });
    } catch (const std::runtime_error& error) {
        thrown = error.what();
    }
    EXPECT_EQ(thrown, c.thrown);

    // One worker is allowed even without calls: {0, 4} gives min(0, 4) = 0, raised to 1, while {3,
    // 64} gives 3.
    const std::size_t most = std::max<std::size_t>(
        1, std::min<std::size_t>(c.count, static_cast<std::size_t>(std::max(c.threads, 1))));
    EXPECT_GE(log.workers.size(), 1u);
    EXPECT_LE(log.workers.size(), most);
    std::map<std::size_t, int> calls;
    for (const std::vector<WorkerLog::Step>& steps : log.workers) {
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps.front().what, "made");
        EXPECT_EQ(steps.back().what, "finish");
        for (std::size_t k = 1; k + 1 < steps.size(); ++k) {
            ASSERT_EQ(steps[k].what.substr(0, 4), "run ") << steps[k].what;
            ++calls[std::stoul(steps[k].what.substr(4))];
        }
        for (const WorkerLog::Step& step : steps) EXPECT_EQ(step.thread, steps.front().thread);
    }
    for (const auto& call : calls) {
        EXPECT_LT(call.first, c.count);
        EXPECT_EQ(call.second, 1) << "index " << call.first;
    }
    // Each key is below count and was seen once, so a map of count keys means that no index was
    // missed, also when only finish throws.
    if (c.throwing_index >= c.count) {
        EXPECT_EQ(calls.size(), c.count);
    }
}

// Index 99 lies past the end of the smaller counts, so no call throws; the run of 1000 needs 9999,
// as 99 would be one of its calls. {0, 1, 99, true} has a worker without calls, which must still
// be finished and its exception passed on.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelForWorkersTest,
    ::testing::Values(WorkersCase{0, 4, 99, false, ""}, WorkersCase{5, 1, 99, false, ""},
                      WorkersCase{1000, 8, 9999, false, ""}, WorkersCase{3, 64, 99, false, ""},
                      WorkersCase{200, 4, 10, false, "index 10"},
                      WorkersCase{6, 1, 2, false, "index 2"}, WorkersCase{6, 3, 99, true, "finish"},
                      WorkersCase{0, 1, 99, true, "finish"}));

TEST(ParallelForWorkers, OneThreadRunsItsWorkerInOrderOnTheCallingThread) {
    WorkerLog log;
    parallel_for_workers(4, 1, [&] { return std::make_unique<LoggingWorker>(log, 99, false); });
    ASSERT_EQ(log.workers.size(), 1u);
    std::vector<std::string> steps;
    for (const WorkerLog::Step& step : log.workers[0]) {
        steps.push_back(step.what);
        EXPECT_EQ(step.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"made", "run 0", "run 1", "run 2", "run 3", "finish"}));
}

TEST(ParallelForWorkers, AWorkerThatCannotBeMadeEndsThePool) {
    std::atomic<int> made{0};
    std::string thrown;
    try {
        // The return type is spelled out because a body that only throws would be deduced to
        // return void. A count of 1 in made means the pool did not ask again for a worker.
        parallel_for_workers(50, 1, [&]() -> std::unique_ptr<PoolWorker> {
            ++made;
            throw std::runtime_error("no worker");
        });
    } catch (const std::runtime_error& error) {
        thrown = error.what();
    }
    EXPECT_EQ(thrown, "no worker");
    EXPECT_EQ(made.load(), 1);
}

}  // namespace
