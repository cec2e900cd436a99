/*
 * Keeps, per key, the text of the player's value and of the lowered one. An entry counts only
 * while the run's value still equals the lowered text; chosenText and saveUserSettings both test
 * this, so a later change wins without the entry being removed.
 */
#include "render/LoweredSettings.h"

#include <algorithm>
#include <vector>

namespace lowered_settings
{
namespace
{
struct Lowered
{
    std::string key;
    std::string type_name;
    std::string chosen;
    std::string lowered;
};

std::vector<Lowered>& registry()
{
    static std::vector<Lowered> entries;
    return entries;
}

std::string valueText(const std::string& key, const std::string& type_name)
{
    std::string text;
    GlobalParameters::instance().getValueText(key, text, type_name);
    return text;
}
} // namespace

void rememberChosen(const std::string& key, const std::string& type_name)
{
    for (const Lowered& entry : registry())
        if (entry.key == key)
            return;
    const std::string chosen = valueText(key, type_name);
    // Both texts start equal; rememberLowered fills in the second after the change.
    registry().push_back({key, type_name, chosen, chosen});
}

void rememberLowered(const std::string& key, const std::string& type_name)
{
    for (Lowered& entry : registry())
        if (entry.key == key)
            entry.lowered = valueText(key, type_name);
}

const std::string* chosenText(const std::string& key, const std::string& type_name)
{
    // The returned pointer leads into the registry, so it must not be kept across a call that adds
    // or removes entries.
    for (const Lowered& entry : registry())
        if (entry.key == key && entry.type_name == type_name && valueText(key, type_name) == entry.lowered)
            return &entry.chosen;
    return nullptr;
}

void forget(const std::string& key)
{
    std::vector<Lowered>& entries = registry();
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [&](const Lowered& e) { return e.key == key; }),
        entries.end());
}

bool saveUserSettings(const std::string& file)
{
    GlobalParameters& p = GlobalParameters::instance();
    std::vector<const Lowered*> swapped;
    for (const Lowered& entry : registry())
        if (valueText(entry.key, entry.type_name) == entry.lowered)
        {
            // The chosen values are put in just for the save: with "true" lowered to "false", the
            // file gets "true" and the run returns to "false".
            p.setOnLoad(entry.key, entry.chosen, entry.type_name, false);
            swapped.push_back(&entry);
        }
    const bool saved = p.saveParameters(file, "config");
    for (const Lowered* entry : swapped)
        p.setOnLoad(entry->key, entry->lowered, entry->type_name, false);
    return saved;
}

void reset() { registry().clear(); }

} // namespace lowered_settings
