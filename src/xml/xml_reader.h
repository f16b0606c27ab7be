// XML documents read from memory by the platform's well-kept parser (expat on Linux, XmlLite on
// Windows), one element at a time with namespaces resolved, for readers of documents that come
// from the network. What such a document never needs is refused before it can cost anything: a
// document type declaration (and with it every entity but the five predefined ones and character
// references, so nothing expands), elements nested deeper than a limit, and a document larger than
// a limit. Documents in UTF-8 or UTF-16 are read on every platform (others where the parser knows
// their encoding); text comes out as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/exception.h"

namespace xml {

// The document is not well-formed XML, or is refused by a limit; the message says why and, where
// the parser knows it, on which line ("line 3: mismatched tag").
class EXmlError : public Exception {
    using Exception::Exception;
};

struct Attribute {
    std::string Namespace;  // empty for an attribute without a prefix, as most are
    std::string Name;       // the local name
    std::string Value;
};

struct Element {
    std::string Namespace;              // the namespace name (a URI); empty when the element is in none
    std::string Name;                   // the local name
    std::vector<Attribute> Attributes;  // the namespace declarations left out

    // The value of the attribute without a prefix called name, or nullptr.
    const std::string* Find(std::string_view name) const;
};

// What a reader of one kind of document does with it. Its functions may throw to stop the reading:
// the exception reaches Read's caller as it was thrown.
class Handler {
public:
    virtual ~Handler() = default;
    virtual void Start(const Element& element) = 0;
    // Character data of the innermost open element, in pieces: one run of text may come in several.
    virtual void Text(std::string_view text) = 0;
    // The innermost open element ends.
    virtual void End() = 0;
};

struct Limits {
    size_t MostBytes = 64 << 20;  // a longer document is refused before it is read
    int MostDepth = 32;           // elements nested deeper are refused
};

// Reads the whole document, telling handler its elements and text in document order. Throws
// EXmlError when the document is not well-formed, holds a document type declaration, nests too
// deep or is too long; what handler was told before a failure stands.
void Read(std::span<const uint8_t> document, Handler& handler, const Limits& limits = {});

// The limits' refusals in the words both platforms use.
std::string TooLong(size_t bytes, size_t most);
std::string TooDeep(int most);
std::string DocumentTypeRefused();

}  // namespace xml
