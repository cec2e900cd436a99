#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objects/RigidBody.h"
#include "physics/CollisionInfo.h"
#include "udpeer/SystemAddress.h"

class WeaponLogicServer;

// A mine that the dispenser lays behind a tank: a replicated body that rests
// on the ground until its lifetime runs out on the server. A tank that drives
// onto it takes the section's damage and an upward push at once; any other
// moving object sets it off without damage. The hit messages, a kill and the
// mine's deletion follow after the physics step, so that the step never sees
// bodies come or go. Owned by the game state.
class TankMine : public RigidBody
{
public:
    static constexpr std::uint8_t NO_TEAM = 255;
    // The weapon code of a mine in hit messages, and the kill cause.
    static constexpr std::uint8_t HIT_KIND_MINE = 3;
    static constexpr std::uint32_t KILL_KIND_MINE = 6;

    std::string getType() const override;
    // The rigid body's step; then the hits of the last physics step are
    // reported and, on the server, the lifetime counts down.
    void frameMove(float dt) override;
    // The rigid body's record, then the team.
    void writeInitValuesToBitstream(udpeer::BitStream& stream) override;
    void readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                     std::uint32_t timestamp) override;
    // Wakes the body.
    void init() override;

    void setSection(const std::string& section) { section_ = section; }
    const std::string& getSection() const { return section_; }
    void setTeamId(std::uint8_t team) { team_id_ = team; }
    std::uint8_t getTeamId() const { return team_id_; }
    void setLifetime(float seconds) { lifetime_ = seconds; }
    float getLifetimeLeft() const { return lifetime_; }
    // Whether the mine has been clear of its layer's tank for a step since it
    // was laid; until then the layer's hull passes over it.
    bool isArmed() const { return armed_; }

    // The collision callback the dispenser installs on every shape.
    physics::ContactGenerationWrapper handleCollision(const physics::CollisionInfo& info);
    void installCollisionCallback();

    static void setGameLogicServerForMines(WeaponLogicServer* logic) { game_logic_server_ = logic; }

    // What the local client's mine visuals show normally: the mines of the
    // visible owner, or of the visible team. Setting one clears the other.
    static void setVisibleMineTeam(std::uint8_t team);
    static void setVisibleMineOwner(const udpeer::SystemAddress& owner);
    static std::uint8_t getVisibleMineTeam();
    static const udpeer::SystemAddress& getVisibleMineOwner();
    // The rule the mine's visual applies. Players without a team (255) share
    // no team: they see only their own mines.
    bool isShownNormally() const;

    // Goes off as if something had touched it (an instant-hit weapon's shot):
    // one hit message without a victim, then the mine is gone. Outside a
    // physics step only.
    void explodeAsHit();

private:
    struct PendingHit
    {
        udpeer::SystemAddress victim;
        bool victim_is_tank;
        bool killed;
        udpeer::SystemAddress attacker;
        std::uint16_t victim_id;
        Vector position; // of the mine at the touch
    };

    void reportHits();
    void reportHit(const udpeer::SystemAddress& victim, std::uint8_t weapon, bool victim_is_tank,
                   const Vector& position);
    bool isPending(std::uint16_t id) const;

    float lifetime_ = 0.0f;
    std::uint8_t team_id_ = NO_TEAM;
    std::string section_;
    bool armed_ = false;
    bool touched_layer_ = false;
    unsigned steps_ = 0;
    // Contacts of the last physics step, reported in the next frame step.
    std::vector<PendingHit> pending_;

    static WeaponLogicServer* game_logic_server_;
};
