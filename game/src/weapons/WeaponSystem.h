#pragma once

#include <cstdint>
#include <string>

#include "RegisteredFpGroup.h"

class Controllable;
class Tank;
class GameLogicClientCommon;
class WeaponLogicServer;

namespace udpeer
{
class BitStream;
}

// Base of everything a tank carries in a weapon slot. Owns the mechanics that
// every weapon shares and that run alike on server and client: ammunition,
// heat and overheating, the fire rate, the fire-button logic and the weapon's
// part of the tank's extra state. A concrete weapon adds what one shot does
// (doFire) and its reactions to starting, stopping and overheating.
//
// The tank owns its weapons. All settings are read from the process-wide
// parameters under section_ whenever they are needed, so a changed value takes
// effect at once.
class WeaponSystem
{
public:
    // The scheduler's "no task" id.
    static constexpr int INVALID_TASK_HANDLE = -1;

    WeaponSystem();
    // Ends the pending fire, overheat and block tasks.
    virtual ~WeaponSystem();

    WeaponSystem(const WeaponSystem&) = delete;
    WeaponSystem& operator=(const WeaponSystem&) = delete;

    // The registry key of the class.
    virtual std::string getType() const;

    // The owning tank (not owned) and the parameter section. Refills the
    // ammunition; heat and tasks stay as they are.
    virtual void init(Controllable* tank, const std::string& section);
    // Heating while firing, cooling while idle.
    virtual void frameMove(float dt);
    virtual float getHeat() const;

    // 32 bits ammunition, then the bits firing, shot and overheated; the two
    // latches are cleared by writing them.
    virtual void writeState(udpeer::BitStream& stream);
    // Replays the server's weapon: a remote weapon starts, stops, fires once or
    // overheats as the state says; the local player's own weapon takes only
    // the ammunition.
    virtual void readState(udpeer::BitStream& stream);

    // False when overheated or already firing.
    virtual bool startFiring();
    // False when not firing.
    virtual bool stopFiring();

    // Once per frame with the state of the slot's fire key. Returns whether the
    // weapon is firing now.
    bool setFireButton(bool pressed);
    bool canFire() const;
    // The fire task's handler; the period it is passed is ignored.
    void fire(float period);

    // Ignored for unlimited weapons; clamped to the capacity.
    void setAmmo(unsigned ammo);
    unsigned getAmmo() const { return ammo_; }
    void setHeat(float heat) { heat_ = heat; }

    bool isFiring() const { return task_fire_ != INVALID_TASK_HANDLE; }
    bool isOverheated() const { return task_reset_overheated_ != INVALID_TASK_HANDLE; }
    bool isBlocked() const { return task_reset_blocked_ != INVALID_TASK_HANDLE; }

    const std::string& getSection() const { return section_; }
    // Not owned; null before init.
    Controllable* getTank() const { return tank_; }
    // The owner as a tank; null (and an error logged) when it is not one.
    Tank* getCarryingTank() const;
    float getDamage() const;

    // The logic that server halves report their hits to, set by the server game
    // logic for its lifetime; null when there is none.
    static void setGameLogicForWeapons(WeaponLogicServer* logic) { game_logic_server_ = logic; }
    // The logic that client halves use.
    static void setGameLogicForWeapons(GameLogicClientCommon* logic) { game_logic_client_ = logic; }
    static WeaponLogicServer* getGameLogicServer() { return game_logic_server_; }
    static GameLogicClientCommon* getGameLogicClient() { return game_logic_client_; }

    // The process-wide switch behind the console variable
    // "weapon_system_debug": while true, neither shots nor firing heat a
    // weapon. Whoever registers the console variable binds it to this.
    static bool& debugSwitch();

protected:
    // What one shot does.
    virtual void doFire();
    virtual void onOverheated();
    // Whether holding the fire key starts firing again by itself once the
    // weapon can fire; false for weapons that need a fresh press.
    virtual bool refiresWhileHeld() const;

    void setTankDirty();

    static WeaponLogicServer* game_logic_server_;
    static GameLogicClientCommon* game_logic_client_;

private:
    void checkHeat();
    void resetOverheated();
    void blockFiring();
    void assertInvariant() const;

    unsigned maxAmmo() const;
    float param(const char* key) const;
    // The two settings frameMove reads every step: looked up once per section
    // and then read through their addresses, which the parameter store keeps
    // valid and updates in place.
    float stepParam(const float*& address, const char* key);

    Controllable* tank_ = nullptr;
    std::uint32_t ammo_ = 0;
    // 1 means overheated.
    float heat_ = 0.0f;
    bool fire_button_pressed_ = false;
    std::string section_;
    const float* heating_per_sec_ = nullptr;
    const float* cooldown_per_sec_ = nullptr;
    // Reported once with the next written state, then cleared.
    bool shot_fired_ = false;
    bool overheated_latch_ = false;
    int task_fire_ = INVALID_TASK_HANDLE;
    int task_reset_overheated_ = INVALID_TASK_HANDLE;
    int task_reset_blocked_ = INVALID_TASK_HANDLE;
    RegisteredFpGroup fp_group_;
};
