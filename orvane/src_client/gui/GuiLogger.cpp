/*
 * Writes the GUI library's messages to s_log; only CEGUI::Errors becomes an error line, so
 * warnings appear as debug lines.
 */
#include "gui/GuiLogger.h"

#include "Log.h"

void GuiLogger::logEvent(const CEGUI::String& message, CEGUI::LoggingLevel level)
{
    if (level == CEGUI::Errors)
        s_log << Log::error << "CEGUI: " << message.c_str() << "\n";
    else
        s_log << Log::debugClass('C') << message.c_str() << "\n";
}

void GuiLogger::setLogFilename(const CEGUI::String&, bool) {}
