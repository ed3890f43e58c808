// Times toravel-cli stats and verify against a plain read of the same files in this process
// (128 KiB reads) and against `cat FILE > /dev/null` (a process too), with a warm page cache, on
// toravel-mkmaps maps and on maps of random bytes. Every measurement runs several times; the table
// gives the median and the best of each, the command's ratios to both, and its peak memory.
//
//   toravel-bench-insight [--sizes-gib 1,2] [--repeat 5] [--folder DIR]
#include "benchsupport.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;
using bench::Spawn;

// What cat does: read the whole file through a 128 KiB buffer.
void ReadAll(const std::string& strPath) {
    bench::ReadAll(strPath, 128 << 10);
}

struct Timing {
    double dMedian = 0;
    double dBest = 0;
    long nPeakKiB = 0;
};

template <typename Fn> Timing Time(int nRepeat, Fn fn) {
    std::vector<double> seconds;
    long nPeak = 0;
    for (int i = 0; i < nRepeat; ++i) {
        const auto start = Clock::now();
        nPeak = std::max(nPeak, fn());
        seconds.push_back(bench::SecondsSince(start));
    }
    std::sort(seconds.begin(), seconds.end());
    return {seconds[seconds.size() / 2], seconds.front(), nPeak};
}

void WriteRandom(const std::string& strPath, std::uint64_t nSize) {
    std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> buffer(1 << 17);
    for (std::uint64_t nDone = 0; nDone < nSize;) {
        for (auto& n : buffer) {
            n = random();
        }
        const std::size_t nBytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() * 8, nSize - nDone));
        std::fwrite(buffer.data(), 1, nBytes, pFile);
        nDone += nBytes;
    }
    std::fclose(pFile);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> sizes = {1, 2};
    int nRepeat = 5;
    std::string strFolder;
    CLI::App app{"Times toravel-cli stats and verify against a plain read."};
    app.add_option("--sizes-gib", sizes, "map sizes in GiB")->delimiter(',');
    app.add_option("--repeat", nRepeat, "runs per measurement");
    app.add_option("--folder", strFolder, "folder for the maps (default: a temporary one)");
    CLI11_PARSE(app, argc, argv);

    const bool bOwnFolder = strFolder.empty();
    if (bOwnFolder) {
        strFolder = (std::filesystem::temp_directory_path() / "toravel-bench-insight").string();
    }
    std::printf(
        "| map | GiB | command | plain read (s) | cat (s) | command (s) | ratio to plain read "
        "| ratio to cat | peak memory |\n|---|---:|---|---:|---:|---:|---:|---:|---:|\n");
    for (const unsigned nGiB : sizes) {
        const std::uint64_t nLbas = std::uint64_t{nGiB} << 30;
        for (const bool bRandom : {false, true}) {
            const std::string strDir =
                strFolder + "/" + std::to_string(nGiB) + (bRandom ? "r" : "m");
            std::filesystem::create_directories(strDir);
            const std::string strSource = strDir + "/udma.bin";
            const std::string strDest = strDir + "/velmar.Map";
            const std::string strParams = strDir + "/task.Params";
            if (bRandom) {
                WriteRandom(strSource, nLbas + 2047);
                WriteRandom(strDest, nLbas);
            } else if (Spawn({TORAVEL_MKMAPS, "--lbas", std::to_string(nLbas), "--heads", "8",
                              strDir}) != 0) {
                std::fprintf(stderr, "toravel-mkmaps failed\n");
                return 1;
            }
            // The converted pair for verify, and a warm cache for everything.
            Spawn({TORAVEL_CLI, "--quiet", strSource, strDest, strParams});
            ReadAll(strSource);
            ReadAll(strDest);

            const char* pszMap = bRandom ? "random bytes" : "toravel-mkmaps";
            const Timing catOne = Time(nRepeat, [&] {
                Spawn({"/bin/cat", strSource});
                return 0L;
            });
            const Timing catTwo = Time(nRepeat, [&] {
                Spawn({"/bin/cat", strSource, strDest});
                return 0L;
            });
            const Timing readOne = Time(nRepeat, [&] {
                ReadAll(strSource);
                return 0L;
            });
            const Timing stats = Time(nRepeat, [&] {
                rusage usage{};
                Spawn({TORAVEL_CLI, "stats", "-q", strSource}, &usage);
                return usage.ru_maxrss;
            });
            const Timing readTwo = Time(nRepeat, [&] {
                ReadAll(strSource);
                ReadAll(strDest);
                return 0L;
            });
            rusage verifyUsage{};
            int nVerifyExit = 0;
            const Timing verify = Time(nRepeat, [&] {
                nVerifyExit = Spawn({TORAVEL_CLI, "verify", "-q", strSource, strDest, strParams},
                                    &verifyUsage);
                return verifyUsage.ru_maxrss;
            });
            if (nVerifyExit != 0) {
                std::fprintf(stderr, "verify did not agree on a converted pair\n");
                return 1;
            }
            for (const auto& [pszCommand, read, cat, command] :
                 {std::tuple{"stats", readOne, catOne, stats},
                  std::tuple{"verify", readTwo, catTwo, verify}}) {
                std::printf(
                    "| %s | %u | %s | %.3f / %.3f | %.3f / %.3f | %.3f / %.3f | %.2f / %.2f "
                    "| %.2f / %.2f | %.1f MiB |\n",
                    pszMap, nGiB, pszCommand, read.dMedian, read.dBest, cat.dMedian, cat.dBest,
                    command.dMedian, command.dBest, command.dMedian / read.dMedian,
                    command.dBest / read.dBest, command.dMedian / cat.dMedian,
                    command.dBest / cat.dBest, static_cast<double>(command.nPeakKiB) / 1024);
                std::fflush(stdout);
            }
            std::filesystem::remove_all(strDir);
        }
    }
    if (bOwnFolder) {
        std::filesystem::remove_all(strFolder);
    }
    return 0;
}
