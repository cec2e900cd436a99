/*
 * Looks the parameter up by its key until it is found, then keeps the pointer and reads through
 * it, so that later changes show without another lookup.
 */
#include "effects/LiveSetting.h"

#include <utility>

#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"

LiveSetting::LiveSetting(std::string key, std::string without)
    : key_(std::move(key)), without_(std::move(without))
{}

float LiveSetting::get()
{
    if (!value_)
    {
        try
        {
            // The parameter's place stays while the program runs.
            value_ = GlobalParameters::instance().get<float>(key_);
        }
        catch (Exception& e)
        {
            if (!reported_)
                s_log << Log::error << e.getMessage() << " " << without_ << "\n";
            // Only the message is held back: the lookup is tried again on the next call.
            reported_ = true;
            return 0.0f;
        }
    }
    return *value_;
}
