/*
 * Keeps the graphs in the order they were added; lookups by name are linear searches, and
 * updateAll samples the whole list.
 */
#include "VariableWatcher.h"

#include <algorithm>

#include "GraphedVar.h"
#include "TextValue.h"

VariableWatcher::VariableWatcher() = default;

// Defined here because destroying the unique_ptr elements needs the complete GraphedVar, which the
// header only declares.
VariableWatcher::~VariableWatcher() = default;

// Loki destroys singletons of higher longevity later.
unsigned GetLongevity(VariableWatcher*) { return 12; }

VariableWatcher& VariableWatcher::instance() { return VariableWatcherSingleton::Instance(); }

void VariableWatcher::add(const TextValue& value)
{
    // The clone is bound to the same variable, so that variable must live until its graph is
    // removed.
    graphs_.push_back(std::make_unique<GraphedVar>(value.clone()));
}

bool VariableWatcher::contains(const std::string& name) const
{
    return std::any_of(graphs_.begin(), graphs_.end(), [&name](const std::unique_ptr<GraphedVar>& graph) {
        return graph->getName() == name;
    });
}

void VariableWatcher::remove(const std::string& name)
{
    const auto it =
        std::find_if(graphs_.begin(), graphs_.end(),
                     [&name](const std::unique_ptr<GraphedVar>& graph) { return graph->getName() == name; });
    if (it != graphs_.end())
    {
        graphs_.erase(it);
    }
}

void VariableWatcher::updateAll()
{
    for (const auto& graph : graphs_)
    {
        graph->sample();
    }
}
