#pragma once

#include <string>

enum class MessageBoxIcon
{
    Information,
    Warning,
    Error,
};

// Stands in for a modal message box on a system without one: the title and the
// text go to standard error and to the log. Never blocks or waits for a key, so
// a server without a terminal keeps running.
void showMessageBox(const std::string& title, const std::string& text, MessageBoxIcon icon);
