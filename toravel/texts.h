// Every text the program shows, in one place. Formats take "%s" (a path), "%u" (32-bit unsigned),
// "%I64u" (64-bit unsigned) and "%%"; see FormatText.
#pragma once

namespace toravel::texts {

// Conversion job
inline constexpr const char* kOpenFailed = "打开文件%s失败！";
inline constexpr const char* kNotUdmaMap = "文件%s不是合法的Udma Map文件！";
inline constexpr const char* kMapMismatch = "文件%s不是相匹配的Kestrix.Map文件！";
// Why a Velmar map is refused as not matching: its size in bytes, then the size the UDMA map
// calls for.
inline constexpr const char* kMapSizeReason = "文件大小为 %I64u 字节，应为 %I64u 字节";
inline constexpr const char* kLoadFailed = "加载文件%s失败！";
inline constexpr const char* kSaveFailed = "保存文件%s失败！";
inline constexpr const char* kStarted = "开始转换统计, 用时%u秒, 当前 LBA = %I64u, MaxLba = %I64u";
inline constexpr const char* kCancelledStatus =
    "转换取消，用时%u秒，当前 LBA = %I64u，MaxLba = %I64u";
inline constexpr const char* kCancelledBox = "转换已取消";
inline constexpr const char* kCompletedStatus =
    "转换完毕，用时%u秒，当前 LBA = %I64u，MaxLba = %I64u";
inline constexpr const char* kCompletedBox = "转换完毕，用时%u秒";
// Two of the three paths name one file (the two paths in the order source, destination, params).
inline constexpr const char* kSameFile = "文件%s与文件%s是同一个文件！";
// Another run holds the destination or the params file.
inline constexpr const char* kInUse = "文件%s正在被另一个转换使用！";
// Why a params file (or a map of verify) is refused: its size in bytes, then the size it must have.
inline constexpr const char* kParamsSizeReason = "文件大小为%I64u字节，应为%I64u字节";
// The last bytes are being forced to the disk.
inline constexpr const char* kFlushing = "正在写入磁盘，请稍后...";

// Progress tick
inline constexpr const char* kProgress =
    "转换进度%u%%，用时%u秒，剩余%u秒，当前 LBA = %I64u，MaxLba = %I64u";

// Windowed file access
inline constexpr const char* kMapViewFailed = "映射内存文件失败！";

// Refusals and notices of the hosts
inline constexpr const char* kChooseUdmaMap = "请选择Udma Map文件！";
inline constexpr const char* kChooseVelmarMap = "请选择Velmar Map文件路径！";
inline constexpr const char* kChooseParams = "请选择Kestrix.Params文件路径！";
inline constexpr const char* kBusy = "正在转换，请稍后再操作！";
inline constexpr const char* kThreadFailed = "启动转换线程失败！";
inline constexpr const char* kCancelPending = "正在取消转换，请稍后！";
inline constexpr const char* kCancelling = "正在取消转换，请稍后...";
inline constexpr const char* kStopPending = "正在停止转换，请稍后！";
inline constexpr const char* kStopping = "正在停止转换，请稍后...";
inline constexpr const char* kChoosePaths = "请选择指定文件路径";
// The About entry of the system menu (or the context menu), in the main dialog and the map view.
inline constexpr const char* kAboutMenu = "关于 Toravel(&A)...";

// The main dialog's system menu
inline constexpr const char* kViewMenuEntry = "映射概况...";

// toravel-cli
inline constexpr const char* kMissingArguments =
    "缺少参数：需要 UDMA Map、Velmar Map 和 Kestrix.Params 三个路径。";
inline constexpr const char* kUnknownArguments = "无法识别的参数：%s";
// Under kUnknownArguments, for an argument that begins with "-": how to give a file of that name.
inline constexpr const char* kDashNameHint =
    "若%s是文件名，请写在 -- 之后（如 -- %s），或写成 ./%s。";
inline constexpr const char* kBadArguments = "无法识别的参数（%s）。";
inline constexpr const char* kReportFailed = "写入 JSON 报告失败！";
// The second line under a failure text: the operating system's reason.
inline constexpr const char* kReasonLine = "原因：%s";

// The operating system's reasons that toravel-cli names in Chinese
inline constexpr const char* kReasonNotFound = "文件或文件夹不存在";
inline constexpr const char* kReasonAccessDenied = "拒绝访问";
inline constexpr const char* kReasonIsDirectory = "这是一个文件夹";
inline constexpr const char* kReasonNoSpace = "磁盘空间不足";
inline constexpr const char* kReasonIoError = "磁盘读写错误";
inline constexpr const char* kReasonReadOnly = "只读文件系统";
inline constexpr const char* kReasonNameTooLong = "文件名太长";
inline constexpr const char* kReasonTooManyLinks = "符号链接或硬链接太多";
inline constexpr const char* kReasonInUse = "文件正在被另一个程序使用";
inline constexpr const char* kReasonSystemCode = "系统错误 %u";
inline constexpr const char* kReasonNotRegular = "不是普通文件（管道、套接字或设备）";
inline constexpr const char* kReasonPipeClosed = "管道的读取端已关闭";
// A file that toravel-cli's standard output or standard error is aimed at (> >> 1<> 2>>): a report
// printed there would land in the file.
inline constexpr const char* kReasonStdoutIsFile = "标准输出已重定向到这个文件";
inline constexpr const char* kReasonStderrIsFile = "标准错误已重定向到这个文件";
// Reasons that are no error of the system's: a file that opened with nothing in it, and one that
// ended before the bytes read of it (cut short or rewritten by another program meanwhile).
inline constexpr const char* kReasonEmptyFile = "文件是空的（0 字节）";
inline constexpr const char* kReasonCutShort = "文件在读取过程中变短了（被其他程序改动或截断）";

// Map insight commands (stats, picture, domain, verify)
inline constexpr const char* kReadProgress =
    "读取进度%u%%，用时%u秒，当前 LBA = %I64u，MaxLba = %I64u";
inline constexpr const char* kStatsTitle = "文件%s（%s），LBA 数 %s（LBA 0 至 %s）";
// Every code shown is numbered as in the UDMA map, also for a Velmar map.
inline constexpr const char* kStatsNumbering =
    "码一律按 UDMA Map 编号（UDMA 码），Velmar Map 的码已按转换规则换回。";
inline constexpr const char* kColumnHead = "磁头";
inline constexpr const char* kColumnLbas = "LBA 数";
inline constexpr const char* kColumnShare = "占比";
inline constexpr const char* kColumnFirst = "首 LBA";
inline constexpr const char* kColumnLast = "末 LBA";
inline constexpr const char* kColumnRuns = "段数";
inline constexpr const char* kColumnMainCode = "主 UDMA 码";
inline constexpr const char* kColumnOutside = "主码以外";
inline constexpr const char* kStatsMainNote =
    "主 UDMA 码：该行 LBA 最多的码；主码以外：该行其余各码的 LBA 所占比例。";
inline constexpr const char* kStatsMedianNote =
    "连读中位数：该磁头每次连续读的 LBA 数（同一磁头的连续 LBA，不论其码）的中位数。";
inline constexpr const char* kStatsCodesByHead = "各磁头每个 UDMA 码的 LBA 数：";
inline constexpr const char* kColumnHeadNumber = "磁头 %u";
inline constexpr const char* kColumnCodeName = "UDMA 码";
inline constexpr const char* kRowNoHead = "无磁头";
inline constexpr const char* kRowTotal = "合计";
inline constexpr const char* kVerifyMatches = "校验通过：文件%s是文件%s的转换结果。";
inline constexpr const char* kVerifyParamsMatch = "文件%s记录的磁头数%u正确。";
inline constexpr const char* kVerifyMapDiffers =
    "文件%s不是文件%s的转换结果：第一个不同的 LBA = %I64u，不同的 LBA 共 %I64u 个！";
// The bytes at the first differing LBA, in hex: the source's, its translation, the destination's.
inline constexpr const char* kVerifyFirstBytes = "LBA %I64u：源字节 %s 转换后应为 %s，实为 %s。";
inline constexpr const char* kVerifyParamsDiffer = "文件%s记录的磁头数为%u，应为%u！";
// The destination or the params file could not be read past the system's cache: what was compared
// is what the cache holds, which need not be what reached the storage device.
inline constexpr const char* kVerifyCached =
    "注意：文件%s所在的文件系统不支持绕过缓存读取，校验的是系统缓存中的内容。";
inline constexpr const char* kDomainWritten =
    "已写出 ddrescue 域文件%s（供 ddrescue --domain-mapfile 即 -m 使用）：%I64u 个 LBA 标为完成"
    "（+），共 %I64u 个完成块；磁头和码均按 UDMA Map 编号（UDMA 码）。";
// A domain that would mark no LBA finished: ddrescue would copy nothing and call it finished.
inline constexpr const char* kDomainEmpty =
    "所选磁头和 UDMA 码在文件%s中没有任何 LBA，没有写出域文件！";
inline constexpr const char* kDomainAllRescued =
    "所选磁头和 UDMA 码在文件%s中的 LBA 按映射文件%s已全部救出，没有写出域文件！";
inline constexpr const char* kPictureWritten = "已写出图片%s（%u × %u 像素）。";
inline constexpr const char* kBadHead = "磁头须为 0 到 14 或 none（%s）！";
inline constexpr const char* kBadCode = "码须为 0 到 15（%s）！";
inline constexpr const char* kBadFormat = "格式须为 udma 或 velmar（%s）！";
// A map whose extension names no format, without --format.
inline constexpr const char* kNoFormat =
    "无法从文件名%s得知 Map 格式：扩展名须为 .bin（UDMA Map）或 .map（Velmar Map），"
    "否则请用 --format udma 或 --format velmar 指明！";
inline constexpr const char* kBadWidth = "--width 须为 64 到 8192 的整数（%s）！";
// --range FIRST-LAST: malformed or FIRST past LAST (a usage error), or past the map's end (known
// only once the map is open, a failure).
inline constexpr const char* kBadRange =
    "--range 须为“首 LBA-末 LBA”：两个十进制整数，首不大于末（%s）！";
inline constexpr const char* kRangePastMap =
    "范围 %s 超出文件%s的 LBA 数：其最后一个 LBA 为 %I64u！";
inline constexpr const char* kStatsRange =
    "只统计 LBA %s 至 %s（%s 个 LBA），各占比均为占此范围的比例。";
inline constexpr const char* kDomainEmptyInRange =
    "所选磁头和 UDMA 码在文件%s的 LBA %I64u 至 %I64u 中没有任何 LBA，没有写出域文件！";
inline constexpr const char* kDomainAllRescuedInRange =
    "所选磁头和 UDMA 码在文件%s的 LBA %I64u 至 %I64u 中的 LBA 按映射文件%s已全部救出，"
    "没有写出域文件！";
inline constexpr const char* kBadSectorSize = "--sector-size 须为 1 到 1048576 的整数（%s）！";
inline constexpr const char* kPictureToStdout = "图片须写入文件，不能写到标准输出（%s）！";
// An output file that exists, without --force.
inline constexpr const char* kOutputExists = "文件%s已存在，没有替换它！要替换，请加 --force。";
inline constexpr const char* kStdoutFailed = "写入标准输出失败！";

// The imaging plan (plan) and the test mapfile (testmap)
inline constexpr const char* kHealthHealthy = "健康";
inline constexpr const char* kHealthWeak = "较弱";
inline constexpr const char* kHealthBad = "坏";
inline constexpr const char* kPlanOrderAbsent = "--order 中的磁头 %s 在所读的 LBA 中没有出现！";
inline constexpr const char* kBadOrder =
    "--order 须为磁头 0 到 14 或 none，用逗号分隔，每个至多一次（%s）！";
inline constexpr const char* kPlanTitle =
    "成像计划：Map 文件%s（%s），LBA %s 至 %s（%s 个 LBA），扇区大小 %I64u 字节（%s）";
inline constexpr const char* kPlanRescue = "ddrescue 映射%s：其中已完成（+）的部分不再读。";
inline constexpr const char* kPlanWithin = "只读域文件%s中标为完成（+）的部分。";
inline constexpr const char* kPlanCreator = "由 %s 写出：%s";
inline constexpr const char* kPlanRanked =
    "磁头按健康排序：健康的在前，较弱的其次，无磁头再次，坏的最后。";
inline constexpr const char* kPlanOrdered =
    "磁头顺序由 --order 给出：%s 在前，其余按健康排序（健康、较弱、无磁头、坏）。";
inline constexpr const char* kColumnHealth = "健康";
inline constexpr const char* kColumnOffCode = "异常码";
inline constexpr const char* kColumnBadShare = "坏扇区";
inline constexpr const char* kColumnNonTrimmedShare = "未修剪";
inline constexpr const char* kColumnNonScrapedShare = "未刮削";
inline constexpr const char* kColumnTried = "已试字节";
inline constexpr const char* kColumnMedianStretch = "连读中位数";
inline constexpr const char* kColumnKept = "待读字节";
inline constexpr const char* kColumnStage = "步骤";
inline constexpr const char* kColumnHeads = "磁头";
inline constexpr const char* kColumnDomainFile = "域文件";
inline constexpr const char* kColumnSkipSize = "跳过长度";
inline constexpr const char* kPlanStageNone = "无";
inline constexpr const char* kPlanOffCodeMain =
    "异常码：UDMA 码不是全盘最多的码 %u 的 LBA 占该磁头 LBA 的比例。";
inline constexpr const char* kPlanOffCodeGiven =
    "异常码：UDMA 码为 %s（--bad-code）的 LBA 占该磁头 LBA 的比例。";
inline constexpr const char* kPlanRescueShares =
    "坏扇区、未修剪、未刮削：ddrescue "
    "映射中这三种状态占该磁头已试字节（既非未尝试，也不在映射之外）"
    "的比例。";
inline constexpr const char* kPlanHealthRule = "健康：异常码%s所占比例中较大的一个，不到 5%% "
                                               "为健康，5%% 至不到 90%% 为较弱，90%% 及以上为坏。";
inline constexpr const char* kPlanHealthRuleRescue = "与坏扇区、未修剪、未刮削合计";
inline constexpr const char* kPlanMedianNote =
    "连读中位数：该磁头每次连续读的 LBA 数（同一磁头的连续 LBA，不论其码）的中位数；每一步的跳过"
    "长度（ddrescue --skip-size）取该步各磁头的这些长度的中位数乘以扇区大小，至少 64 KiB。";
inline constexpr const char* kPlanStagesTitle =
    "步骤（每一步一个 ddrescue 域文件，由 plan.sh 依次运行）：";
inline constexpr const char* kPlanStageNumber = "第 %u 步";
inline constexpr const char* kPlanRun = "先在 plan.sh 开头填写 IN（源盘）、OUT（镜像文件）和 "
                                        "MAPFILE（ddrescue 映射），再运行 sh plan.sh。";
inline constexpr const char* kPlanScriptTitle = "# 成像计划（Toravel）：由 %s 写出（%s）。";
inline constexpr const char* kPlanScriptAbout = "# %s；各步的顺序和理由见 plan.txt。";
inline constexpr const char* kPlanScriptFillIn =
    "# 先填写下面三行：源盘（如 /dev/sdb）、镜像文件和 ddrescue 映射文件；每一步都用这三个。";
inline constexpr const char* kPlanScriptOptions =
    "# 其他 ddrescue 选项，如 -d（直接读盘）；在稀疏文件上演练时为 -H 测试映射（toravel-cli "
    "testmap "
    "写出）。";
inline constexpr const char* kPlanScriptRefusal = "请先在 $0 开头填写 IN、OUT 和 MAPFILE！";
inline constexpr const char* kPlanScriptStage = "# 第 %u 步：%s（%s），%s 字节，跳过长度 %s 字节";
inline constexpr const char* kPlanWritten =
    "已写出成像计划%s：%u 步，共 %s 字节；运行前先填写 plan.sh 开头的 IN、OUT 和 MAPFILE。";
inline constexpr const char* kPlanNothingLeft =
    "文件%s中所选的 LBA 已全部救出或不在 --within 的域中，没有写出成像计划！";
inline constexpr const char* kPlanFolderNotEmpty =
    "文件夹%s已存在且不是空的，没有写入！要替换其中以前写出的成像计划，请加 --force。";
inline constexpr const char* kPlanFolderForeign =
    "文件夹%s不是 toravel-cli 写出的成像计划（其中没有它写出的 plan.sh），没有写入！";
inline constexpr const char* kPlanNotFolder = "%s已存在，不是文件夹，没有写入！";
inline constexpr const char* kTestmapWritten =
    "已写出测试映射%s（供 ddrescue --test-mode 即 -H 使用）：%I64u 个 LBA 标为坏扇区（-），"
    "%I64u 个 LBA 标为完成（+）。";
inline constexpr const char* kTestmapEmpty = "所选磁头在文件%s中没有任何 LBA，没有写出测试映射！";

// Usage errors of every toravel-cli command
inline constexpr const char* kMissingArgument = "缺少参数：%s。";
inline constexpr const char* kMissingCommand = "缺少命令。";
inline constexpr const char* kArgumentCount = "参数%s的值个数不对！";

// GNU ddrescue mapfiles: a refusal names the file and the line, then why (one of the reasons below)
inline constexpr const char* kRescueMapInvalid = "文件%s第%I64u行不是合法的 ddrescue 映射：%s！";
inline constexpr const char* kRescueMapNoStatus = "文件%s不是完整的 ddrescue 映射：没有状态行！";
inline constexpr const char* kRescueMapCutOff =
    "文件%s不是完整的 ddrescue 映射：第%I64u行没有换行符结尾，ddrescue 保存时可能被中断！";
inline constexpr const char* kRescueMapChanged = "文件%s在读取过程中被改动！";
inline constexpr const char* kRescueMapTooLarge = "文件%s的 LBA 数乘以扇区大小超出 2^64 字节！";
inline constexpr const char* kRescueBadNumber =
    "“%s”不是合法的数（十进制、0x 开头的十六进制或 0 开头的八进制）";
inline constexpr const char* kRescueBadBlockStatus = "“%s”不是块的状态（? * / - +）";
inline constexpr const char* kRescueBadCurrentStatus = "“%s”不是状态行的状态";
inline constexpr const char* kRescueBadPass = "“%s”不是合法的遍数（正的十进制整数）";
inline constexpr const char* kRescueStatusFields = "状态行应为“位置 状态 [遍数]”";
inline constexpr const char* kRescueBlockFields = "块应为“位置 大小 状态”三项";
inline constexpr const char* kRescueZeroSize = "块的大小为 0";
inline constexpr const char* kRescueNotContiguous = "块应从 %I64u 开始，却从 %I64u 开始";
inline constexpr const char* kRescuePast64Bits = "块超出 2^64 字节";
inline constexpr const char* kRescueLineTooLong = "一行超过 1 MiB";
inline constexpr const char* kRescueBadSectorSize = "命令行中的扇区大小“%s”不合法";

// The rescue status per head (stats, picture and domain with --mapfile)
inline constexpr const char* kRescueTitle = "ddrescue 映射%s，扇区大小 %I64u 字节（%s）";
inline constexpr const char* kSectorSizeGiven = "由 --sector-size 给出";
inline constexpr const char* kSectorSizeCommandLine = "取自映射中记录的命令行";
inline constexpr const char* kSectorSizeDefault = "默认值";
inline constexpr const char* kColumnBytes = "总量";
inline constexpr const char* kColumnNonTried = "? 未尝试";
inline constexpr const char* kColumnNonTrimmed = "* 未修剪";
inline constexpr const char* kColumnNonScraped = "/ 未刮削";
inline constexpr const char* kColumnBadSector = "- 坏扇区";
inline constexpr const char* kColumnFinished = "+ 已完成";
inline constexpr const char* kColumnOutsideMapfile = "映射之外";
inline constexpr const char* kColumnRescued = "已救出";
inline constexpr const char* kRescueUnits =
    "字节数以 1000 进位（kB、MB、GB、TB）；“映射之外”是映射没有记录的字节；--json "
    "给出精确的字节数。";
inline constexpr const char* kRescueBeyondMap =
    "映射中另有 %s 在 Map 的最后一个 LBA 之后，不属于任何磁头。";
inline constexpr const char* kSectorSizeWithoutMapfile =
    "--sector-size 只与 --mapfile 一起使用（%s）！";
inline constexpr const char* kDomainRescueWritten =
    "已写出 ddrescue 域文件%s：%I64u 字节标为完成（+），共 %I64u 块；所选 LBA 中已救出的 "
    "%I64u 字节不在其中。";

} // namespace toravel::texts
