// toravel-mkmaps: writes a realistic sample map set into a folder:
//   udma.bin      the UDMA map: heads in serpentine zones, mostly good codes, runs of bad ones,
//                 an unmapped stretch at the end (head nibble 0xF) and a 2047-byte tail whose
//                 bytes name heads the map itself never uses
//   velmar.Map    a matching Velmar map, zero-filled
//   task.Params   a 248-byte params file with a recognisable pattern and 0xEE at the head count
// and with --expect the outcome of converting them:
//   expected.Map, expected.Params
// It computes the expectation on its own, without the converter's code. With --weak-head one head
// goes bad along the disk, as a dying head does: from --weak-from (a percentage of the LBAs) on,
// each of its LBAs holds --weak-code with a chance that rises in a straight line to --weak-to
// percent at the end of the user area. Those chances come from a random stream of their own, so
// every other byte is the one the same options without --weak-head write. With --dead-head every
// LBA of one head holds --dead-code, as when a head cannot read at all; with --band the heads take
// turns in bands of that many LBAs or up to twice as many, instead of 4096 to 69631.
#include "cli/clihelp.h"
#include "version.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kTail = 2047;
constexpr std::size_t kParamsSize = 248;
constexpr std::size_t kHeadCountOffset = 212;

struct Random {
    std::uint64_t nState;
    std::uint64_t Next() {
        nState ^= nState << 13;
        nState ^= nState >> 7;
        nState ^= nState << 17;
        return nState;
    }
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }
};

// The conversion of one byte, written out from the rule.
std::uint8_t Expected(std::uint8_t b) {
    const unsigned nHead = b >> 4;
    const unsigned nCode = b & 0xF;
    const unsigned nHeadOut = nHead == 0xF ? 0 : nHead + 1;
    unsigned nCodeOut = nCode;
    switch (nCode) {
    case 2:
        nCodeOut = 4;
        break;
    case 3:
        nCodeOut = 6;
        break;
    case 4:
        nCodeOut = 2;
        break;
    case 5:
        nCodeOut = 3;
        break;
    case 6:
        nCodeOut = 5;
        break;
    default:
        break;
    }
    return static_cast<std::uint8_t>(nHeadOut << 4 | nCodeOut);
}

bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A range check whose limits the option's own text already gives, so that the help adds no
// English to it.
template <typename T> CLI::Validator Between(T nLow, T nHigh) {
    return CLI::Range(nLow, nHigh).description("");
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t nLbas = 1 << 20;
    std::uint64_t nSeed = 1;
    unsigned nHeads = 4;
    bool bExpect = false;
    std::string strFolder;
    std::optional<unsigned> nWeakHead;
    double dWeakFrom = 50;
    double dWeakTo = 45;
    unsigned nWeakCode = 2;
    std::optional<unsigned> nDeadHead;
    unsigned nDeadCode = 2;
    std::uint64_t nBandLbas = 0;

    CLI::App app{"写出一组示例映射文件（udma.bin、velmar.Map、task.Params）。", "toravel-mkmaps"};
    toravel::cli::Localise(app);
    // A folder may begin with '/': on Windows too, only '-' and '--' start an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version",
                         std::string("toravel-mkmaps ") + TORAVEL_VERSION +
                             "\n" TORAVEL_COPYRIGHT "\n" TORAVEL_LICENSE_NOTICE,
                         "显示版本并退出");
    app.add_option("folder", strFolder, "目标文件夹（不存在时创建）")->required();
    app.add_option("--lbas", nLbas, "LBA 数，1 到 2^40（默认 1048576）")
        ->check(Between(1ull, 1ull << 40));
    app.add_option("--heads", nHeads, "磁头数，1 到 15（默认 4）")->check(Between(1u, 15u));
    app.add_option("--seed", nSeed, "随机种子（默认 1）");
    app.add_flag("--expect", bExpect, "同时写出 expected.Map 和 expected.Params");
    app.add_option("--weak-head", nWeakHead,
                   "逐渐变坏的磁头（0 到磁头数减 1）：从 --weak-from 起，它的 LBA 为坏扇区的比例"
                   "随 LBA 直线上升，到用户区末尾达到 --weak-to")
        ->check(Between(0u, 14u));
    app.add_option("--weak-from", dWeakFrom, "坏扇区开始出现之处，占 LBA 数的百分比（默认 50）")
        ->check(Between(0.0, 100.0));
    app.add_option("--weak-to", dWeakTo, "用户区末尾坏扇区所占的百分比（默认 45）")
        ->check(Between(0.0, 100.0));
    app.add_option("--weak-code", nWeakCode, "坏扇区的码，0 到 15（默认 2）")
        ->check(Between(0u, 15u));
    app.add_option("--dead-head", nDeadHead,
                   "坏掉的磁头（0 到磁头数减 1）：它的每个 LBA 都是 --dead-code")
        ->check(Between(0u, 14u));
    app.add_option("--dead-code", nDeadCode, "坏掉的磁头的码，0 到 15（默认 2）")
        ->check(Between(0u, 15u));
    app.add_option("--band", nBandLbas,
                   "每个磁头一次连续的 LBA 数为此数到其两倍之间（默认 4096 到 69631）")
        ->check(Between(1ull, 1ull << 40));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s\n%s", toravel::cli::UsageErrorText(e, app).c_str(),
                     app.help().c_str());
        return 2;
    }
    if (nWeakHead && *nWeakHead >= nHeads) {
        std::fprintf(stderr, "逐渐变坏的磁头须为 0 到 %u（%u）！\n", nHeads - 1, *nWeakHead);
        return 2;
    }
    if (nDeadHead && *nDeadHead >= nHeads) {
        std::fprintf(stderr, "坏掉的磁头须为 0 到 %u（%u）！\n", nHeads - 1, *nDeadHead);
        return 2;
    }

    const std::filesystem::path folder(strFolder);
    std::filesystem::create_directories(folder);
    Random random{nSeed * 0x9E3779B97F4A7C15ull | 1};
    Random weak{(nSeed + 1) * 0xD1B54A32D192ED03ull | 1};

    std::ofstream udma(folder / "udma.bin", std::ios::binary | std::ios::trunc);
    std::ofstream velmar(folder / "velmar.Map", std::ios::binary | std::ios::trunc);
    std::ofstream expected;
    if (bExpect) {
        expected.open(folder / "expected.Map", std::ios::binary | std::ios::trunc);
    }

    // Zones of bands: within a zone each head in turn holds one band of LBAs, forwards in even
    // zones and backwards in odd ones. The last 1/256 of the map lies beyond the user area.
    const std::uint64_t nMapped = nLbas - nLbas / 256;
    const auto nWeakFirst =
        static_cast<std::uint64_t>(static_cast<double>(nMapped) * dWeakFrom / 100);
    std::uint64_t nBand = 0;
    std::uint64_t nBandLeft = 0;
    unsigned nZoneStep = 0;
    std::uint64_t nBadLeft = 0;
    std::uint8_t btBadCode = 0;
    std::array<bool, 16> bSeen{};

    std::vector<std::uint8_t> chunk(kChunk);
    std::vector<std::uint8_t> out(kChunk);
    const std::vector<std::uint8_t> zeros(kChunk, 0);
    for (std::uint64_t nDone = 0; nDone < nLbas;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, nLbas - nDone));
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t nLba = nDone + i;
            if (nBandLeft == 0) {
                nBandLeft = nBandLbas != 0 ? nBandLbas + random.Below(nBandLbas)
                                           : 4096 + random.Below(65536);
                nZoneStep = (nZoneStep + 1) % (2 * nHeads);
                nBand = nZoneStep < nHeads ? nZoneStep : 2 * nHeads - 1 - nZoneStep;
            }
            --nBandLeft;
            std::uint8_t btCode = 0x1; // a good sector
            if (nBadLeft > 0) {
                --nBadLeft;
                btCode = btBadCode;
            } else if (random.Below(4096) == 0) {
                nBadLeft = random.Below(200);
                btBadCode = static_cast<std::uint8_t>(random.Below(16));
            }
            const unsigned nHead = nLba < nMapped ? static_cast<unsigned>(nBand) : 0xF;
            if (nWeakHead && nHead == *nWeakHead && nLba >= nWeakFirst) {
                // The chance of a bad sector here, as a fraction of 2^32.
                const double dShare = dWeakTo / 100 * static_cast<double>(nLba - nWeakFirst) /
                                      static_cast<double>(nMapped - nWeakFirst);
                if (static_cast<double>(weak.Next() >> 32) < dShare * 4294967296.0) {
                    btCode = static_cast<std::uint8_t>(nWeakCode);
                }
            }
            if (nDeadHead && nHead == *nDeadHead) {
                btCode = static_cast<std::uint8_t>(nDeadCode);
            }
            bSeen[nHead] = true;
            chunk[i] = static_cast<std::uint8_t>(nHead << 4 | btCode);
            out[i] = Expected(chunk[i]);
        }
        udma.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        velmar.write(reinterpret_cast<const char*>(zeros.data()), static_cast<std::streamsize>(n));
        if (bExpect) {
            expected.write(reinterpret_cast<const char*>(out.data()),
                           static_cast<std::streamsize>(n));
        }
        nDone += n;
    }
    // The tail names heads the map does not use, so a converter that reads it counts too many.
    // With fifteen heads none is left over: the tail names no head then.
    for (std::size_t i = 0; i < kTail; ++i) {
        const unsigned nHead =
            nHeads < 15 ? nHeads + static_cast<unsigned>(random.Below(15 - nHeads)) : 0xF;
        udma.put(static_cast<char>(nHead << 4 | random.Below(16)));
    }
    udma.close();
    velmar.close();
    if (!udma || !velmar) {
        std::fprintf(stderr, "写入 %s 失败\n", strFolder.c_str());
        return 1;
    }

    std::vector<std::uint8_t> params(kParamsSize);
    for (std::size_t i = 0; i < kParamsSize; ++i) {
        params[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    params[kHeadCountOffset] = 0xEE;
    bool bOk = WriteFile(folder / "task.Params", params);
    if (bExpect) {
        expected.close();
        unsigned nCount = 0;
        for (unsigned h = 0; h < 15; ++h) {
            nCount += bSeen[h] ? 1 : 0;
        }
        params[kHeadCountOffset] = static_cast<std::uint8_t>(nCount);
        bOk = bOk && expected && WriteFile(folder / "expected.Params", params);
    }
    if (!bOk) {
        std::fprintf(stderr, "写入 %s 失败\n", strFolder.c_str());
        return 1;
    }
    return 0;
}
