#pragma once

// Shared fixture of the tests of game-object visuals: the scene of the
// rendering tests, run in the source tree (where the generated models and
// the game's settings are), a server game state whose objects are mirrored
// into a client game state the way the client learns of them: created by
// class name, then reading the server object's init values, which makes the
// object's visual through the visual registry.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <osg/Image>

#include "objects/GameObject.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "PhysicsTestParameters.h"
#include "objects/RigidBody.h"
#include "SourceTreeScene.h"
#include "scene/SceneManager.h"
#include "dyn_class_loading/ClassLoader.h"
#include "udpeer/BitStream.h"

class VisualTestScene : public SourceTreeScene
{
public:
    // The client's copy of a server object, with its visual; not yet in the
    // client's game state (the test may hand it over with addGameObject).
    static std::unique_ptr<GameObject> mirror(GameObject& server_object, GameState& client)
    {
        udpeer::BitStream stream;
        server_object.writeInitValuesToBitstream(stream);
        std::unique_ptr<GameObject> object(
            dyn_class_loading::ClassLoader<GameObject>::instance().create(server_object.getType()));
        object->setId(server_object.getId());
        object->readInitValuesFromBitstream(stream, &client, RigidBody::getNetworkTime());
        return object;
    }

protected:
    VisualTestScene() : SourceTreeScene("hornet") {}

    void SetUp() override
    {
        SourceTreeScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        setPhysicsTestParameters();
        server_ = std::make_unique<GameState>();
        client_ = std::make_unique<GameState>();
    }

    void TearDown() override
    {
        client_.reset();
        server_.reset();
        SourceTreeScene::TearDown();
    }

    // A server object of the class built from the description of the name,
    // at the pose, owned by the server's game state.
    RigidBody* serverObject(const std::string& name, const std::string& class_name, const Matrix& pose)
    {
        std::unique_ptr<RigidBody> body = RigidBody::create(name, class_name, server_->getSimulator(), false);
        body->setTransform(pose);
        return static_cast<RigidBody*>(server_->addGameObject(std::move(body)));
    }

    template<class T = GameObject>
    T* mirrorIntoClient(GameObject& server_object)
    {
        return static_cast<T*>(client_->addGameObject(mirror(server_object, *client_)));
    }

    static Matrix at(const Vector& position, float yaw = 0.0f)
    {
        Matrix m;
        m.loadCoordRotation(yaw, 1);
        m.setTranslation(position);
        return m;
    }

    std::unique_ptr<GameState> server_;
    std::unique_ptr<GameState> client_;
};
