#pragma once

#include <string>
#include <vector>

// A named effect: the particle effects and sounds it spawns, read once from
// "data/effects/" + name + ".xml". Loading it makes sure that the particle
// manager and the sound manager hold what it names. Owned by the effect
// manager.
class EffectGroup
{
public:
    struct Particles
    {
        std::string name_;
        // Seconds from the spawn until the emitter starts.
        float delay_;
    };
    struct Sound
    {
        std::string name_;
        bool loop_;
    };

    // Throws Exception when the file cannot be read, is no effect group, or
    // names a particle effect or sound that cannot be loaded.
    explicit EffectGroup(const std::string& name);
    virtual ~EffectGroup() = default;

    const std::string& getName() const { return name_; }
    const std::vector<Particles>& getParticleEffects() const { return particle_effects_; }
    const std::vector<Sound>& getSounds() const { return sounds_; }

private:
    std::string name_;
    std::vector<Particles> particle_effects_;
    std::vector<Sound> sounds_;
};
