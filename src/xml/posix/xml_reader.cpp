// The XML reader over expat, with namespace processing: names come as "URI\nlocal" (a line feed
// cannot be part of a namespace name, which attribute-value normalisation turns into a space).
// expat is C: nothing may unwind through it, so a failure inside a handler is kept, the parser
// stopped, and the failure thrown once expat has returned.
#include "xml/xml_reader.h"

#include <expat.h>

#include <algorithm>
#include <exception>
#include <memory>

namespace xml {
namespace {

constexpr char kSeparator = '\n';
// The document is handed to expat this much at a time, so that a refusal stops it early.
constexpr size_t kChunk = 1 << 20;

struct ParserFree {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

void SplitName(const XML_Char* name, std::string& space, std::string& local) {
    const std::string_view whole(name);
    const size_t at = whole.find(kSeparator);
    if (at == std::string_view::npos) {
        space.clear();
        local.assign(whole);
    } else {
        space.assign(whole.substr(0, at));
        local.assign(whole.substr(at + 1));
    }
}

class Reading {
public:
    Reading(Handler& handler, const Limits& limits) : handler_(handler), limits_(limits) {}

    void Run(std::span<const uint8_t> document) {
        parser_.reset(XML_ParserCreateNS(nullptr, kSeparator));
        if (!parser_) throw EXmlError("the XML parser could not be made (out of memory)");
        XML_Parser parser = parser_.get();
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Reading::OnStart, &Reading::OnEnd);
        XML_SetCharacterDataHandler(parser, &Reading::OnText);
        XML_SetStartDoctypeDeclHandler(parser, &Reading::OnDoctype);
        size_t at = 0;
        do {
            const size_t count = std::min(kChunk, document.size() - at);
            const bool last = at + count == document.size();
            const char* data = reinterpret_cast<const char*>(document.data()) + at;
            if (XML_Parse(parser, data, static_cast<int>(count), last ? XML_TRUE : XML_FALSE) !=
                XML_STATUS_OK)
                Fail();
            at += count;
        } while (at < document.size());
    }

private:
    static Reading& Of(void* data) { return *static_cast<Reading*>(data); }

    // Runs a step of a handler; a failure is kept for Run to throw, and the parser stops.
    template <class Step>
    void Guarded(Step step) {
        if (failure_) return;
        try {
            step();
        } catch (...) {
            failure_ = std::current_exception();
            XML_StopParser(parser_.get(), XML_FALSE);
        }
    }

    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        Reading& self = Of(data);
        self.Guarded([&] {
            if (++self.depth_ > self.limits_.MostDepth) self.Refuse(TooDeep(self.limits_.MostDepth));
            Element& element = self.element_;
            SplitName(name, element.Namespace, element.Name);
            element.Attributes.clear();
            for (const XML_Char** pair = attributes; *pair; pair += 2) {
                Attribute& attribute = element.Attributes.emplace_back();
                SplitName(pair[0], attribute.Namespace, attribute.Name);
                attribute.Value.assign(pair[1]);
            }
            self.handler_.Start(element);
        });
    }

    static void XMLCALL OnEnd(void* data, const XML_Char*) {
        Reading& self = Of(data);
        self.Guarded([&] {
            --self.depth_;
            self.handler_.End();
        });
    }

    static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
        Reading& self = Of(data);
        self.Guarded([&] { self.handler_.Text(std::string_view(text, static_cast<size_t>(length))); });
    }

    static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        Reading& self = Of(data);
        self.Guarded([&] { self.Refuse(DocumentTypeRefused()); });
    }

    [[noreturn]] void Refuse(const std::string& why) {
        throw EXmlError("line " + std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ": " + why);
    }

    [[noreturn]] void Fail() {
        if (failure_) std::rethrow_exception(failure_);
        XML_Parser parser = parser_.get();
        throw EXmlError("line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                        XML_ErrorString(XML_GetErrorCode(parser)));
    }

    Handler& handler_;
    const Limits& limits_;
    std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
    Element element_;  // kept, so that its memory serves the next element
    int depth_ = 0;
    std::exception_ptr failure_;
};

}  // namespace

void Read(std::span<const uint8_t> document, Handler& handler, const Limits& limits) {
    if (document.size() > limits.MostBytes) throw EXmlError(TooLong(document.size(), limits.MostBytes));
    Reading(handler, limits).Run(document);
}

}  // namespace xml
