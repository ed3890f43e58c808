// Times whole toravel-cli conversions against the I/O floor measured in the same run: a plain
// copy of the same number of bytes from the source map into the existing destination through
// 1 MiB read/write buffers. Both run with a warm page cache. Prints one row per map size with
// the median times, their ratio, the throughput and the converter's peak memory.
//
//   toravel-bench-convert [--sizes-mib 512,1024,2048] [--repeat 5] [--folder DIR]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Spawn(std::vector<std::string> args, rusage* pUsage = nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fdNull = ::open("/dev/null", O_WRONLY);
        ::dup2(fdNull, 1);
        ::dup2(fdNull, 2);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int nStatus = 0;
    rusage usage{};
    ::wait4(pid, &nStatus, 0, &usage);
    if (pUsage != nullptr) {
        *pUsage = usage;
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

void ReadAll(const std::string& strPath) {
    std::vector<char> buffer(1 << 20);
    const int fd = ::open(strPath.c_str(), O_RDONLY);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

// The floor: nBytes from the source into the destination, 1 MiB at a time.
double CopySeconds(const std::string& strSource, const std::string& strDest, std::uint64_t nBytes) {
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
    const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fdIn);
    ::close(fdOut);
    return dSeconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::uint64_t> sizesMib = {512, 1024, 2048};
    int nRepeat = 5;
    std::string strFolder = (std::filesystem::temp_directory_path() / "toravel-bench").string();
    CLI::App app{"toravel-cli 与 I/O 下限（1 MiB 缓冲区复制）的整体转换对比。",
                 "toravel-bench-convert"};
    app.add_option("--sizes-mib", sizesMib, "映射大小（MiB，LBA 数）")->delimiter(',');
    app.add_option("--repeat", nRepeat, "每个大小的重复次数")->check(CLI::Range(1, 100));
    app.add_option("--folder", strFolder, "示例文件所在的文件夹（运行后删除）");
    CLI11_PARSE(app, argc, argv);

    std::printf(
        "| map size | copy floor (median / best) | toravel-cli (median / best) | ratio of medians "
        "| ratio of bests | throughput | peak memory |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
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
        ReadAll(strSource);
        ReadAll(strDest);

        std::vector<double> copies;
        std::vector<double> conversions;
        long nPeakKib = 0;
        for (int i = 0; i < nRepeat; ++i) {
            copies.push_back(CopySeconds(strSource, strDest, nLbas));
            rusage usage{};
            const Clock::time_point start = Clock::now();
            if (Spawn({TORAVEL_CLI, "--quiet", strSource, strDest, strParams}, &usage) != 0) {
                std::fprintf(stderr, "toravel-cli failed\n");
                return 1;
            }
            conversions.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            nPeakKib = std::max(nPeakKib, usage.ru_maxrss);
        }
        const double dCopy = Median(copies);
        const double dConvert = Median(conversions);
        const double dBestCopy = *std::min_element(copies.begin(), copies.end());
        const double dBestConvert = *std::min_element(conversions.begin(), conversions.end());
        std::printf(
            "| %llu MiB | %.3f / %.3f s | %.3f / %.3f s | %.2fx | %.2fx | %.2f GB/s | %.1f MiB |\n",
            static_cast<unsigned long long>(nMib), dCopy, dBestCopy, dConvert, dBestConvert,
            dConvert / dCopy, dBestConvert / dBestCopy, static_cast<double>(nLbas) / dConvert / 1e9,
            static_cast<double>(nPeakKib) / 1024);
        std::fflush(stdout);
        std::filesystem::remove_all(strSet);
    }
    std::filesystem::remove_all(strFolder);
    return 0;
}
