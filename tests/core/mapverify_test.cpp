// Verifying a conversion: a converted pair made by the tests with the byte rule, every change
// found, the refusals, and reading what the storage holds rather than the cache.
#include "convert/byterule.h"
#include "insight/mapverify.h"
#include "support/childprocess.h"
#ifdef TORAVEL_FAULTY_IO
#include "support/faultyio.h"
#endif
#include "core/mapsamples.h"
#include "support/testfiles.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>

#ifdef __linux__
#include <unistd.h>
#endif

namespace toravel::insight {
namespace {

using test::Bytes;
using test::TempDir;
using test::W;

// A converted pair of W + 3000 LBAs, made with the byte rule.
struct ConvertedPair {
    TempDir dir;
    std::string strSource = dir.File("udma.bin");
    std::string strDest = dir.File("velmar.Map");
    std::string strParams = dir.File("task.Params");
    std::uint64_t nLbas = W + 3000;

    ConvertedPair() {
        test::MakeSparse(strSource, nLbas + 2047);
        test::MakeSparse(strDest, nLbas);
        test::PatchBytes(strSource, 5, Bytes{0x12, 0x34, 0xE6});
        // Zeros translate to 0x10 (head 0): write that across the destination.
        Bytes ones(1 << 20, 0x10);
        for (std::uint64_t n = 0; n < nLbas; n += ones.size()) {
            const std::size_t nPart =
                static_cast<std::size_t>(std::min<std::uint64_t>(ones.size(), nLbas - n));
            test::PatchBytes(
                strDest, n, Bytes(ones.begin(), ones.begin() + static_cast<std::ptrdiff_t>(nPart)));
        }
        test::PatchBytes(strDest, 5, Bytes{0x24, 0x42, 0xF5});
        Bytes params(248, 0);
        params[212] = 4; // heads 0, 1, 3, 14
        test::WriteBytes(strParams, params);
    }
};

TEST(MapVerify, AgreesOnAConvertedPairAndFindsEveryChange) {
    ConvertedPair pair;
    VerifyResult result;
    std::string strFailure;
    ASSERT_TRUE(
        VerifyConversion(pair.strSource, pair.strDest, pair.strParams, result, {}, strFailure))
        << strFailure;
    EXPECT_TRUE(result.Matches());
    EXPECT_EQ(result.nHeadCount, 4u);

    for (const std::uint64_t nLba : {std::uint64_t{0}, W - 1, W, pair.nLbas - 1}) {
        SCOPED_TRACE(nLba);
        const Bytes old = test::ReadBytesAt(pair.strDest, nLba, 1);
        test::PatchBytes(pair.strDest, nLba, Bytes{static_cast<std::uint8_t>(old[0] ^ 1)});
        ASSERT_TRUE(VerifyConversion(pair.strSource, pair.strDest, "", result, {}, strFailure, 3));
        EXPECT_FALSE(result.Matches());
        EXPECT_EQ(result.nFirstDiffering, nLba);
        EXPECT_EQ(result.nDiffering, 1u);
        EXPECT_EQ(result.btSource, test::ReadBytesAt(pair.strSource, nLba, 1)[0]);
        EXPECT_EQ(result.btExpected, old[0]);
        EXPECT_EQ(result.btFound, old[0] ^ 1);
        test::PatchBytes(pair.strDest, nLba, old);
    }

    // Changes in blocks that different threads compare: all counted, the first the smallest.
    const std::uint64_t changed[] = {pair.nLbas - 1, W, 3};
    for (const std::uint64_t nLba : changed) {
        test::PatchBytes(pair.strDest, nLba, Bytes{0xFF});
    }
    ASSERT_TRUE(VerifyConversion(pair.strSource, pair.strDest, "", result, {}, strFailure, 3));
    EXPECT_EQ(result.nDiffering, 3u);
    EXPECT_EQ(result.nFirstDiffering, 3u);
    EXPECT_EQ(result.btSource, 0x00);
    EXPECT_EQ(result.btExpected, 0x10);
    EXPECT_EQ(result.btFound, 0xFF);
    for (const std::uint64_t nLba : changed) {
        test::PatchBytes(pair.strDest, nLba, Bytes{0x10}); // each was a translated zero
    }

    test::PatchBytes(pair.strParams, 212, Bytes{5});
    ASSERT_TRUE(
        VerifyConversion(pair.strSource, pair.strDest, pair.strParams, result, {}, strFailure));
    EXPECT_TRUE(result.MapsMatch());
    EXPECT_FALSE(result.ParamsMatch());
    EXPECT_EQ(result.nParamsByte, 5u);
}

TEST(MapVerify, RefusesAMismatchedDestination) {
    TempDir dir;
    const std::string strSource = dir.File("udma.bin");
    const std::string strDest = dir.File("velmar.Map");
    test::WriteBytes(strSource, Bytes(2050, 0));
    test::WriteBytes(strDest, Bytes(4, 0x10));
    VerifyResult result;
    std::string strFailure;
    EXPECT_FALSE(VerifyConversion(strSource, strDest, "", result, {}, strFailure));
    EXPECT_EQ(strFailure, "文件" + strDest + "不是相匹配的Kestrix.Map文件！");
    EXPECT_EQ(result.strReason, "文件大小为4字节，应为3字节");
    EXPECT_FALSE(VerifyConversion(strSource, dir.File("none.Map"), "", result, {}, strFailure));
    EXPECT_EQ(strFailure, "打开文件" + dir.File("none.Map") + "失败！");
}

// The params file that verify reads is checked as the conversion checks it: one record of 248
// bytes, and neither of the maps.
TEST(MapVerify, RefusesAParamsFileThatHoldsNoRecord) {
    ConvertedPair pair;
    const std::string strLoad = "加载文件" + pair.strParams + "失败！";
    for (const std::size_t nSize : {0, 100, 247, 249, 300}) {
        SCOPED_TRACE(nSize);
        test::WriteBytes(pair.strParams, Bytes(nSize, 4));
        VerifyResult result;
        std::string strFailure;
        EXPECT_FALSE(
            VerifyConversion(pair.strSource, pair.strDest, pair.strParams, result, {}, strFailure));
        EXPECT_EQ(strFailure, strLoad);
        EXPECT_EQ(result.strReason, "文件大小为" + std::to_string(nSize) + "字节，应为248字节");
    }
    for (const std::string& strParams : {pair.strSource, pair.strDest}) {
        VerifyResult result;
        std::string strFailure;
        EXPECT_FALSE(
            VerifyConversion(pair.strSource, pair.strDest, strParams, result, {}, strFailure));
        EXPECT_EQ(strFailure, "文件" + strParams + "与文件" + strParams + "是同一个文件！");
    }
}

#ifdef TORAVEL_FAULTY_IO
// Where the file system does not let a read past the cache, verify reads through the cache, says
// so, and still compares every LBA.
TEST(MapVerify, SaysWhenItCouldOnlyReadTheCache) {
    ConvertedPair pair;
    test::PatchBytes(pair.strDest, W + 7, Bytes{0x77});
    VerifyResult result;
    std::string strFailure;
    {
        test::ScopedFault fault(test::FaultCall::UncachedOpen, "velmar.Map", EINVAL);
        ASSERT_TRUE(VerifyConversion(pair.strSource, pair.strDest, pair.strParams, result, {},
                                     strFailure, 2))
            << strFailure;
        EXPECT_GT(fault.Failures(), 0);
    }
    EXPECT_FALSE(result.bUncached);
    EXPECT_EQ(result.nDiffering, 1u);
    EXPECT_EQ(result.nFirstDiffering, W + 7);
    EXPECT_EQ(result.nParamsByte, 4u);
}
#endif

#ifdef __linux__
// Bytes that storage holds otherwise than the cache: the cache keeps what was written, the disk
// underneath was changed behind the file system's back. verify reports what the disk holds. Needs
// a small ext4 file system on a loop device, which only a privileged test can mount.
TEST(MapVerify, ReadsWhatTheStorageHolds) {
    TempDir dir;
    const std::string strImage = dir.File("fs.img");
    const std::string strMount = dir.File("mnt");
    std::filesystem::create_directory(strMount);
    test::MakeSparse(strImage, 64 << 20);
    if (test::RunChild({"mkfs.ext4", "-q", "-F", strImage}).nExit != 0 ||
        test::RunChild({"mount", "-o", "loop", strImage, strMount}).nExit != 0) {
        GTEST_SKIP() << "cannot make and mount a loop file system here (needs mkfs.ext4, loop "
                        "devices and the right to mount)";
    }
    struct Unmount {
        std::string strMount;
        ~Unmount() { test::RunChild({"umount", strMount}); }
    } unmount{strMount};

    // A source of varied bytes, so that the destination's bytes are found in the image.
    constexpr std::size_t kLbas = (1 << 20) + 5;
    Bytes source(kLbas + 2047);
    std::mt19937 random(11);
    for (std::uint8_t& bt : source) {
        bt = static_cast<std::uint8_t>(random());
    }
    Bytes dest(kLbas);
    HeadMask nHeads = 0;
    TranslateMapBlock(source.data(), dest.data(), kLbas, nHeads);
    const std::string strSource = strMount + "/udma.bin";
    const std::string strDest = strMount + "/velmar.Map";
    test::WriteBytes(strSource, source);
    test::WriteBytes(strDest, dest);
    ::sync();

    const Bytes image = test::ReadBytes(strImage);
    const auto found = std::search(image.begin(), image.end(), dest.begin(), dest.begin() + 4096);
    ASSERT_NE(found, image.end());
    constexpr std::uint64_t kChanged = 700'001;
    const std::uint8_t btOld = dest[kChanged];
    test::PatchBytes(strImage, static_cast<std::uint64_t>(found - image.begin()) + kChanged,
                     Bytes{static_cast<std::uint8_t>(btOld ^ 0x40)});
    ASSERT_EQ(test::ReadBytesAt(strDest, kChanged, 1), Bytes{btOld}) << "the cache was dropped";

    VerifyResult result;
    std::string strFailure;
    ASSERT_TRUE(VerifyConversion(strSource, strDest, "", result, {}, strFailure)) << strFailure;
    EXPECT_TRUE(result.bUncached);
    EXPECT_EQ(result.nDiffering, 1u);
    EXPECT_EQ(result.nFirstDiffering, kChanged);
}
#endif

} // namespace
} // namespace toravel::insight
