#include "platform/outputfile.h"
#include "support/testfiles.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace toravel {
namespace {

using platform::COutputFile;
using test::Bytes;
using test::TempDir;

// True when strText is whole characters of UTF-8.
bool IsUtf8(const std::string& strText) {
    for (std::size_t i = 0; i < strText.size();) {
        const auto ch = static_cast<unsigned char>(strText[i]);
        const std::size_t nLength = ch < 0x80 ? 1 : (ch >> 5) == 0x6 ? 2 : (ch >> 4) == 0xE ? 3 : 4;
        if (i + nLength > strText.size()) {
            return false;
        }
        for (std::size_t j = 1; j < nLength; ++j) {
            if ((static_cast<unsigned char>(strText[i + j]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += nLength;
    }
    return true;
}

std::string Repeated(const std::string& strPart, std::size_t nTimes) {
    std::string strText;
    for (std::size_t i = 0; i < nTimes; ++i) {
        strText += strPart;
    }
    return strText;
}

// Every name the file system takes is written, up to its 255 bytes (the test's folder's limit): the
// temporary file beside it is named from the name cut short where the suffix would not fit,
// between two characters, never inside one.
TEST(OutputFile, LongNamesAreWritten) {
    const std::string strWide = "中"; // three bytes of UTF-8
    const struct {
        std::string strName;
        std::size_t nStem; // the bytes of the name the temporary name keeps
    } cases[] = {
        {"short.png", 9},
        {std::string(240, 'a') + ".png", 244}, // the suffix just fits
        {std::string(241, 'a') + ".png", 244},
        {std::string(246, 'a') + ".png", 244},
        {std::string(251, 'a') + ".png", 244},
        {Repeated(strWide, 85), 243},              // cut inside the 82nd character
        {"a" + Repeated(strWide, 84) + "bc", 244}, // cut between two characters
        {Repeated(strWide, 83) + "a.png", 243},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strName.size());
        TempDir dir;
        const std::string strPath = dir.File(c.strName);
        COutputFile file;
        ASSERT_TRUE(file.Create(strPath, {}, false)) << file.SystemError();
        const std::string strTemporary =
            file.TemporaryPath().substr(file.TemporaryPath().find_last_of("/\\") + 1);
        // The name, or as much of it as fits, then ".xxxxxx.tmp".
        EXPECT_EQ(strTemporary.size(), c.nStem + 11);
        EXPECT_TRUE(strTemporary.ends_with(".tmp"));
        const std::string strStem = strTemporary.substr(0, c.nStem);
        EXPECT_EQ(strStem, c.strName.substr(0, c.nStem));
        EXPECT_TRUE(IsUtf8(strStem));
        const Bytes bytes(1000, 0x5A);
        ASSERT_TRUE(file.Write(bytes.data(), bytes.size()));
        ASSERT_TRUE(file.Commit()) << file.SystemError();
        EXPECT_EQ(test::ReadBytes(strPath), bytes);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

} // namespace
} // namespace toravel
