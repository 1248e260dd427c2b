#include "formats.h"
namespace scx::render {
Result<Canvas> renderXlsx(const Package&, const std::string&, const ScreenshotOptions&) { return fail("todo"); }
}
