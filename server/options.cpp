// Command-line options: -port and -dir, in the usual flag spellings.
#include "options.h"

#include <optional>

namespace {

// A signed decimal integer with an optional sign; nothing else may follow.
bool parseInt(std::string_view s, int64_t& out) {
    // Example: "-9223372036854775808" is accepted, because the limit for a negative is one higher
    // than INT64_MAX.
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // An empty string, or a sign alone, fails.
    if (i == s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
        if (v > (neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) return false;
    }
    // Negation is done in unsigned arithmetic, so the conversion gives INT64_MIN for the largest
    // magnitude.
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

CommandLine bad(std::string complaint) {
    CommandLine c;
    c.outcome = CommandLine::Outcome::Bad;
    c.complaint = std::move(complaint);
    return c;
}

}  // namespace

std::string_view usageText() {
    return "用法: lorewell-server [选项]\n"
           "  -dir string\n"
           "    \t数据根目录 (含 raw/ wiki/ log.md) (默认 \"./data\")\n"
           "  -port int\n"
           "    \t服务端口 (默认 8090)\n";
}

CommandLine parseOptions(std::span<const std::string_view> args) {
    CommandLine c;
    Options& o = c.options;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        // The first argument shorter than two characters or not starting with '-' ends parsing;
        // "-" alone is one of these.
        if (a.size() < 2 || a[0] != '-') break;
        size_t dashes = a[1] == '-' ? 2 : 1;
        if (dashes == 2 && a.size() == 2) break;  // "--" ends the options
        std::string_view name = a.substr(dashes);
        // Rejects forms such as ---x and -=v.
        if (name.empty() || name[0] == '-' || name[0] == '=') return bad("选项格式错误: " + std::string(a));
        std::optional<std::string_view> value;
        // -port=8080 splits here. -dir= gives an empty value, which is not treated as a missing
        // one.
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // Help returns at once, so later arguments are not checked.
        if (name == "h" || name == "help") {
            c.outcome = CommandLine::Outcome::Help;
            return c;
        }
        if (name != "port" && name != "dir") return bad("未定义的选项: -" + std::string(name));
        // The next argument is taken even when it starts with '-': -dir -port sets dir to "-port".
        if (!value) {
            if (i + 1 >= args.size()) return bad("选项缺少取值: -" + std::string(name));
            value = args[++i];
        }
        if (name == "port") {
            // Only integer syntax is checked here, not a port range. A repeated option overrides
            // the earlier one.
            if (!parseInt(*value, o.port))
                return bad("选项 -port 的取值无效: \"" + std::string(*value) + "\": 不是整数");
        } else {
            o.dir = std::string(*value);
        }
    }
    return c;
}
