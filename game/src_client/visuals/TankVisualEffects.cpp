#include "visuals/TankVisualEffects.h"

#include <osg/ref_ptr>

#include "sound/SoundSource.h"
#include "visuals/TankVisual.h"
#include "tanks/Tank.h"

namespace
{
// A weapon's looping sound below the tank's model: letting go of the handle
// lets the current pass finish and the node leave the scene.
class VisualLoopingSound : public WeaponEffects::LoopingSound
{
public:
    explicit VisualLoopingSound(osg::ref_ptr<SoundSource> sound) : sound_(std::move(sound)) {}
    ~VisualLoopingSound() override
    {
        if (sound_)
            sound_->setLooping(false);
    }

private:
    osg::ref_ptr<SoundSource> sound_;
};
} // namespace

TankVisual* TankVisualEffects::getVisual(const Tank& tank)
{
    return dynamic_cast<TankVisual*>(static_cast<GameObjectVisual*>(tank.getUserData()));
}

bool TankVisualEffects::hasVisual(const Tank& tank) const
{
    // A tank is made before its visual loads the model: until then there is
    // nothing to show an effect on or to find a node in.
    const TankVisual* visual = getVisual(tank);
    return visual && visual->getModelNode();
}

bool TankVisualEffects::isOwnView(const Tank& tank) const
{
    const TankVisual* visual = getVisual(tank);
    return visual && visual->isInternalView();
}

void TankVisualEffects::playFireEffect(Tank& tank, const std::string& sound)
{
    if (TankVisual* visual = getVisual(tank))
        visual->fireCannon(sound);
}

void TankVisualEffects::playSound(Tank& tank, const std::string& sound)
{
    if (TankVisual* visual = getVisual(tank))
        visual->playSound(sound, tank.getPosition());
}

void TankVisualEffects::setFiringEffects(Tank& tank, const std::string& group, bool on)
{
    if (TankVisual* visual = getVisual(tank))
    {
        visual->enableGroup(group, on);
        visual->setMgFiring(on);
    }
}

void TankVisualEffects::setBoostEffect(Tank& tank, bool on)
{
    if (TankVisual* visual = getVisual(tank))
        visual->setEffectEnabled(on);
}

std::unique_ptr<WeaponEffects::LoopingSound>
TankVisualEffects::startLoopingSound(Tank& tank, const std::string& sound, float gain)
{
    TankVisual* visual = getVisual(tank);
    osg::ref_ptr<SoundSource> node = visual ? visual->attachLoopingSound(sound) : nullptr;
    if (node)
        node->setGain(gain);
    return std::make_unique<VisualLoopingSound>(node);
}

std::vector<WeaponEffects::TracerEmitter*> TankVisualEffects::findTracerEmitters(Tank& tank,
                                                                                 const std::string& node_name)
{
    TankVisual* visual = getVisual(tank);
    return visual ? visual->getTracerEmitters(node_name) : std::vector<TracerEmitter*>();
}

void TankVisualEffects::revealTank(Tank& tank)
{
    if (reveal_)
        reveal_(tank);
}

void TankVisualEffects::showHit(udpeer::BitStream& payload)
{
    if (hit_)
        hit_(payload);
}
