"""Token recall of a converter's output against LibreOffice's text of the same
document: the share of LibreOffice's tokens (a multiset, so a word said twice
must be found twice) that the output holds.

How tokens are made, the same for both sides:
  1. Markup is taken off: in Markdown, link and image targets "](…)", HTML
     tags, <br>, backslash escapes, table delimiter rows; in HTML the tags,
     comments and entities. Characters of Markdown syntax (# * _ ~ ` | > [ ] -)
     are then no part of any token, since tokens are letters and digits only.
  2. The text is brought to Unicode NFKC and folded to lower case.
  3. A token is a run of letters, marks and digits (`_` and punctuation split
     tokens: "1,235" is "1" "235", "39.2%" is "39" "2"); each Han, kana and
     Hangul character is a token of its own, as CJK text has no blanks."""
import re
import unicodedata
from collections import Counter

from judge import html_text

CJK = r"\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uac00-\ud7af"
TOKEN = re.compile(rf"[{CJK}]|[^\W_{CJK}]+")


def strip_markdown(s):
    s = re.sub(r"(!?\[[^\]]*\])\((?:[^()\s]|\([^()]*\))*(?:\s+\"[^\"]*\")?\)", r"\1", s)  # link and image targets
    s = re.sub(r"data:[^\s)]+", " ", s)
    s = re.sub(r"<!--.*?-->", " ", s, flags=re.S)
    s = re.sub(r"<[^>\n]+>", " ", s)
    s = re.sub(r"^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$", " ", s, flags=re.M)
    return re.sub(r"\\([!-/:-@\[-`{-~])", r"\1", s)


def tokens(text, is_html=False):
    text = html_text(text) if is_html else strip_markdown(text)
    return Counter(TOKEN.findall(unicodedata.normalize("NFKC", text).casefold()))


def recall(output, anchor):
    """(found, total): how many of the anchor's tokens the output holds."""
    total = sum(anchor.values())
    found = sum(min(n, output.get(t, 0)) for t, n in anchor.items())
    return found, total
