#pragma once

#include <memory>

#include "RegisteredFpGroup.h"

class GameObject;

// What the client draws for one game object. The client registers its visual
// classes by name in dyn_class_loading::ClassLoader<GameObjectVisual>; the
// dedicated server registers none, so it never creates a visual.
//
// A visual owns itself once attached: it goes when its object is scheduled
// for deletion (destroy(), which a reference-counted subclass replaces).
class GameObjectVisual
{
public:
    GameObjectVisual();
    virtual ~GameObjectVisual();

    GameObjectVisual(const GameObjectVisual&) = delete;
    GameObjectVisual& operator=(const GameObjectVisual&) = delete;

    // Stores the object, puts itself into the object's user data, sets itself
    // up and follows the object's deletion.
    virtual void setGameObject(GameObject* object);
    GameObject* getGameObject() const { return game_object_; }

    // Detaches from the object, then destroy().
    virtual void onGameObjectScheduledForDeletion();

    // The visual registered as type + "Visual", attached to the object and
    // owning itself; null when the registry is empty (a program without
    // visuals). Throws Exception when visuals exist but not this one.
    static GameObjectVisual* createFor(GameObject& object, const std::string& type);

protected:
    // Runs once the object is stored.
    virtual void setup() {}
    virtual void destroy() { delete this; }
    RegisteredFpGroup& getFpGroup() { return fp_group_; }

private:
    GameObject* game_object_ = nullptr;
    RegisteredFpGroup fp_group_;
};
