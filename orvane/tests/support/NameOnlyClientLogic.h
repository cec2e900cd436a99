#pragma once

#include <string>

#include "Matrix.h"
#include "logic/GameLogicClient.h"

// A client's game mode that is only its level's name: for tests whose
// subject is the engine around a mode, not what a level holds. A test adds
// what its own mode does on top.
class NameOnlyClientLogic : public GameLogicClient
{
public:
    bool handleInput(PlayerInput*) override { return false; }
    Matrix getCameraTransform() override { return Matrix(); }
    void loadLevel(const std::string& level_name) override { level_ = level_name; }
    const std::string& getLevelName() const override { return level_; }

private:
    std::string level_;
};
