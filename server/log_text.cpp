/*
 * Builds the operation-log entries for an added source, a deleted one and a finished compile, each
 * as time, kind tag, act text with its markup, and a detail text whose parts are joined by kDot.
 */
#include "log_text.h"

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "

}  // namespace

LogEntry addedLogEntry(std::string time, std::string_view storedName, std::string_view sizeText) {
    std::string act = "<span class=\"add\">新增</span> ";
    act += storedName;
    std::string det = "raw/sources/";
    det += kDot;
    det += sizeText;
    det += kDot;
    det += "待编译";
    return {std::move(time), "add", std::move(act), std::move(det)};
}

LogEntry deletedLogEntry(std::string time, std::string_view name) {
    std::string act = "<span class=\"rm\">删除</span> ";
    act += name;
    return {std::move(time), "del", std::move(act), "已从 raw/sources/ 移除"};
}

LogEntry compiledLogEntry(std::string time, const std::vector<std::string>& names) {
    std::string act = "<span class=\"cp\">编译</span> 完成";
    act += kDot;
    // The count is names.size(), so two names give "<b>2 个文件</b>处理", duplicates included.
    act += "<b>" + std::to_string(names.size()) + " 个文件</b>处理";
    std::string det = "SHA256 已更新";
    // Each name follows its own separator; an empty list leaves only "SHA256 已更新".
    for (const auto& n : names) {
        det += kDot;
        det += n;
    }
    return {std::move(time), "compile", std::move(act), std::move(det)};
}
