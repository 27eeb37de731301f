// How fast digest_file hashes a file that is already in the page cache: one warming pass, then
// ROUNDS timed passes; prints the median rate and the digest. Beside it, the rate of the hash
// alone over as many bytes from one 1 MiB buffer, which stays in the processor's cache.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "digest/file_digest.h"
#include "digest/sha256.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::atoi(argv[2]) < 1) {
        std::cerr << "usage: digest_rate FILE ROUNDS" << std::endl;
        return 1;
    }
    const std::string path = argv[1];
    const int rounds = std::atoi(argv[2]);
    FileDigest digest = digest_file(path, "file");
    if (!digest.error.empty()) {
        std::cerr << digest.error << std::endl;
        return 1;
    }
    std::vector<double> file_seconds;
    for (int k = 0; k < rounds; ++k) {
        const auto start = std::chrono::steady_clock::now();
        digest = digest_file(path, "file");
        file_seconds.push_back(seconds_since(start));
    }

    const std::vector<unsigned char> block(std::size_t{1} << 20, 0x5a);
    std::vector<double> memory_seconds;
    std::string memory_hex;
    for (int k = 0; k < rounds; ++k) {
        const auto start = std::chrono::steady_clock::now();
        Sha256 sha;
        for (std::uint64_t done = 0; done < digest.size; done += block.size()) {
            sha256_update(sha, block.data(),
                          std::min<std::uint64_t>(block.size(), digest.size - done));
        }
        memory_hex = sha256_hex(sha);
        memory_seconds.push_back(seconds_since(start));
    }

    const double megabytes = static_cast<double>(digest.size) / 1e6;
    std::cout << std::fixed << std::setprecision(0) << megabytes << " MB, median of " << rounds
              << " rounds: file " << megabytes / median(file_seconds) << " MB/s, hash alone "
              << megabytes / median(memory_seconds) << " MB/s (" << memory_hex.substr(0, 8)
              << "...), sha256 " << digest.sha256 << std::endl;
    return 0;
}
