// Refusals of numbers the jobs cannot work with, named after the field's label.
#pragma once

#include <cstdint>
#include <string>

// Fails unless value >= minimum, with a message naming the field's label and the value.
void RequireAtLeast(const char* label, int32_t value, int32_t minimum);
// Fails when a text that goes into a request line holds a control character (a CR or LF would
// end the line there and start another), with a message naming the field's label.
void RequireRequestText(const char* label, const std::string& text);
