// Times whole toravel-cli conversions against the I/O floor measured in the same run: a copy of
// the same number of bytes from the source map into the existing destination through 1 MiB
// read/write buffers, once followed by fsync of the destination (the durable floor, since a
// conversion reports done only once its bytes are on the disk) and once left in the page cache
// (the cache-only floor). The three are interleaved, with a warm page cache for the source.
// Prints two tables, one row per map size: the median and best times, their ratios, the
// throughput and the converter's peak memory.
//
//   toravel-bench-convert [--sizes-mib 1024,2048] [--repeat 5] [--folder DIR]
#include "benchsupport.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;
using bench::Median;
using bench::ReadAll;
using bench::Spawn;

// The floor: nBytes from the source into the destination, 1 MiB at a time, and with bDurable
// forced to the disk. Without bDurable the copy's dirty pages are written out afterwards, untimed,
// so that they do not weigh on the next measurement.
double CopySeconds(const std::string& strSource, const std::string& strDest, std::uint64_t nBytes,
                   bool bDurable) {
    std::vector<char> buffer(1 << 20);
    const int fdIn = ::open(strSource.c_str(), O_RDONLY);
    const int fdOut = ::open(strDest.c_str(), O_WRONLY);
    const Clock::time_point start = Clock::now();
    for (std::uint64_t nOffset = 0; nOffset < nBytes;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), nBytes - nOffset));
        if (::pread(fdIn, buffer.data(), n, static_cast<off_t>(nOffset)) !=
                static_cast<ssize_t>(n) ||
            ::pwrite(fdOut, buffer.data(), n, static_cast<off_t>(nOffset)) !=
                static_cast<ssize_t>(n)) {
            std::fprintf(stderr, "copy failed\n");
            std::exit(1);
        }
        nOffset += n;
    }
    if (bDurable && ::fsync(fdOut) != 0) {
        std::fprintf(stderr, "fsync failed\n");
        std::exit(1);
    }
    const double dSeconds = bench::SecondsSince(start);
    if (!bDurable) {
        ::fsync(fdOut);
    }
    ::close(fdIn);
    ::close(fdOut);
    return dSeconds;
}

struct Row {
    std::uint64_t nMib;
    std::vector<double> copies;
    std::vector<double> durableCopies;
    std::vector<double> conversions;
    long nPeakKib = 0;
};

void PrintTable(const char* pszTitle, const char* pszFloor, const std::vector<Row>& rows,
                bool bDurable) {
    std::printf("\n%s\n\n", pszTitle);
    std::printf("| map size | %s (median / best) | toravel-cli (median / best) | ratio of medians "
                "| ratio of bests | throughput | peak memory |\n",
                pszFloor);
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& row : rows) {
        const std::vector<double>& floor = bDurable ? row.durableCopies : row.copies;
        const double dCopy = Median(floor);
        const double dConvert = Median(row.conversions);
        const double dBestCopy = *std::min_element(floor.begin(), floor.end());
        const double dBestConvert =
            *std::min_element(row.conversions.begin(), row.conversions.end());
        std::printf(
            "| %llu MiB | %.3f / %.3f s | %.3f / %.3f s | %.2fx | %.2fx | %.2f GB/s | %.1f MiB |\n",
            static_cast<unsigned long long>(row.nMib), dCopy, dBestCopy, dConvert, dBestConvert,
            dConvert / dCopy, dBestConvert / dBestCopy,
            static_cast<double>(row.nMib << 20) / dConvert / 1e9,
            static_cast<double>(row.nPeakKib) / 1024);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::uint64_t> sizesMib = {1024, 2048};
    int nRepeat = 5;
    std::string strFolder = (std::filesystem::temp_directory_path() / "toravel-bench").string();
    CLI::App app{"toravel-cli 与 I/O 下限（1 MiB 缓冲区复制，含与不含 fsync）的整体转换对比。",
                 "toravel-bench-convert"};
    app.add_option("--sizes-mib", sizesMib, "映射大小（MiB，LBA 数）")->delimiter(',');
    app.add_option("--repeat", nRepeat, "每个大小的重复次数")->check(CLI::Range(1, 100));
    app.add_option("--folder", strFolder, "示例文件所在的文件夹（运行后删除）");
    CLI11_PARSE(app, argc, argv);

    std::vector<Row> rows;
    for (const std::uint64_t nMib : sizesMib) {
        const std::uint64_t nLbas = nMib << 20;
        const std::string strSet = strFolder + "/" + std::to_string(nMib);
        if (Spawn({TORAVEL_MKMAPS, "--lbas", std::to_string(nLbas), strSet}) != 0) {
            std::fprintf(stderr, "toravel-mkmaps failed\n");
            return 1;
        }
        const std::string strSource = strSet + "/udma.bin";
        const std::string strDest = strSet + "/velmar.Map";
        const std::string strParams = strSet + "/task.Params";
        ReadAll(strSource, 1 << 20);
        ReadAll(strDest, 1 << 20);
        CopySeconds(strSource, strDest, nLbas, true); // the generator's bytes onto the disk

        Row row{nMib, {}, {}, {}, 0};
        for (int i = 0; i < nRepeat; ++i) {
            row.durableCopies.push_back(CopySeconds(strSource, strDest, nLbas, true));
            rusage usage{};
            const Clock::time_point start = Clock::now();
            if (Spawn({TORAVEL_CLI, "--quiet", strSource, strDest, strParams}, &usage) != 0) {
                std::fprintf(stderr, "toravel-cli failed\n");
                return 1;
            }
            row.conversions.push_back(bench::SecondsSince(start));
            row.nPeakKib = std::max(row.nPeakKib, usage.ru_maxrss);
            row.copies.push_back(CopySeconds(strSource, strDest, nLbas, false));
        }
        rows.push_back(row);
        std::filesystem::remove_all(strSet);
    }
    std::filesystem::remove_all(strFolder);
    PrintTable("Durable: toravel-cli against the copy followed by fsync", "copy + fsync", rows,
               true);
    PrintTable("Cache only: toravel-cli against the copy left in the page cache", "copy", rows,
               false);
    return 0;
}
