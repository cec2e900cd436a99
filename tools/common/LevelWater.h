#pragma once

// The water bodies of a level as the tools see them: each box of a "Water"
// object's rigid-body description, placed by the object's pose. What lies
// within a box's footprint is under water up to the box's top.

#include <string>
#include <vector>

#include "Matrix.h"
#include "Vector.h"

class TiXmlDocument;
class TiXmlElement;

namespace ovm
{
struct ObjectInfo;
}

namespace tools
{

struct WaterBox
{
    Matrix world_to_body;
    Matrix body_to_box;
    float half_x;
    float half_z;
    float surface;

    // How deep the water stands over the ground point; 0 outside the box.
    float depthOver(const Vector& ground) const;
};

// A property of a level object, or the fallback where it has none.
std::string optionalProperty(const ovm::ObjectInfo& object, const std::string& key,
                             const std::string& fallback);
// Whether the server makes a water body of the object.
bool isWater(const ovm::ObjectInfo& object);

// The root of the object's rigid-body description "data/models/<name>.xml"
// (relative to the working folder), its file name in `file`. Throws when the
// name is no plain file name or the file cannot be read.
const TiXmlElement* loadDescription(const ovm::ObjectInfo& object, TiXmlDocument& doc, std::string& file);
// A shape size attribute; throws naming the file when it is no size.
float sizeAttribute(const TiXmlElement* dimensions, const char* name, const std::string& file);

// Appends the boxes of a water object; throws when a shape is no box.
void addWater(const ovm::ObjectInfo& object, std::vector<WaterBox>& water);

} // namespace tools
