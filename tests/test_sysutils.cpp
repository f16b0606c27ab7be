// The strict integer conversion, as one table of texts and outcomes; the words of a failure caught.
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <stdexcept>

#include "rtl/exception.h"
#include "rtl/sysutils.h"

namespace {

// An empty value marks a text that must be refused: TryStrToInt gives nullopt for it and StrToInt
// throws. A number must come from both.
struct Case {
    const char* text;
    std::optional<int32_t> value;
};

// Leading spaces are skipped, but a trailing space or a tab refuses the text. A hexadecimal prefix
// takes no sign, and its digits give a 32-bit pattern, so $FFFFFFFF is -1 while decimal 2147483648
// is refused. Leading zeros count neither towards overflow nor as octal: 010 is 10.
const Case kCases[] = {
    {"64", 64},
    {" 64", 64},
    {"   64", 64},
    {"64 ", std::nullopt},
    {"\t64", std::nullopt},
    {"+64", 64},
    {"-64", -64},
    {"- 64", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"", std::nullopt},
    {" ", std::nullopt},
    {"$40", 64},
    {"x40", 64},
    {"X40", 64},
    {"0x40", 64},
    {"0X40", 64},
    {"$0000000040", 64},
    {"$ff", 255},
    {"0xAbC", 0xABC},
    {"-$40", std::nullopt},
    {"+$40", std::nullopt},
    {"0x", std::nullopt},
    {"$", std::nullopt},
    {"x", std::nullopt},
    {"$FFFFFFFF", -1},
    {"$80000000", INT32_MIN},
    {"$7FFFFFFF", INT32_MAX},
    {"$100000000", std::nullopt},
    {"$00000000FFFFFFFF", -1},
    {"$G", std::nullopt},
    {"010", 10},
    {"0", 0},
    {"-0", 0},
    {"00000000000000000007", 7},
    {"2147483647", INT32_MAX},
    {"2147483648", std::nullopt},
    {"-2147483648", INT32_MIN},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"1e3", std::nullopt},
    {"12a", std::nullopt},
    {"0x-1", std::nullopt},
    {"\xD9\xA3", std::nullopt},
};

TEST(StrToInt, FollowsEveryRuleOfTheStrictConversion) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("text: [") + c.text + "]");
        EXPECT_EQ(TryStrToInt(c.text), c.value);
        if (c.value) {
            EXPECT_EQ(StrToInt(c.text), *c.value);
        } else {
            try {
                StrToInt(c.text);
                // ADD_FAILURE records the failure without throwing, so the catch below does not
                // see it and the loop goes on to the next text.
                ADD_FAILURE() << "converted";
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.Message(), std::string("'") + c.text + "' is not a valid integer value");
            }
        }
    }
}

TEST(StrToInt, AnEmbeddedZeroCharacterIsNotTheEndOfTheText) {
    // The length of 3 keeps the zero in the string; built from the pointer alone it would end
    // after 64 and convert.
    EXPECT_EQ(TryStrToInt(std::string("64\0", 3)), std::nullopt);
}

TEST(IntToStr, IsPlainDecimal) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
    EXPECT_EQ(IntToStr(18850000), "18850000");
}

TEST(FailureWords, AreTheMessageAndForMemoryThatThereIsNotEnough) {
    EXPECT_EQ(FailureWords(Exception("the list of files names no file")), "the list of files names no file");
    // Six bytes, among them a zero and one that is not UTF-8: the message must come through whole.
    EXPECT_EQ(FailureWords(Exception(std::string("599 \0\xff", 6))), std::string("599 \0\xff", 6));
    EXPECT_EQ(FailureWords(std::runtime_error("thread: resource unavailable")),
              "thread: resource unavailable");
    EXPECT_EQ(FailureWords(std::bad_alloc()), "there is not enough memory");
    // bad_array_new_length derives from bad_alloc and must get the same words.
    EXPECT_EQ(FailureWords(std::bad_array_new_length()), "there is not enough memory");
}

}  // namespace
