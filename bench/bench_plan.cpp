// The imaging plan against plain GNU ddrescue, and toravel-cli plan against domain.
//
// 1. A disk of four heads taking turns every 2,000 to 3,999 LBAs, one of them dead (toravel-mkmaps
//    --dead-head, its test mapfile from toravel-cli testmap), imaged in ddrescue's test mode from a
//    sparse file twice: stage by stage as plan.sh says, and with one plain `ddrescue` (its
//    defaults). From ddrescue's --log-reads, side by side: the read errors and the reads of the
//    dead head before every good head's sector is finished, and in all.
// 2. toravel-cli plan against toravel-cli domain --head 0 on a large map (default 2 GiB, heads in
//    toravel-mkmaps' turns, one dead), with a warm cache, interleaved; the median time and CPU
//    time (all threads) of each and their ratios (the goal: within 1.5x). On a machine shared
//    with other work the CPU time is the steadier measure.
//
//   toravel-bench-plan [--lbas 1048576] [--map-gib 2] [--repeat 5] [--folder DIR]
#include "benchsupport.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::Spawn;

// Bytes per LBA. It turns the byte positions and sizes in ddrescue's logs into indexes of the
// per-LBA head table, and LBA counts into image sizes.
constexpr std::uint64_t kSector = 512;

// Reads the whole file into memory. A file that cannot be opened gives an empty string, so the
// callers, which go through the text line by line, then find no lines.
std::string ReadText(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The head of each LBA of a UDMA map of nLbas LBAs.
std::vector<std::uint8_t> Heads(const std::string& strMap, std::uint64_t nLbas) {
    std::vector<std::uint8_t> heads(nLbas);
    std::ifstream in(strMap, std::ios::binary);
    // The map holds one byte per LBA. Only the first nLbas bytes are read, which leaves out the
    // tail that the file has beyond them (PlanAgainstDomain expects 2047 bytes more).
    in.read(reinterpret_cast<char*>(heads.data()), static_cast<std::streamsize>(nLbas));
    for (std::uint8_t& btHead : heads) {
        // The head is the high four bits of the byte: 0x25 becomes 2. The low four bits are
        // dropped, so the values run from 0 to 15.
        btHead = static_cast<std::uint8_t>(btHead >> 4);
    }
    return heads;
}

// What the reads of a run did, up to the moment every good head's sector was finished and in all.
struct ReadCounts {
    // The three "Before" counts include the read that finishes the last good sector, because
    // CountReads counts a read first and marks its sectors afterwards.
    std::uint64_t nReadsBefore = 0;
    std::uint64_t nErrorsBefore = 0;
    std::uint64_t nDeadReadsBefore = 0;
    std::uint64_t nReads = 0;
    std::uint64_t nErrors = 0;
    std::uint64_t nDeadReads = 0;
    // Once true it stays true. If it is still false at the end, the "Before" counts equal the
    // totals.
    bool bGoodDone = false;
};

// Counts the reads of ddrescue's read logs, in order. In test mode a read copies its block up to
// the first sector that the test mapfile marks bad.
ReadCounts CountReads(const std::vector<std::string>& logs, const std::vector<std::uint8_t>& heads,
                      unsigned nDeadHead) {
    ReadCounts counts;
    // One flag per LBA, so that a sector copied by several reads lowers nGoodLeft only once.
    std::vector<bool> done(heads.size());
    std::uint64_t nGoodLeft = 0;
    for (const std::uint8_t btHead : heads) {
        nGoodLeft += btHead != nDeadHead ? 1 : 0;
    }
    // The flags and counts carry over from one log to the next, so the logs must come in the order
    // in which the stages ran.
    for (const std::string& strLog : logs) {
        std::istringstream in(ReadText(strLog));
        for (std::string strLine; std::getline(in, strLine);) {
            if (strLine.empty() || strLine[0] == '#') {
                continue;
            }
            // Four fields are used: position, size asked for, bytes copied and error bytes. The
            // position is taken as text because stoull with base 0 accepts a 0x prefix, while the
            // other three are parsed as decimal numbers.
            std::istringstream line(strLine);
            std::string strPos;
            std::uint64_t nSize = 0;
            std::uint64_t nCopied = 0;
            std::uint64_t nError = 0;
            line >> strPos >> nSize >> nCopied >> nError;
            const std::uint64_t nPos = std::stoull(strPos, nullptr, 0);
            bool bDead = false;
            // Goes over every sector that the request touches, copied or not: position 1024 with
            // size 1024 covers LBAs 2 and 3. One sector of the dead head is enough to make it a
            // dead read, and the read counts once however many such sectors it spans.
            for (std::uint64_t s = nPos / kSector; s * kSector < nPos + nSize && s < heads.size();
                 ++s) {
                bDead = bDead || heads[s] == nDeadHead;
            }
            ++counts.nReads;
            counts.nErrors += nError != 0 ? 1 : 0;
            counts.nDeadReads += bDead ? 1 : 0;
            if (!counts.bGoodDone) {
                ++counts.nReadsBefore;
                counts.nErrorsBefore += nError != 0 ? 1 : 0;
                counts.nDeadReadsBefore += bDead ? 1 : 0;
            }
            // Only sectors that lie wholly within the copied bytes are finished. At position 1024
            // with 1000 bytes copied, LBA 2 ends at 1536 and is done; LBA 3 would end at 2048,
            // past 2024, and is not.
            for (std::uint64_t s = nPos / kSector; (s + 1) * kSector <= nPos + nCopied; ++s) {
                if (!done[s] && heads[s] != nDeadHead) {
                    done[s] = true;
                    --nGoodLeft;
                }
            }
            counts.bGoodDone = counts.bGoodDone || nGoodLeft == 0;
        }
    }
    return counts;
}

// The ddrescue command lines of plan.sh, their variables put in.
std::vector<std::vector<std::string>>
StageCommands(const std::string& strFolder, const std::vector<std::string>& options,
              const std::string& strIn, const std::string& strOut, const std::string& strMapfile) {
    std::vector<std::vector<std::string>> commands;
    std::istringstream in(ReadText(strFolder + "/plan.sh"));
    for (std::string strLine; std::getline(in, strLine);) {
        // rfind with position 0 tests for a prefix, so only lines that begin with exactly this
        // text become commands; the rest of the script is skipped.
        if (strLine.rfind("ddrescue $OPTIONS ", 0) != 0) {
            continue;
        }
        std::vector<std::string> args = {"ddrescue"};
        // The options take the place of $OPTIONS as separate arguments, directly after the
        // program's name.
        args.insert(args.end(), options.begin(), options.end());
        // 18 is the length of the prefix tested above, trailing space included; the two must
        // change together.
        std::istringstream words(strLine.substr(18));
        for (std::string strWord; words >> strWord;) {
            // The names keep their double quotes because the script's words are compared as
            // written, without a shell to strip them. Values go in after the line is split at
            // whitespace, so a path with spaces stays one argument.
            const std::pair<const char*, std::string> vars[] = {
                {"\"$IN\"", strIn},
                {"\"$OUT\"", strOut},
                {"\"$MAPFILE\"", strMapfile},
            };
            for (const auto& [pszVar, strValue] : vars) {
                if (strWord == pszVar) {
                    strWord = strValue;
                }
            }
            if (strWord.rfind("\"$PLAN/", 0) == 0) {
                // Drops the 7 leading characters and the closing quote: "$PLAN/a.txt" with its
                // quotes has 13 characters, so 5 are kept from index 7, giving a.txt in the plan's
                // folder.
                strWord = strFolder + "/" + strWord.substr(7, strWord.size() - 8);
            }
            args.push_back(strWord);
        }
        commands.push_back(args);
    }
    return commands;
}

// Takes the first of three fixed places where the file exists, and falls back to the bare name
// when none has it.
std::string Ddrescue() {
    for (const char* pszDir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string strPath = std::string(pszDir) + "/ddrescue";
        if (std::filesystem::exists(strPath)) {
            return strPath;
        }
    }
    return "ddrescue";
}

// Builds the map, the test mapfile, the plan and the disk image in that order, since each command
// reads what an earlier one wrote, then runs both ways of imaging and compares their logs. Returns
// 0 or 1 as main's exit code.
int SideBySide(const std::string& strFolder, std::uint64_t nLbas) {
    const std::string strDir = strFolder + "/disk";
    // Starts from an empty folder: ddrescue resumes from a mapfile it finds, so one left by an
    // earlier run would make it skip work and distort the counts.
    std::filesystem::remove_all(strDir);
    std::filesystem::create_directories(strDir);
    // The same number goes to toravel-mkmaps, testmap and CountReads; if they differed, the errors
    // would fall on one head and be counted for another.
    const unsigned kDeadHead = 2;
    if (Spawn({TORAVEL_MKMAPS, "--lbas", std::to_string(nLbas), "--heads", "4", "--dead-head",
               std::to_string(kDeadHead), "--band", "2000", strDir}) != 0) {
        std::fprintf(stderr, "toravel-mkmaps failed\n");
        return 1;
    }
    const std::string strMap = strDir + "/udma.bin";
    const std::string strTest = strDir + "/test.mapfile";
    const std::string strPlan = strDir + "/plan";
    const std::string strDisk = strDir + "/disk.img";
    if (Spawn({TORAVEL_CLI, "testmap", "-q", strMap, "--bad-head", std::to_string(kDeadHead), "-o",
               strTest}) != 0 ||
        Spawn({TORAVEL_CLI, "plan", "-q", strMap, "-o", strPlan}) != 0) {
        std::fprintf(stderr, "toravel-cli failed\n");
        return 1;
    }
    // resize_file needs an existing file, so an empty one is created first.
    std::ofstream(strDisk, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(strDisk, nLbas * kSector); // sparse: reads as zeros
    const std::vector<std::uint8_t> heads = Heads(strMap, nLbas);
    const std::string strDdrescue = Ddrescue();

    std::vector<std::string> planLogs;
    // All stages share one image and one mapfile, so each continues where the one before it
    // stopped. The plain run below has its own pair and gains nothing from them.
    const auto planCommands = StageCommands(strPlan, {"-q", "-H", strTest}, strDisk,
                                            strDir + "/plan.img", strDir + "/plan.mapfile");
    for (std::size_t n = 0; n < planCommands.size(); ++n) {
        std::vector<std::string> args = planCommands[n];
        args[0] = strDdrescue;
        // Each stage logs to its own file, numbered from 1, and planLogs keeps them in running
        // order for CountReads.
        planLogs.push_back(strDir + "/plan-reads." + std::to_string(n + 1));
        args.insert(args.begin() + 1, "--log-reads=" + planLogs.back());
        if (Spawn(args) != 0) {
            std::fprintf(stderr, "ddrescue failed in stage %zu\n", n + 1);
            return 1;
        }
    }
    const std::string strPlainLog = strDir + "/plain-reads";
    if (Spawn({strDdrescue, "-q", "-H", strTest, "--log-reads=" + strPlainLog, strDisk,
               strDir + "/plain.img", strDir + "/plain.mapfile"}) != 0) {
        std::fprintf(stderr, "ddrescue failed\n");
        return 1;
    }
    const ReadCounts plan = CountReads(planLogs, heads, kDeadHead);
    const ReadCounts plain = CountReads({strPlainLog}, heads, kDeadHead);
    std::printf("Disk of %llu LBAs (%llu MiB), 4 heads in turns of 2,000 to 3,999 LBAs, head %u "
                "dead; ddrescue in test mode.\n\n",
                static_cast<unsigned long long>(nLbas),
                static_cast<unsigned long long>(nLbas * kSector >> 20), kDeadHead);
    std::printf("| | plan.sh (%zu stages) | plain ddrescue |\n|---|---:|---:|\n",
                planCommands.size());
    const auto row = [](const char* pszName, std::uint64_t nPlan, std::uint64_t nPlain) {
        std::printf("| %s | %llu | %llu |\n", pszName, static_cast<unsigned long long>(nPlan),
                    static_cast<unsigned long long>(nPlain));
    };
    row("read errors before every good head's sector is finished", plan.nErrorsBefore,
        plain.nErrorsBefore);
    row("reads of the dead head before then", plan.nDeadReadsBefore, plain.nDeadReadsBefore);
    row("reads before then", plan.nReadsBefore, plain.nReadsBefore);
    row("read errors in all", plan.nErrors, plain.nErrors);
    row("reads in all", plan.nReads, plain.nReads);
    if (!plan.bGoodDone || !plain.bGoodDone) {
        std::printf("(a run left a good head's sector unfinished)\n");
    }
    return 0;
}

int PlanAgainstDomain(const std::string& strFolder, unsigned nGiB, int nRepeat) {
    const std::string strDir = strFolder + "/large";
    std::filesystem::create_directories(strDir);
    const std::string strMap = strDir + "/udma.bin";
    const std::uint64_t nLbas = std::uint64_t{nGiB} << 30;
    // A map of the right size is used again, which can only happen in a folder given with
    // --folder, as main deletes its own. Only the size is compared, not how the map was made.
    if (!std::filesystem::exists(strMap) || std::filesystem::file_size(strMap) != nLbas + 2047) {
        if (Spawn({TORAVEL_MKMAPS, "--lbas", std::to_string(nLbas), "--heads", "4", "--dead-head",
                   "2", strDir}) != 0) {
            std::fprintf(stderr, "toravel-mkmaps failed\n");
            return 1;
        }
        // Neither command timed here takes the destination map, so its space is given back.
        std::filesystem::remove(strDir + "/velmar.Map");
    }
    bench::ReadAll(strMap, 1 << 20);
    // The order is fixed: the table below takes index 0 as domain and index 1 as plan, and the
    // failure message takes the subcommand from the second argument.
    const std::vector<std::vector<std::string>> runs = {
        {TORAVEL_CLI, "domain", "-q", strMap, "--head", "0", "-o", strDir + "/head0.domain",
         "--force"},
        {TORAVEL_CLI, "plan", "-q", strMap, "-o", strDir + "/plan", "--force"}};
    std::vector<std::vector<double>> seconds(runs.size());
    std::vector<std::vector<double>> cpuSeconds(runs.size());
    const auto cpu = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    for (int i = 0; i < nRepeat; ++i) {
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const auto start = Clock::now();
            rusage usage{};
            if (Spawn(runs[k], &usage) != 0) {
                std::fprintf(stderr, "%s failed\n", runs[k][1].c_str());
                return 1;
            }
            seconds[k].push_back(bench::SecondsSince(start));
            // User plus system time. With several threads at work it can exceed the elapsed time:
            // four threads busy for one second give about 4 s.
            cpuSeconds[k].push_back(cpu(usage.ru_utime) + cpu(usage.ru_stime));
        }
    }
    std::printf("\n%u GiB map, warm cache, median of %d:\n\n| | domain --head 0 | plan | "
                "plan / domain |\n|---|---:|---:|---:|\n",
                nGiB, nRepeat);
    for (const auto& [pszName, times] :
         {std::pair{"time (s)", &seconds}, std::pair{"CPU time (s)", &cpuSeconds}}) {
        const double dDomain = bench::Median((*times)[0]);
        const double dPlan = bench::Median((*times)[1]);
        // A ratio above 1 means that plan is slower: 2.0 s for domain and 3.0 s for plan print
        // 1.50.
        std::printf("| %s | %.3f | %.3f | %.2f |\n", pszName, dDomain, dPlan, dPlan / dDomain);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t nLbas = 1 << 20;
    unsigned nMapGiB = 2;
    int nRepeat = 5;
    std::string strFolder;
    CLI::App app{"The imaging plan against plain ddrescue, and plan against domain."};
    app.add_option("--lbas", nLbas, "LBAs of the disk imaged in test mode");
    app.add_option("--map-gib", nMapGiB, "size of the map timed, GiB (0: none)");
    app.add_option("--repeat", nRepeat, "runs per timing");
    app.add_option("--folder", strFolder, "folder for the files (default: a temporary one)");
    CLI11_PARSE(app, argc, argv);
    const bool bOwnFolder = strFolder.empty();
    if (bOwnFolder) {
        strFolder = (std::filesystem::temp_directory_path() / "toravel-bench-plan").string();
    }
    int nExit = SideBySide(strFolder, nLbas);
    // The timing runs only if the first part succeeded and a map size is set. Both parts report
    // failure by return value, so the cleanup below is still reached.
    if (nExit == 0 && nMapGiB != 0) {
        nExit = PlanAgainstDomain(strFolder, nMapGiB, nRepeat);
    }
    if (bOwnFolder) {
        std::filesystem::remove_all(strFolder);
    }
    return nExit;
}
