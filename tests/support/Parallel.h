// Independent test cases on a few threads, so that a table of long renders stays quick under qemu-user.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace testhost {

// Runs work(0) to work(n - 1), each once, on up to eight threads; gtest's checks may run on any of them.
template <typename Work>
void inParallel(size_t n, Work work) {
    const size_t threads = std::min<size_t>(n, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i = next++; i < n; i = next++) work(i);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (std::thread& t : pool) t.join();
}

}  // namespace testhost
