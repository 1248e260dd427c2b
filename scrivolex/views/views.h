#pragma once
// The views: each one a writer over the model. Text forms are for people,
// the JSON forms follow the schemas in docs/scrivolex.md.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "../model.h"

namespace scx {

std::string textView(const Document& doc);
// The same text written to a stream as it is produced (big sheets need not be held twice).
void writeTextView(const Document& doc, FILE* out);
std::string textJson(const Document& doc);
std::string textJson(std::string_view format, std::string_view text);

// The text view written while the document is read, so a big body need not be
// held: blocks() takes each batch ReadOptions::bodyBlocks hands over, finish()
// the document as read (its body holding what was not handed over). With no
// stream the text is kept for take(). With `links`, a hyperlink's target follows
// its text where it differs ("text <https://…>").
class TextWriter;
class TextOutput {
public:
    explicit TextOutput(FILE* out, bool links = false);
    ~TextOutput();
    void blocks(const Element& body);
    void finish(const Document& doc);
    std::string take();

private:
    std::unique_ptr<TextWriter> w_;
};

std::string outlineView(const Document& doc);
std::string outlineJson(const Document& doc);

// The outline gathered while the document is read, as StatsCount counts.
struct OutlineHeadings;
class OutlineCount {
public:
    OutlineCount();
    ~OutlineCount();
    void blocks(const Element& body);
    std::string view(const Document& doc);
    std::string json(const Document& doc);

private:
    std::unique_ptr<OutlineHeadings> h_;
};

std::string htmlView(const Document& doc);

// The page made while the document is read, as TextOutput writes; write() puts
// it out once the document is read (the head needs the title).
class HtmlWriter;
class HtmlOutput {
public:
    HtmlOutput();
    ~HtmlOutput();
    void blocks(const Element& body);
    void write(const Document& doc, FILE* out);

private:
    std::unique_ptr<HtmlWriter> w_;
};

std::string statsView(const Document& doc);
std::string statsJson(const Document& doc);

// The statistics counted while the document is read, as TextOutput writes: blocks()
// takes each batch of the body, view() or json() the document as read.
struct Stats;
class StatsCount {
public:
    StatsCount();
    ~StatsCount();
    void blocks(const Element& body);
    std::string view(const Document& doc);
    std::string json(const Document& doc);

private:
    std::unique_ptr<Stats> s_;
};

// The document as GitHub-flavoured Markdown, for language models (see
// markdown_write.h); the JSON form adds every block with its element path.
std::string markdownView(const Document& doc);
std::string markdownJson(const Document& doc);

// The Markdown written while the document is read, as TextOutput writes: a big
// Word body is turned into blocks batch by batch and not kept; the comments it
// points to are put in place once they are read.
struct MarkdownBlocks;
class MarkdownWriter;
struct MarkdownOptions;
class MarkdownOutput {
public:
    MarkdownOutput();
    explicit MarkdownOutput(const MarkdownOptions& opts);
    ~MarkdownOutput();
    void blocks(const Element& body);
    std::string view(const Document& doc);
    // The same as view() straight to a stream, the whole text never joined
    // (a workbook's blocks not even kept).
    void write(const Document& doc, FILE* out);
    std::string json(const Document& doc);

private:
    MarkdownBlocks finish(const Document& doc);
    std::unique_ptr<MarkdownWriter> w_;
};

std::string issuesView(const Document& doc);
std::string issuesJson(const Document& doc);

// The element at `element` with `depth` levels of children.
std::string treeView(const Element& element, int depth);
std::string treeJson(const Element& element, int depth);

}  // namespace scx
