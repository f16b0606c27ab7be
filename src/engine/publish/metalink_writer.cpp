// The metalink document, written with its escapes: no parser is needed to write XML.
#include "engine/publish/metalink_writer.h"

#include "rtl/exception.h"
#include "rtl/text_encoding.h"
#include "xml/xml_text.h"

namespace engine {
namespace {

// Text for element content and attribute values alike.
std::string Escaped(const std::string& text, const char* what) {
    if (!xml::CanCarry(text))
        throw Exception(std::string(what) + " holds a control character, which a metalink cannot carry");
    return xml::Escaped(text);
}

}  // namespace

const char* MetalinkHashType(digest::Algorithm algorithm) {
    switch (algorithm) {
        case digest::Algorithm::Md4: return "md4";
        case digest::Algorithm::Md5: return "md5";
        case digest::Algorithm::Sha1: return "sha-1";
        case digest::Algorithm::Sha224: return "sha-224";
        case digest::Algorithm::Sha256: return "sha-256";
        case digest::Algorithm::Sha512: return "sha-512";
    }
    return "";
}

std::string MetalinkDocument(const MetalinkFields& fields) {
    if (text_encoding::Utf16ToUtf8(text_encoding::Utf8ToUtf16(fields.Name)) !=
        fields.Name)  // ill-formed bytes would be replaced
        throw Exception("the file's name is not UTF-8, which a metalink must be");
    const char* sha256 = MetalinkHashType(digest::Algorithm::Sha256);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += std::string("<metalink xmlns=\"") + kMetalinkNamespace + "\">\n";
    xml += "  <generator>tessaly/" TESSALY_VERSION "</generator>\n";
    xml += "  <file name=\"" + Escaped(fields.Name, "the file's name") + "\">\n";
    xml += "    <size>" + std::to_string(fields.Size) + "</size>\n";
    xml += std::string("    <hash type=\"") + sha256 + "\">" + fields.Sha256.Hex() + "</hash>\n";
    if (!fields.Pieces.empty()) {
        xml += "    <pieces length=\"" + std::to_string(fields.PieceSize) + "\" type=\"" + sha256 + "\">\n";
        for (const digest::Digest& piece : fields.Pieces) xml += "      <hash>" + piece.Hex() + "</hash>\n";
        xml += "    </pieces>\n";
    }
    for (size_t i = 0; i < fields.Urls.size(); ++i)
        xml += "    <url priority=\"" + std::to_string(i + 1) + "\">" +
               Escaped(fields.Urls[i], "an address") + "</url>\n";
    xml += "  </file>\n</metalink>\n";
    return xml;
}

}  // namespace engine
