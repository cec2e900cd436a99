#pragma once

#include "weapons/WeaponSystem.h"

// The client half of the dummy weapon, made when a weapon slot names the base
// class itself. Lives in the client library so that the dedicated server
// never registers it.
class WeaponSystemClient : public WeaponSystem
{
public:
    std::string getType() const override;
};
