// Refusals of numbers the jobs cannot work with.
#include "verify/field_checks.h"

#include "rtl/exception.h"
#include "rtl/sysutils.h"

void RequireAtLeast(const char* label, int32_t value, int32_t minimum) {
    if (value >= minimum) return;
    throw Exception(std::string("\"") + label + "\" must be at least " + IntToStr(minimum) +
                    ", not " + IntToStr(value));
}
