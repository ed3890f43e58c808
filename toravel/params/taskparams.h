// TASK_PARAMS: the 248-byte task record that a params file holds at offset 0, byte for byte,
// little-endian. Only the head count at offset 212 has a meaning here; the other words belong to
// the program that owns the file and are carried through unchanged.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace toravel {

struct TASK_PARAMS {
    // Group 1
    std::uint64_t nWord0;
    std::uint64_t nWord8;
    std::uint32_t nGroup1[17]; // offsets 16 to 83
    std::uint8_t btPad84[4];
    // Group 2
    std::uint32_t nGroup2[9]; // offsets 88 to 123
    // Group 3
    std::uint32_t nGroup3[12]; // offsets 124 to 171
    // Group 4
    std::uint32_t nGroup4[4]; // offsets 172 to 187
    // Group 5
    std::uint32_t nGroup5[4]; // offsets 188 to 203
    // Group 6: left alone by SetDefaults
    std::uint8_t btGroup6[8]; // offsets 204 to 211
    // Group 7
    std::uint8_t btHeadCount; // offset 212: number of distinct heads, 0 to 15
    std::uint8_t btPad213[3];
    std::uint32_t nGroup7[6]; // offsets 216 to 239
    // Group 8
    std::uint32_t nGroup8; // offset 240
    std::uint8_t btPad244[4];
};

static_assert(std::is_standard_layout_v<TASK_PARAMS> && std::is_trivially_copyable_v<TASK_PARAMS>);
static_assert(sizeof(TASK_PARAMS) == 248 && alignof(TASK_PARAMS) == 8);
static_assert(offsetof(TASK_PARAMS, nWord8) == 8);
static_assert(offsetof(TASK_PARAMS, nGroup1) == 16);
static_assert(offsetof(TASK_PARAMS, btPad84) == 84);
static_assert(offsetof(TASK_PARAMS, nGroup2) == 88);
static_assert(offsetof(TASK_PARAMS, nGroup3) == 124);
static_assert(offsetof(TASK_PARAMS, nGroup4) == 172);
static_assert(offsetof(TASK_PARAMS, nGroup5) == 188);
static_assert(offsetof(TASK_PARAMS, btGroup6) == 204);
static_assert(offsetof(TASK_PARAMS, btHeadCount) == 212);
static_assert(offsetof(TASK_PARAMS, nGroup7) == 216);
static_assert(offsetof(TASK_PARAMS, nGroup8) == 240);
static_assert(offsetof(TASK_PARAMS, btPad244) == 244);

// The file format is little-endian; the record is stored as it lies in memory.
static_assert(std::endian::native == std::endian::little);

} // namespace toravel
