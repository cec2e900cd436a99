/*
 * Reads one effect file into two lists, in file order, and has each named particle effect and
 * sound loaded as soon as its entry is read, so that a bad name fails the constructor and not a
 * later spawn.
 */
#include "effects/EffectGroup.h"

#include <tinyxml.h>

#include "Exception.h"
#include "XmlHelpers.h"
#include "effects/ParticleManager.h"
#include "sound/SoundManager.h"

EffectGroup::EffectGroup(const std::string& name) : name_(name)
{
    const std::string path = "data/effects/" + name + ".xml";
    TiXmlDocument doc;
    const TiXmlElement* root = loadXmlFile(path, doc);
    if (!root || root->ValueStr() != "EffectGroup")
        throw Exception(path + " is not a valid effects xml file.\n");

    for (const TiXmlElement* e = root->FirstChildElement("ParticleEffect"); e;
         e = e->NextSiblingElement("ParticleEffect"))
    {
        // The braces fill the struct in its declared order, name before delay; back() below is
        // this new entry.
        particle_effects_.push_back({getAttributeString(e, "name"), getAttributeFloat(e, "delay")});
        ParticleManager& particles = ParticleManager::instance();
        // Asking first means that a name listed twice, or already used by another group, is not
        // created again.
        if (!particles.findResource(particle_effects_.back().name_))
            particles.createResource(particle_effects_.back().name_);
    }
    for (const TiXmlElement* e = root->FirstChildElement("SoundEffect"); e;
         e = e->NextSiblingElement("SoundEffect"))
    {
        sounds_.push_back({getAttributeString(e, "name"), getAttributeBool(e, "loop")});
        SoundManager& sounds = SoundManager::instance();
        if (!sounds.findResource(sounds_.back().name_))
            sounds.createResource(sounds_.back().name_);
    }
}
