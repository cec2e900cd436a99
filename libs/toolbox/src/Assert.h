#pragma once

// Reports a failed assertion ("Assertion failed: "expr" at line n in file f.\n")
// on standard output and in a message box titled "Assertion", then returns:
// execution continues after the assertion, in release builds too.
void assertionFailed(bool condition, const char* expression, int line, const char* file);

#define OMBREL_ASSERT(expression)                                                                            \
    ::assertionFailed(static_cast<bool>(expression), #expression, __LINE__, __FILE__)
