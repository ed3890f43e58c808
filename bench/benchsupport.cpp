/*
 * Runs a program to its end with its output discarded, drains a file through one reused buffer,
 * and reduces timings to seconds and a median.
 */
#include "benchsupport.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

int Spawn(std::vector<std::string> args, rusage* pUsage) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fdNull = ::open("/dev/null", O_WRONLY);
        ::dup2(fdNull, 1);
        ::dup2(fdNull, 2);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        // execv needs the null terminator and returns only on failure, so the child then exits
        // with 127.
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
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

void ReadAll(const std::string& strPath, std::size_t nBuffer) {
    std::vector<char> buffer(nBuffer);
    const int fd = ::open(strPath.c_str(), O_RDONLY);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Needs at least one value; an even count gives the upper middle, so {1, 2, 3, 4} yields 3.
    return values[values.size() / 2];
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace bench
