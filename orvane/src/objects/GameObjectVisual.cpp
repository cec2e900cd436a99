/*
 * Ties a visual to its game object through the object's user data. The destructor and the deletion
 * callback clear that pointer only while it still names this visual, so one set later by another
 * owner survives.
 */
#include "objects/GameObjectVisual.h"

#include "objects/GameObject.h"
#include "dyn_class_loading/ClassLoader.h"

GameObjectVisual::GameObjectVisual() = default;

GameObjectVisual::~GameObjectVisual()
{
    if (game_object_ && game_object_->getUserData() == this)
    {
        game_object_->setUserData(nullptr);
    }
}

void GameObjectVisual::setGameObject(GameObject* object)
{
    game_object_ = object;
    if (!object)
    {
        return;
    }
    object->setUserData(this);
    setup();
    object->addObserver([this]() { onGameObjectScheduledForDeletion(); }, GOE_SCHEDULED_FOR_DELETION,
                        fp_group_);
}

void GameObjectVisual::onGameObjectScheduledForDeletion()
{
    fp_group_.deregisterAll();
    if (game_object_ && game_object_->getUserData() == this)
    {
        game_object_->setUserData(nullptr);
    }
    game_object_ = nullptr;
    // Stays last, because the default destroy() deletes this visual.
    destroy();
}

GameObjectVisual* GameObjectVisual::createFor(GameObject& object, const std::string& type)
{
    auto& loader = dyn_class_loading::ClassLoader<GameObjectVisual>::instance();
    if (loader.getRegisteredClasses().empty())
    {
        return nullptr;
    }
    // The unique_ptr holds the visual until it is attached, so an exception from setGameObject()
    // frees it.
    std::unique_ptr<GameObjectVisual> visual(loader.create(type + "Visual"));
    visual->setGameObject(&object);
    return visual.release();
}
