// The XML reader over XmlLite, which Windows ships (xmllite.dll). MinGW-w64 has its header but no
// import library, so the one function it exports is found at run time, from the system folder
// only (a DLL of that name beside the program or in the working folder is never loaded); the
// program still imports no DLL beyond Windows' own. XmlLite needs no COM set-up.
#include <windows.h>
// xmllite.h uses windows.h's types.
#include <xmllite.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "rtl/win32/wide_text.h"
#include "xml/xml_reader.h"

namespace xml_win32 {

using CreateReader = HRESULT(WINAPI*)(REFIID riid, void** object, IMalloc* malloc);

CreateReader FindCreateReader() {
    static CreateReader create = [] {
        HMODULE module = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) return CreateReader{};
        return reinterpret_cast<CreateReader>(
            reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReader")));
    }();
    return create;
}

// The document as the sequential stream XmlLite reads its input from.
class MemoryStream final : public ISequentialStream {
public:
    explicit MemoryStream(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(ISequentialStream))) {
            *object = static_cast<ISequentialStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The stream lives on Run's stack, longer than the reader that holds it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE Read(void* data, ULONG count, ULONG* read) override {
        const size_t left = bytes_.size() - at_;
        const ULONG given = static_cast<ULONG>(left < count ? left : count);
        if (given > 0) std::memcpy(data, bytes_.data() + at_, given);
        at_ += given;
        if (read) *read = given;
        return given < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

template <class T>
struct Released {
    T* Object = nullptr;
    ~Released() {
        if (Object) Object->Release();
    }
};

// The parser's words for what it refused, as close to expat's as they go, so a user reads the
// same on both platforms where it matters.
std::string Words(unsigned long code) {
    switch (code) {
        case MX_E_INPUTEND: return "no element found, or the document ends inside one";
        case MX_E_ENCODING:
        case MX_E_ENCODINGSWITCH:
        case MX_E_ENCODINGSIGNATURE: return "the document's encoding cannot be read";
        case WC_E_DTDPROHIBITED: return xml::DocumentTypeRefused();
        case WC_E_ELEMENTMATCH: return "mismatched tag";
        case WC_E_ENTITYCONTENT:
        case WC_E_UNDECLAREDENTITY: return "undefined entity";
        case NC_E_UNDECLAREDPREFIX: return "unbound prefix";
        case WC_E_UNIQUEATTRIBUTE: return "duplicate attribute";
        case SC_E_MAXELEMENTDEPTH: return "elements are nested too deep";
        case WC_E_XMLCHARACTER: return "not well-formed (invalid token)";
        default: break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "not well-formed (XmlLite error 0x%08lX)", code);
    return text;
}

constexpr const wchar_t* kXmlnsNamespace = L"http://www.w3.org/2000/xmlns/";

class Reading {
public:
    Reading(xml::Handler& handler, const xml::Limits& limits) : handler_(handler), limits_(limits) {}

    void Run(std::span<const uint8_t> document) {
        const CreateReader create = FindCreateReader();
        if (!create) throw xml::EXmlError("XmlLite (xmllite.dll) is not available on this system");
        // Declared first, so that it outlives the reader that holds it.
        MemoryStream stream(document);
        Released<IXmlReader> reader;
        HRESULT result = create(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader.Object), nullptr);
        if (FAILED(result)) Fail(nullptr, result);
        reader_ = reader.Object;
        reader_->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
        reader_->SetProperty(XmlReaderProperty_MaxEntityExpansion, 0);
        // A backstop: the depth is counted here, with the same words as on every platform.
        reader_->SetProperty(XmlReaderProperty_MaxElementDepth, static_cast<LONG_PTR>(limits_.MostDepth) + 1);
        reader_->SetProperty(XmlReaderProperty_XmlResolver, 0);
        result = reader_->SetInput(&stream);
        if (FAILED(result)) Fail(reader_, result);
        XmlNodeType type = XmlNodeType_None;
        // Every node takes a byte of the document at least. Wine's XmlLite, given a document that
        // ends inside an element with text in it, returns the same node (an empty text, a comment,
        // an element) again and again instead of failing: a reader that goes round is stopped.
        const size_t mostNodes = document.size() + 1;
        size_t nodes = 0;
        while ((result = reader_->Read(&type)) == S_OK) {
            if (++nodes > mostNodes) Refuse(Words(MX_E_INPUTEND));
            Take(type);
        }
        if (FAILED(result)) Fail(reader_, result);
        if (!rootSeen_) Refuse("no element found");
        reader_->SetInput(nullptr);
    }

private:
    void Take(XmlNodeType type) {
        switch (type) {
            case XmlNodeType_Element: Open(); break;
            case XmlNodeType_EndElement:
                --depth_;
                handler_.End();
                break;
            case XmlNodeType_Text:
            case XmlNodeType_CDATA:
            case XmlNodeType_Whitespace:
                if (depth_ > 0) {
                    const std::string text = Value();
                    // No text is empty: that is Wine's XmlLite going round at a document's end.
                    if (text.empty()) Refuse(Words(MX_E_INPUTEND));
                    handler_.Text(text);
                }
                break;
            case XmlNodeType_DocumentType: Refuse(xml::DocumentTypeRefused());
            default: break;  // comments, processing instructions, the XML declaration
        }
    }

    void Open() {
        rootSeen_ = true;
        if (++depth_ > limits_.MostDepth) Refuse(xml::TooDeep(limits_.MostDepth));
        const bool empty = reader_->IsEmptyElement();
        element_.Namespace = NamespaceUri();
        element_.Name = LocalName();
        // Windows' XmlLite refuses a prefix bound to no namespace; Wine's takes it as none.
        if (element_.Namespace.empty() && HasPrefix()) Refuse("unbound prefix");
        element_.Attributes.clear();
        for (HRESULT at = reader_->MoveToFirstAttribute(); at == S_OK; at = reader_->MoveToNextAttribute()) {
            const WCHAR* uri = nullptr;
            UINT length = 0;
            if (SUCCEEDED(reader_->GetNamespaceUri(&uri, &length)) && uri &&
                wcscmp(uri, kXmlnsNamespace) == 0)
                continue;
            xml::Attribute& attribute = element_.Attributes.emplace_back();
            attribute.Namespace = NamespaceUri();
            attribute.Name = LocalName();
            attribute.Value = Value();
        }
        reader_->MoveToElement();
        handler_.Start(element_);
        if (empty) {
            --depth_;
            handler_.End();
        }
    }

    std::string NamespaceUri() {
        const WCHAR* text = nullptr;
        UINT length = 0;
        if (FAILED(reader_->GetNamespaceUri(&text, &length)) || !text) return {};
        return Utf8FromWide(text, length);
    }
    bool HasPrefix() {
        const WCHAR* text = nullptr;
        UINT length = 0;
        return SUCCEEDED(reader_->GetQualifiedName(&text, &length)) && text &&
               std::wstring_view(text, length).find(L':') != std::wstring_view::npos;
    }
    std::string LocalName() {
        const WCHAR* text = nullptr;
        UINT length = 0;
        if (FAILED(reader_->GetLocalName(&text, &length)) || !text) return {};
        return Utf8FromWide(text, length);
    }
    std::string Value() {
        const WCHAR* text = nullptr;
        UINT length = 0;
        if (FAILED(reader_->GetValue(&text, &length)) || !text) return {};
        return Utf8FromWide(text, length);
    }

    std::string Line() const {
        UINT line = 0;
        if (!reader_ || FAILED(reader_->GetLineNumber(&line)) || line == 0) return {};
        return "line " + std::to_string(line) + ": ";
    }
    [[noreturn]] void Refuse(const std::string& why) { throw xml::EXmlError(Line() + why); }
    [[noreturn]] void Fail(IXmlReader* reader, HRESULT result) {
        throw xml::EXmlError((reader ? Line() : std::string()) + Words(static_cast<unsigned long>(result)));
    }

    xml::Handler& handler_;
    const xml::Limits& limits_;
    IXmlReader* reader_ = nullptr;
    xml::Element element_;
    int depth_ = 0;
    bool rootSeen_ = false;
};

}  // namespace xml_win32

namespace xml {

void Read(std::span<const uint8_t> document, Handler& handler, const Limits& limits) {
    if (document.size() > limits.MostBytes) throw EXmlError(TooLong(document.size(), limits.MostBytes));
    xml_win32::Reading(handler, limits).Run(document);
}

}  // namespace xml
