#pragma once
// The texts of the operation log (log.md), byte for byte as the front end
// shows them: an entry's act text carries its markup (<span class="add|rm|cp">, <b>).
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

// The header a new log starts with: 99 bytes, four lines.
inline constexpr std::string_view kLogHeader =
    "# log.md \xC2\xB7 操作历史\n"
    "\n"
    "> 所有 raw/ 文件的增删与编译记录，由系统自动维护。\n"
    "\n";
static_assert(kLogHeader.size() == 99);

// A source stored under storedName; sizeText as formatSize gives it.
LogEntry addedLogEntry(std::string time, std::string_view storedName, std::string_view sizeText);
LogEntry deletedLogEntry(std::string time, std::string_view name);
// A compile that digested names, in this order.
LogEntry compiledLogEntry(std::string time, const std::vector<std::string>& names);
