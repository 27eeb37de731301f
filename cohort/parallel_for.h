#pragma once

#include <cstddef>
#include <functional>

// Calls work(i) once for every i in 0 .. count - 1 on `threads` threads (at least 1, at most
// `count`), each taking the next unclaimed index when it is free, and returns when all are
// done. With one thread the calls run on the calling thread, in order. Threads that cannot be
// started leave the work to those that could, the calling thread at least. When a call throws,
// no further index is handed out, and once the calls under way are done the first exception
// is thrown again.
void parallel_for(std::size_t count, int threads, const std::function<void(std::size_t)>& work);
