#!/usr/bin/env python3
"""The construct table: our Markdown view against peer converters, in one run.

1. Token recall against LibreOffice's text export (recall.py) over the Word,
   Excel and PowerPoint documents of tests/corpus/ (not tests/corpus/bad/).
2. One row per construct, one column per tool, each judged by a rule of
   judge.py on that tool's output of a probe document made by probes.py.

Writes OUT/constructs.md (and every tool's output under OUT/probes and
OUT/corpus), prints the table, then the RESULT lines of bench/run-all.
With --judge-only the outputs of the run before are judged again (for work
on the rules), nothing is converted.
Usage: table.py SCRIVOLEX OUT [--judge-only]"""
import sys
from pathlib import Path

import convert
import judge
import probes
import recall

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
MARK = {judge.YES: "✓", judge.PARTIAL: "partial", judge.NO: "✗", None: "—"}
NAMES = {"ours": "scrivolex", "pandoc": "pandoc -t gfm", "mammoth": "mammoth (markdown)",
         "markitdown": "markitdown-js", "libreoffice": "LibreOffice (HTML)"}


def construct_rows(out, scrivolex, convert_them):
    probe_dir = out / "probe-docs"
    if convert_them:
        probes.main_into(probe_dir)
    files = sorted(probe_dir.iterdir())
    outputs = convert.convert_all(files, out / "probes", scrivolex) if convert_them else out / "probes"
    rows = []
    for stem, fmt, name, _ in judge.CONSTRUCTS:
        path = next(f for f in files if f.stem == stem)
        verdicts = {t: judge.judge(stem, convert.output(outputs, t, path), t == "libreoffice") for t in convert.TOOLS}
        rows.append((fmt, name, verdicts))
    return rows


def recall_rows(out, scrivolex, convert_them):
    files = sorted(f for k in ("docx", "xlsx", "pptx") for f in (ROOT / "tests/corpus" / k).glob(f"*.{k}"))
    outputs = convert.convert_all(files, out / "corpus", scrivolex) if convert_them else out / "corpus"
    sums = {}  # (format, tool) -> [sum of recall, documents]
    details = ["document\ttool\tfound\ttotal\trecall"]
    empty = {}  # (format, tool) -> documents the tool gave nothing for (a failed run)
    for f in files:
        for t in convert.TOOLS:
            text = convert.output(outputs, t, f)
            if text is not None and not text.strip():
                empty[(convert.kind(f), t)] = empty.get((convert.kind(f), t), 0) + 1
        anchor = recall.tokens(convert.libreoffice_text(f, outputs / "libreoffice", outputs / "libreoffice-text"))
        if not anchor:
            continue
        for t in convert.TOOLS:
            if t == "libreoffice":
                continue
            text = convert.output(outputs, t, f)
            if text is None:
                continue
            found, total = recall.recall(recall.tokens(text), anchor)
            details.append(f"{f.name}\t{t}\t{found}\t{total}\t{found / total:.3f}")
            s = sums.setdefault((convert.kind(f), t), [0.0, 0])
            s[0] += found / total
            s[1] += 1
    (out / "recall.tsv").write_text("\n".join(details) + "\n")  # per document, to see where tokens go missing
    return {k: v[0] / v[1] for k, v in sums.items()}, {k: v[1] for k, v in sums.items()}, empty


def markdown(rows, recalls, counts, empty):
    tools = [t for t in convert.TOOLS]
    peers = [t for t in tools if t != "ours"]
    lines = ["# Markdown constructs: scrivolex against peer converters", ""]
    lines += ["## Token recall against LibreOffice's text", "",
              "| format | documents | " + " | ".join(NAMES[t] for t in tools if t != "libreoffice") + " |",
              "| --- | --- |" + " --- |" * (len(tools) - 1)]
    for k, label in [("docx", "Word"), ("xlsx", "Excel"), ("pptx", "PowerPoint")]:
        cells = []
        for t in tools[:-1]:
            cells.append(f"{recalls[(k, t)]:.3f}" if (k, t) in recalls else "—")
        lines.append(f"| {label} | {counts.get((k, 'ours'), 0)} | " + " | ".join(cells) + " |")
    for k, label in [("docx", "Word"), ("xlsx", "Excel"), ("pptx", "PowerPoint")]:
        cells = [str(empty.get((k, t), 0)) if k in convert.READS[t] else "—" for t in tools[:-1]]
        lines.append(f"| {label}: empty outputs | | " + " | ".join(cells) + " |")
    lines += ["", "Mean over the documents of each one's recall; \"—\": the tool does not read the format. An empty "
              "output is a failed run (an error, in OUT/corpus/TOOL/NAME.md.err) or a tool that found no text. Documents "
              "whose LibreOffice text holds no token (a picture, charts alone) are not counted; per document in "
              "recall.tsv.", ""]
    lines += ["## Constructs", "", "| format | construct | " + " | ".join(NAMES[t] for t in tools) + " |",
              "| --- | --- |" + " --- |" * len(tools)]
    for fmt, name, v in rows:
        lines.append(f"| {fmt} | {name} | " + " | ".join(MARK[v[t]] for t in tools) + " |")
    totals = {t: sum(v[t] == judge.YES for _, _, v in rows) for t in tools}
    lines.append(f"| | **✓ of {len(rows)}** | " + " | ".join(f"**{totals[t]}**" for t in tools) + " |")
    lines += ["", "Notes:",
              "- Each construct is judged from a small probe document (bench/constructs/probes.py) by the rule of "
              "bench/constructs/judge.py written in its header; \"—\" (the tool does not read that format) counts as ✗.",
              "- LibreOffice 7.4 (Debian 12) has no Markdown export: its HTML export is judged for constructs "
              "(Writer's and Calc's HTML, Impress's impress_html_Export) and its text export is the recall anchor "
              "(Writer's text, Calc's CSV of every sheet with cells as shown, and for Impress, which has no text "
              "export, the text of its HTML).",
              "- Calc's CSV holds hidden sheets, rows and columns too, and every row of a huge sheet, which the "
              "Markdown view leaves out on purpose; recall counts that as missing.",
              "- pandoc 2.17 (Debian 12) and mammoth read Word documents only.",
              "- markitdown-js stops with an error on a workbook that has a sheet of fewer than two rows; its output "
              "is then empty and counts so. The probe workbooks give every sheet two rows or more, so that fault "
              "decides no construct row.",
              ""]
    return "\n".join(lines), totals


def main():
    scrivolex, out = sys.argv[1], Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    convert_them = "--judge-only" not in sys.argv[3:]
    rows = construct_rows(out, scrivolex, convert_them)
    recalls, counts, empty = recall_rows(out, scrivolex, convert_them)
    text, totals = markdown(rows, recalls, counts, empty)
    (out / "constructs.md").write_text(text)
    print(text)
    total = len(rows)
    best = max(totals[t] for t in convert.TOOLS if t != "ours")
    print(f"RESULT constructs_checked_ours {totals['ours']} {best} {totals['ours'] / max(best, 1):.2f} "
          f"all_{total} {'pass' if totals['ours'] == total else 'FAIL'}")
    print(f"RESULT constructs_checked_best_peer {best} - - below_{total} {'pass' if best < total else 'FAIL'}")
    for k in ("docx", "xlsx", "pptx"):
        ours = recalls.get((k, "ours"), 0.0)
        peer = max((recalls[(k, t)] for t in convert.TOOLS if (k, t) in recalls and t != "ours"), default=0.0)
        print(f"RESULT constructs_recall_{k} {ours:.3f} {peer:.3f} {ours / peer if peer else 0:.2f} "
              f">=best_peer {'pass' if ours >= peer else 'FAIL'}")


if __name__ == "__main__":
    main()
