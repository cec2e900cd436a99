/*
 * Turns the water objects of a level into boxes that can tell the depth of water over a ground
 * point. addWater reads an object's description and stores one WaterBox per shape, with the
 * inverse transforms that depthOver later applies. It does not ask isWater itself, so choosing the
 * objects is left to the caller. A missing property yields a fallback, while a bad name, shape or
 * size throws.
 */
#include "LevelWater.h"

#include <algorithm>
#include <cmath>

#include <tinyxml.h>

#include "Exception.h"
#include "XmlHelpers.h"
#include "ovm/DataPaths.h"
#include "ovm/LevelData.h"

namespace tools
{

// The footprint is tested in the box's own frame, edges included, but the depth is measured along
// the world's y. With the surface at 2, ground at -1 gives 3 and ground at 5 gives 0.
float WaterBox::depthOver(const Vector& ground) const
{
    const Vector p = body_to_box.transformPoint(world_to_body.transformPoint(ground));
    if (std::fabs(p.x_) > half_x || std::fabs(p.z_) > half_z)
        return 0.0f;
    return std::max(0.0f, surface - ground.y_);
}

std::string optionalProperty(const ovm::ObjectInfo& object, const std::string& key,
                             const std::string& fallback)
{
    try
    {
        return *object.properties_.get<std::string>(key);
    }
    catch (const Exception&)
    {
        return fallback;
    }
}

bool isWater(const ovm::ObjectInfo& object)
{
    // The class the server makes of the object.
    return optionalProperty(object, "type.type", "RigidBody") == "Water";
}

const TiXmlElement* loadDescription(const ovm::ObjectInfo& object, TiXmlDocument& doc, std::string& file)
{
    // Checked before the name becomes part of a path, so that it cannot lead out of the models
    // folder.
    if (!ovm::isPlainPathComponent(object.name_))
        throw Exception("Object name \"") << object.name_ << "\" is not one plain path component";
    file = "data/models/" + object.name_ + ".xml";
    // The element belongs to `doc`, which must outlive it.
    return loadXmlFile(file, doc);
}

float sizeAttribute(const TiXmlElement* dimensions, const char* name, const std::string& file)
{
    const float v = getAttributeFloat(dimensions, name);
    // NaN would slip through the comparison alone, hence isfinite; zero is accepted.
    if (!std::isfinite(v) || v < 0.0f)
        throw Exception("Shape size \"") << name << "\" in " << file << " is not a size";
    return v;
}

// Boxes are appended as they are read, so those before a faulty shape stay in `water` when this
// throws.
void addWater(const ovm::ObjectInfo& object, std::vector<WaterBox>& water)
{
    std::string file;
    TiXmlDocument doc;
    const TiXmlElement* root = loadDescription(object, doc, file);
    Matrix world_to_body;
    object.transform_.getOrthoInverse(world_to_body);
    for (const TiXmlElement* shape = root->FirstChildElement("Shape"); shape;
         shape = shape->NextSiblingElement("Shape"))
    {
        const TiXmlElement* dimensions = shape->FirstChildElement("Dimensions");
        if (getAttributeString(shape, "type") != "box" || !dimensions)
            throw Exception("Water body ") << file << " has a shape that is no box";
        const Matrix body_to_box_frame = getTransform(shape);
        Matrix body_to_box;
        body_to_box_frame.getOrthoInverse(body_to_box);
        // For a height of 4 on a shape centred in an unrotated body at y 10, the top lies at 2 in
        // the body and the surface at 12.
        const float height = sizeAttribute(dimensions, "y", file);
        // The top of the box: its centre raised by half its height, in the world.
        const Vector top = object.transform_.transformPoint(
            body_to_box_frame.transformPoint(Vector(0.0f, 0.5f * height, 0.0f)));
        water.push_back({world_to_body, body_to_box, 0.5f * sizeAttribute(dimensions, "x", file),
                         0.5f * sizeAttribute(dimensions, "z", file), top.y_});
    }
}

} // namespace tools
