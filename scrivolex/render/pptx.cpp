#include "formats.h"
namespace scx::render {
Result<Canvas> renderPptx(const Package&, const std::string&, const ScreenshotOptions&) { return fail("todo"); }
}
