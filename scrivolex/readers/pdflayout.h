#pragma once
// From the words of a PDF's pages to the model: each page a `page` element of
// paragraphs (headings, list items) and tables, in reading order.
//
// Lines are the library's lines cut at wide gaps. Columns are found by gaps
// in x that no text crosses but a full-width line (those split the page into
// bands read top to bottom, the columns of each band left to right). Within a
// column, lines that share a baseline in several rows in a row make a table;
// other lines join into paragraphs unless the gap above, the font, an indent
// or a list label says a new one starts. Headings are told from the font:
// larger than the body text (the size most characters have), or bold at body
// size and short; the larger, the higher.
#include "../model.h"
#include "pdfwords.h"

namespace scx {

void layoutPdf(const PdfText& text, Document& doc);

}  // namespace scx
