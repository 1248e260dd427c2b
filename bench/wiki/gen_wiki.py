#!/usr/bin/env python3
"""Writes a large wiki data file in the server's own written form (indented,
pages by ID, <>& escaped), for the load benchmark.

Usage: gen_wiki.py OUT [target MB, default 200]
Prints the page count, so the caller can check that the file was loaded.
"""
import json
import random
import sys

out_path = sys.argv[1]
target = int(float(sys.argv[2]) * 1000 * 1000) if len(sys.argv) > 2 else 200 * 1000 * 1000
rng = random.Random(7)

TYPES = [("concept", "CONCEPT · 概念词条"), ("entity", "ENTITY · 实体词条"),
         ("compare", "COMPARE · 对比分析"), ("overview", "OVERVIEW · 综述")]
COLORS = ["signal", "terra", "plum", "gold"]
ZH = ("注意力机制将序列中的每个位置与其他位置关联起来，模型据此计算加权表示。"
      "混合专家模型只激活一部分参数，因此推理成本随专家数量增长得很慢。"
      "检索增强生成先从知识库取回相关段落，再把它们交给语言模型作答。"
      "知识图谱把实体和关系组织成网络，社区发现算法可以找出其中的主题聚类。")
EN = ("Attention relates every position of a sequence to every other one. "
      "A mixture of experts activates only a few experts per token, so compute grows slowly. "
      "Retrieval-augmented generation fetches passages first and lets the model answer from them. "
      "Low-rank adaptation trains small matrices beside frozen weights. ")


def text(n, source):
    start = rng.randrange(len(source))
    s = (source * (n // len(source) + 2))[start:start + n]
    return s.replace("<", "").replace(">", "").replace("&", "")


def body(ids):
    parts = ['<p class="lead">' + text(rng.randint(60, 160), ZH) + "</p>"]
    for _ in range(rng.randint(3, 7)):
        parts.append("<h3>" + text(rng.randint(6, 14), ZH) + "</h3>")
        ref = rng.choice(ids)
        parts.append("<p><strong>要点：</strong>" + text(rng.randint(100, 300), ZH)
                     + ' <span class="wk" data-page="' + ref + '">' + ref + "</span> "
                     + text(rng.randint(150, 400), EN) + "</p>")
        if rng.random() < 0.3:
            parts.append("<blockquote>" + text(rng.randint(40, 120), EN) + "</blockquote>")
    return "\n".join(parts)


def escaped(obj):
    s = json.dumps(obj, ensure_ascii=False, indent=2)
    return s.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


# About 6.8 kB per page in the written form, its node and edges included.
n_pages = max(1, target // 6800)
ids = []
for i in range(n_pages):
    ids.append(("页面" if i % 3 == 0 else "Page-") + str(i))
ids.sort(key=lambda s: s.encode())

pages = {}
for pid in ids:
    t, cat = rng.choice(TYPES)
    day = rng.randint(1, 28)
    pages[pid] = {
        "id": pid, "type": t, "cat": cat, "title": text(rng.randint(4, 12), ZH) + " " + pid,
        "mark": rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ⇄"), "links": rng.randint(0, 40),
        "updated": "08.%02d" % day, "body": body(ids),
        "fm": {"tags": [text(rng.randint(2, 5), ZH) for _ in range(rng.randint(1, 4))] + ["MoE"],
               "sources": rng.randint(0, 9),
               "related": rng.sample(ids, min(len(ids), rng.randint(0, 5))),
               "updated": "2026-08-%02d" % day},
    }
nodes = [{"id": pid, "x": rng.randint(0, 2000), "y": rng.randint(0, 2000), "r": rng.randint(8, 24),
          "c": rng.choice(COLORS), "t": pages[pid]["type"]} for pid in ids]
edges = [{"a": rng.choice(ids), "b": rng.choice(ids)} for _ in range(2 * n_pages)]
clusters = [{"name": text(4, ZH), "desc": " · ".join(rng.sample(ids, min(len(ids), 4))),
             "color": rng.choice(COLORS), "score": round(rng.random(), 2)} for _ in range(max(1, n_pages // 100))]

with open(out_path, "w", encoding="utf-8") as f:
    f.write(escaped({"pages": pages, "graph": {"nodes": nodes, "edges": edges}, "clusters": clusters}))
print(n_pages)
