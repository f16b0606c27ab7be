// The lines of a document joined and stored as the file it was read from stored them.
#include "registry/file/reg_serialize.h"

#include "registry/file/reg_text_encoding.h"

namespace registry_file {

std::string SerializeDocument(const Document& document) {
    const char* lineEnd = document.CrLf ? "\r\n" : "\n";
    // Line ends go between the lines, and after the last one only when the file had one there.
    std::string text;
    bool anyLine = false;
    for (const Entry& entry : document.Entries)
        for (const std::string& line : entry.Lines) {
            if (anyLine) text.append(lineEnd);
            text.append(line);
            anyLine = true;
        }
    if (anyLine && document.FinalLineEnd) text.append(lineEnd);
    return EncodeText(text, document.Encoding);
}

}  // namespace registry_file
