#pragma once
// Scanning a part while it is inflated, so that a huge part (a worksheet of a
// million cells) never has to be held whole: each piece is scanned as far as its
// tokens are complete, and the unfinished rest waits for the next piece.
#include <cstddef>

#include "../package.h"
#include "xmlscan.h"

namespace scx {

class XmlStream : public ReadFilter {
public:
    size_t process(char* data, size_t size, bool final) override;

protected:
    // Takes tokens from x until it gives More or Done (Done only on the last piece).
    // Returns false to take no more of the part (after an error).
    virtual bool scan(XmlScan& x) = 0;

private:
    bool started_ = false;  // the byte order mark, if any, is behind us
    bool stopped_ = false;
    size_t waitFor_ = 0;    // a long unfinished token is scanned again only once the piece has doubled
};

}  // namespace scx
