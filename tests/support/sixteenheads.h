// The fullest table the map view shows, for the window tests: every head 0 to 14 and no head, each
// with every code, with a mapfile of every rescue status; as files read through the view, and as
// the table of a 4 TB disk, whose numbers are as long as a technician meets them.
#pragma once

#include "support/testfiles.h"
#include "view/headtable.h"

#include <array>
#include <cstdint>
#include <string>

namespace toravel::test {

struct SixteenHeadMaps {
    std::string strMap;     // disk.bin, a UDMA map of kSixteenHeadLbas LBAs
    std::string strMapfile; // disk.mapfile, a first ddrescue pass halfway through it
};
inline constexpr std::uint64_t kSixteenHeadLbas = 160000;

inline SixteenHeadMaps WriteSixteenHeadMaps(const TempDir& dir) {
    Bytes bytes;
    for (std::uint64_t i = 0; i < kSixteenHeadLbas + 2047; ++i) {
        // Heads taking turns every 500 LBAs, codes every 7.
        bytes.push_back(static_cast<std::uint8_t>((i / 500 % 16) << 4 | (i / 7 % 16)));
    }
    SixteenHeadMaps maps{dir.File("disk.bin"), dir.File("disk.mapfile")};
    WriteBytes(maps.strMap, bytes);
    WriteText(maps.strMapfile, "# Mapfile. Created by GNU ddrescue version 1.27\n"
                               "0x02710000  ?  1\n"
                               "0x00000000  0x01000000  +\n"
                               "0x01000000  0x00001000  -\n"
                               "0x01001000  0x00400000  *\n"
                               "0x01401000  0x00100000  /\n"
                               "0x01501000  0x01210000  +\n"
                               "0x02711000  0x0270F000  ?\n");
    return maps;
}

// The table of a 4 TB disk of 7,814,037,168 LBAs of 512 bytes in 16 equal parts, each with every
// code, its rescue partly in each status.
inline view::HeadTable FourTerabyteTable() {
    constexpr std::uint64_t kLbas = 7814037168;
    std::array<insight::HeadStats, 16> heads{};
    std::array<insight::RescueBytes, 16> rescue{};
    for (unsigned h = 0; h < 16; ++h) {
        insight::HeadStats& head = heads[h];
        head.nHead = h;
        head.nLbas = kLbas / 16;
        head.nFirstLba = kLbas - kLbas / 16 * (16 - h);
        head.nLastLba = kLbas - 1 - (15 - h);
        for (unsigned c = 0; c < 16; ++c) {
            head.nCodes[c] = c == 0 ? head.nLbas - 15 * 1234567 : 1234567;
        }
        const std::uint64_t nBytes = head.nLbas * 512;
        insight::RescueBytes& bytes = rescue[h];
        bytes[static_cast<unsigned>(ddrescue::ERescueStatus::BadSector)] = 98765432;
        bytes[static_cast<unsigned>(ddrescue::ERescueStatus::NonTrimmed)] = 1234567890;
        bytes[static_cast<unsigned>(ddrescue::ERescueStatus::NonScraped)] = 2345678901;
        bytes[static_cast<unsigned>(ddrescue::ERescueStatus::NonTried)] = nBytes / 3;
        bytes[insight::kRescueOutside] = 4096;
        bytes[static_cast<unsigned>(ddrescue::ERescueStatus::Finished)] =
            nBytes - nBytes / 3 - 98765432 - 1234567890 - 2345678901 - 4096;
    }
    return view::BuildHeadTable(heads, kLbas, &rescue);
}

} // namespace toravel::test
