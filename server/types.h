#pragma once
// The records shared across components, with their JSON forms. Members are
// declared, and written, in the order clients see them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

class JsonWriter;

// A list that may be absent (written null) or present (written [] when empty).
template <class T>
using OptList = std::optional<std::vector<T>>;

struct RawFile {
    int64_t ID = 0;
    std::string Name;
    std::string Type;
    std::string Size;
    std::string Hash;
    std::string FullHash;  // never written
    std::string Status;
    int64_t Links = 0;
    std::string Date;
    std::string Path;  // never written
};

struct CompileStatus {
    int64_t Total = 0;
    int64_t Cached = 0;
    int64_t Pending = 0;
};

struct LogEntry {
    std::string Time;
    std::string Type;
    std::string Act;
    std::string Det;
};

struct ParseResult {
    bool Success = false;
    std::string Format;
    std::string Mode;
    std::string Content;
    std::optional<std::string> Markdown;  // the Markdown view only; left out of the JSON form otherwise
    boost::json::value Elements;  // null when not set
    std::string Error;            // left out of the JSON form when empty
};

struct ParseRequest {
    std::string Filename;
    std::string Path;
    int64_t Depth = 0;
    std::string Selector;
    std::string Output;
};

struct FrontMatter {
    OptList<std::string> Tags;
    int64_t Sources = 0;
    OptList<std::string> Related;
    std::string Updated;
};

struct WikiPage {
    std::string ID;
    std::string Type;
    std::string Cat;
    std::string Title;
    std::string Mark;
    int64_t Links = 0;
    std::string Updated;
    std::string Body;
    FrontMatter FM;
    // The names of the source files the page was compiled from, as its writer
    // gave them: kept in the data file and the journal (writeStoredJson),
    // never in the page answers, whose bytes clients know.
    OptList<std::string> SourceFiles;
};

struct GraphNode {
    std::string ID;
    int64_t X = 0;
    int64_t Y = 0;
    int64_t R = 0;
    std::string C;
    std::string T;
};

struct GraphEdge {
    std::string A;
    std::string B;
};

struct GraphData {
    OptList<GraphNode> Nodes;
    OptList<GraphEdge> Edges;
};

struct Cluster {
    std::string Name;
    std::string Desc;
    std::string Color;
    double Score = 0;
};

struct WikiStats {
    int64_t Pages = 0;
    int64_t Links = 0;
    int64_t Clusters = 0;
    int64_t Sources = 0;
};

void writeJson(JsonWriter& w, const RawFile& v);
void writeJson(JsonWriter& w, const CompileStatus& v);
void writeJson(JsonWriter& w, const LogEntry& v);
void writeJson(JsonWriter& w, const ParseResult& v);
void writeJson(JsonWriter& w, const FrontMatter& v);
void writeJson(JsonWriter& w, const WikiPage& v);
// The page as the data file holds it: its answer form, then "source_files" when it has any.
void writeStoredJson(JsonWriter& w, const WikiPage& v);
void writeJson(JsonWriter& w, const GraphNode& v);
void writeJson(JsonWriter& w, const GraphEdge& v);
void writeJson(JsonWriter& w, const GraphData& v);
void writeJson(JsonWriter& w, const Cluster& v);
void writeJson(JsonWriter& w, const WikiStats& v);

// Writes a list of records, absent as null.
template <class T>
void writeJson(JsonWriter& w, const OptList<T>& v);
