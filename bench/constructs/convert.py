"""Runs each converter of the construct table over a list of files and keeps
what it wrote, one file per (tool, document), so the judge and the recall
count read the same outputs and a run can be looked at afterwards.

Tools and what they are given:
  ours        scrivolex view FILE markdown                    (.docx .xlsx .pptx)
  pandoc      pandoc -f docx -t gfm FILE                      (.docx; Debian 12's pandoc reads no xlsx or pptx)
  mammoth     mammoth FILE --output-format=markdown           (.docx)
  markitdown  markitdown-js' MarkItDown.convert(FILE)         (.docx .xlsx .pptx)
  libreoffice soffice --headless --convert-to html            (.docx .xlsx; .pptx through impress_html_Export)
              LibreOffice 7.4 has no Markdown export: its HTML is judged for constructs, and its text export
              is the anchor of the recall count (text for Word, CSV of every sheet with cells as shown for
              Excel; Impress has no text export, so the text of its HTML export stands in for presentations).
A tool that does not read a format gets no output file for it (the table shows "—")."""
import re
import shutil
import subprocess
from pathlib import Path

HERE = Path(__file__).resolve().parent
TOOLS = ["ours", "pandoc", "mammoth", "markitdown", "libreoffice"]
READS = {
    "ours": {"docx", "xlsx", "pptx"},
    "pandoc": {"docx"},
    "mammoth": {"docx"},
    "markitdown": {"docx", "xlsx", "pptx"},
    "libreoffice": {"docx", "xlsx", "pptx"},
}
TIMEOUT = 300


def kind(path):
    return Path(path).suffix.lstrip(".").lower()


def out_name(tool, path):
    return Path(path).stem + (".html" if tool == "libreoffice" else ".md")


def _run(cmd, out_file):
    try:
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        out_file.write_bytes(r.stdout if r.returncode == 0 else b"")
        if r.returncode != 0:
            (out_file.parent / (out_file.name + ".err")).write_bytes(r.stderr[-4000:])
    except subprocess.TimeoutExpired:
        out_file.write_bytes(b"")
        (out_file.parent / (out_file.name + ".err")).write_text(f"timed out after {TIMEOUT} s\n")


def run_single(tool, path, out_dir, scrivolex):
    out_file = out_dir / out_name(tool, path)
    if tool == "ours":
        _run([scrivolex, "view", str(path), "markdown"], out_file)
    elif tool == "pandoc":
        _run(["pandoc", "-f", "docx", "-t", "gfm", str(path)], out_file)
    elif tool == "mammoth":
        _run(["node", str(HERE / "node_modules/mammoth/bin/mammoth"), str(path), "--output-format=markdown"], out_file)
    elif tool == "markitdown":
        _run(["node", str(HERE / "peers.cjs"), "markitdown", str(path)], out_file)


def soffice(profile, target, files, out_dir):
    """One LibreOffice run converting many files (its start-up costs seconds)."""
    if not files:
        return
    out_dir.mkdir(parents=True, exist_ok=True)
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", target,
                    "--outdir", str(out_dir)] + [str(f) for f in files],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT * 4)


def run_libreoffice(files, out_dir, text_dir, work):
    profile = work / "lo-profile"
    by_kind = {k: [f for f in files if kind(f) == k] for k in ("docx", "xlsx", "pptx")}
    soffice(profile, "html", by_kind["docx"] + by_kind["xlsx"], out_dir)
    soffice(profile, "html:impress_html_Export", by_kind["pptx"], out_dir)
    soffice(profile, "txt:Text (encoded):UTF8", by_kind["docx"], text_dir)
    # Every sheet (last field -1) into NAME-SHEET.csv, cells as shown (9th field true).
    soffice(profile, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1", by_kind["xlsx"], text_dir)
    for f in files:  # a document LibreOffice could not convert still gets its (empty) output
        html = out_dir / out_name("libreoffice", f)
        if not html.exists():
            html.write_bytes(b"")
    # Impress writes picture files beside the page; only the page is judged.
    for extra in out_dir.iterdir():
        if extra.suffix.lower() not in (".html", ".md", ".err"):
            if extra.is_dir():
                shutil.rmtree(extra)
            else:
                extra.unlink()


def libreoffice_text(path, out_dir, text_dir):
    """LibreOffice's text of a document: the anchor of the recall count."""
    stem = Path(path).stem
    k = kind(path)
    if k == "docx":
        f = text_dir / (stem + ".txt")
        return f.read_text(errors="replace") if f.exists() else ""
    if k == "xlsx":
        sheets = sorted(text_dir.glob(re.sub(r"([\[\]*?])", r"[\1]", stem) + "-*.csv"))
        single = text_dir / (stem + ".csv")
        return "\n".join(s.read_text(errors="replace") for s in sheets + ([single] if single.exists() else []))
    html = out_dir / (stem + ".html")
    from judge import html_text
    return html_text(html.read_text(errors="replace")) if html.exists() else ""


def convert_all(files, out_root, scrivolex, tools=TOOLS):
    """Fills out_root/TOOL/ with one output per document the tool reads; returns out_root."""
    work = out_root / "work"
    work.mkdir(parents=True, exist_ok=True)
    for tool in tools:
        d = out_root / tool
        if d.exists():
            shutil.rmtree(d)
        d.mkdir(parents=True)
        readable = [f for f in files if kind(f) in READS[tool]]
        if tool == "libreoffice":
            shutil.rmtree(out_root / "libreoffice-text", ignore_errors=True)
            run_libreoffice(readable, d, out_root / "libreoffice-text", work)
        else:
            for f in readable:
                run_single(tool, f, d, scrivolex)
    return out_root


def output(out_root, tool, path):
    """The tool's output for a document, or None when the tool does not read its format."""
    if kind(path) not in READS[tool]:
        return None
    f = out_root / tool / out_name(tool, path)
    return f.read_text(errors="replace") if f.exists() else ""
