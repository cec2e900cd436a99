#include "Color.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <ostream>

#include "ParseArray.h"

namespace
{
// Clamped so that every channel takes exactly two digits; NaN counts as 0.
int toByte(float channel)
{
    if (!(channel > 0.0f))
        return 0;
    if (channel >= 1.0f)
        return 255;
    return static_cast<int>(channel * 255.0f);
}
} // namespace

std::string Color::toHexString(bool withAlpha) const
{
    char buffer[9];
    if (withAlpha)
        std::snprintf(buffer, sizeof(buffer), "%02x%02x%02x%02x", toByte(a_), toByte(r_), toByte(g_),
                      toByte(b_));
    else
        std::snprintf(buffer, sizeof(buffer), "%02x%02x%02x", toByte(r_), toByte(g_), toByte(b_));
    return buffer;
}

float getMaxComponent(const Color& c) { return std::max(c.r_, std::max(c.g_, c.b_)); }

std::ostream& operator<<(std::ostream& out, const Color& c)
{
    out.width(6);
    out << '[' << c.r_ << ';' << c.g_ << ';' << c.b_;
    if (!(c.a_ == 1.0f))
        out << ';' << c.a_;
    out << ']';
    return out;
}

std::istream& operator>>(std::istream& in, Color& c)
{
    std::vector<float> values;
    parseArray(in, values);
    // A wrong count is reported, not replaced by a default colour: a typo in a
    // configuration file must not pass unnoticed.
    if (values.size() == 3)
        c = Color(values[0], values[1], values[2], 1.0f);
    else if (values.size() == 4)
        c = Color(values[0], values[1], values[2], values[3]);
    else
        throw Exception("Invalid number of elements for color.");
    return in;
}
