// Refusals of numbers the jobs cannot work with.
#include "verify/field_checks.h"

#include "rtl/exception.h"
#include "rtl/sysutils.h"

// The minimum itself passes: btGoClick takes a len of 1, while 0 fails with "must be at least 1,
// not 0".
void RequireAtLeast(const char* label, int32_t value, int32_t minimum) {
    if (value >= minimum) return;
    throw Exception(std::string("\"") + label + "\" must be at least " + IntToStr(minimum) + ", not " +
                    IntToStr(value));
}

void RequireRequestText(const char* label, const std::string& text) {
    for (const char c : text) {
        // Unsigned, so UTF-8 bytes above 127 pass instead of comparing as negative; a tab, code 9,
        // is refused.
        const auto code = static_cast<unsigned char>(c);
        if (code >= 32 && code != 127) continue;
        throw Exception(std::string("\"") + label + "\" holds a control character (code " + IntToStr(code) +
                        "), which a request line cannot carry");
    }
}
