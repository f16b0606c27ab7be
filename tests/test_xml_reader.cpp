// The XML layer over the platform's parser (expat, or XmlLite under Wine): what a reader is told of
// a document, the same on both, and the documents it refuses before they cost anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/xml_reader.h"
#include "xml/xml_text.h"

namespace {

// A view into the string, not a copy: the string must outlive the reading. A temporary passed in
// the same call does, as it lives to the end of the full expression.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Writes what it is told as one line: "<{ns}name a=v>" for a start, the text (pieces joined), "</>".
class Trace : public xml::Handler {
public:
    void Start(const xml::Element& element) override {
        out += "<";
        if (!element.Namespace.empty()) out += "{" + element.Namespace + "}";
        out += element.Name;
        for (const xml::Attribute& attribute : element.Attributes) {
            out += " ";
            if (!attribute.Namespace.empty()) out += "{" + attribute.Namespace + "}";
            out += attribute.Name + "=" + attribute.Value;
        }
        out += ">";
    }
    void Text(std::string_view text) override { out += text; }
    void End() override { out += "</>"; }
    std::string out;
};

// A refusal leaves as an exception and takes the trace with it, so a test that needs what was told
// before the failure keeps a Trace of its own and calls xml::Read.
std::string Read(const std::string& document, const xml::Limits& limits = {}) {
    Trace trace;
    xml::Read(Bytes(document), trace, limits);
    return trace.out;
}

struct ReadCase {
    const char* what;
    std::string document;
    std::string trace;
};

TEST(XmlReader, TellsElementsAttributesAndTextWithNamespacesResolved) {
    const std::string ns = "urn:ietf:params:xml:ns:metalink";
    // The UTF-16 row needs its explicit length because of the zero bytes: two for the byte-order
    // mark and eight units of two bytes make 18. Its FC 00 is U+00FC, told as C3 BC.
    const std::vector<ReadCase> cases = {
        {"a default namespace, an attribute without a prefix, text",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metalink xmlns=\"" + ns +
             "\"><file name=\"a.iso\"><size>42</size></file></metalink>",
         "<{" + ns + "}metalink><{" + ns + "}file name=a.iso><{" + ns + "}size>42</></></>"},
        {"a prefixed namespace, a prefixed attribute, an element in no namespace",
         "<m:metalink xmlns:m=\"" + ns +
             "\" xmlns:x=\"urn:x\"><m:url x:geo=\"de\" priority='2'>h</m:url><plain/>"
             "</m:metalink>",
         "<{" + ns + "}metalink><{" + ns + "}url {urn:x}geo=de priority=2>h</><plain></></>"},
        {"predefined entities, character references, CDATA, comments and instructions",
         "<a>x &lt;&amp;&gt;&quot;&apos; &#65;&#x42;<!-- no --><?pi skipped?><![CDATA[<c>]]></a>",
         "<a>x <&>\"' AB<c></>"},
        {"attribute values normalised and unescaped", "<a v=\"1&amp;\n2\"/>", "<a v=1& 2></>"},
        {"UTF-8 text passed as it is", "<a>gr\xc3\xbc\xc3\x9f</a>", "<a>gr\xc3\xbc\xc3\x9f</>"},
        {"UTF-16 with its byte-order mark, UTF-8 told",
         std::string("\xff\xfe<\0a\0>\0\xfc\0<\0/\0a\0>\0", 18), "<a>\xc3\xbc</>"},
        {"nesting right at the limit", "<a><b><c><d/></c></b></a>", "<a><b><c><d></></></></>"},
    };
    xml::Limits limits;
    // The root counts as the first level, so a, b, c and d just fit.
    limits.MostDepth = 4;
    for (const ReadCase& c : cases) EXPECT_EQ(Read(c.document, limits), c.trace) << c.what;
}

struct RefusalCase {
    const char* what;
    std::string document;
    std::string words;  // in the refusal's message
};

// Builds nested entities: lol1 holds ten references to lol, lol2 ten to lol1, and so on to lol9. A
// parser that expanded lol9 would make 10^9 copies of three letters, some 3 GB, from a document of
// a few hundred bytes.
std::string Laughs() {
    std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i < 10; ++i)
        dtd += "<!ENTITY lol" + std::to_string(i) + " \"" + [&] {
            // The ten references to the entity one level down; the lowest has no number, so level
            // 1 refers to plain lol.
            std::string ten;
            for (int k = 0; k < 10; ++k)
                ten += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
            return ten;
        }() + "\">";
    return dtd + "]><lolz>&lol9;</lolz>";
}

TEST(XmlReader, RefusesWhatADocumentFromTheNetworkNeverNeeds) {
    // A document type is refused as such, whether or not it declares entities. Empty words match
    // every message, so those rows ask only that the reading fails with an EXmlError, whatever the
    // parser says.
    const std::vector<RefusalCase> cases = {
        {"entities that expand a billionfold", Laughs(), "document type declaration"},
        {"an external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
         "document type declaration"},
        {"a document type without entities", "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>",
         "document type declaration"},
        {"nesting one past the limit", "<a><b><c><d><e/></d></c></b></a>", "nested more than 4 deep"},
        {"a mismatched tag", "<a><b></a></b>", "line 1: "},
        {"an unbound prefix", "<x:a/>", "line 1: "},
        {"a document that ends inside an element", "<a><b>", ""},
        {"a document that ends in text", "<a>text", ""},
        {"a document that ends in text after a comment", "<a>text<!---->", ""},
        {"a document that ends in a comment", "<a><!-- abc", ""},
        {"a document that ends in an instruction", "<a><?pi abc", ""},
        {"a document that ends in a reference", "<a>&amp", ""},
        {"no element at all", "", ""},
        {"text after the root", "<a/>junk", ""},
    };
    xml::Limits limits;
    // The same limit as in the reading test, where four levels pass; here e is the fifth.
    limits.MostDepth = 4;
    for (const RefusalCase& c : cases) {
        try {
            // The trace is dropped, as only the exception counts. Another type of exception would
            // pass the catch and fail the test.
            Read(c.document, limits);
            ADD_FAILURE() << c.what << ": read";
        } catch (const xml::EXmlError& error) {
            EXPECT_NE(error.Message().find(c.words), std::string::npos) << c.what << ": " << error.Message();
        }
    }
}

TEST(XmlReader, RefusesADocumentLongerThanTheLimitBeforeReadingIt) {
    xml::Limits limits;
    // The document is 3 + 10 + 4 = 17 bytes, one more than allowed.
    limits.MostBytes = 16;
    Trace trace;
    try {
        xml::Read(Bytes("<a>0123456789</a>"), trace, limits);
        FAIL() << "read";
    } catch (const xml::EXmlError& error) {
        EXPECT_EQ(error.Message(), "the document holds 17 bytes, more than the 16 it may");
    }
    // Not even the start of the root was told, so the length is checked before any of the document
    // reaches the handler.
    EXPECT_EQ(trace.out, "");
    EXPECT_EQ(Read("<a>0123456789</a>", {17, 32}), "<a>0123456789</>");
}

TEST(XmlReader, AHandlersFailureReachesTheCallerAsItWasThrownAndStopsTheReading) {
    // Stop has no relation to EXmlError, so the test fails if the reader turns a handler's
    // exception into an error of its own.
    struct Stop : std::exception {};
    class Stopping : public Trace {
    public:
        void Start(const xml::Element& element) override {
            // Thrown before the element is traced: the trace ends with the close of b, and neither
            // stop nor c appears in it.
            if (element.Name == "stop") throw Stop();
            Trace::Start(element);
        }
    };
    Stopping stopping;
    EXPECT_THROW(xml::Read(Bytes("<a><b/><stop/><c/></a>"), stopping), Stop);
    EXPECT_EQ(stopping.out, "<a><b></>");
}

TEST(XmlReader, ReadsALongDocumentInPieces) {
    // Longer than the piece the parser is handed at once: elements and text across the seams.
    std::string document = "<list>";
    // The expected trace grows beside the document, so a piece of text lost, doubled or moved at a
    // seam shows as a difference.
    std::string trace = "<list>";
    for (int i = 0; i < 50000; ++i) {
        const std::string text = "piece number " + std::to_string(i) + " of many";
        document += "<hash n=\"" + std::to_string(i) + "\">" + text + "</hash>";
        trace += "<hash n=" + std::to_string(i) + ">" + text + "</>";
    }
    document += "</list>";
    trace += "</>";
    // Guards the test itself: the document comes to about 2.4 million bytes, over the 2 MiB asked
    // for here. With shorter pieces or fewer elements it might no longer cross the seams.
    ASSERT_GT(document.size(), size_t{2} << 20);
    EXPECT_EQ(Read(document), trace);
}

// Text escaped for a document reads back as it was, in an attribute and as an element's content.
TEST(XmlText, WrittenTextReadsBackAsItWasInAnAttributeAndInContent) {
    // The last text already holds "&amp;", whose ampersand must be escaped again, or it would read
    // back as a bare "&". The empty text must give an empty attribute and no content.
    for (const std::string text :
         {"plain", "a & b < c > d \"e\" 'f'", "", "\xc3\xa9t\xc3\xa9 &amp; not an entity"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(xml::CanCarry(text));
        const std::string escaped = xml::Escaped(text);
        // One escaped form serves both places, so the double quote has to be escaped too: left as
        // it is, it would end the attribute's value early.
        EXPECT_EQ(Read("<a v=\"" + escaped + "\">" + escaped + "</a>"), "<a v=" + text + ">" + text + "</>");
    }
}

// Tabs and line breaks are written as references, which a reader keeps where an attribute's value
// normalisation would make blanks of the characters (expat does; Wine's XmlLite makes blanks of
// the references too, so this is said of what is written).
TEST(XmlText, TabsAndLineBreaksAreWrittenAsReferences) {
    // Each character gets its own reference, so a carriage return and line feed stay two. Written
    // raw, the pair would be read as a single line feed under XML's rules for line ends.
    EXPECT_EQ(xml::Escaped("tab\there\r\nand\nmore"), "tab&#9;here&#13;&#10;and&#10;more");
    EXPECT_TRUE(xml::CanCarry("tab\there\r\nand\nmore"));
}

TEST(XmlText, ControlCharactersButTabAndLineBreaksCannotBeCarried) {
    // XML 1.0 forbids these characters even as references, so escaping cannot help and the name
    // has to be refused. The zero is appended as a char, which makes it part of the string rather
    // than its end.
    for (const char c : {'\0', '\x01', '\x08', '\x0b', '\x0c', '\x1b', '\x1f'})
        EXPECT_FALSE(xml::CanCarry(std::string("name") + c)) << static_cast<int>(c);
}

}  // namespace
