#pragma once

#include <memory>
#include <string>
#include <vector>

#include <loki/Singleton.h>

class GraphedVar;
class TextValue;

// The process-wide list of watched variables ("plot" in the console). The
// physics step samples every graph once; the HUD draws them.
class VariableWatcher
{
public:
    VariableWatcher();
    virtual ~VariableWatcher();

    VariableWatcher(const VariableWatcher&) = delete;
    VariableWatcher& operator=(const VariableWatcher&) = delete;

    // Created on first use, destroyed at exit after the console.
    static VariableWatcher& instance();

    // Graphs a copy of value; the same variable may be graphed twice.
    void add(const TextValue& value);
    bool contains(const std::string& name) const;
    // Removes the first graph of that name, if any.
    void remove(const std::string& name);
    void updateAll();

    const std::vector<std::unique_ptr<GraphedVar>>& getGraphs() const { return graphs_; }

private:
    std::vector<std::unique_ptr<GraphedVar>> graphs_;
};

unsigned GetLongevity(VariableWatcher*);

using VariableWatcherSingleton =
    Loki::SingletonHolder<VariableWatcher, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
