/*
 * Turns the argument list into one command and an exit status. runCli handles the version and help
 * forms itself. parseOptions then gathers flags and positional arguments into one Options value
 * that the command handlers read. The memory cap is applied before any command runs, and an
 * allocation failure inside a handler becomes a single out-of-memory error. Most view modes pass a
 * bodyBlocks callback to readDocument, so the body is handled batch by batch; get and query
 * instead read the tree and materialise sheet cells before walking it. Argument errors return 2
 * and document problems return 1.
 */
#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <new>
#include <optional>

#include "json.h"
#include "memlimit.h"
#include "readers/reader.h"
#include "render/render.h"
#include "selector.h"
#include "validate.h"
#include "views/markdown_write.h"
#include "views/views.h"

namespace scx {
namespace {

// Exit statuses: 1 covers a read failure, an unsupported screenshot format, a path with no
// element, a failed validation and memory exhaustion; 2 covers arguments the tool cannot use.
constexpr int kOk = 0, kBadDocument = 1, kUsage = 2;
// Used by get when --depth is absent; an explicit --depth 0 stays 0 because the optional is then
// set.
constexpr int kDefaultDepth = 2;

// One command's help entry: the synopsis also forms the command list in usageText, and help is
// printed by "help COMMAND" or "COMMAND --help".
struct Usage {
    const char* command;
    const char* synopsis;
    const char* help;
};

// The order here is the order of commands in usageText; cmdHelp matches the command field exactly,
// so a command without an entry gets the "no help" usage error.
const Usage kUsages[] = {
    {"view", "view FILE text|outline|html|markdown|stats|issues [--json]\n       view FILE screenshot -o OUT",
     "Writes one view of the document: its text in reading order, its outline, a\n"
     "self-contained HTML page, its structure as Markdown, statistics, or the issues\n"
     "worth fixing. With --links the text view puts a hyperlink's target after its text.\n"
     "screenshot draws one page, slide or sheet to a PNG file: --page N (docx),\n"
     "--slide N (pptx), --sheet NAME (xlsx; the active sheet by default), --width PX\n"
     "(default 1200)."},
    {"get", "get FILE PATH [--depth N] [--json]",
     "Writes the element at PATH (\"/\" is the document root) with N levels of\n"
     "children (default 2). Every element carries its path."},
    {"query", "query FILE SELECTOR [--json]",
     "Writes the elements that match a CSS-like SELECTOR, such as\n"
     "'paragraph[heading=1]', 'table cell:contains(\"Total\")' or 'sheet > row:first-child'."},
    {"validate", "validate FILE [--json]",
     "Checks the package: zip and CRCs, content types, relationships, well-formed\n"
     "XML, the main part. Exit 0 when sound, 1 with the list of problems otherwise."},
};

// Printed to stdout for --help and to stderr when no arguments are given at all.
std::string usageText() {
    std::string s = "usage: scrivolex COMMAND FILE [ARGS] [OPTIONS]\n\ncommands:\n";
    for (auto& u : kUsages) s += std::string("  ") + u.synopsis + "\n";
    s += "  help COMMAND\n  --version\n\n"
         "options (anywhere after the command; \"--\" ends them):\n"
         "  --json             one JSON document on standard output\n"
         "  --links            view text: a hyperlink's target after its text\n"
         "  --depth N          levels of children for get (default 2)\n"
         "  -o, --output OUT   the image file for view screenshot\n"
         "  --page N, --slide N, --sheet NAME, --width PX\n"
         "                     what view screenshot draws, and how wide\n"
         "  --max-rows N       rows of a sheet view markdown writes (default 1000; 0: all)\n"
         "  --max-part-bytes N, --max-total-bytes N, --max-ratio N\n"
         "                     limits on inflated data (zip bombs)\n"
         "  --max-memory N     bytes of memory a run may take (default 268435456,\n"
         "                     or SCRIVOLEX_MEMORY_LIMIT; 0 for no limit)\n";
    return s;
}

// Writes the message and a pointer to --help on stderr and returns 2, so callers can return its
// result directly.
int usageError(const std::string& message) {
    std::fprintf(stderr, "scrivolex: %s (see scrivolex --help)\n", message.c_str());
    return kUsage;
}

// Like usageError without the --help hint, returning 1.
int documentError(const std::string& message) {
    std::fprintf(stderr, "scrivolex: %s\n", message.c_str());
    return kBadDocument;
}

// Writes s with fwrite, so embedded NUL bytes are kept, then adds a newline only when s does not
// already end in one; an empty string prints one blank line.
void print(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    if (s.empty() || s.back() != '\n') std::fputc('\n', stdout);
}

// Everything parseOptions gathers. positional keeps the non-option arguments in order, FILE first.
// The optionals stay empty when their flag is absent, so defaults are chosen later. shot, limits
// and markdown are handed on to the screenshot, the reader and the Markdown writer.
struct Options {
    std::vector<std::string> positional;
    bool json = false;
    bool help = false;
    bool links = false;
    std::optional<int> depth;
    std::string output;
    ScreenshotOptions shot;
    Limits limits;
    std::optional<uint64_t> maxMemory;
    MarkdownOptions markdown;
};

// Accepts plain decimal digits only, with no sign or spaces. The 18-digit cap keeps v below 10^18,
// which fits in uint64_t. Example: "042" gives 42, while "" and "4k" give nothing.
std::optional<uint64_t> parseCount(const std::string& s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// Parses options anywhere after the command; returns an error text for a usage error.
std::string parseOptions(const std::vector<std::string>& args, size_t from, Options& o) {
    // Once "--" is seen, every later argument is positional, even one that starts with '-'.
    bool optionsEnded = false;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Empty arguments and a lone "-" are positional, so "-" can stand as a FILE or PATH.
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            o.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        // Only long options take the --name=value form; "-o=x" keeps the whole text as its name
        // and ends at the unknown-option error.
        if (size_t eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        // Uses the inline value if there is one; otherwise it consumes the next argument by
        // advancing i, so that argument is not scanned again as an option. It fails only at the
        // end of the list, and a next argument that starts with '-' is still taken as the value.
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        if (name == "--json") {
            o.json = true;
        } else if (name == "--links") {
            o.links = true;
        } else if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (name == "--depth") {
            if (!takeValue()) return "--depth needs a number";
            auto n = parseCount(value);
            // Capped at one million so the cast to int cannot overflow; 0 is accepted.
            if (!n || *n > 1000000) return "--depth needs a whole number from 0, got \"" + value + "\"";
            o.depth = static_cast<int>(*n);
        } else if (name == "-o" || name == "--output") {
            if (!takeValue()) return name + " needs a file name";
            o.output = value;
        } else if (name == "--page" || name == "--slide" || name == "--width") {
            if (!takeValue()) return name + " needs a number";
            auto n = parseCount(value);
            if (name == "--width") {
                // Out-of-range widths are rejected here, with the allowed range in the message,
                // instead of being passed to the screenshot.
                if (!n || *n < kMinScreenshotWidth || *n > kMaxScreenshotWidth)
                    return "--width needs a whole number from " + std::to_string(kMinScreenshotWidth) + " to " +
                           std::to_string(kMaxScreenshotWidth) + ", got \"" + value + "\"";
                o.shot.width = static_cast<int>(*n);
            } else {
                // --page and --slide share the one field shot.page and must be at least 1;
                // whichever comes later on the command line wins.
                if (!n || *n == 0 || *n > 1000000) return name + " needs a whole number from 1, got \"" + value + "\"";
                o.shot.page = static_cast<int>(*n);
            }
        } else if (name == "--sheet") {
            if (!takeValue()) return "--sheet needs a sheet name";
            o.shot.sheet = value;
        } else if (name == "--max-rows") {
            if (!takeValue()) return name + " needs a number";
            auto n = parseCount(value);
            if (!n) return name + " needs a whole number of rows (0 for all), got \"" + value + "\"";
            // 0 is stored as given; the usage text describes it as all rows.
            o.markdown.maxRows = *n;
        } else if (name == "--max-memory") {
            if (!takeValue()) return name + " needs a number";
            auto n = parseCount(value);
            if (!n) return name + " needs a whole number of bytes (0 for no limit), got \"" + value + "\"";
            // Setting maxMemory, even to 0, makes runCli ignore the environment variable.
            o.maxMemory = *n;
        } else if (name == "--max-part-bytes" || name == "--max-total-bytes" || name == "--max-ratio") {
            if (!takeValue()) return name + " needs a number";
            auto n = parseCount(value);
            // Zero is rejected for these three limits; --max-ratio arrives as a whole number and
            // is stored as a double.
            if (!n || *n == 0) return name + " needs a positive whole number, got \"" + value + "\"";
            if (name == "--max-part-bytes") o.limits.maxPartBytes = *n;
            else if (name == "--max-total-bytes") o.limits.maxTotalBytes = *n;
            else o.limits.maxRatio = static_cast<double>(*n);
        } else {
            // Reports the argument as written, so "--foo=1" appears with its value.
            return "unknown option \"" + a + "\"";
        }
    }
    // An empty string means success; runCli tests err.empty().
    return {};
}

// The views over the model; json is null where the view has no JSON form.
struct View {
    std::string_view name;
    bool textOnly;  // needs only the text (see ReadOptions)
    // Prints the plain form of the view; cmdView calls it only on its generic path.
    void (*text)(const Document&);
    std::string (*json)(const Document&);
};
// The names cmdView looks up. Text, outline, html, stats and markdown go to their own handlers, so
// only their name is used there. Issues is the one entry whose textOnly, text and json drive the
// generic path.
const View kViews[] = {
    {"text", true, [](const Document& d) { writeTextView(d, stdout); }, textJson},
    {"outline", false, [](const Document& d) { print(outlineView(d)); }, outlineJson},
    {"html", false, [](const Document& d) { print(htmlView(d)); }, nullptr},
    {"stats", false, [](const Document& d) { print(statsView(d)); }, statsJson},
    {"issues", false, [](const Document& d) { print(issuesView(d)); }, issuesJson},
    {"markdown", true, [](const Document& d) { print(markdownView(d)); }, markdownJson},
};

// Checks -o first, then refuses any file for which sourceFormatOf returns a format. Otherwise it
// copies the screenshot options, adds the inflate limits and maps a failed screenshot to exit 1.
int cmdScreenshot(const std::string& file, const Options& o) {
    if (o.output.empty()) return usageError("view screenshot needs -o OUT");
    if (const SourceFormat* source = sourceFormatOf(file))
        return documentError(file + ": a screenshot is not supported for this format (" + std::string(source->format) +
                             "); use view html or view text");
    ScreenshotOptions so = o.shot;
    so.limits = o.limits;
    auto done = screenshot(file, o.output, so);
    return done ? kOk : documentError(done.error().message);
}

// The text view writes a big Word body as it is read, batch by batch.
int cmdText(const std::string& file, const Options& o) {
    ReadOptions ro;
    ro.limits = o.limits;
    ro.textOnly = true;
    // With --json the stream is null, so nothing is written during the read, and the collected
    // text is taken afterwards for textJson.
    TextOutput text(o.json ? nullptr : stdout, o.links);
    // readDocument calls this for each batch of body blocks; the lambda holds text by reference,
    // so text must outlive the read.
    ro.bodyBlocks = [&](const Element& body) { text.blocks(body); };
    auto doc = readDocument(file, ro);
    if (!doc) return documentError(doc.error().message);
    // finish gets the finished Document after every batch has been passed in, before the JSON form
    // is taken.
    text.finish(*doc);
    if (o.json) print(textJson(doc->format, text.take()));
    return kOk;
}

// So do the statistics and the outline: a batch is counted and dropped.
template <class Gatherer>
int cmdGathered(const std::string& file, const Options& o) {
    ReadOptions ro;
    ro.limits = o.limits;
    // Gatherer is StatsCount or OutlineCount. It must offer blocks, json and view; the last two
    // are called only after a successful read.
    Gatherer g;
    ro.bodyBlocks = [&](const Element& body) { g.blocks(body); };
    auto doc = readDocument(file, ro);
    if (!doc) return documentError(doc.error().message);
    print(o.json ? g.json(*doc) : g.view(*doc));
    return kOk;
}

// The page is kept, as its head comes last, but not the model of its body.
int cmdHtml(const std::string& file, const Options& o) {
    ReadOptions ro;
    ro.limits = o.limits;
    HtmlOutput html;
    ro.bodyBlocks = [&](const Element& body) { html.blocks(body); };
    auto doc = readDocument(file, ro);
    if (!doc) return documentError(doc.error().message);
    // Written straight to stdout rather than through print, so no newline is added.
    html.write(*doc, stdout);
    return kOk;
}

// A big Word body becomes Markdown batch by batch, and a workbook's sheets
// are read for their text alone and written as they go.
int cmdMarkdown(const std::string& file, const Options& o) {
    ReadOptions ro;
    ro.limits = o.limits;
    // Reads with textOnly, as the text view does.
    ro.textOnly = true;
    MarkdownOutput md(o.markdown);
    ro.bodyBlocks = [&](const Element& body) { md.blocks(body); };
    auto doc = readDocument(file, ro);
    if (!doc) return documentError(doc.error().message);
    // --json prints one JSON string through print; otherwise write sends the Markdown to stdout
    // itself.
    if (o.json) print(md.json(*doc));
    else md.write(*doc, stdout);
    return kOk;
}

int cmdView(const Options& o) {
    // Exactly FILE and a mode; an extra positional argument is an error rather than being ignored.
    if (o.positional.size() != 2) return usageError("view needs FILE and a mode (text, outline, html, markdown, stats, issues, screenshot)");
    const std::string& file = o.positional[0];
    const std::string& mode = o.positional[1];
    // Screenshot is tested before the table lookup because it has no entry in kViews.
    if (mode == "screenshot") return cmdScreenshot(file, o);
    auto view = std::ranges::find(kViews, mode, &View::name);
    if (view == std::end(kViews)) return usageError("unknown view \"" + mode + "\"; use text, outline, html, markdown, stats, issues or screenshot");
    if (view->name == "text") return cmdText(file, o);
    if (view->name == "stats") return cmdGathered<StatsCount>(file, o);
    if (view->name == "outline") return cmdGathered<OutlineCount>(file, o);
    if (view->name == "html") return cmdHtml(file, o);
    if (view->name == "markdown") return cmdMarkdown(file, o);
    // Only issues reaches this point: the whole document is read, then printed in one piece. If
    // --json is given for a view with no JSON form, the plain form is printed.
    ReadOptions ro;
    ro.limits = o.limits;
    ro.textOnly = view->textOnly;
    auto doc = readDocument(file, ro);
    if (!doc) return documentError(doc.error().message);
    if (o.json && view->json) print(view->json(*doc));
    else view->text(*doc);
    return kOk;
}

int cmdGet(const Options& o) {
    if (o.positional.size() != 2) return usageError("get needs FILE and PATH");
    const std::string& path = o.positional[1];
    // The path must start with '/'; "/" alone names the root, because findPath skips slashes and
    // returns the root when no segment is left.
    if (path.empty() || path[0] != '/') return usageError("a path starts with \"/\", got \"" + path + "\"");
    ReadOptions ro;
    ro.limits = o.limits;
    // Unlike the views, get reads with tree set and no bodyBlocks callback before walking paths.
    ro.tree = true;
    auto doc = readDocument(o.positional[0], ro);
    if (!doc) return documentError(doc.error().message);
    // Turns each sheet's packed cells into row and cell elements; without this, paths into a
    // sheet's rows find nothing.
    materialiseAll(*doc);
    const Element* e = findPath(*doc->root, path);
    if (!e) return documentError("no element at " + path);
    int depth = o.depth.value_or(kDefaultDepth);
    print(o.json ? treeJson(*e, depth) : treeView(*e, depth));
    return kOk;
}

int cmdQuery(const Options& o) {
    if (o.positional.size() != 2) return usageError("query needs FILE and SELECTOR");
    // The selector is parsed before the file is read, so a bad selector exits 2 without reading
    // anything.
    auto sel = parseSelector(o.positional[1]);
    if (!sel) return usageError(sel.error().message);
    ReadOptions ro;
    ro.limits = o.limits;
    ro.tree = true;
    auto doc = readDocument(o.positional[0], ro);
    if (!doc) return documentError(doc.error().message);
    materialiseAll(*doc);
    auto found = matchAll(*sel, *doc->root);
    print(o.json ? queryJson(o.positional[1], found) : queryView(found));
    return kOk;
}

int cmdValidate(const Options& o) {
    if (o.positional.size() != 1) return usageError("validate needs FILE");
    // Validation skips readDocument and gets only the inflate limits; the report is printed first,
    // and any problem in it makes the exit status 1.
    ValidationReport rep = validatePackage(o.positional[0], o.limits);
    print(o.json ? validationJson(rep) : validationText(rep));
    return rep.problems.empty() ? kOk : kBadDocument;
}

// args[0] is "help" and args[1], when present, is the command; later arguments are ignored. runCli
// also calls this with {"help", cmd} for "COMMAND --help".
int cmdHelp(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        print(usageText());
        return kOk;
    }
    for (auto& u : kUsages)
        if (args[1] == u.command) {
            print(std::string("usage: scrivolex ") + u.synopsis + "\n\n" + u.help);
            return kOk;
        }
    return usageError("no help for \"" + args[1] + "\"; commands are view, get, query, validate");
}

}  // namespace

// Version and help forms are recognised only as the first argument, before options are parsed, so
// "view --version" is an unknown-option error. The cap is taken from --max-memory, else the
// environment variable, else the default.
int runCli(const std::vector<std::string>& args) {
    // SCRIVOLEX_SKIP_UPDATE is accepted and has no effect: the tool never updates itself.
    if (args.empty()) {
        std::fputs(usageText().c_str(), stderr);
        return kUsage;
    }
    const std::string& cmd = args[0];
    if (cmd == "--version" || cmd == "-V" || cmd == "version") {
        print(std::string("scrivolex ") + kVersion);
        return kOk;
    }
    if (cmd == "--help" || cmd == "-h") {
        print(usageText());
        return kOk;
    }
    if (cmd == "help") return cmdHelp(args);
    Options o;
    std::string err = parseOptions(args, 1, o);
    if (!err.empty()) return usageError(err);
    // --help after a command is honoured before any argument checks of that command; an unknown
    // command given --help gets the no-help error.
    if (o.help) return cmdHelp({"help", cmd});
    // Example: with --max-memory 0 and the variable set to 1000, memory is 0 and applyMemoryLimit
    // leaves the limit unchanged.
    uint64_t memory = kDefaultMemoryLimit;
    if (o.maxMemory) {
        memory = *o.maxMemory;
    } else if (const char* v = std::getenv(kMemoryLimitVariable)) {
        auto n = parseMemoryLimit(v);
        // A malformed variable is a usage error even though it comes from the environment, and no
        // command runs.
        if (!n) return usageError(std::string(kMemoryLimitVariable) + " needs a whole number of bytes (0 for no limit), got \"" + v + "\"");
        memory = *n;
    }
    applyMemoryLimit(memory);
    // Past the cap an allocation fails wherever it happens; one line says so.
    try {
        // An unknown command still has its options parsed and the cap applied before the usage
        // error below.
        static constexpr std::pair<std::string_view, int (*)(const Options&)> kCommands[] = {
            {"view", cmdView}, {"get", cmdGet}, {"query", cmdQuery}, {"validate", cmdValidate}};
        for (auto& [name, run] : kCommands)
            if (cmd == name) return run(o);
    } catch (const std::bad_alloc&) {
        // Pushes out anything a command already buffered on stdout before the error line goes to
        // stderr.
        std::fflush(stdout);
        // Names the file when there is a positional argument; the message reports the cap in
        // effect, including 0.
        std::string file = o.positional.empty() ? std::string() : o.positional[0] + ": ";
        return documentError(file + "out of memory: the document needs more than the limit of " + std::to_string(memory) +
                             " bytes (raise it with --max-memory N or " + kMemoryLimitVariable + ")");
    }
    return usageError("unknown command \"" + cmd + "\"");
}

}  // namespace scx
