#pragma once

#include <cstdint>

#include <osg/ref_ptr>

#include "models/RigidBodyVisual.h"

namespace osg
{
class Geode;
}

// The drawing of a mine: the model, and above it a warning marker that faces
// the viewer and that only the mine's layer (deathmatch) or the layer's team
// mates (team modes) see, as the client game logic chooses through
// TankMine::setVisibleMineOwner and TankMine::setVisibleMineTeam.
class TankMineVisual : public RigidBodyVisual
{
public:
    // Metres between the top of the mine's bounding sphere and the marker.
    static constexpr float MARKER_GAP = 0.1f;
    // The HUD element of the marker: its texture and colour are the HUD
    // keys of that name; without placement keys it is one metre high.
    static constexpr const char* WARNING_ELEMENT = "mine_warning";

    TankMineVisual();

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;
    std::string getType() const override;

    // Null before the model is set up, and when the HUD keys of the marker
    // are missing (logged).
    osg::Geode* getWarningGeode() const { return warning_.get(); }

protected:
    ~TankMineVisual() override;
    void setupNode() override;

private:
    osg::ref_ptr<osg::Geode> warning_;
};
