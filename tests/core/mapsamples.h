// Maps the core tests of the map readers make: bytes shaped as a map's, map files of zeros with
// patches, and the stats of a map file as a scan on three threads gathers them.
#pragma once

#include "insight/mapsource.h"
#include "insight/mapstats.h"
#include "mapping/filemapping.h"
#include "support/testfiles.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace toravel::test {

inline constexpr std::uint64_t W = CFileMapping::kWindowSize;

// Long runs with odd bytes in them, as maps are: stretches of random length and value.
Bytes MapLike(std::size_t nSize, unsigned nSeed);

// The UDMA code of each Velmar code: the conversion writes 2 as 4, 3 as 6, 4 as 2, 5 as 3, 6 as 5.
inline constexpr std::array<unsigned, 16> kUdmaCodeOfVelmar = {0, 1, 4,  5,  2,  6,  3,  7,
                                                               8, 9, 10, 11, 12, 13, 14, 15};

// A UDMA map file of nLbas LBAs plus its tail, zeros but where patched.
struct MapFile {
    TempDir dir;
    std::string strPath;
    std::map<std::uint64_t, Bytes> patches;

    MapFile(std::uint64_t nLbas, const char* pszName = "udma.bin", std::uint64_t nTail = 2047)
        : strPath(dir.File(pszName)) {
        MakeSparse(strPath, nLbas + nTail);
    }
    void Patch(std::uint64_t nOffset, const Bytes& bytes) {
        PatchBytes(strPath, nOffset, bytes);
        patches[nOffset] = bytes;
    }
};

// The stats of the map file strPath, which must hold nExpectedLbas LBAs.
insight::CMapStats StatsOf(const std::string& strPath, insight::EMapFormat nFormat,
                           std::uint64_t nExpectedLbas);

} // namespace toravel::test
