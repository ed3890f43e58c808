// A map set that toravel-mkmaps writes into a folder of its own, for the test programs that are
// given its path as TORAVEL_MKMAPS: udma.bin, a zero-filled velmar.Map of its size, task.Params,
// and the outcome of converting them, expected.Map and expected.Params.
#pragma once

#include "support/childprocess.h"
#include "support/testfiles.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace toravel::test {

struct MapSet {
    TempDir dir;
    std::string strSource = dir.File("udma.bin");
    std::string strDest = dir.File("velmar.Map");
    std::string strParams = dir.File("task.Params");
    std::uint64_t nLbas;

    // Writes a set of nLbasIn LBAs over nHeads heads; throws when toravel-mkmaps fails.
    explicit MapSet(std::uint64_t nLbasIn, unsigned nHeads = 4) : nLbas(nLbasIn) {
        if (RunChild({TORAVEL_MKMAPS, "--expect", "--lbas", std::to_string(nLbas), "--heads",
                      std::to_string(nHeads), Utf8(dir.Path())})
                .nExit != 0) {
            throw std::runtime_error("toravel-mkmaps failed");
        }
    }
    // The bytes of a file of the set, by its name.
    Bytes Expected(const char* pszName) const { return ReadBytes(dir.File(pszName)); }
};

} // namespace toravel::test
