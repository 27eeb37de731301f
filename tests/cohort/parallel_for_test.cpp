#include "parallel_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    std::vector<std::atomic<int>> calls(c.count);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    parallel_for(c.count, c.threads, [&](std::size_t i) {
        calls[i].fetch_add(1);
        const std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i;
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

}  // namespace
