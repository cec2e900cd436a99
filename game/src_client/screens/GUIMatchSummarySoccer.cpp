/*
 * Passes construction and destruction to the base, adding no state or steps.
 */
#include "screens/GUIMatchSummarySoccer.h"

GUIMatchSummarySoccer::GUIMatchSummarySoccer(PuppetMasterClient* puppet_master, CEGUI::Window* parent)
    : GUIMatchSummary(puppet_master, parent)
{}

GUIMatchSummarySoccer::~GUIMatchSummarySoccer() = default;
