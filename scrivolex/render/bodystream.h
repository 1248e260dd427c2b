#pragma once
// The renderer reads Word's body through the readers' cutter (readers/bodyslices.h).
#include "../readers/bodyslices.h"

namespace scx::render {
using scx::BodyStream;
}  // namespace scx::render
