// The process as its operator sees it: options, banner, start-up lines,
// fatal failures and the signal-driven exit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "harness.h"

namespace {

TEST(Startup, BannerAndListingAreExact) {
    bb::Server s;
    std::string out = s.output();
    std::string head =
        "╔══════════════════════════════════════════╗\n"
        "║   lorewell Server · 知识库后端服务       ║\n"
        "║   Scrivolex + Cx · 文档解析引擎          ║\n"
        "╚══════════════════════════════════════════╝\n"
        "\n"
        "📂 数据目录: " + s.dataDir() + "\n"
        "🔌 服务端口: " + std::to_string(s.port()) + "\n"
        "\n"
        "⚡ 初始化存储… ✓ raw/sources/ 就绪\n"
        "⚡ 初始化 Scrivolex…";
    EXPECT_EQ(out.substr(0, head.size()), head);
    std::string tail =
        "\n"
        "──────────────────────────────────────────\n"
        "📡 API 端点:\n"
        "   文件管理:\n"
        "     GET    /api/files           列出文件\n"
        "     POST   /api/files           上传文件\n"
        "     DELETE /api/files/{name}    删除文件\n"
        "     POST   /api/compile         触发编译\n"
        "     GET    /api/compile/status  编译状态\n"
        "     GET    /api/logs            操作历史\n"
        "   文档解析 (Scrivolex):\n"
        "     POST   /api/parse/text      提取文本\n"
        "     POST   /api/parse/outline   提取大纲\n"
        "     POST   /api/parse/html      渲染 HTML\n"
        "     POST   /api/parse/stats     统计信息\n"
        "     POST   /api/parse/full      完整解析\n"
        "     POST   /api/parse/element   获取元素 (L2)\n"
        "     POST   /api/parse/query     查询元素 (L2)\n"
        "     POST   /api/parse/issues    查看问题\n"
        "     POST   /api/parse/screenshot 截图\n"
        "     POST   /api/validate        验证文档\n"
        "   Scrivolex:\n"
        "     GET    /api/scrivolex/status  二进制状态\n"
        "     GET    /api/scrivolex/version 版本信息\n"
        "   Wiki 知识库:\n"
        "     GET    /api/wiki/pages        页面列表/搜索\n"
        "     GET    /api/wiki/page/{id}    页面详情\n"
        "     GET    /api/wiki/graph        知识图谱\n"
        "     GET    /api/wiki/clusters     聚类数据\n"
        "     GET    /api/wiki/stats        统计信息\n"
        "──────────────────────────────────────────\n"
        "\n"
        "🚀 服务已启动: http://localhost:" + std::to_string(s.port()) + "\n"
        "   按 Ctrl+C 停止\n"
        "\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_NE(out.find("\n⚡ 初始化 Wiki 知识库… ✓ "), std::string::npos);
    EXPECT_EQ(s.errors(), "");
}

}  // namespace
