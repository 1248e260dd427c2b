/*
 * Writes each shared record as one JSON object through JsonWriter, with its keys in the order
 * clients see them. Each overload opens an object, writes its key and value pairs and closes it. A
 * nested record is written by calling its own overload: FrontMatter inside a page, and the node
 * and edge lists inside GraphData. Both page forms share pageMembers, and the list template at the
 * end serves every record list.
 */
#include "types.h"

#include "json_writer.h"

void writeJson(JsonWriter& w, const RawFile& v) {
    w.beginObject();
    w.key("id"); w.integer(v.ID);
    w.key("name"); w.string(v.Name);
    w.key("type"); w.string(v.Type);
    w.key("size"); w.string(v.Size);
    w.key("hash"); w.string(v.Hash);
    w.key("status"); w.string(v.Status);
    w.key("links"); w.integer(v.Links);
    w.key("date"); w.string(v.Date);
    w.endObject();
}

void writeJson(JsonWriter& w, const CompileStatus& v) {
    w.beginObject();
    w.key("total"); w.integer(v.Total);
    w.key("cached"); w.integer(v.Cached);
    w.key("pending"); w.integer(v.Pending);
    w.endObject();
}

void writeJson(JsonWriter& w, const LogEntry& v) {
    w.beginObject();
    w.key("time"); w.string(v.Time);
    w.key("type"); w.string(v.Type);
    w.key("act"); w.string(v.Act);
    w.key("det"); w.string(v.Det);
    w.endObject();
}

// "markdown" is written only when the optional holds text, and "error" only when it is non-empty,
// so other answers carry neither key; "elements" is always written.
void writeJson(JsonWriter& w, const ParseResult& v) {
    w.beginObject();
    w.key("success"); w.boolean(v.Success);
    w.key("format"); w.string(v.Format);
    w.key("mode"); w.string(v.Mode);
    w.key("content"); w.string(v.Content);
    if (v.Markdown) { w.key("markdown"); w.string(*v.Markdown); }
    w.key("elements"); w.value(v.Elements);
    if (!v.Error.empty()) { w.key("error"); w.string(v.Error); }
    w.endObject();
}

void writeJson(JsonWriter& w, const FrontMatter& v) {
    w.beginObject();
    w.key("tags"); w.stringList(v.Tags);
    w.key("sources"); w.integer(v.Sources);
    w.key("related"); w.stringList(v.Related);
    w.key("updated"); w.string(v.Updated);
    w.endObject();
}

namespace {

// Writes a page's members without the enclosing braces, so that writeStoredJson can add
// "source_files" after them before closing the object; "fm" nests the FrontMatter as an object of
// its own.
void pageMembers(JsonWriter& w, const WikiPage& v) {
    w.key("id"); w.string(v.ID);
    w.key("type"); w.string(v.Type);
    w.key("cat"); w.string(v.Cat);
    w.key("title"); w.string(v.Title);
    w.key("mark"); w.string(v.Mark);
    w.key("links"); w.integer(v.Links);
    w.key("updated"); w.string(v.Updated);
    w.key("body"); w.string(v.Body);
    w.key("fm"); writeJson(w, v.FM);
}

}  // namespace

void writeJson(JsonWriter& w, const WikiPage& v) {
    w.beginObject();
    pageMembers(w, v);
    w.endObject();
}

void writeStoredJson(JsonWriter& w, const WikiPage& v) {
    w.beginObject();
    pageMembers(w, v);
    // Left out when there are none, so that a wiki without names keeps its file's bytes.
    if (v.SourceFiles && !v.SourceFiles->empty()) { w.key("source_files"); w.stringList(v.SourceFiles); }
    w.endObject();
}

void writeJson(JsonWriter& w, const GraphNode& v) {
    w.beginObject();
    w.key("id"); w.string(v.ID);
    w.key("x"); w.integer(v.X);
    w.key("y"); w.integer(v.Y);
    w.key("r"); w.integer(v.R);
    w.key("c"); w.string(v.C);
    w.key("t"); w.string(v.T);
    w.endObject();
}

void writeJson(JsonWriter& w, const GraphEdge& v) {
    w.beginObject();
    w.key("a"); w.string(v.A);
    w.key("b"); w.string(v.B);
    w.endObject();
}

void writeJson(JsonWriter& w, const GraphData& v) {
    w.beginObject();
    // Both lists go through the OptList template, so an absent list is written as null and an
    // empty one as [].
    w.key("nodes"); writeJson(w, v.Nodes);
    w.key("edges"); writeJson(w, v.Edges);
    w.endObject();
}

void writeJson(JsonWriter& w, const Cluster& v) {
    w.beginObject();
    w.key("name"); w.string(v.Name);
    w.key("desc"); w.string(v.Desc);
    w.key("color"); w.string(v.Color);
    // The score is the only member here written as a floating-point number; the others in this
    // file are integers or strings.
    w.key("score"); w.number(v.Score);
    w.endObject();
}

void writeJson(JsonWriter& w, const WikiStats& v) {
    w.beginObject();
    w.key("pages"); w.integer(v.Pages);
    w.key("links"); w.integer(v.Links);
    w.key("clusters"); w.integer(v.Clusters);
    w.key("sources"); w.integer(v.Sources);
    w.endObject();
}

// Hands each item to the writeJson overload for its type; w.list gets the optional itself, so an
// absent list is written as null.
template <class T>
void writeJson(JsonWriter& w, const OptList<T>& v) {
    w.list(v, [](JsonWriter& jw, const T& item) { writeJson(jw, item); });
}

// The template is defined only in this file, so these lines are what other files link against; a
// new record list needs its own line here.
template void writeJson(JsonWriter&, const OptList<RawFile>&);
template void writeJson(JsonWriter&, const OptList<LogEntry>&);
template void writeJson(JsonWriter&, const OptList<WikiPage>&);
template void writeJson(JsonWriter&, const OptList<GraphNode>&);
template void writeJson(JsonWriter&, const OptList<GraphEdge>&);
template void writeJson(JsonWriter&, const OptList<Cluster>&);
