/*
 * Prints a failed condition to standard output before showing the same text in a message box, and
 * returns at once when the condition holds.
 */
#include "Assert.h"

#include "MessageBox.h"

#include <iostream>
#include <sstream>

void assertionFailed(bool condition, const char* expression, int line, const char* file)
{
    if (condition)
        return;
    std::ostringstream text;
    text << "Assertion failed: \"" << (expression ? expression : "") << "\" at line " << line << " in file "
         << (file ? file : "") << ".\n";
    std::cout << text.str();
    showMessageBox("Assertion", text.str(), MessageBoxIcon::Error);
}
