#include "MessageBox.h"

#include "Log.h"

#include <iostream>

namespace
{
const char* iconName(MessageBoxIcon icon)
{
    switch (icon)
    {
    case MessageBoxIcon::Information:
        return "";
    case MessageBoxIcon::Warning:
        return "Warning: ";
    case MessageBoxIcon::Error:
        return "Error: ";
    }
    return "";
}
} // namespace

void showMessageBox(const std::string& title, const std::string& text, MessageBoxIcon icon)
{
    std::string line = std::string("[") + iconName(icon) + title + "] " + text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    std::cerr << line << std::flush;
    // The log may already be gone at exit; standard error has the text then.
    try
    {
        s_log << line;
    }
    catch (const std::exception&)
    {}
}
