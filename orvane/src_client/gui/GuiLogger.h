#pragma once

#include <CEGUI/Logger.h>

// Routes the GUI library's messages into the program's log: errors as error
// lines, everything else as debug lines of class "C". Constructing it makes it
// the library's logger; it is never deleted, because the library keeps using
// it until it is gone itself.
class GuiLogger : public CEGUI::Logger
{
public:
    GuiLogger() = default;
    ~GuiLogger() override = default;

    void logEvent(const CEGUI::String& message, CEGUI::LoggingLevel level) override;
    // The log is the program's own; no file of the library's is written.
    void setLogFilename(const CEGUI::String& filename, bool append) override;
};
