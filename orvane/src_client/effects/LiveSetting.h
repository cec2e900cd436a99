#pragma once

#include <string>

// A float setting of the effects read on every frame: the value is looked up
// on every call, so that the console changes it at once. While the setting
// is missing the value is 0, and that is said once (with what goes without
// it), not in every frame. Main thread only.
class LiveSetting
{
public:
    LiveSetting(std::string key, std::string without);

    float get();

private:
    std::string key_;
    std::string without_;
    const float* value_ = nullptr;
    bool reported_ = false;
};
