#pragma once

#include <string>
#include <vector>

#include "LocalParameters.h"
#include "Matrix.h"

namespace ovm
{

// One placed object of a level: its model name, pose and own settings.
struct ObjectInfo
{
    std::string name_;
    Matrix transform_;
    LocalParameters properties_;
};

// One grass kind scattered on a detail texture.
struct GrassInfo
{
    std::string model_;
    float probability_ = 0.0f;
};

// One terrain detail texture with the grass that grows on it.
struct DetailTexture
{
    std::string name_;
    Matrix transform_;
    float grass_density_ = 0.0f;
    std::vector<GrassInfo> grass_;
};

// A level's description "data/levels/<level>/objects.xml": its objects, its
// level-wide settings and its terrain detail textures. Callers build a fresh
// record, load it once, read it and throw it away; nothing is cached.
class LevelData
{
public:
    LevelData() = default;
    virtual ~LevelData() = default;

    // Throws Exception for a level name that is not one plain path component,
    // an unreadable file (naming its path), a missing level-wide "Properties"
    // ("Missing top-lvl element") or an incomplete setting
    // (MalformedEntryException). The record is then partly filled; discard it.
    void load(const std::string& levelName);

    const std::string& getName() const { return name_; }
    const std::vector<ObjectInfo>& getObjectInfo() const { return object_info_; }
    const std::vector<DetailTexture>& getDetailTextures() const { return detail_texture_; }
    const LocalParameters& getProperties() const { return properties_; }
    LocalParameters& getProperties() { return properties_; }

private:
    std::string name_;
    std::vector<ObjectInfo> object_info_;
    std::vector<DetailTexture> detail_texture_;
    LocalParameters properties_;
};

} // namespace ovm
