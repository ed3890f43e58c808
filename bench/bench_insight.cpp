// Times toravel-cli stats, picture, domain and verify against a plain read of the same files in
// this process (128 KiB reads) and against `cat FILE > /dev/null` (a process too), with a warm page
// cache, on toravel-mkmaps maps and on maps of random bytes. Every measurement runs several times;
// the table gives the median and the best of each, the command's ratios to both, the CPU time of
// cat and of the command (all its threads), and its peak memory. The measurements take turns.
//
// verify reads the destination from the storage device, past the cache: a second table sets it
// against `dd iflag=direct bs=1M` of both maps, one after the other, which reads them past the
// cache too (its goal: within 1.3x).
//
//   toravel-bench-insight [--sizes-gib 1,2] [--repeat 5] [--folder DIR]
#include "benchsupport.h"
#include "ddrescue/rescueindex.h"
#include "insight/mapsource.h"
#include "insight/mapstats.h"
#include "insight/rescuestats.h"
#include "mapping/filemapping.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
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
    std::vector<double> seconds;
    std::vector<double> cpuSeconds; // user + system, of the child where there is one
    long nPeakKiB = 0;

    double Median() const { return bench::Median(seconds); }
    double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double MedianCpu() const { return bench::Median(cpuSeconds); }
};

double CpuSeconds(const rusage& usage) {
    const auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs every measurement once per round, round after round, so that a busy moment of the machine
// weighs on all of them alike. Each returns its resource use (zero for one run in this process).
std::vector<Timing> TimeInterleaved(int nRepeat, const std::vector<std::function<rusage()>>& runs) {
    std::vector<Timing> timings(runs.size());
    for (int i = 0; i < nRepeat; ++i) {
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const auto start = Clock::now();
            const rusage usage = runs[k]();
            timings[k].seconds.push_back(bench::SecondsSince(start));
            timings[k].cpuSeconds.push_back(CpuSeconds(usage));
            timings[k].nPeakKiB = std::max(timings[k].nPeakKiB, usage.ru_maxrss);
        }
    }
    return timings;
}

// dd reading a file past the cache, a MiB at a time.
std::vector<std::string> DirectRead(const std::string& strPath) {
    return {"/bin/dd", "if=" + strPath, "iflag=direct", "bs=1M", "of=/dev/null", "status=none"};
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

// A mapfile of about nBlocks blocks over nBytes bytes, in sectors of 512 bytes, as ddrescue
// writes them: mostly finished, the rest in the other statuses.
void WriteRescueMap(const std::string& strPath, std::uint64_t nBytes, std::uint64_t nBlocks) {
    std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
    std::fprintf(pFile, "# Mapfile. Created by GNU ddrescue version 1.27\n"
                        "# Command line: ddrescue -d /dev/sdb disk.img rescue.map\n"
                        "# current_pos  current_status  current_pass\n"
                        "0x00000000     ?               1\n"
                        "#      pos        size  status\n");
    std::mt19937_64 random(11);
    const std::uint64_t nMeanSectors = std::max<std::uint64_t>(nBytes / 512 / nBlocks, 1);
    static constexpr char kStatuses[] = "+++++?*/-";
    for (std::uint64_t nPos = 0; nPos < nBytes;) {
        const std::uint64_t nSize =
            std::min(nBytes - nPos, 512 * (1 + random() % (2 * nMeanSectors)));
        std::fprintf(pFile, "0x%08llX  0x%08llX  %c\n", static_cast<unsigned long long>(nPos),
                     static_cast<unsigned long long>(nSize), kStatuses[random() % 9]);
        nPos += nSize;
    }
    std::fclose(pFile);
}

// The scan of stats; then the same in step with a mapfile, its index read first.
void GatherStatsOnce(const std::string& strMap) {
    using namespace toravel::insight;
    toravel::CFileMapping map;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    CMapStats stats(EMapFormat::Udma);
    if (!OpenMap(map, strMap, EMapFormat::Udma, nLbas, strFailure) ||
        !GatherStats(map, nLbas, stats, {}, strFailure)) {
        std::fprintf(stderr, "%s\n", strFailure.c_str());
        std::exit(1);
    }
}

std::uint64_t GatherRescueOnce(const std::string& strMap, const std::string& strRescue) {
    using namespace toravel::insight;
    toravel::CFileMapping map;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    toravel::ddrescue::CRescueMapIndex index;
    CRescueStats stats(EMapFormat::Udma, 512);
    if (!OpenMap(map, strMap, EMapFormat::Udma, nLbas, strFailure) ||
        !index.Open(strRescue, strFailure, ScanThreads()) ||
        !GatherRescueStats(map, nLbas, index, stats, {}, strFailure)) {
        std::fprintf(stderr, "%s\n", strFailure.c_str());
        std::exit(1);
    }
    return index.Blocks();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> sizes = {1, 2};
    int nRepeat = 5;
    std::string strFolder;
    std::uint64_t nRescueBlocks = 1000000;
    bool bRescueOnly = false;
    CLI::App app{"Times toravel-cli stats, picture and verify against a plain read."};
    app.add_option("--sizes-gib", sizes, "map sizes in GiB")->delimiter(',');
    app.add_option("--repeat", nRepeat, "runs per measurement");
    app.add_option("--folder", strFolder, "folder for the maps (default: a temporary one)");
    app.add_option("--rescue-blocks", nRescueBlocks, "blocks of the ddrescue mapfile");
    app.add_flag("--rescue-only", bRescueOnly, "only the rescue status table");
    CLI11_PARSE(app, argc, argv);

    const bool bOwnFolder = strFolder.empty();
    if (bOwnFolder) {
        strFolder = (std::filesystem::temp_directory_path() / "toravel-bench-insight").string();
    }
    std::string directRows;
    std::string rescueRows;
    if (!bRescueOnly) {
        std::printf(
            "| map | GiB | command | plain read (s) | cat (s) | command (s) | ratio to plain read "
            "| ratio to cat | CPU: cat / command (s) | peak memory |\n"
            "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
    }
    for (const unsigned nGiB : sizes) {
        const std::uint64_t nLbas = std::uint64_t{nGiB} << 30;
        for (const bool bRandom : {false, true}) {
            if (bRandom && bRescueOnly) {
                continue;
            }
            const std::string strDir =
                strFolder + "/" + std::to_string(nGiB) + (bRandom ? "r" : "m");
            std::filesystem::create_directories(strDir);
            const std::string strSource = strDir + "/udma.bin";
            const std::string strDest = strDir + "/velmar.Map";
            const std::string strParams = strDir + "/task.Params";
            const std::string strPicture = strDir + "/map.png";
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
            if (!bRandom) {
                const std::string strRescue = strDir + "/rescue.map";
                WriteRescueMap(strRescue, nLbas * 512, nRescueBlocks);
                ReadAll(strRescue);
                std::uint64_t nBlocks = 0;
                const std::vector<Timing> rescue = TimeInterleaved(
                    nRepeat,
                    {[&] {
                         GatherStatsOnce(strSource);
                         return rusage{};
                     },
                     [&] {
                         nBlocks = GatherRescueOnce(strSource, strRescue);
                         return rusage{};
                     },
                     [&] {
                         rusage usage{};
                         Spawn({TORAVEL_CLI, "stats", "-q", strSource}, &usage);
                         return usage;
                     },
                     [&] {
                         rusage usage{};
                         Spawn({TORAVEL_CLI, "stats", "-q", strSource, "--mapfile", strRescue},
                               &usage);
                         return usage;
                     }});
                char szRow[512];
                std::snprintf(
                    szRow, sizeof szRow,
                    "| %s | %u | %llu | %.3f / %.3f | %.3f / %.3f | %.2f / %.2f "
                    "| %.3f / %.3f | %.3f / %.3f | %.2f / %.2f |\n",
                    pszMap, nGiB, static_cast<unsigned long long>(nBlocks), rescue[0].Median(),
                    rescue[0].Best(), rescue[1].Median(), rescue[1].Best(),
                    rescue[1].Median() / rescue[0].Median(), rescue[1].Best() / rescue[0].Best(),
                    rescue[2].Median(), rescue[2].Best(), rescue[3].Median(), rescue[3].Best(),
                    rescue[3].Median() / rescue[2].Median(), rescue[3].Best() / rescue[2].Best());
                rescueRows += szRow;
                if (bRescueOnly) {
                    std::filesystem::remove_all(strDir);
                    continue;
                }
            }
            int nVerifyExit = 0;
            const auto spawn = [](std::vector<std::string> args, int* pnExit = nullptr) {
                rusage usage{};
                const int nExit = Spawn(std::move(args), &usage);
                if (pnExit != nullptr) {
                    *pnExit = nExit;
                }
                return usage;
            };
            const std::vector<Timing> timings = TimeInterleaved(
                nRepeat,
                {[&] {
                     ReadAll(strSource);
                     return rusage{};
                 },
                 [&] {
                     return spawn({"/bin/cat", strSource});
                 },
                 [&] {
                     return spawn({TORAVEL_CLI, "stats", "-q", strSource});
                 },
                 [&] {
                     ReadAll(strSource);
                     ReadAll(strDest);
                     return rusage{};
                 },
                 [&] {
                     return spawn({"/bin/cat", strSource, strDest});
                 },
                 [&] {
                     return spawn({TORAVEL_CLI, "verify", "-q", strSource, strDest, strParams},
                                  &nVerifyExit);
                 },
                 [&] {
                     rusage both = spawn(DirectRead(strSource));
                     const rusage dest = spawn(DirectRead(strDest));
                     both.ru_utime.tv_usec += dest.ru_utime.tv_usec;
                     both.ru_utime.tv_sec += dest.ru_utime.tv_sec;
                     both.ru_stime.tv_usec += dest.ru_stime.tv_usec;
                     both.ru_stime.tv_sec += dest.ru_stime.tv_sec;
                     return both;
                 },
                 [&] {
                     return spawn({TORAVEL_CLI, "picture", "-q", "--force", strSource, strPicture});
                 },
                 [&] {
                     // On random bytes nearly every LBA starts a block of the domain: a
                     // gigabyte of text to write, not a reading to time.
                     return bRandom
                                ? rusage{}
                                : spawn({TORAVEL_CLI, "domain", "-q", strSource, "--head", "3"});
                 }});
            if (nVerifyExit != 0) {
                std::fprintf(stderr, "verify did not agree on a converted pair\n");
                return 1;
            }
            // Each command with the read and the cat of the files it reads.
            struct Row {
                const char* pszCommand;
                std::size_t nRead, nCat, nCommand;
            };
            for (const Row& row : {Row{"stats", 0, 1, 2}, Row{"picture", 0, 1, 7},
                                   Row{"domain", 0, 1, 8}, Row{"verify", 3, 4, 5}}) {
                const char* pszCommand = row.pszCommand;
                if (bRandom && row.nCommand == 8) {
                    continue;
                }
                const Timing& read = timings[row.nRead];
                const Timing& cat = timings[row.nCat];
                const Timing& command = timings[row.nCommand];
                std::printf(
                    "| %s | %u | %s | %.3f / %.3f | %.3f / %.3f | %.3f / %.3f | %.2f / %.2f "
                    "| %.2f / %.2f | %.3f / %.3f | %.1f MiB |\n",
                    pszMap, nGiB, pszCommand, read.Median(), read.Best(), cat.Median(), cat.Best(),
                    command.Median(), command.Best(), command.Median() / read.Median(),
                    command.Best() / read.Best(), command.Median() / cat.Median(),
                    command.Best() / cat.Best(), cat.MedianCpu(), command.MedianCpu(),
                    static_cast<double>(command.nPeakKiB) / 1024);
                std::fflush(stdout);
            }
            const Timing& direct = timings[6];
            const Timing& verify = timings[5];
            char szRow[256];
            std::snprintf(szRow, sizeof szRow,
                          "| %s | %u | %.3f / %.3f | %.3f / %.3f | %.2f / %.2f |\n", pszMap, nGiB,
                          direct.Median(), direct.Best(), verify.Median(), verify.Best(),
                          verify.Median() / direct.Median(), verify.Best() / direct.Best());
            directRows += szRow;
            std::filesystem::remove_all(strDir);
        }
    }
    if (!bRescueOnly) {
        std::printf("\n| map | GiB | dd iflag=direct bs=1M, both maps (s) | verify (s) | ratio |\n"
                    "|---|---:|---:|---:|---:|\n%s",
                    directRows.c_str());
    }
    std::printf(
        "\n| map | GiB | mapfile blocks | stats scan (s) | rescue scan with its mapfile (s) "
        "| ratio | stats (s) | stats --mapfile (s) | ratio |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n%s",
        rescueRows.c_str());
    if (bOwnFolder) {
        std::filesystem::remove_all(strFolder);
    }
    return 0;
}
