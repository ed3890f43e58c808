// Times the map view against toravel-cli stats: opening a map (the summary read on every
// processor, the whole map's table and the lanes at a window's width) in this process against
// `toravel-cli stats -q` of the same map, warm cache (goal: within 1.5x); then the answer to
// zooms into ranges of 1 million to 100 million LBAs at the window's width (goal: 0.2 s), and the
// summary's memory. Then with a ddrescue mapfile of --mapfile-blocks blocks over the map: its read
// into the per-bucket statuses, their memory, and the same zooms with the lanes' statuses (from
// the buckets, or the range's bytes and the mapfile's blocks read again through the index the view
// keeps). Maps: toravel-mkmaps maps.
//
//   toravel-bench-mapview [--sizes-gib 2] [--repeat 5] [--width 1600] [--mapfile-blocks 100000]
//                         [--folder DIR]
#include "benchsupport.h"
#include "insight/mapsource.h"
#include "view/mapsummary.h"
#include "view/rescuereading.h"
#include "view/rescuesummary.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using bench::Clock;
using namespace toravel;

// Opens the map as the view does: the summary, the whole map's heads and its columns. False when
// it cannot be read.
bool OpenAsTheView(const std::string& strPath, unsigned nWidth, CFileMapping& map,
                   view::CMapSummary& summary) {
    std::uint64_t nLbas = 0;
    std::string strFailure;
    std::atomic<bool> cancel = false;
    bool bCancelled = false;
    std::array<insight::HeadStats, 16> heads{};
    view::ViewColumns columns;
    return insight::OpenMap(map, strPath, insight::EMapFormat::Udma, nLbas, strFailure) &&
           summary.Build(map, nLbas, insight::EMapFormat::Udma, cancel, {}, bCancelled,
                         strFailure) &&
           summary.HeadsOf(map, 0, nLbas, heads, strFailure) &&
           summary.Columns(map, 0, nLbas, nWidth, columns, strFailure);
}

// A ddrescue mapfile of nBlocks blocks over nLbas LBAs of 512 bytes, the statuses in turn.
void WriteMapfile(const std::string& strPath, std::uint64_t nLbas, std::uint64_t nBlocks) {
    std::ofstream out(strPath, std::ios::binary);
    out << "# Mapfile. Created by GNU ddrescue\n# Command line: ddrescue -b512 /dev/sdb a b\n"
        << "0x0  ?  1\n";
    const char szStatus[] = "+-?*/+++";
    const std::uint64_t nBytes = nLbas * 512;
    std::uint64_t nPos = 0;
    for (std::uint64_t i = 0; i < nBlocks; ++i) {
        const std::uint64_t nEnd = i + 1 == nBlocks ? nBytes : nBytes / nBlocks * (i + 1);
        char szLine[80];
        std::snprintf(szLine, sizeof szLine, "0x%llX  0x%llX  %c\n",
                      static_cast<unsigned long long>(nPos),
                      static_cast<unsigned long long>(nEnd - nPos), szStatus[i % 8]);
        out << szLine;
        nPos = nEnd;
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> sizes = {2};
    int nRepeat = 5;
    unsigned nWidth = 1600;
    std::uint64_t nMapfileBlocks = 100000;
    std::string strFolder;
    CLI::App app{"Times the map view's open and zoom against toravel-cli stats."};
    app.add_option("--sizes-gib", sizes, "map sizes in GiB")->delimiter(',');
    app.add_option("--repeat", nRepeat, "runs per measurement");
    app.add_option("--width", nWidth, "the picture's width in columns");
    app.add_option("--mapfile-blocks", nMapfileBlocks, "blocks of the mapfile (0: none)");
    app.add_option("--folder", strFolder, "folder for the maps (default: a temporary one)");
    CLI11_PARSE(app, argc, argv);
    const bool bOwnFolder = strFolder.empty();
    if (bOwnFolder) {
        strFolder = (std::filesystem::temp_directory_path() / "toravel-bench-mapview").string();
    }

    std::printf(
        "| GiB | stats (s) | view open (s) | ratio | summary (MiB) | zoom LBAs | zoom median "
        "(s) | zoom worst (s) |\n|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const unsigned nGiB : sizes) {
        const std::uint64_t nLbas = std::uint64_t{nGiB} << 30;
        const std::string strDir = strFolder + "/" + std::to_string(nGiB);
        std::filesystem::create_directories(strDir);
        const std::string strMap = strDir + "/udma.bin";
        if (bench::Spawn(
                {TORAVEL_MKMAPS, "--lbas", std::to_string(nLbas), "--heads", "8", strDir}) != 0) {
            std::fprintf(stderr, "toravel-mkmaps failed\n");
            return 1;
        }
        bench::ReadAll(strMap, 128 << 10); // a warm cache
        // The two measurements take turns, so that a busy moment weighs on both alike.
        std::vector<double> stats;
        std::vector<double> open;
        for (int i = 0; i < nRepeat; ++i) {
            auto start = Clock::now();
            bench::Spawn({TORAVEL_CLI, "stats", "-q", strMap});
            stats.push_back(bench::SecondsSince(start));
            start = Clock::now();
            CFileMapping map;
            view::CMapSummary summary;
            if (!OpenAsTheView(strMap, nWidth, map, summary)) {
                std::fprintf(stderr, "the map could not be read\n");
                return 1;
            }
            open.push_back(bench::SecondsSince(start));
        }
        CFileMapping map;
        view::CMapSummary summary;
        OpenAsTheView(strMap, nWidth, map, summary);
        const double fStats = bench::Median(stats);
        const double fOpen = bench::Median(open);
        // Zooms into ranges at random places: the columns and the range's table, as a zoom that
        // the table follows asks for.
        std::mt19937_64 random(20);
        for (const std::uint64_t nRange :
             {std::uint64_t{1000000}, std::uint64_t{10000000}, std::uint64_t{100000000}}) {
            if (nRange > nLbas) {
                continue;
            }
            std::vector<double> zooms;
            for (int i = 0; i < 20; ++i) {
                const std::uint64_t nFirst = random() % (nLbas - nRange + 1);
                const auto start = Clock::now();
                view::ViewColumns columns;
                std::array<insight::HeadStats, 16> heads{};
                std::string strFailure;
                summary.Columns(map, nFirst, nRange, nWidth, columns, strFailure);
                summary.HeadsOf(map, nFirst, nRange, heads, strFailure);
                zooms.push_back(bench::SecondsSince(start));
            }
            std::printf("| %u | %.3f | %.3f | %.2f | %.1f | %llu | %.4f | %.4f |\n", nGiB, fStats,
                        fOpen, fOpen / fStats,
                        static_cast<double>(summary.MemoryBytes()) / (1 << 20),
                        static_cast<unsigned long long>(nRange), bench::Median(zooms),
                        *std::max_element(zooms.begin(), zooms.end()));
        }
        if (nMapfileBlocks != 0) {
            const std::string strMapfile = strDir + "/rescue.map";
            WriteMapfile(strMapfile, nLbas, nMapfileBlocks);
            std::vector<double> reads;
            auto pReading = std::make_unique<view::RescueReading>();
            for (int i = 0; i < nRepeat; ++i) {
                pReading = std::make_unique<view::RescueReading>();
                std::string strFailure;
                const auto start = Clock::now();
                if (!view::ReadRescue(map, summary, strMapfile, *pReading, strFailure)) {
                    std::fprintf(stderr, "%s\n", strFailure.c_str());
                    return 1;
                }
                reads.push_back(bench::SecondsSince(start));
            }
            std::printf("\nMapfile of %llu blocks: read %.3f s (median), statuses per bucket "
                        "%.1f MiB\n\n| zoom LBAs | with statuses median (s) | worst (s) |\n"
                        "|---:|---:|---:|\n",
                        static_cast<unsigned long long>(nMapfileBlocks), bench::Median(reads),
                        static_cast<double>(pReading->summary.MemoryBytes()) / (1 << 20));
            for (const std::uint64_t nRange : {std::uint64_t{1000000}, std::uint64_t{10000000},
                                               std::uint64_t{100000000}, nLbas}) {
                if (nRange > nLbas) {
                    continue;
                }
                std::vector<double> zooms;
                for (int i = 0; i < 20; ++i) {
                    const std::uint64_t nFirst = random() % (nLbas - nRange + 1);
                    const auto start = Clock::now();
                    view::ViewColumns columns;
                    std::vector<view::HeadRescue> rescue;
                    std::string strFailure;
                    summary.Columns(map, nFirst, nRange, nWidth, columns, strFailure);
                    if (columns.bFromSummary) {
                        pReading->summary.Columns(columns, rescue);
                    } else if (!view::IsCurrent(*pReading) ||
                               !view::CountRescueColumns(map, columns, *pReading->pIndex,
                                                         insight::EMapFormat::Udma, 512, rescue,
                                                         strFailure)) {
                        std::fprintf(stderr, "the mapfile could not be read again\n");
                        return 1;
                    }
                    zooms.push_back(bench::SecondsSince(start));
                }
                std::printf("| %llu | %.4f | %.4f |\n", static_cast<unsigned long long>(nRange),
                            bench::Median(zooms), *std::max_element(zooms.begin(), zooms.end()));
            }
        }
        std::filesystem::remove_all(strDir);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\nPeak memory of this process: %.1f MiB\n",
                static_cast<double>(usage.ru_maxrss) / 1024);
    if (bOwnFolder) {
        std::filesystem::remove_all(strFolder);
    }
    return 0;
}
