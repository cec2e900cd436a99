#pragma once

#include <iosfwd>
#include <string>

#include "ParseArray.h"

// A colour of the configuration files and the client's drawing code: r, g, b
// and opacity a (1 = opaque), nominally in [0, 1]. Plain value type.
class Color
{
public:
    Color() = default;
    Color(float r, float g, float b, float a = 1.0f) : r_(r), g_(g), b_(b), a_(a) {}

    bool operator==(const Color& o) const { return r_ == o.r_ && g_ == o.g_ && b_ == o.b_ && a_ == o.a_; }
    bool operator!=(const Color& o) const { return !(*this == o); }

    // Two lower-case hex digits per channel, a r g b with alpha, r g b without.
    // Channels are clamped to [0, 1] first so each always takes two digits.
    std::string toHexString(bool withAlpha) const;

    float r_ = 0.0f;
    float g_ = 0.0f;
    float b_ = 0.0f;
    float a_ = 1.0f;
};

// The largest of r, g and b; a is not considered.
float getMaxComponent(const Color& c);

// Field width 6 (pads the bracket), then "[r;g;b]" or "[r;g;b;a]" when a is not 1.
std::ostream& operator<<(std::ostream& out, const Color& c);
// Three numbers (a = 1) or four; any other count throws Exception "Invalid
// number of elements for color." and leaves c unchanged.
std::istream& operator>>(std::istream& in, Color& c);
