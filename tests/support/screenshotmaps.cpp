/*
 * Builds both files by fixed arithmetic, so every run writes the same bytes. Map and mapfile take
 * the head from the same stretches of kStretch LBAs, which puts the unfinished runs on the head
 * that weakens in the map.
 */
#include "screenshotmaps.h"

#include <vector>

namespace toravel::test {

namespace {

constexpr std::uint64_t kStretch = 200;
constexpr std::uint64_t kPosition = 2600000;

char StatusOf(std::uint64_t nLba) {
    if (nLba >= kPosition + 50000) {
        return '?';
    }
    if (nLba >= kPosition) {
        return '*';
    }
    // LBA 1,300,400 lies in stretch 6502, which leaves 2 when divided by 4, so it is not finished
    // and gets '/'.
    if ((nLba / kStretch) % 4 != 2 || nLba < 1300000) {
        return '+';
    }
    return nLba < 2000000 ? '/' : '-';
}

} // namespace

ScreenshotMaps WriteScreenshotMaps(const TempDir& dir) {
    Bytes bytes;
    bytes.reserve(kScreenshotLbas + 2047);
    std::uint32_t x = 1;
    for (std::uint64_t i = 0; i < kScreenshotLbas; ++i) {
        x = x * 1664525u + 1013904223u;
        const unsigned nHead = static_cast<unsigned>(i / kStretch) % 4;
        // The remainder is spread over the whole disk, so it falls below i more often as i grows:
        // about half the time near LBA 2,000,000.
        const bool bWeak = nHead == 2 && (x >> 8) % kScreenshotLbas < i;
        // Head in the high four bits, code in the low four: head 2 with code 3 is 0x23.
        bytes.push_back(static_cast<std::uint8_t>(nHead << 4 | (bWeak ? (x >> 4) % 4 + 1 : 0)));
    }
    bytes.resize(kScreenshotLbas + 2047, 0);
    ScreenshotMaps maps{dir.File("disk.bin"), dir.File("disk.mapfile")};
    WriteBytes(maps.strMap, bytes);

    std::string strText = "# Mapfile. Created by GNU ddrescue version 1.27\n"
                          "# Command line: ddrescue -d /dev/sdb disk.img disk.mapfile\n"
                          "# current_pos  current_status  current_pass\n" +
                          std::to_string(kPosition * 512) + "  ?  1\n" +
                          "#      pos        size  status\n";
    // Each pass writes one run of equal status, in bytes, and the next starts at its end, leaving
    // no gaps.
    for (std::uint64_t nFirst = 0; nFirst < kScreenshotLbas;) {
        const char cStatus = StatusOf(nFirst);
        std::uint64_t nEnd = nFirst + 1;
        while (nEnd < kScreenshotLbas && StatusOf(nEnd) == cStatus) {
            ++nEnd;
        }
        strText += std::to_string(nFirst * 512) + "  " + std::to_string((nEnd - nFirst) * 512) +
                   "  " + cStatus + "\n";
        nFirst = nEnd;
    }
    WriteText(maps.strMapfile, strText);
    return maps;
}

} // namespace toravel::test
