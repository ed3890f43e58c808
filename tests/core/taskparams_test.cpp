/*
 * Checks that a task's parameters pass between memory and a 248-byte file unchanged, byte for
 * byte. Exchange loads when its second argument is true and saves when it is false, while
 * GetParams and SetParams copy the record out of and into the manager. The tests compare raw
 * bytes, so padding and fields without a check of their own count too. Each test works on files in
 * its own temporary directory.
 */
#include "params/taskparamsmanager.h"
#include "support/testfiles.h"

#include <cstring>
#include <gtest/gtest.h>

namespace toravel {
namespace {

using test::Bytes;
using test::TempDir;

// Takes the record as raw bytes, since comparing field by field would miss a change in the
// padding.
Bytes RecordBytes(const CTaskParamsManager& manager) {
    TASK_PARAMS params;
    manager.GetParams(&params);
    Bytes bytes(sizeof params);
    std::memcpy(bytes.data(), &params, sizeof params);
    return bytes;
}

// As 13 is odd, any 256 bytes in a row all differ. In a 248-byte record a moved or swapped byte
// therefore shows up.
Bytes Pattern(std::size_t nSize) {
    Bytes bytes(nSize);
    for (std::size_t i = 0; i < nSize; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    return bytes;
}

// Copies the word out, so the offset needs no alignment. The caller must leave at least four bytes
// after nOffset.
std::uint32_t WordAt(const Bytes& bytes, std::size_t nOffset) {
    std::uint32_t nWord = 0;
    std::memcpy(&nWord, bytes.data() + nOffset, 4);
    return nWord;
}

TEST(TaskParams, Defaults) {
    const std::pair<std::size_t, std::uint32_t> nonZero[] = {
        {16, 256}, {24, 3},    {44, 1},      {48, 1},      {52, 1},      {80, 10},    {92, 1},
        {116, 1},  {124, 256}, {128, 10000}, {132, 10000}, {136, 25000}, {140, 2000}, {144, 10000},
        {148, 1},  {152, 1},   {156, 1},     {168, 1},     {172, 500},   {176, 5},    {188, 1},
        {200, 2},  {220, 10},  {224, 10},    {240, 1},
    };
    const Bytes record = RecordBytes(CTaskParamsManager());
    for (std::size_t nOffset = 0; nOffset < 244; nOffset += 4) {
        if ((nOffset >= 84 && nOffset < 88) || (nOffset >= 204 && nOffset < 216)) {
            continue; // padding, group 6 and the head count's word
        }
        std::uint32_t nExpected = 0;
        // A word without an entry in the table keeps the expected value 0.
        for (const auto& [nAt, nValue] : nonZero) {
            nExpected = nAt == nOffset ? nValue : nExpected;
        }
        EXPECT_EQ(WordAt(record, nOffset), nExpected) << "offset " << nOffset;
    }
    // The loop skips the whole word at 212, so the head count's single byte is checked here.
    EXPECT_EQ(record[212], 0);
}

TEST(TaskParams, LoadChangeSaveTouchesByte212Alone) {
    TempDir dir;
    const std::string strFile = dir.File("task.Params");
    const Bytes original = Pattern(248);
    test::WriteBytes(strFile, original);

    CTaskParamsManager manager;
    ASSERT_TRUE(manager.Exchange(strFile, true));
    EXPECT_EQ(RecordBytes(manager), original); // padding included
    TASK_PARAMS params;
    manager.GetParams(&params);
    // The pattern has 212 * 13 + 5 = 2761 here, which is 201 as a byte, so 7 is a real change.
    params.btHeadCount = 7;
    manager.SetParams(&params);
    ASSERT_TRUE(manager.Exchange(strFile, false));

    Bytes expected = original;
    expected[212] = 7;
    EXPECT_EQ(test::ReadBytes(strFile), expected);
}

// A params file holds one record: a missing or empty one receives a new record of zeros, any other
// length is no params file and is neither read nor written.
TEST(TaskParams, FileLengths) {
    struct Case {
        const char* pszName;
        bool bExists;
        std::size_t nSize;
        bool bAccepted;
    };
    const Case cases[] = {
        {"missing", false, 0, true},     {"empty", true, 0, true},
        {"record", true, 248, true},     {"short", true, 100, false},
        {"one short", true, 247, false}, {"one long", true, 249, false},
        {"long", true, 300, false},      {"a MiB", true, 1 << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        const std::string strFile = dir.File("task.Params");
        const Bytes original = Pattern(c.nSize);
        if (c.bExists) {
            test::WriteBytes(strFile, original);
        }
        CTaskParamsManager manager;
        const Bytes defaults = RecordBytes(manager);
        // A refused length must leave both sides alone: the manager keeps its defaults after the
        // load, and the file keeps its bytes after the save.
        if (!c.bAccepted) {
            EXPECT_FALSE(manager.Exchange(strFile, true));
            EXPECT_EQ(RecordBytes(manager), defaults);
            EXPECT_FALSE(manager.Exchange(strFile, false));
            EXPECT_EQ(test::ReadBytes(strFile), original);
            continue;
        }
        // The record as loaded: the file's 248 bytes, or a new record of zeros.
        const Bytes expected = c.nSize == 248 ? original : Bytes(248, 0);
        // Loading can write as well: for a missing or empty file it succeeds, and the file then
        // holds the 248 zeros that replaced the manager's defaults.
        ASSERT_TRUE(manager.Exchange(strFile, true));
        EXPECT_EQ(RecordBytes(manager), expected);
        EXPECT_EQ(test::ReadBytes(strFile), expected);
        ASSERT_TRUE(manager.Exchange(strFile, false));
        EXPECT_EQ(test::ReadBytes(strFile), expected);
    }
}

TEST(TaskParams, SizeReasonNamesBothSizes) {
    EXPECT_EQ(CTaskParamsManager::SizeReason(249), "文件大小为249字节，应为248字节");
}

TEST(TaskParams, UnopenableFiles) {
    TempDir dir;
    const std::string strReadOnly = dir.File("readonly.Params");
    test::WriteBytes(strReadOnly, Pattern(248));
    test::MakeReadOnly(strReadOnly);
    test::ScopedFilePermissions permissions;

    // A read-only file, a path in a folder that does not exist, and a directory. The first has the
    // right length, yet even loading it must fail.
    const std::string paths[] = {strReadOnly, dir.File("no/such/folder.Params"),
                                 test::Utf8(dir.Path())};
    for (const std::string& strPath : paths) {
        SCOPED_TRACE(strPath);
        CTaskParamsManager manager;
        const Bytes defaults = RecordBytes(manager);
        EXPECT_FALSE(manager.Exchange(strPath, true));
        EXPECT_EQ(RecordBytes(manager), defaults); // a failed load changes nothing
        EXPECT_FALSE(manager.Exchange(strPath, false));
    }
    // The refused save must not have touched the file.
    EXPECT_EQ(test::ReadBytes(strReadOnly), Pattern(248));
}

} // namespace
} // namespace toravel
