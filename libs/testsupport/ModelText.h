#pragma once

// Rigid-body descriptions as text, for the tests and fuzz targets that need
// small models in a working folder.

#include <sstream>
#include <string>

#include "Vector.h"

namespace model_text
{

// A Shape element; the offset is a translation.
inline std::string shape(const std::string& name, const std::string& type, const std::string& dimensions,
                         float mass = 1.0f, const Vector& offset = Vector())
{
    std::ostringstream s;
    s << "  <Shape name=\"" << name << "\" type=\"" << type
      << "\" sensor=\"0\" mass_only=\"0\" bounciness=\"0\" mass=\"" << mass << "\" friction=\"1\">\n"
      << "    <Dimensions " << dimensions << " />\n";
    if (offset != Vector())
    {
        s << "    <Transform _11=\"1\" _21=\"0\" _31=\"0\" _12=\"0\" _22=\"1\" _32=\"0\" _13=\"0\" _23=\"0\" "
             "_33=\"1\""
          << " _14=\"" << offset.x_ << "\" _24=\"" << offset.y_ << "\" _34=\"" << offset.z_ << "\" />\n";
    }
    s << "  </Shape>\n";
    return s.str();
}

inline std::string description(bool is_static, const std::string& shapes, const std::string& extra = "")
{
    return std::string("<?xml version=\"1.0\" ?>\n<RigidBody>\n  <Static value=\"") +
           (is_static ? "1" : "0") + "\" />\n  <COG x=\"0\" y=\"0\" z=\"0\" />\n" + shapes + extra +
           "</RigidBody>\n";
}

} // namespace model_text
