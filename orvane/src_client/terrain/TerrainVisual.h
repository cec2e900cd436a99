#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <osg/NodeCallback>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

namespace osg
{
class Geode;
}

namespace ovm
{
struct DetailTexture;
}

namespace terrain
{

class ClipmapGrid;
class InstancePlacer;
class TerrainDataClient;

// A level's terrain in the scene: one geode named "TerrainVisual" holding the
// clipmap levels as drawables, the state they share (the colour-map units,
// the level's detail textures on units 3 to 10 with their texture matrices,
// or all on unit 3 as one texture where they pack, see PackedDetail)
// and one instance placer per instance layer. As the geode's update callback
// it moves every level once per frame, finest first.
//
// Shadows: the geode is marked as a shadow receiver, so the scene manager
// hangs it below the shadow receiver group. Whatever the shadow machinery
// puts into that group's state set reaches the terrain: the depth texture on
// unit 2 and the uniform "proj_texture_mat" (eye space to shadow-map
// coordinates), which the finest level's program reads when it is built with
// shadows on (the scene root names unit 2 as "shadow_texture").
//
// The client game logic keeps one visual across levels; each level load calls
// createGrids and then initStateSet.
class TerrainVisual : public osg::NodeCallback
{
public:
    TerrainVisual();

    // The geode and levels for a terrain; the old ones go first. Null only
    // clears. Sets the camera's far plane to the terrain's diagonal (at least
    // 300). Exceptions of the levels and the scene pass through.
    void createGrids(const TerrainDataClient* terrain);
    // Detail textures of folder "data/levels/<level>/" and the instance
    // placers. A texture that does not load and a placer that fails are
    // logged; the rest goes on.
    void initStateSet(const std::vector<ovm::DetailTexture>& records, const std::string& level_name);
    // Takes the geode out of the scene; grids and placers stay.
    void removeFromScene();

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;

    osg::Geode* getGeode() const { return geode_.get(); }
    const std::vector<osg::ref_ptr<ClipmapGrid>>& getGrids() const { return grids_; }
    // One entry per instance layer; null where a layer failed.
    const std::vector<std::unique_ptr<InstancePlacer>>& getPlacers() const { return placers_; }
    // The seed of layer j's scatter on a level: the same every time the
    // level loads.
    static std::uint32_t placementSeed(const std::string& level_name, unsigned layer);

protected:
    ~TerrainVisual() override;

private:
    void removeGrids();

    // The scene owns the geode; once taken out of the scene it may go at any
    // time, and this pointer then reads null instead of dangling.
    osg::observer_ptr<osg::Geode> geode_;
    std::vector<osg::ref_ptr<ClipmapGrid>> grids_;
    std::vector<std::unique_ptr<InstancePlacer>> placers_;
    const TerrainDataClient* terrain_ = nullptr;
};

} // namespace terrain
