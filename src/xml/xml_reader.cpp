// The parts of the XML layer every platform shares: attribute look-up and the limits' words.
#include "xml/xml_reader.h"

namespace xml {

const std::string* Element::Find(std::string_view name) const {
    for (const Attribute& attribute : Attributes)
        if (attribute.Namespace.empty() && attribute.Name == name) return &attribute.Value;
    return nullptr;
}

std::string TooLong(size_t bytes, size_t most) {
    return "the document holds " + std::to_string(bytes) + " bytes, more than the " + std::to_string(most) +
           " it may";
}

std::string TooDeep(int most) { return "elements are nested more than " + std::to_string(most) + " deep"; }

std::string DocumentTypeRefused() {
    return "it has a document type declaration, which is refused: its entities could make it grow without "
           "end";
}

}  // namespace xml
