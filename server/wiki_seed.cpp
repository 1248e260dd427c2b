// The demonstration wiki a first start fills the store with: 15 pages about
// large language models and about this system's own idea, a graph of 14
// nodes and 23 edges, and 4 clusters.
//
// Body conventions (the front end renders them as they are): one block
// element per line, no line feed after the last; a <p class="lead"> first;
// sections of <h3> and <p>, optionally a <blockquote>; <strong> only as the
// label that opens a paragraph; references as <span class="wk" data-page="ID">;
// characters written directly, "&apos;" the only character reference.
#include "wiki.h"

namespace {

// One row of the seed table, which seedData copies field by field into a WikiPage. The const char*
// members point at string literals and become std::string only there. Only the two vectors own
// heap memory.
struct SeedPage {
    const char* id;
    const char* type;
    const char* cat;
    const char* title;
    const char* mark;
    // Copied into WikiPage::Links as written. seedData does not count the data-page references in
    // body, so editing a body leaves this number unchanged.
    int64_t links;
    // A short display form, kept apart from fmUpdated, which goes into the front matter. Both are
    // copied as plain text and never parsed here.
    const char* updated;
    std::vector<std::string> tags;
    // Copied into FM.Sources unchecked.
    int64_t sources;
    // IDs of other pages, stored in FM.Related as given. seedData does not check that each names a
    // row of kPages. An empty list, as on the 思维链CoT row, is allowed.
    std::vector<std::string> related;
    const char* fmUpdated;
    // HTML in a raw string literal with the html delimiter, so quotes and backslashes need no
    // escaping. The text must keep the body conventions above, because it reaches the front end
    // unchanged.
    const char* body;
};

// Row order does not affect the result, since seedData files each row under its id in a std::map;
// two rows with the same id would leave only the later one. Every data-page reference in these
// bodies names an id of this table.
const SeedPage kPages[] = {
    {"RAG-vs-Lorewell", "compare", "COMPARE · 对比页面", "RAG vs Lorewell", "⇄", 6, "08.04",
     {"RAG", "Lorewell", "知识管理"}, 3, {"RAG", "overview", "知识图谱"}, "2026-08-04",
     R"html(<p class="lead">RAG 与 Lorewell 不是互相替代，而是知识管理的两极：一端即时检索，一端持久编译。</p>
<h3>解释器与编译器</h3>
<p><span class="wk" data-page="RAG">RAG</span> 像解释器：每次提问都重新检索、拼接片段，现场理解一遍。<span class="wk" data-page="overview">Lorewell</span> 像编译器：文档进入时由 LLM 一次性整理成结构化的 wiki 页面，回答时只需阅读。</p>
<blockquote>在 RAG 里，加入第 101 篇文档，并不会让前 100 篇变得更好。</blockquote>
<h3>逐项对比</h3>
<p><strong>知识存储：</strong>RAG 存的是切碎的文本块和向量；Lorewell 存的是带 front matter、彼此链接的页面。</p>
<p><strong>响应速度：</strong>RAG 每次都要检索、排序、拼接上下文；Lorewell 直接读取相关页面，路径更短。</p>
<p><strong>知识积累：</strong>RAG 的库只会变大，不会变好；Lorewell 每次摄入都修订旧页面、补全链接。</p>
<h3>最佳实践</h3>
<p>两者并用：高频、核心的知识编译进 wiki，一次性的长尾问题交给检索。</p>)html"},

    {"RAG", "concept", "CONCEPT · 概念词条", "RAG 检索增强生成", "R", 5, "08.02",
     {"RAG", "检索", "向量"}, 4, {"RAG-vs-Lorewell", "知识图谱"}, "2026-08-02",
     R"html(<p class="lead">RAG（Retrieval-Augmented Generation）让模型的回答锚定在可追溯的证据上，而不只凭参数里的记忆。</p>
<h3>四步流程</h3>
<p>提出问题 → 向量检索出最相关的 Top-K 个片段 → 把片段拼接进上下文 → LLM 据此生成回答。每次提问都要重来一遍。</p>
<h3>痛点</h3>
<p>知识是碎片化的，一个概念散落在许多片段里；同一个问题每次都要重新理解；概念之间的关系也不清楚，检索只看相似度。</p>
<blockquote>检索的质量决定了生成的上限。</blockquote>
<h3>与 wiki 的关系</h3>
<p>Lorewell 把“每次查询时检索”前移为“摄入时编译”，两者的取舍见 <span class="wk" data-page="RAG-vs-Lorewell">RAG-vs-Lorewell</span>。</p>)html"},

    {"overview", "overview", "OVERVIEW · 综述页面", "overview · 全局摘要", "◎", 12, "08.04",
     {"综述", "导航"}, 8, {"index", "RAG-vs-Lorewell"}, "2026-08-04",
     R"html(<p class="lead">本 wiki 收录大语言模型在架构、训练、对齐与部署方面的核心知识，由 LLM 编译并持续维护。</p>
<h3>知识地图</h3>
<p>页面分属四个聚类。架构原理：<span class="wk" data-page="Transformer">Transformer</span>、<span class="wk" data-page="注意力机制">注意力机制</span>、<span class="wk" data-page="MoE">MoE</span> 与 KV Cache；对齐训练：<span class="wk" data-page="RLHF">RLHF</span>、<span class="wk" data-page="LoRA">LoRA</span> 与思维链；模型实体：<span class="wk" data-page="DeepSeek">DeepSeek</span> 与 Mixtral；检索范式：<span class="wk" data-page="RAG">RAG</span> 及它与本系统的对比。</p>
<h3>编译机制</h3>
<p>每份新文档分两步思维链摄入：先抽取其中的实体与关系，再据此撰写或修订结构化页面，补全链接，并更新 <span class="wk" data-page="index">index</span>。</p>
<blockquote>知识只组织一次，此后持续维护。</blockquote>)html"},

    {"Transformer", "concept", "CONCEPT · 概念词条", "Transformer 架构", "T", 7, "07.28",
     {"架构", "注意力", "Encoder"}, 5, {"注意力机制", "MoE"}, "2026-07-28",
     R"html(<p class="lead">Transformer 是完全建立在注意力之上、不含循环结构的序列模型。</p>
<h3>核心创新</h3>
<p>用 self-attention 取代 RNN 的逐步传递：任意两个 token 之间的路径长度都是常数，代价是计算量随序列长度平方增长。</p>
<h3>Encoder 与 Decoder</h3>
<p>最初的 Transformer 同时包含 Encoder 和 Decoder；今天的 LLM 大多是 decoder-only。</p>)html"},

    {"注意力机制", "concept", "CONCEPT · 概念词条", "注意力机制", "A", 6, "07.28",
     {"注意力", "QKV", "架构"}, 3, {"Transformer"}, "2026-07-28",
     R"html(<p class="lead">注意力从辅助模块成长为模型的核心，Q、K、V 背后是一种检索直觉。</p>
<h3>检索直觉</h3>
<p>Query 是要找什么，Key 是每个位置的索引，Value 是实际内容：Q 与 K 的点积衡量相似度，softmax 化为权重，再对 V 加权求和。</p>
<h3>取代循环</h3>
<p>每个位置都能直接看到所有位置，不再需要循环逐步传递信息，训练得以并行。</p>)html"},

    {"MoE", "concept", "CONCEPT · 概念词条", "MoE 混合专家", "M", 4, "07.25",
     {"MoE", "稀疏", "路由"}, 4, {"Transformer", "DeepSeek"}, "2026-07-25",
     R"html(<p class="lead">MoE（Mixture of Experts）用稀疏激活把参数量与计算量解耦。</p>
<h3>稀疏激活</h3>
<p>路由器为每个 token 只挑选 Top-K 个专家，通常 K=2。8×7B 的模型总参数约 47B，每个 token 的计算量却只相当于约 13B 的稠密模型。</p>
<h3>路由坍缩</h3>
<p>路由容易偏爱少数专家，其余专家得不到训练。常见对策是辅助的负载均衡损失；<span class="wk" data-page="DeepSeek">DeepSeek</span> 则用无辅助损失的偏置策略。</p>)html"},

    {"RLHF", "concept", "CONCEPT · 概念词条", "RLHF 人类反馈强化学习", "R", 3, "07.18",
     {"RLHF", "对齐", "PPO"}, 3, {"LoRA"}, "2026-07-18",
     R"html(<p class="lead">预训练给模型知识，对齐让它有用且无害。</p>
<h3>三个阶段</h3>
<p>SFT 监督微调 → 用人类偏好训练奖励模型 → 用 PPO 优化策略。链条长、超参数敏感，训练不稳定。</p>)html"},

    {"LoRA", "concept", "CONCEPT · 概念词条", "LoRA 低秩适配", "L", 3, "07.12",
     {"LoRA", "微调", "低秩"}, 3, {"RLHF"}, "2026-07-12",
     R"html(<p class="lead">LoRA 用低秩分解把可训练参数压到原模型的约 0.1%。</p>
<h3>低秩直觉</h3>
<p>把微调后的权重写成 W+BA：冻结 W，只训练两个小矩阵 B 和 A；推理前把 BA 合并回 W，不增加延迟。</p>)html"},

    {"KV-Cache", "concept", "CONCEPT · 概念词条", "KV Cache", "K", 2, "07.20",
     {"推理", "缓存", "vLLM"}, 2, {"Transformer"}, "2026-07-20",
     R"html(<p class="lead">自回归生成的瓶颈是重复计算，KV Cache 用显存换算力。</p>
<h3>空间换时间</h3>
<p>缓存已有 token 的 K 和 V，新 token 只需用自己的 Query 去查，每步开销从平方降为线性。</p>)html"},

    {"思维链CoT", "concept", "CONCEPT · 概念词条", "思维链 CoT", "C", 2, "07.22",
     {"CoT", "提示", "推理"}, 2, {}, "2026-07-22",
     R"html(<p class="lead">一句“Let&apos;s think step by step”，让模型先推理再作答，而不是直接猜。</p>
<h3>为何有效</h3>
<p>每个中间 token 都多一次前向计算，写出推理步骤等于给模型更多的计算深度。</p>)html"},

    {"知识图谱", "concept", "CONCEPT · 概念词条", "知识图谱与四信号", "G", 5, "08.01",
     {"图谱", "Louvain", "聚类"}, 2, {"Louvain", "overview"}, "2026-08-01",
     R"html(<p class="lead">用四种信号计算页面之间的关联度，再用 Louvain 发现主题聚类。</p>
<h3>四信号加权</h3>
<p>共享来源、直接链接、Adamic-Adar（共同邻居越冷门越重要）与类型亲和，加权求和。</p>
<h3>聚类与内聚度</h3>
<p>每个聚类有一个内聚度分数，分数偏低的聚类会被标出，提示需要补充链接。</p>)html"},

    {"Louvain", "concept", "CONCEPT · 概念词条", "Louvain 社区发现", "L", 2, "08.01",
     {"算法", "聚类", "图谱"}, 1, {"知识图谱"}, "2026-08-01",
     R"html(<p class="lead">Louvain 是按模块度（modularity）做层次聚类的算法，用来在知识图谱中发现主题社区。</p>
<h3>两阶段交替</h3>
<p>局部移动：把节点移入模块度增益最大的邻居社区；聚合：把社区折叠为超级节点。两步交替，直到稳定。</p>)html"},

    {"DeepSeek", "entity", "ENTITY · 实体页面", "DeepSeek", "D", 4, "07.30",
     {"DeepSeek", "MoE", "开源"}, 6, {"MoE", "Mixtral"}, "2026-07-30",
     R"html(<p class="lead">DeepSeek 是以 <span class="wk" data-page="MoE">MoE</span> 架构和无辅助损失路由著称的开源模型家族。</p>
<h3>架构创新</h3>
<p>细粒度专家：把专家切得更小、更多，另设共享专家；路由时给各专家加可调偏置，以此均衡负载。</p>)html"},

    {"Mixtral", "entity", "ENTITY · 实体页面", "Mixtral 8×7B", "M", 3, "07.26",
     {"Mixtral", "MoE", "Mistral"}, 3, {"MoE", "DeepSeek"}, "2026-07-26",
     R"html(<p class="lead">Mixtral 是 Mistral AI 的稀疏 MoE 模型：8 个专家，每次激活 2 个。</p>
<h3>数字</h3>
<p>总参数约 47B，每个 token 实际激活约 13B。</p>)html"},

    {"index", "overview", "OVERVIEW · 导航", "index · 内容目录", "▤", 14, "08.04",
     {"导航", "目录"}, 0, {"overview"}, "2026-08-04",
     R"html(<p class="lead">index 是 wiki 的导航入口，也是 LLM 的路由表，每次摄入后更新。</p>
<h3>作用</h3>
<p>列出全部页面、分类与聚类；LLM 先读 index，再决定读哪些页面。</p>)html"},
};

// One graph node for each page except index, keyed by the same ids. The last string equals that
// page's type, and the colour-like name matches the third field of a kClusters entry. The numbers
// are passed through as given.
const GraphNode kNodes[] = {
    {"Transformer", 90, 120, 20, "signal", "concept"},
    {"注意力机制", 60, 210, 17, "signal", "concept"},
    {"MoE", 150, 90, 18, "signal", "concept"},
    {"KV-Cache", 170, 200, 15, "signal", "concept"},
    {"RLHF", 280, 90, 17, "terra", "concept"},
    {"LoRA", 320, 160, 16, "terra", "concept"},
    {"思维链CoT", 300, 230, 14, "terra", "concept"},
    {"DeepSeek", 230, 300, 18, "plum", "entity"},
    {"Mixtral", 300, 360, 16, "plum", "entity"},
    {"RAG", 80, 330, 18, "gold", "concept"},
    {"RAG-vs-Lorewell", 160, 380, 17, "gold", "compare"},
    {"overview", 220, 150, 14, "gold", "overview"},
    {"知识图谱", 120, 280, 15, "signal", "concept"},
    {"Louvain", 60, 380, 13, "signal", "concept"},
};

// Directed pairs of node ids, copied in this order. A few pairs, such as 知识图谱 and Louvain, are
// listed in both directions, and seedData keeps both.
const GraphEdge kEdges[] = {
    {"Transformer", "注意力机制"},
    {"Transformer", "MoE"},
    {"Transformer", "overview"},
    {"注意力机制", "KV-Cache"},
    {"MoE", "DeepSeek"},
    {"MoE", "Mixtral"},
    {"RLHF", "LoRA"},
    {"RLHF", "overview"},
    {"LoRA", "思维链CoT"},
    {"RAG", "RAG-vs-Lorewell"},
    {"RAG", "overview"},
    {"RAG-vs-Lorewell", "overview"},
    {"知识图谱", "Louvain"},
    {"知识图谱", "overview"},
    {"DeepSeek", "Mixtral"},
    {"RAG", "知识图谱"},
    {"Transformer", "知识图谱"},
    {"MoE", "RLHF"},
    {"KV-Cache", "Transformer"},
    {"RAG-vs-Lorewell", "RAG"},
    {"思维链CoT", "RLHF"},
    {"DeepSeek", "MoE"},
    {"Louvain", "知识图谱"},
};

// Each cluster is given as name, member summary, colour key and score. The scores are fixed here,
// not worked out from kEdges, so editing the graph does not move them.
const Cluster kClusters[] = {
    {"架构原理", "Transformer · 注意力 · MoE · KV-Cache", "signal", 0.82},
    {"对齐训练", "RLHF · LoRA · 思维链", "terra", 0.71},
    {"模型实体", "DeepSeek · Mixtral", "plum", 0.64},
    {"检索范式", "RAG · RAG-vs-Lorewell", "gold", 0.13},
};

}  // namespace

// Builds the whole seeded state locally and hands it over in one publish call, so pages, graph and
// clusters arrive together rather than one at a time.
void WikiStore::seedData() {
    // Keyed by page ID; insert_or_assign makes a repeated id overwrite the earlier row instead of
    // failing.
    std::map<std::string, WikiPage> seeded;
    for (const auto& s : kPages) {
        WikiPage p;
        p.ID = s.id;
        p.Type = s.type;
        p.Cat = s.cat;
        p.Title = s.title;
        p.Mark = s.mark;
        p.Links = s.links;
        p.Updated = s.updated;
        p.Body = s.body;
        // The front-matter fields go into p.FM. The vectors are copied, so kPages stays intact for
        // a later call.
        p.FM.Tags = s.tags;
        p.FM.Sources = s.sources;
        p.FM.Related = s.related;
        p.FM.Updated = s.fmUpdated;
        seeded.insert_or_assign(p.ID, std::move(p));
    }
    // begin and end of each array cover all of its entries, so every node and edge is copied.
    GraphData graph;
    graph.Nodes = std::vector<GraphNode>(std::begin(kNodes), std::end(kNodes));
    graph.Edges = std::vector<GraphEdge>(std::begin(kEdges), std::end(kEdges));
    // All three containers are moved into buildSnapshot, which decides what else the snapshot
    // derives from them.
    publish(buildSnapshot(std::move(seeded), std::move(graph),
                          std::vector<Cluster>(std::begin(kClusters), std::end(kClusters))));
}
