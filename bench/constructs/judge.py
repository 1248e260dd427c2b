"""The rules that score one tool's output of one probe document (probes.py).

Each rule looks for the probe's own words and the specific evidence of the
construct in the output, and answers "yes" (✓), "partial" or "no" (✗).
Markdown outputs are read with CommonMark's backslash escapes undone ("\\."
is "."); HTML outputs (LibreOffice) are read both as markup, for structure,
and as their visible text (tags and <!-- comments --> removed). Every rule
gives ✗ on an empty output (a failed run).

Word
  headings    "# Alpha Head", "## Beta Head", "### Gamma Head" (or <h1>…<h3>) at exactly those levels;
              partial when only some are headings at the right level.
  emphasis    **Boldword** (or __), *Italword* (or _), ~~Strikeword~~, `Codeword`; in HTML <b>/<strong>,
              <i>/<em>, <s>/<strike>/<del>, <code>/<tt>/<kbd>/<samp> (a monospace font face is not code);
              partial for 1-3 of the 4.
  links       each of three links (one run; several runs with own formatting; a HYPERLINK field over runs)
              keeps its URL as a Markdown link target, an autolink, "text (URL)" or an HTML href;
              partial for 1-2 of 3.
  lists       numbers: the items show the list's real numbers 3. and 4. (or <ol start="3">); nesting: the
              bullet under item 3 is a list item indented under it (or a nested <ul>/<ol>); partial for one.
  tables      a GitHub pipe table (in HTML outputs an HTML table) with the rows Name|Qty, Apple|3, Pear|5
              in order; partial when the words are all there but not so (an HTML table in Markdown too).
  merged      the cell "Wide cell" has colspan="2" and "Tall cell" rowspan="2"; partial for one.
  notes       the footnote's and the endnote's text both appear and each referencing sentence is followed
              by a marker ([^x], [x], a superscript or an anchor link); partial when the texts appear but a
              marker or a note is missing.
  comments    the comment's text is visible and its block says it is a comment (the word "comment" or the
              author's name); partial when the text is there unmarked or only inside <!-- -->.
  tracked     the inserted word is kept and the deleted word dropped; partial when both are there.
  textbox     the text box's words appear once, marked as a text box (the words "text box", or an HTML
              element with a Frame/textbox id, class or title); partial when unmarked or repeated.
  headfoot    the header's and the footer's words each appear once, marked as header/footer (in the same
              line or block, or an HTML element titled so); partial when some of that holds.
  image       the picture with its alt text: ![Alt text words](…) or <img alt="Alt text words">; partial
              for an image without that alt text, or the alt text as plain text.
  equation    LaTeX in $…$, $$…$$ or \\(…\\): \\frac{a+b}{c} and x^2 (blanks ignored); partial when the
              equation's parts appear in another form (linear text, MathML).
  chinese     the list numbers 一、 and 二、 before the two items; partial for other numbers (1., <ol>).
  numfmt      a chart's cached values shown with their formats: 39.2%, 1,235, 2.68; partial for the raw
              values or only some.
Excel
  sheets      each visible sheet's name as a heading; partial when only named or only one.
  numfmt      39.2% (0.0%), 1,235 (#,##0), 2.68 (0.00, from 2.675), 2024-01-01 (yyyy-mm-dd);
              partial for 1-3 of 4.
  formula     the cached result 579 and not the formula text; partial when the formula shows too.
  merged      "Merged title" in a cell with colspan="2".
  hidden      the hidden sheet's, row's and column's words are all left out, and the output says so for
              each ("hidden" with "sheet", "row", "column"); partial when left out but not (all) said.
  huge        of a 20,000-row sheet, fewer than 5,000 rows are written and a line says rows were left out
              (more/omitted/left out/truncated with a number); partial for one of the two.
  chart       the chart's title, then its series name and values after it; partial for some.
PowerPoint
  titles      each slide's title in a heading; partial when present but not headings.
  order       top-left, top-right, bottom (visual order), whatever the file's order; partial when all
              three are there in another order.
  group       the group's two shapes next to each other (no outside shape between them) and the shape
              outside the group present; partial when all are present but split.
  table       as the Word table, with the rows Col A|Col B, Cell one|Cell two, Cell three|Cell four.
  smartart    the SmartArt's three texts; partial for some.
  chart       the chart's title and its categories with their values (North 11, South 22, East 33);
              partial for the title or the values alone.
  notes       the speaker notes' words, marked as notes ("note" in their block); partial when unmarked.
  hidden      the hidden slide's words left out, the shown slides kept, and the output says a slide was
              hidden; partial when left out without saying so.
  equation    as the Word equation."""
import html as htmllib
import re
from html.parser import HTMLParser

YES, PARTIAL, NO = "yes", "partial", "no"


def html_text(s):
    s = re.sub(r"<!--.*?-->", " ", s, flags=re.S)
    s = re.sub(r"<(script|style|head)\b.*?</\1>", " ", s, flags=re.S | re.I)
    s = re.sub(r"<[^>]+>", " ", s)
    return re.sub(r"\s+", " ", htmllib.unescape(s)).strip()


def md_unescape(s):
    return re.sub(r"\\([!-/:-@\[-`{-~])", r"\1", s)


class Output:
    """One tool's output of one probe: raw text, visible text, and whether it is HTML."""

    def __init__(self, text, is_html):
        self.raw = text
        self.html = is_html
        self.md = text if is_html else md_unescape(text)
        self.visible = html_text(text) if is_html else re.sub(r"<!--.*?-->", " ", self.md, flags=re.S)
        self.flat = re.sub(r"\s+", " ", self.visible)

    def has(self, words):
        return words in self.flat

    def count(self, words):
        return self.flat.count(words)

    def blocks(self):
        """Text blocks: paragraphs of Markdown, or elements' text in HTML (with their opening tag)."""
        if self.html:
            parts = re.split(r"(?=<(?:p|div|h\d|li|td|th|tr|table|span|ul|ol)\b)", self.raw, flags=re.I)
            return [p for p in parts if html_text(p)]
        return [b for b in re.split(r"\n\s*\n", self.md) if b.strip()]


def score(n, total):
    return YES if n == total else PARTIAL if n else NO


# ---- shared pieces ----

def tables(out, html_tables=True):
    """Every table in the output as a list of rows of cell texts (pipe tables, and HTML tables unless not wanted)."""
    found = []
    for t in re.findall(r"<table\b.*?</table>", out.raw, flags=re.S | re.I) if html_tables else []:
        rows = []
        for tr in re.findall(r"<tr\b.*?(?=<tr\b|</table>)", t, flags=re.S | re.I):
            cells = re.findall(r"<t[dh]\b[^>]*>(.*?)(?=<t[dh]\b|</tr>|$)", tr, flags=re.S | re.I)
            rows.append([html_text(c) for c in cells])
        found.append(rows)
    if not out.html:
        block = []
        for line in out.raw.splitlines() + [""]:
            if line.strip().startswith("|") or (block and "|" in line and line.strip()):
                block.append(line)
                continue
            if len(block) >= 2:
                rows = []
                for l in block:
                    cells = [md_unescape(c).strip() for c in re.split(r"(?<!\\)\|", l.strip().strip("|"))]
                    if all(re.fullmatch(r":?-{3,}:?", c) for c in cells if c) and any(cells):
                        continue  # the delimiter row
                    rows.append(cells)
                found.append(rows)
            block = []
    return found


def rows_in_table(out, want, html_tables=True):
    """Whether one table holds the wanted rows in order (each as consecutive cells, blanks aside)."""
    for t in tables(out, html_tables):
        clean = [[c for c in row if c] for row in t]
        i = 0
        for row in clean:
            if i < len(want) and row == want[i]:
                i += 1
        if i == len(want):
            return True
    return False


def cell_attr(out, words, attr, value):
    pattern = rf"<t[dh]\b[^>]*\b{attr}\s*=\s*\"?{value}\b[^>]*>(?:\s|<[^>]+>)*{re.escape(words)}"
    return re.search(pattern, out.raw, flags=re.I) is not None


class _Context(HTMLParser):
    """For each text node, the start tags of the elements around it (innermost last)."""
    VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.nodes = [], []

    def handle_starttag(self, tag, attrs):
        if tag not in self.VOID:
            self.stack.append((tag, self.get_starttag_text()))

    def handle_endtag(self, tag):
        for i in range(len(self.stack) - 1, -1, -1):
            if self.stack[i][0] == tag:
                del self.stack[i:]
                break

    def handle_data(self, data):
        self.nodes.append((data, [t for _, t in self.stack]))


def html_marked(raw, words, markers):
    """Whether some text node holding the words sits in an element marked so (its start tag, an
    enclosing one's, or the text of its paragraph)."""
    ctx = _Context()
    ctx.feed(raw)
    for data, tags in ctx.nodes:
        if words not in re.sub(r"\s+", " ", data):
            continue
        # The text of the innermost block element around the words (or of the innermost element).
        block = next((k for k in range(len(tags) - 1, -1, -1) if re.match(r"<(p|li|td|th|h\d|div)\b", tags[k], re.I)),
                     len(tags) - 1)
        siblings = " ".join(d for d, t in ctx.nodes if t[:block + 1] == tags[:block + 1]) if tags else data
        if re.search(markers, " ".join(tags) + " " + siblings, flags=re.I):
            return True
    return False


def marked_block(out, words, markers):
    if out.html:
        return html_marked(out.raw, words, markers)
    for b in out.blocks():
        text = html_text(b) if out.html else b
        if words in re.sub(r"\s+", " ", text) and re.search(markers, b, flags=re.I):
            return True
    return False


def said(out, pattern):
    """Whether one block of the output (a paragraph, a line of a table, an element) matches."""
    for b in out.blocks():
        for line in (html_text(b) if out.html else b).splitlines():
            if re.search(pattern, line, flags=re.I):
                return True
    return False


def headed(out, words, level=None):
    lv = str(level) if level else r"\d"
    if out.html:
        return any(words in html_text(m) for m in re.findall(rf"<h{lv}\b[^>]*>(.*?)</h{lv}>", out.raw, flags=re.S | re.I))
    return re.search(rf"^#{{{level}}}\s+.*{re.escape(words)}" if level else rf"^#+\s+.*{re.escape(words)}",
                     out.md, flags=re.M) is not None


def latex_equation(out):
    body = out.md if not out.html else out.raw
    spans = re.findall(r"\$\$(.+?)\$\$|\$(.+?)\$|\\\((.+?)\\\)", body, flags=re.S)
    for groups in spans:
        tex = re.sub(r"\s+", "", "".join(groups))
        if r"\frac{a+b}{c}" in tex and re.search(r"x\^(2|\{2\})", tex):
            return YES
    flat = re.sub(r"\s+", "", out.flat)
    if ("a+b" in flat and "c" in flat) or "<math" in out.raw or "<mfrac" in out.raw:
        return PARTIAL
    return NO


# ---- Word ----

def w_headings(o):
    names = ["Alpha Head", "Beta Head", "Gamma Head"]
    return score(sum(headed(o, n, i + 1) for i, n in enumerate(names)), 3)


def w_emphasis(o):
    if o.html:
        pats = [r"<(b|strong)\b[^>]*>\s*Boldword", r"<(i|em)\b[^>]*>\s*Italword", r"<(s|strike|del)\b[^>]*>\s*Strikeword",
                r"<(code|tt|kbd|samp)\b[^>]*>\s*Codeword"]
        return score(sum(re.search(p, o.raw, flags=re.I) is not None for p in pats), 4)
    pats = [r"(\*\*|__)Boldword\1", r"(?<![*_\w])([*_])Italword\1(?![*_])", r"~~Strikeword~~", r"`Codeword`"]
    return score(sum(re.search(p, o.raw) is not None for p in pats), 4)


def w_links(o):
    n = 0
    for url, text in [("https://example.com/simple", "Simple link"), ("https://example.com/multi", "link"),
                      ("https://example.com/field", "Field link")]:
        u = re.escape(url)
        if o.html:
            n += re.search(rf"href=\"{u}\"", o.raw) is not None
        else:
            n += re.search(rf"\]\(\s*<?{u}>?[\s)]|<{u}>|{re.escape(text)}\)?\s*\(\s*{u}\s*\)", o.md) is not None
    return score(n, 3)


def w_lists(o):
    if o.html:
        numbers = (re.search(r"<ol\b[^>]*start=\"?3", o.raw, flags=re.I) is not None or
                   re.search(r"3[.)]\s*Third item", o.flat) is not None)
        nesting = re.search(r"Third item.*?<(ul|ol)\b.*?Nested bullet.*?</\1>.*?Fourth item", o.raw, flags=re.S | re.I) is not None
        return score(numbers + nesting, 2)
    numbers = (re.search(r"^\s*3[.)]\s+Third item", o.md, flags=re.M) is not None and
               re.search(r"^\s*4[.)]\s+Fourth item", o.md, flags=re.M) is not None)
    parent = re.search(r"^([ \t]*)(?:[-*+]|\d+[.)])[ \t]+(?:\S+[ \t]+)?Third item", o.md, flags=re.M)
    child = re.search(r"^([ \t]*)(?:[-*+]|\d+[.)])[ \t]+.*Nested bullet", o.md, flags=re.M)
    nesting = bool(parent and child and len(child.group(1).expandtabs(4)) > len(parent.group(1).expandtabs(4)) and
                   parent.start() < child.start())
    return score(numbers + nesting, 2)


def plain_table(o, want):
    # Markdown outputs need a GitHub table (an HTML one in Markdown is partial); HTML outputs their own tables.
    if rows_in_table(o, want, html_tables=o.html):
        return YES
    return PARTIAL if all(o.has(c) for row in want for c in row) else NO


def w_tables(o):
    return plain_table(o, [["Name", "Qty"], ["Apple", "3"], ["Pear", "5"]])


def w_merged(o):
    return score(cell_attr(o, "Wide cell", "colspan", "2") + cell_attr(o, "Tall cell", "rowspan", "2"), 2)


def w_notes(o):
    texts = o.has("Footnote body text") + o.has("Endnote body text")
    marker = r"(\[\^[^\]]+\]|\[\[?\w+\]?\]|<sup>|<a\b[^>]*href=\"#|\^\w)"
    anchor = r"(<a\b[^>]*>\s*</a>)?"  # an empty target anchor may stand before the marker
    src = o.raw if o.html else o.md
    marks = (re.search(r"Noted sentence\s*" + anchor + marker, src) is not None) + (re.search(r"endnoted\s*" + anchor + marker, src) is not None)
    if texts == 2 and marks == 2:
        return YES
    return PARTIAL if texts else NO


def w_comments(o):
    if o.has("Remark body text"):
        return YES if marked_block(o, "Remark body text", r"comment|Annika") else PARTIAL
    return PARTIAL if "Remark body text" in o.raw else NO


def w_tracked(o):
    if not o.has("insertedword"):
        return NO
    return PARTIAL if o.has("deletedword") else YES


def w_textbox(o):
    n = o.count("Boxed words")
    if n == 0:
        return NO
    markers = r"text ?box|id=\"Frame|class=\"[^\"]*(frame|textbox)|title=\"[^\"]*(frame|text ?box)"
    return YES if n == 1 and marked_block(o, "Boxed words", markers) else PARTIAL


def w_headfoot(o):
    ok = 0
    for words, what in [("Pagetop words", "header"), ("Pagebottom words", "footer")]:
        ok += o.count(words) == 1 and marked_block(o, words, what)
    if ok == 2:
        return YES
    return PARTIAL if o.has("Pagetop words") or o.has("Pagebottom words") else NO


def w_image(o):
    if re.search(r"!\[Alt text words\]\(", o.md) or re.search(r"<img\b[^>]*\balt=\"Alt text words\"", o.raw, flags=re.I):
        return YES
    if re.search(r"!\[[^\]]*\]\(|<img\b", o.raw, flags=re.I) or o.has("Alt text words"):
        return PARTIAL
    return NO


def w_chinese(o):
    src = o.flat
    if re.search(r"一、\s*甲项内容", src) and re.search(r"二、\s*乙项内容", src):
        return YES
    if re.search(r"^\s*(\d+[.)]|[-*+])\s+.*甲项内容", o.md, flags=re.M) or re.search(r"<li\b[^>]*>(?:\s|<[^>]+>)*甲项内容", o.raw):
        return PARTIAL
    return NO


def w_numfmt(o):
    shown = sum(o.has(v) for v in ["39.2%", "1,235", "2.68"])
    if shown == 3:
        return YES
    return PARTIAL if shown or any(o.has(v) for v in ["0.3915", "1234.5", "2.675"]) else NO


# ---- Excel ----

def x_sheets(o):
    heads = headed(o, "First Sheet") + headed(o, "Second Sheet")
    if heads == 2:
        return YES
    return PARTIAL if heads or o.has("First Sheet") or o.has("Second Sheet") else NO


def x_numfmt(o):
    return score(sum(o.has(v) for v in ["39.2%", "1,235", "2.68", "2024-01-01"]), 4)


def x_formula(o):
    if re.search(r"(?<![\d.])579(?![\d.])", o.flat) is None:
        return PARTIAL if "SUM(" in o.flat else NO
    return PARTIAL if "SUM(" in o.flat else YES


def x_merged(o):
    return YES if cell_attr(o, "Merged title", "colspan", "2") else NO


def x_hidden(o):
    if not o.has("Visibleword"):
        return NO
    left_out = sum(not o.has(w) for w in ["Hiddensheetword", "Hiddenrowword", "Hiddencolword"])
    if left_out < 3:
        return NO if left_out == 0 else PARTIAL
    told = sum(said(o, rf"hidden.*{w}|{w}.*hidden") for w in ["sheet", "row", "col"])
    return YES if told == 3 else PARTIAL


def x_huge(o):
    rows = len(re.findall(r"Item\d+", o.flat))
    if rows == 0:
        return NO
    small = rows < 5000
    told = said(o, r"\d[\d,]*\s+(more )?rows?.*(left out|omitted|truncated|not shown)|(left out|omitted|truncated).*\d")
    return score(small + told, 2)


def x_chart(o):
    at = o.flat.find("Sales Chart")
    if at < 0:
        return NO
    after = o.flat[at:]
    return YES if "Revenue" in after and all(re.search(rf"\b{v}\b", after) for v in ("10", "20", "30")) else PARTIAL


# ---- PowerPoint ----

def p_titles(o):
    heads = headed(o, "Opening Title") + headed(o, "Second Title")
    if heads == 2:
        return YES
    return PARTIAL if o.has("Opening Title") or o.has("Second Title") else NO


def p_order(o):
    at = [o.flat.find(w) for w in ["Topleftword", "Toprightword", "Bottomword"]]
    if min(at) < 0:
        return NO
    return YES if at == sorted(at) else PARTIAL


def p_group(o):
    at = [o.flat.find(w) for w in ["Groupone", "Grouptwo", "Outsider"]]
    if min(at) < 0:
        return NO
    lo, hi = sorted(at[:2])
    return PARTIAL if lo < at[2] < hi else YES


def p_table(o):
    return plain_table(o, [["Col A", "Col B"], ["Cell one", "Cell two"], ["Cell three", "Cell four"]])


def p_smartart(o):
    return score(sum(o.has(w) for w in ["Smartone", "Smarttwo", "Smartthree"]), 3)


def p_chart(o):
    title = o.has("Units Chart")
    values = all(re.search(rf"{c}\W+{v}\b", o.flat) for c, v in [("North", 11), ("South", 22), ("East", 33)])
    return score(title + values, 2)


def p_notes(o):
    if not o.has("Presenter cue words"):
        return NO
    return YES if marked_block(o, "Presenter cue words", r"note") else PARTIAL


def p_hidden(o):
    if not (o.has("Shownword") and o.has("Lastword")) or o.has("Hiddenslideword") or o.has("Secret Slide"):
        return NO
    return YES if re.search(r"hidden", o.visible, flags=re.I) else PARTIAL


# probe file stem -> (format, construct, rule)
CONSTRUCTS = [
    ("w-headings", "Word", "headings at outline levels", w_headings),
    ("w-emphasis", "Word", "bold, italic, strike, code", w_emphasis),
    ("w-links", "Word", "links with targets (one run, several runs, field)", w_links),
    ("w-lists", "Word", "lists with real numbers and nesting", w_lists),
    ("w-table", "Word", "tables as GitHub tables", w_tables),
    ("w-merged", "Word", "merged cells kept (colspan/rowspan)", w_merged),
    ("w-notes", "Word", "footnotes and endnotes", w_notes),
    ("w-comments", "Word", "comments", w_comments),
    ("w-tracked", "Word", "tracked changes resolved", w_tracked),
    ("w-textbox", "Word", "text boxes once, marked", w_textbox),
    ("w-headfoot", "Word", "headers and footers once, marked", w_headfoot),
    ("w-image", "Word", "images with alt text", w_image),
    ("w-equation", "Word", "equations as LaTeX", latex_equation),
    ("w-chinese", "Word", "chineseCounting list numbers (一、二、)", w_chinese),
    ("w-numfmt", "Word", "number formats rounding as shown (chart values)", w_numfmt),
    ("x-sheets", "Excel", "each visible sheet as a section", x_sheets),
    ("x-numfmt", "Excel", "number formats and dates as displayed", x_numfmt),
    ("x-formula", "Excel", "formulas as cached values", x_formula),
    ("x-merged", "Excel", "merged cells spanning", x_merged),
    ("x-hidden", "Excel", "hidden sheets/rows/columns left out and said", x_hidden),
    ("x-huge", "Excel", "huge sheet summarised", x_huge),
    ("x-chart", "Excel", "charts as title and series", x_chart),
    ("p-titles", "PowerPoint", "slide sections titled by title", p_titles),
    ("p-order", "PowerPoint", "shapes in visual reading order", p_order),
    ("p-group", "PowerPoint", "groups kept together", p_group),
    ("p-table", "PowerPoint", "tables", p_table),
    ("p-smartart", "PowerPoint", "SmartArt text", p_smartart),
    ("p-chart", "PowerPoint", "chart data", p_chart),
    ("p-notes", "PowerPoint", "speaker notes", p_notes),
    ("p-hidden", "PowerPoint", "hidden slides left out and said", p_hidden),
    ("p-equation", "PowerPoint", "equations as LaTeX", latex_equation),
]


def judge(stem, text, is_html):
    """The verdict of the rule for probe STEM on one output (None: the tool does not read the format)."""
    if text is None:
        return None
    rule = next(r for s, _, _, r in CONSTRUCTS if s == stem)
    return rule(Output(text, is_html))
