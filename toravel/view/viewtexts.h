// Every text of the map view, in one place. Formats as FormatText reads them ("%s", "%u",
// "%I64u", "%%").
#pragma once

namespace toravel::texts {

// The window
inline constexpr const char* kViewCaption = "映射概况";
inline constexpr const char* kViewCaptionFile = "映射概况 - %s";
inline constexpr const char* kViewChooseMap = "请选择 Map 文件";
inline constexpr const char* kViewMapFilter = "Map 文件";
inline constexpr const char* kViewNoMap = "请选择或拖入 Map 文件";
inline constexpr const char* kViewBack = "返回";
inline constexpr const char* kViewWhole = "全盘";
inline constexpr const char* kViewBrowse = "浏览";
inline constexpr const char* kViewCancel = "取消";
inline constexpr const char* kViewTableFollows = "表格跟随显示范围";

// Actions: the buttons, the choosers' titles and filters, the notices and refusals
inline constexpr const char* kViewSavePicture = "保存图片...";
inline constexpr const char* kViewSaveTable = "保存表格...";
inline constexpr const char* kViewSaveDomain = "写出域文件...";
inline constexpr const char* kViewSaveDomainInvert = "写出反选域文件...";
inline constexpr const char* kViewChoosePicture = "请选择图片的保存位置";
inline constexpr const char* kViewChooseTable = "请选择表格的保存位置";
inline constexpr const char* kViewChooseDomain = "请选择 ddrescue 域文件的保存位置";
inline constexpr const char* kViewPictureFilter = "PNG 图片";
inline constexpr const char* kViewTableFilter = "CSV 表格";
inline constexpr const char* kViewDomainFilter = "ddrescue 域文件";
inline constexpr const char* kViewTableWritten = "已写出表格%s。";
inline constexpr const char* kViewOpenFirst = "请先打开 Map 文件！";
inline constexpr const char* kViewChooseHeads = "请先在表格中选择磁头！";
inline constexpr const char* kViewDomainCancelled = "已取消写出域文件%s，没有写出任何文件。";
inline constexpr const char* kViewPictureCancelled = "已取消保存图片%s，没有写出任何文件。";

// A ddrescue mapfile shown over the map: its button and chooser, the table's columns (in the order
// finished, bad sector, non-tried, non-trimmed, non-scraped), the line under the picture
inline constexpr const char* kViewOpenMapfile = "ddrescue 映射...";
inline constexpr const char* kViewChooseMapfile = "请选择 ddrescue 映射文件";
inline constexpr const char* kViewMapfileFilter = "ddrescue 映射文件";
inline constexpr const char* kViewMapfileNeedsMap = "请先打开 Map 文件，再选择 ddrescue 映射！";
inline constexpr const char* kViewColumnFinished = "已完成";
inline constexpr const char* kViewColumnBad = "坏扇区";
inline constexpr const char* kViewColumnNonTried = "未尝试";
inline constexpr const char* kViewColumnNonTrimmed = "未修剪";
inline constexpr const char* kViewColumnNonScraped = "未刮削";
// The mapfile, ddrescue's current position as an LBA, its phase and pass in words, the sector size
// and where it comes from.
inline constexpr const char* kViewRescueLine =
    "ddrescue 映射%s：当前位置 LBA %s（%s），扇区大小 %I64u 字节（%s）";
// The mapfile could not be read again (half-written, or renamed during a save): the reading shown
// is the last good one; then why.
inline constexpr const char* kViewRescueStale =
    "暂时无法读取 ddrescue 映射，显示的是上次读取的结果：%s";
// The lanes' colours with a mapfile shown: the toggle's two texts, the line that says what the
// rescue colours mean, and the hover's statuses of the column (each a share of the head's bytes
// there; the bytes of the map that no block of the mapfile covers last).
inline constexpr const char* kViewColourByCode = "按 UDMA 码着色";
inline constexpr const char* kViewColourByRescue = "按救援状态着色";
inline constexpr const char* kViewRescueLegend =
    "颜色：绿 已完成，红 坏扇区，灰 未尝试，黄 未修剪，蓝 未刮削，淡紫 不在映射中";
inline constexpr const char* kViewRescueOutside = "不在映射中";
inline constexpr const char* kViewHoverRescue = "救援状态：";
inline constexpr const char* kViewHoverStatus = "%s %s";
// A zoom finer than the summary while the mapfile is being saved again: the lanes show the codes
// until it has been read.
inline constexpr const char* kViewRescueZoomWaits =
    "ddrescue 映射已改动，正在重新读取，暂按 UDMA 码着色";

// Reading
inline constexpr const char* kViewReading = "正在读取文件%s，%u%%...";
inline constexpr const char* kViewRead = "文件%s，LBA 数 %s（LBA 0 至 %s）";
inline constexpr const char* kViewCancelled = "已取消读取文件%s。";
inline constexpr const char* kViewBusy = "正在读取，请稍后再操作！";
inline constexpr const char* kViewNoFormat =
    "无法从文件名%s得知 Map 格式：扩展名须为 .bin（UDMA Map）或 .map（Velmar Map）！";
// The range shown: its first and last LBA and how many LBAs it holds.
inline constexpr const char* kViewRange = "显示 LBA %s 至 %s（%s 个 LBA）";

// The table's columns (磁头, LBA 数, 占比, 首 LBA and 末 LBA as toravel-cli stats names them)
inline constexpr const char* kViewColumnOutside = "主码以外";
inline constexpr const char* kViewColumnCodes = "所含码";

// Hover: the LBAs under the pointer, the head, and each code's share of the head's LBAs there.
inline constexpr const char* kViewHoverRange = "LBA %I64u 至 %I64u";
inline constexpr const char* kViewHoverHead = "磁头 %s：";
inline constexpr const char* kViewHoverNoLbas = "此处没有该磁头的 LBA";
inline constexpr const char* kViewHoverCode = "码 %u %s";

// Moving along the disk: the go-to box's button, its refusals (the text typed; the map's last
// LBA), and the block inspector's lines: each mapfile block under the pointer as the mapfile
// writes it (position, size, status character), the status's name and the heads of its LBAs;
// or how many blocks there are at most before they are named.
inline constexpr const char* kViewGoTo = "转到";
inline constexpr const char* kViewGoToBad =
    "“%s”不是合法的 LBA：请输入十进制数，或 0x 开头的十六进制数！";
inline constexpr const char* kViewGoToOutside = "LBA %s 超出 Map 的范围：其最后一个 LBA 为 %I64u！";
inline constexpr const char* kViewInspectBlock = "映射块 %s  %s  %s（%s），磁头 %s";
inline constexpr const char* kViewInspectMany = "此处的映射块多于 %u 个，放大后逐块显示";
// The whole rescue in numbers: the table's column of the head's bytes the mapfile does not cover;
// ddrescue's phase (by the status line's character) and pass; a mapfile that does not fit the map:
// how much of the map it covers, and what lies past the map's end.
inline constexpr const char* kViewColumnOutsideMapfile = "映射之外";
inline constexpr const char* kViewPhaseCopying = "复制";
inline constexpr const char* kViewPhaseTrimming = "修剪";
inline constexpr const char* kViewPhaseScraping = "刮削";
inline constexpr const char* kViewPhaseRetrying = "重试";
inline constexpr const char* kViewPhaseFilling = "填充";
inline constexpr const char* kViewPhaseGenerating = "生成映射";
inline constexpr const char* kViewPhaseFinished = "已完成";
inline constexpr const char* kViewPhaseOther = "状态 %s";
inline constexpr const char* kViewPhasePass = "%s，第 %I64u 遍";
inline constexpr const char* kViewMapfileCovers =
    "注意：ddrescue 映射与 Map 不符，只覆盖 Map 的 %s（%s 字节中的 %s 字节）";
inline constexpr const char* kViewMapfileCoversAll =
    "注意：ddrescue 映射与 Map 不符，覆盖 Map 的 %s";
inline constexpr const char* kViewMapfileBeyond = "，另有 %s 字节在 Map 的末尾之后";
inline constexpr const char* kViewMapfilePosBeyond = "，当前位置在 Map 的末尾之后";
inline constexpr const char* kViewMapfileMisfitEnd = "！";
// The imaging plan: its button and chooser, the stages marked on the lanes (each stage's number,
// heads and health, joined by "；"), the notices and refusals
inline constexpr const char* kViewSavePlan = "写出成像计划...";
inline constexpr const char* kViewChoosePlan = "请输入成像计划的文件夹名（新文件夹）";
inline constexpr const char* kViewPlanFilter = "成像计划文件夹（替换以前的计划时选其中的 plan.sh）";
inline constexpr const char* kViewPlanStages = "成像计划（道左侧的编号和道下的颜色为步骤）：%s";
inline constexpr const char* kViewPlanStage = "第 %u 步 %s（%s）";
inline constexpr const char* kViewPlanNothingLeft = "文件%s的 LBA 已全部救出，没有写出成像计划！";
inline constexpr const char* kViewPlanFolderNotEmpty =
    "文件夹%s已存在且不是空的，没有写入！要替换其中以前写出的成像计划，请在其中选择 plan.sh。";
inline constexpr const char* kViewPlanFolderForeign =
    "文件夹%s中没有以前写出的成像计划（plan.sh），没有写入！";
inline constexpr const char* kViewPlanCancelled = "已取消成像计划%s，没有写出 plan.sh。";
// The first line of a saved table: the names of what its figures count (the map, the LBA range,
// the mapfile shown and its sector size), each followed by its value.
inline constexpr const char* kViewTableFileMap = "Map 文件";
inline constexpr const char* kViewTableFileRange = "LBA 范围";
inline constexpr const char* kViewTableFileMapfile = "ddrescue 映射";
inline constexpr const char* kViewTableFileSectorSize = "扇区大小";

} // namespace toravel::texts
