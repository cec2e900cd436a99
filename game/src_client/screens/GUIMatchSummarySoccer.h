#pragma once

#include "screens/GUIMatchSummary.h"

// The match summary of soccer. It looks and behaves as the base: its own
// list step is never run, because construction runs the base's.
class GUIMatchSummarySoccer : public GUIMatchSummary
{
public:
    GUIMatchSummarySoccer(PuppetMasterClient* puppet_master, CEGUI::Window* parent);
    ~GUIMatchSummarySoccer() override;

protected:
    void setupList() override {}
};
