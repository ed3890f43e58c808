// The status area's lines about the ddrescue mapfile shown: where ddrescue stands, in words, and
// whether the mapfile fits the map.
#pragma once

#include "view/rescuereading.h"

#include <cstdint>
#include <string>

namespace toravel::view {

// ddrescue's phase as the status line's character gives it (复制 ?, 修剪 *, 刮削 /, 重试 -, 填充 F,
// 生成映射 G, 已完成 +), with its pass ("复制，第 2 遍") where the line gives one; 已完成 also
// when nothing but finished blocks is left. Another character is named as it is ("状态 %").
std::string RescuePhaseText(char cStatus, std::uint64_t nPass, bool bAllFinished);

// The rescue line: the mapfile, ddrescue's position as an LBA, its phase and pass, and the sector
// size with where it comes from.
std::string RescueLineText(const RescueReading& reading);

// The warning for a mapfile that does not fit a map of nLbas LBAs: one that covers only part of
// it, reaches past its end, or whose position lies past its end, with how much of the map it
// covers; empty for one that fits.
std::string MapfileFitText(const RescueReading& reading, std::uint64_t nLbas);

} // namespace toravel::view
