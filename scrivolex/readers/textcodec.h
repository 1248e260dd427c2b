#pragma once
// Text sources in any encoding, brought to UTF-8. A byte order mark decides
// first, then the encoding the source declares (an HTML page's charset), then
// UTF-8 when the bytes are valid UTF-8, and the caller's fallback otherwise.
// Bytes the chosen encoding cannot read become U+FFFD; nothing fails.
#include <string>
#include <string_view>

namespace scx {

struct DecodedText {
    std::string text;      // UTF-8, without the byte order mark
    std::string encoding;  // the encoding read: "utf-8", "utf-16le", "gb18030", "windows-1252", …
    bool damaged = false;  // some bytes were not valid in it and became U+FFFD
};

// `declared` is a charset label ("gbk", "ISO-8859-1", "Shift_JIS"); labels are read
// as browsers read them (gbk as gb18030, latin1 as windows-1252). An unknown label
// is ignored. `fallback` is the encoding for bytes that are not UTF-8.
DecodedText decodeText(std::string_view bytes, std::string_view declared, std::string_view fallback);

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool validUtf8(std::string_view s);

}  // namespace scx
