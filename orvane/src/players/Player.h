#pragma once

// One participant as a replication manager knows it: the address that
// identifies it, its name, the controllable it steers (not owned), its chat
// flood counter and the measured one-way delay of its messages. The server
// keeps a ServerPlayer per connection and per bot; the client keeps one for
// itself and one per other participant.

#include <string>

#include "players/FloodProtection.h"
#include "RegisteredFpGroup.h"
#include "udpeer/SystemAddress.h"

class Controllable;

class Player
{
public:
    explicit Player(const udpeer::SystemAddress& address);
    // Copies everything but the registrations, which belong to the original.
    Player(const Player& other);
    Player& operator=(const Player&) = delete;
    virtual ~Player();

    const udpeer::SystemAddress& getAddress() const { return address_; }
    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }

    Controllable* getControllable() const { return controllable_; }
    virtual void setControllable(Controllable* controllable) { controllable_ = controllable; }

    // Seconds; a value that is not above 0 (or not a number) stores 0.
    void setNetworkDelay(float seconds);
    float getNetworkDelay() const { return network_delay_; }

    bool mayPost() const { return flood_protection_.mayPost(); }
    void addMessage() { flood_protection_.addMessage(); }
    void decayFloodProtection() { flood_protection_.decay(); }
    // For the console variable "ping" of the client's game logic.
    float* getNetworkDelayPointer() { return &network_delay_; }

protected:
    // The client learns its own address only once it is connected.
    void setAddress(const udpeer::SystemAddress& address) { address_ = address; }
    RegisteredFpGroup& getFpGroup() { return fp_group_; }

private:
    udpeer::SystemAddress address_;
    std::string name_;
    Controllable* controllable_ = nullptr;
    FloodProtection flood_protection_;
    float network_delay_ = 0.0f;
    RegisteredFpGroup fp_group_;
};
