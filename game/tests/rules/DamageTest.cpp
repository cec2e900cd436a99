/*
 * Checks how the server's game logic turns hits, collisions, upgrades and the void into hitpoints,
 * scores and messages. The tests call the logic's handlers directly with made-up contacts, without
 * firing a weapon or waiting for physics to find a contact. The Recording modes keep the commands
 * they send, so a test counts them or reads back the latest payload. start() brings in two players
 * with tanks, and freshTank() gives a tank in a known state for each case. Most loops keep one
 * game running, so they compare message counts with those taken just before the action.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RulesTestSupport.h"
#include "weapons/TankMine.h"
#include "weapons/WeaponSystem.h"

using namespace rules_test;
using namespace game_command;

namespace
{

class DamageTest : public RulesFixture
{
protected:
    // Loads the named mode and returns it as Mode, so the template argument has to fit the name.
    // By default both players are put on team 0.
    template<class Mode = Deathmatch>
    Mode* start(const std::string& mode = "RecordingDeathmatch", std::uint8_t second_team = 0)
    {
        Mode* logic = load<Mode>(mode);
        join(1);
        join(2);
        chooseTeam(1, 0);
        chooseTeam(2, second_team);
        requestRespawn(1);
        requestRespawn(2);
        return logic;
    }

    // A fresh, unprotected tank for the player at x, facing -z.
    Tank* freshTank(GameLogicServerCommon* logic, unsigned n, float x)
    {
        // A kill in an earlier case leaves the player without a tank. The request has to come
        // first; allowRespawn() then lets the player in without waiting.
        if (!tankOf(n))
        {
            requestRespawn(n);
            logic->allowRespawn(player(n));
        }
        Tank* tank = tankOf(n);
        // The ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded here and null is returned for the caller to deal with.
        EXPECT_NE(nullptr, tank);
        if (!tank)
            return nullptr;
        Matrix pose;
        pose.setTranslation(Vector(x, 1, 0));
        tank->setTransform(pose);
        tank->setLinearVel(Vector(0, 0, 0));
        // A tank that has just spawned may still be protected, and then no damage would be seen.
        tank->setInvincible(false);
        // A surviving tank is used again by the next case, so its hitpoints are filled up and each
        // case counts down from the full value.
        tank->setHitpoints(int(tank->getMaxHitpoints()), false);
        return tank;
    }

    static physics::CollisionInfo contactAt(const Vector& position, const Vector& normal = Vector(0, 1, 0))
    {
        physics::CollisionInfo info;
        info.pos = position;
        info.normal = normal;
        return info;
    }

    // The owner decides who is credited, and the section name decides which kind of hit or kill is
    // reported.
    static ProjectileHit projectile(const std::string& section, float damage,
                                    const udpeer::SystemAddress& owner)
    {
        ProjectileHit hit;
        hit.owner = owner;
        hit.section = section;
        hit.damage = damage;
        // Coming in from the side: neither armour cone.
        hit.velocity = Vector(-50, 0, 0);
        return hit;
    }
};

} // namespace

TEST_F(DamageTest, AProjectileHitDealsItsDamageAndNamesTheKillAndTheHit)
{
    struct Case
    {
        const char* section;
        float damage;
        // Scales the damage: 40 x 0.5 takes 20 and leaves 80, while 300 x 0.5 is 150 and still
        // destroys a tank with 100. A factor of 1 is reported as a direct hit, a smaller one as
        // splash.
        float factor;
        bool own_tank;     // the victim fired it
        // Damage beyond what is left stops at 0; the value is unsigned and must not wrap round.
        unsigned left;     // hitpoints of the 100 left
        int kill_kind;     // -1: no kill
        int hit_kind;      // -1: no hit command
        bool killer_named; // the kill names the shooter
    };
    const Case cases[] = {
        {"splash_cannon", 40, 1.0f, false, 60, -1, HK_DIRECT_SPLASH_CANNON, true},
        {"splash_cannon", 40, 0.5f, false, 80, -1, HK_SPLASH, true},
        {"armor_piercing_cannon", 60, 1.0f, false, 40, -1, HK_DIRECT, true},
        {"soccer_cannon", 40, 0.5f, false, 100, -1, -1, true},
        {"missile", 150, 1.0f, false, 0, KK_MISSILE, HK_DIRECT, true},
        {"heavy_impact_cannon", 200, 1.0f, false, 0, KK_HEAVY_IMPACT_CANNON, HK_DIRECT, true},
        {"splash_cannon", 300, 0.5f, false, 0, KK_SPLASH_CANNON, HK_SPLASH, true},
        {"armor_piercing_cannon", 150, 1.0f, false, 0, KK_ARMOR_PIERCING_CANNON, HK_DIRECT, true},
        {"pea_shooter", 150, 1.0f, false, 0, KK_OTHER, HK_DIRECT, true},
        // A player's own splash: the damage has no attacker, the kill no killer.
        {"splash_cannon", 300, 0.5f, true, 0, KK_SPLASH_CANNON, HK_SPLASH, false},
    };
    Deathmatch* logic = start();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.section) + " x " + std::to_string(c.factor));
        Tank* victim = freshTank(logic, 2, 10);
        ASSERT_NE(nullptr, victim);
        // The game runs on through all the cases, so only the growth of these counts says
        // something about the current shot.
        const std::size_t hits = logic->count(GSC_HIT);
        const std::size_t kills = logic->count(GSC_KILL);

        const udpeer::SystemAddress shooter = c.own_tank ? player(2) : player(1);
        // The last argument is false, and still a damaged tank has to produce a hit message. The
        // flag matters for shots that meet no tank, as the ground hit test shows.
        logic->handleProjectileHit(projectile(c.section, c.damage, shooter), victim, c.factor,
                                   contactAt(Vector(10, 1, 0)), false);

        // Reading the victim after a kill works because the tank object is not removed at once; it
        // is only scheduled for deletion in a later update.
        EXPECT_EQ(c.left, victim->getHitpoints());
        if (c.hit_kind < 0)
            EXPECT_EQ(hits, logic->count(GSC_HIT));
        else
        {
            ASSERT_EQ(hits + 1, logic->count(GSC_HIT));
            Hit hit;
            hit.read(logic->payloads(GSC_HIT).back());
            // The hit names the shooter even for a player's own splash, unlike the kill below,
            // which then names nobody.
            EXPECT_EQ(shooter, hit.attacker);
            EXPECT_EQ(player(2), hit.victim);
            EXPECT_EQ(c.hit_kind, hit.hit_kind);
            EXPECT_EQ(TK_TANK, hit.target_kind);
        }
        if (c.kill_kind < 0)
        {
            EXPECT_EQ(kills, logic->count(GSC_KILL));
            continue;
        }
        ASSERT_EQ(kills + 1, logic->count(GSC_KILL));
        Kill kill;
        kill.read(logic->payloads(GSC_KILL).back());
        // UNASSIGNED stands for no killer, which is expected when the player was destroyed by his
        // own splash.
        EXPECT_EQ(c.killer_named ? player(1) : udpeer::UNASSIGNED, kill.first);
        EXPECT_EQ(player(2), kill.second);
        EXPECT_EQ(std::uint32_t(c.kill_kind), kill.kind);
        EXPECT_FALSE(kill.assist);
        // The player has lost the tank at once, although the object itself still exists.
        EXPECT_EQ(nullptr, tankOf(2));
        EXPECT_TRUE(logic->isRespawning(player(2)));
    }
}

TEST_F(DamageTest, ASecondHitOnADestroyedTankInTheSameStepKillsNothing)
{
    Deathmatch* logic = start();
    Tank* victim = freshTank(logic, 2, 10);
    // Each shot of 500 is enough to destroy the tank, so without a check for a tank already
    // destroyed the second would count another kill and death.
    for (int shot = 0; shot < 2; ++shot)
        logic->handleProjectileHit(projectile("missile", 500, player(1)), victim, 1.0f,
                                   contactAt(Vector(10, 1, 0)), false);
    EXPECT_EQ(1u, logic->count(GSC_KILL));
    EXPECT_EQ(1, logic->getScore().getPlayerScore(player(2))->getDeaths());
    // The wreck takes the tank's place in the next update, outside the physics step.
    EXPECT_FALSE(victim->isScheduledForDeletion());
    // Deleting the tank and adding a wreck are put off to this update, because a hit can be
    // reported while physics is still working with the bodies.
    advance(0.05f);
    EXPECT_TRUE(victim->isScheduledForDeletion());
    bool wreck = false;
    // Either wreck name is accepted, since the test does not choose the tank model.
    for (const auto& entry : pm_->getGameState()->getGameObjects())
        wreck = wreck || entry.second->getName() == "hornet-d" || entry.second->getName() == "brummbaer-d";
    EXPECT_TRUE(wreck);
}

TEST_F(DamageTest, AHitOnTheGroundOrWaterIsReportedAndCountedOnce)
{
    Deathmatch* logic = start();
    // A null victim stands for ground or water. The final true asks for the hit message.
    logic->handleProjectileHit(projectile("splash_cannon", 40, player(1)), nullptr, 1.0f,
                               contactAt(Vector(5, 0, 5)), true);
    ASSERT_EQ(1u, logic->count(GSC_HIT));
    Hit hit;
    hit.read(logic->payloads(GSC_HIT).back());
    // With no tank hit, the message carries no victim and the target kind TK_OTHER.
    EXPECT_EQ(udpeer::UNASSIGNED, hit.victim);
    EXPECT_EQ(HK_DIRECT_SPLASH_CANNON, hit.hit_kind);
    EXPECT_EQ(TK_OTHER, hit.target_kind);
    EXPECT_EQ(1, logic->getScore().getPlayerScore(player(1))->getHits());
    // Without send_hit nothing is said, but the shot still counts.
    logic->handleProjectileHit(projectile("splash_cannon", 40, player(1)), nullptr, 1.0f,
                               contactAt(Vector(5, 0, 5)), false);
    EXPECT_EQ(1u, logic->count(GSC_HIT));
    EXPECT_EQ(2, logic->getScore().getPlayerScore(player(1))->getHits());
}

TEST_F(DamageTest, EachHitOnATankCountsOnceInTheHitStatistics)
{
    struct Case
    {
        const char* mode;
        std::uint8_t victim_team;
        float factor;
        unsigned hits;
        // Counts only hits with factor 1 on an opponent. In Deathmatch both players are on team 0
        // and the hit still counts as direct, so equal team numbers mean a team mate only in the
        // team mode.
        unsigned direct_hits;
    };
    const Case cases[] = {
        {"RecordingDeathmatch", 0, 1.0f, 1, 1},
        {"RecordingDeathmatch", 0, 0.5f, 1, 0},
        {"RecordingTeamDeathmatch", 1, 1.0f, 1, 1},
        {"RecordingTeamDeathmatch", 1, 0.5f, 1, 0},
        // A direct hit on a team mate is a hit, not a direct hit.
        {"RecordingTeamDeathmatch", 0, 1.0f, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + " team " + std::to_string(c.victim_team) + " x " +
                     std::to_string(c.factor));
        // Unlike most tests here, this one loads a new game for each case, so the scores start
        // from zero and can be compared with fixed numbers.
        GameLogicServerCommon* logic = start<GameLogicServerCommon>(c.mode, c.victim_team);
        Tank* victim = freshTank(logic, 2, 10);
        // A damage of 10 keeps the victim alive, so only the hit statistics are in play.
        logic->handleProjectileHit(projectile("splash_cannon", 10, player(1)), victim, c.factor,
                                   contactAt(Vector(10, 1, 0)), false);
        const PlayerScore* shooter = logic->getScore().getPlayerScore(player(1));
        EXPECT_EQ(c.hits, shooter->getHits());
        EXPECT_EQ(c.direct_hits, shooter->getDirectHits());
        // Both players leave, so that start() can let them join again for the next case.
        pm_->removePlayer(player(1));
        pm_->removePlayer(player(2));
    }
}

TEST_F(DamageTest, RammingDamagesAsTheRamUpgradeAndTheAngleSay)
{
    struct Case
    {
        const char* name;
        bool a_rams;       // tank A has the ram upgrade
        Vector a_velocity; // m/s; B stands still
        float b_x;         // B's position; A stands at 0
        float b_z;
        unsigned a_left;
        unsigned b_left;
    };
    // Collision damage: 20 at the tank's top speed of 10 m/s and beyond;
    // a ram deals it twice.
    const Case cases[] = {
        {"no upgrades, head on", false, Vector(0, 0, -12), 0, -5, 80, 80},
        {"A rams B head on", true, Vector(0, 0, -12), 0, -5, 100, 60},
        {"A has the upgrade but hits sideways", true, Vector(12, 0, 0), 5, 0, 80, 80},
        {"A has the upgrade but backs into B", true, Vector(0, 0, 12), 0, 5, 80, 80},
    };
    // All moves are at 12 m/s, above the top speed, so a plain collision costs each side 20 and
    // leaves 80. A ram costs the victim 40 and leaves 60, while the rammer keeps its 100.
    Deathmatch* logic = start();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        advance(0.2f); // the collision lock-out of the previous case
        Tank* a = freshTank(logic, 1, 0);
        Tank* b = freshTank(logic, 2, 0);
        // freshTank() only sets x, so B is placed again with its z as well.
        Matrix pose;
        pose.setTranslation(Vector(c.b_x, 1, c.b_z));
        b->setTransform(pose);
        // Both flags are written in every case, because a tank that survived brings its parameters
        // along from the case before.
        a->getParameters().set<bool>("tank.ram_upgrade", c.a_rams);
        b->getParameters().set<bool>("tank.ram_upgrade", false);
        a->setLinearVel(c.a_velocity);

        // A always drives straight at B, so the direction of its velocity is also the contact
        // normal from A to B.
        Vector normal = c.a_velocity;
        normal.normalizeChecked();
        physics::CollisionInfo info = contactAt(Vector(c.b_x / 2, 1, c.b_z / 2), normal);
        // Both tanks' callbacks see the contact; it is handled once.
        for (Tank* own : {a, b})
        {
            Tank* other = own == a ? b : a;
            info.geom1 = own->getTarget()->getGeom("s_body");
            info.geom2 = other->getTarget()->getGeom("s_body");
            info.normal = own == a ? normal : -normal;
            EXPECT_TRUE(logic->onTankContact(info).ownBody());
        }
        EXPECT_EQ(c.a_left, a->getHitpoints());
        EXPECT_EQ(c.b_left, b->getHitpoints());
    }
}

TEST_F(DamageTest, ARamThatDestroysATankIsAKillOfTheRammer)
{
    Deathmatch* logic = start();
    Tank* a = freshTank(logic, 1, 0);
    Tank* b = freshTank(logic, 2, 0);
    Matrix pose;
    pose.setTranslation(Vector(0, 1, -5));
    b->setTransform(pose);
    // With 30 hitpoints B would survive a plain collision of 20 and only dies from the doubled 40,
    // so the kill also proves that the ram was recognised.
    b->setHitpoints(30, false);
    a->getParameters().set<bool>("tank.ram_upgrade", true);
    a->setLinearVel(Vector(0, 0, -12));
    physics::CollisionInfo info = contactAt(Vector(0, 1, -2.5f), Vector(0, 0, -1));
    // Only one callback is played here, seen from the tank with the higher id. Which of the two
    // that is does not matter, as the geoms and the normal are set to match.
    Tank* acting = a->getId() > b->getId() ? a : b;
    info.geom1 = acting->getTarget()->getGeom("s_body");
    info.geom2 = (acting == a ? b : a)->getTarget()->getGeom("s_body");
    info.normal = acting == a ? Vector(0, 0, -1) : Vector(0, 0, 1);
    logic->onTankContact(info);

    ASSERT_EQ(1u, logic->count(GSC_KILL));
    Kill kill;
    kill.read(logic->payloads(GSC_KILL).back());
    EXPECT_EQ(player(1), kill.first);
    EXPECT_EQ(player(2), kill.second);
    EXPECT_EQ(std::uint32_t(KK_RAMMING), kill.kind);
    // The kill by ramming is worth two points to the rammer.
    EXPECT_EQ(2, logic->getScore().getPlayerScore(player(1))->getScore());
}

TEST_F(DamageTest, AnUpgradeSpendsItsCostAndLoadsEveryLevelIntoTheNextTank)
{
    Deathmatch* logic = start();
    PlayerScore* score = logic->getScore().getPlayerScore(player(1));
    score->setUpgradePoints(100);
    Tank* tank = tankOf(1);
    // Read before the first upgrade, since the upgrades also change the tank that is already in
    // play.
    const unsigned base = tank->getMaxHitpoints();
    // One request more than there are levels. 10 + 20 + 30 = 60 points are spent, and the 40 left
    // show that the fourth request cost nothing; it is not announced either.
    for (int i = 0; i < 4; ++i)
    {
        UpgradeRequest upgrade;
        upgrade.player = player(1);
        upgrade.category = UC_ARMOR;
        request(player(1), GCC_UPGRADE, upgrade);
    }
    // Levels cost 10, 20 and 30; there is no fourth.
    EXPECT_EQ(3, score->getUpgradeLevel(UC_ARMOR));
    EXPECT_EQ(40, score->getUpgradePoints());
    EXPECT_EQ(3u, logic->count(GSC_UPGRADE_LEVEL));
    // The three levels together add 70 hitpoints, and the current tank has them without a respawn.
    EXPECT_EQ(base + 70, tank->getMaxHitpoints());

    // The next tank gets armor1, armor2 and armor3 in this order.
    logic->killTank(KK_NO_ATTACKER, tank, udpeer::UNASSIGNED);
    // The respawn is requested only after this wait; here the normal way is taken, without
    // allowRespawn().
    advance(2.1f);
    requestRespawn(1);
    ASSERT_NE(nullptr, tankOf(1));
    EXPECT_EQ(base + 70, tankOf(1)->getMaxHitpoints());
}

TEST_F(DamageTest, AnEquipmentChoiceIsKeptForTheNextTankAndAnnounced)
{
    Deathmatch* logic = start();
    EquipmentRequest equipment;
    equipment.player = player(1);
    // One choice for each of the four slots. Different values in neighbouring slots would reveal
    // choices stored in the wrong place.
    equipment.choices = {2, 1, 0, 2};
    request(player(1), GCC_EQUIPMENT, equipment);
    const PlayerScore* score = logic->getScore().getPlayerScore(player(1));
    for (unsigned slot = 0; slot < 4; ++slot)
        EXPECT_EQ(equipment.choices[slot], score->getEquipment(slot));
    Equipment announced;
    announced.read(logic->payloads(GSC_EQUIPMENT).back());
    EXPECT_EQ(player(1), announced.player);
    // A choice made during the game is announced with initial unset.
    EXPECT_FALSE(announced.initial);
    EXPECT_EQ(equipment.choices, announced.choices);
}

TEST_F(DamageTest, AnAssistBelowTheThresholdOrForATeamMateGivesNothing)
{
    // Player 2 is on team 1 and so is player 3, who joins below, while player 1 is on team 0. Only
    // the call that names player 1 is therefore about an opponent.
    TeamDeathmatch* logic = start<TeamDeathmatch>("RecordingTeamDeathmatch", 1);
    join(3);
    chooseTeam(3, 1);
    PlayerScore* assistant = logic->getScore().getPlayerScore(player(3));
    // A share of 0.2 gives nothing. The next call raises it to 0.5 but still names a team mate;
    // only the third, with 0.5 and an opponent, gives one point of score and one upgrade point.
    logic->creditAssist(player(3), player(2), 0.2f, 1, 1, false);
    EXPECT_EQ(0, assistant->getScore());
    logic->creditAssist(player(3), player(2), 0.5f, 1, 1, true);
    EXPECT_EQ(0, assistant->getScore());
    logic->creditAssist(player(3), player(1), 0.5f, 1, 1, true);
    EXPECT_EQ(1, assistant->getScore());
    EXPECT_EQ(1, assistant->getUpgradePoints());
    Kill assist;
    assist.read(logic->payloads(GSC_KILL).back());
    EXPECT_TRUE(assist.assist);
    EXPECT_EQ(player(3), assist.first);
    // Searches from the end for the latest kill command. An assist uses the same command as a kill
    // but goes to the assisting player alone.
    for (auto it = logic->sent.rbegin(); it != logic->sent.rend(); ++it)
        if (it->type == GSC_KILL)
        {
            EXPECT_EQ(player(3), it->target);
            EXPECT_EQ(unsigned(NCS_SINGLE), it->mode);
            break;
        }
}

TEST_F(DamageTest, AnInstantHitDealsTheWeaponsDamageAndNamesItsKind)
{
    struct Case
    {
        const char* section;
        unsigned damage;
        std::uint32_t kill_kind;
    };
    const Case cases[] = {{"mg", 150, KK_MACHINE_GUN},
                          {"flamethrower", 150, KK_FLAMETHROWER},
                          {"laser", 150, KK_LASER},
                          {"tractor_beam", 150, KK_OTHER},
                          {"mg", 30, 0 /* no kill */}};
    Deathmatch* logic = start();
    GlobalParameters& p = GlobalParameters::instance();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.section);
        const std::string s = c.section;
        // The weapon's values are written before init(), so that it finds a complete section under
        // its name.
        p.set<unsigned>(s + ".max_ammo", 0);
        for (const char* key :
             {".fire_dt", ".heating_per_shot", ".heating_per_sec", ".cooldown_per_sec", ".cooldown_time"})
            p.set<float>(s + key, 1.0f);
        p.set<unsigned>(s + ".damage", c.damage);
        Tank* shooter = freshTank(logic, 1, 0);
        Tank* victim = freshTank(logic, 2, 10);
        WeaponSystem weapon;
        weapon.init(shooter, c.section);
        const std::size_t kills = logic->count(GSC_KILL);

        logic->onInstantHit(&weapon, victim);
        // The mg with 30 damage leaves 70 of 100 hitpoints and reports no kill. The cases with 150
        // exceed the maximum and go on to the kill checks.
        if (c.damage < victim->getMaxHitpoints())
        {
            EXPECT_EQ(victim->getMaxHitpoints() - c.damage, victim->getHitpoints());
            EXPECT_EQ(kills, logic->count(GSC_KILL));
            continue;
        }
        ASSERT_EQ(kills + 1, logic->count(GSC_KILL));
        Kill kill;
        kill.read(logic->payloads(GSC_KILL).back());
        EXPECT_EQ(player(1), kill.first);
        // The kind follows from the weapon's section name; tractor_beam has no kind of its own and
        // is reported as KK_OTHER.
        EXPECT_EQ(c.kill_kind, kill.kind);
    }
}

// A shot of an instant-hit weapon sets a mine off: one hit message without a
// victim, and the mine is gone; the shooter's tank takes nothing.
TEST_F(DamageTest, AnInstantHitSetsAMineOff)
{
    // The model file has to exist before createRigidBody() asks for the mine by name.
    writeText("data/models/mine.xml",
              tank_test::rigidBody(false, tank_test::box("mine", Vector(0.5f, 0.2f, 0.5f), 5.0f)));
    Deathmatch* logic = start();
    Tank* shooter = freshTank(logic, 1, 0);
    std::unique_ptr<RigidBody> body = logic->createRigidBody("mine", "TankMine");
    ASSERT_TRUE(body);
    // The plain pointer is taken before ownership moves to the game state, since the unique_ptr is
    // empty afterwards.
    auto* mine = dynamic_cast<TankMine*>(body.get());
    ASSERT_NE(nullptr, mine);
    // The mine belongs to player 2 and the shot comes from player 1, so the attacker in the hit
    // message tells whose hit it is: the mine owner's, not the shooter's.
    mine->setOwner(player(2));
    mine->setSection("mine");
    logic->addWeaponObject(std::move(body));
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("mg.max_ammo", 0);
    p.set<unsigned>("mg.damage", 30);
    for (const char* key :
         {".fire_dt", ".heating_per_shot", ".heating_per_sec", ".cooldown_per_sec", ".cooldown_time"})
        p.set<float>(std::string("mg") + key, 1.0f);
    WeaponSystem weapon;
    weapon.init(shooter, "mg");
    const std::size_t hits = logic->count(GSC_HIT);

    logic->onInstantHit(&weapon, mine);
    // The mine is only marked for deletion, which keeps the pointer usable for the second shot
    // below.
    EXPECT_TRUE(mine->isScheduledForDeletion());
    ASSERT_EQ(hits + 1, logic->count(GSC_HIT));
    Hit hit;
    hit.read(logic->payloads(GSC_HIT).back());
    EXPECT_EQ(player(2), hit.attacker);
    EXPECT_EQ(udpeer::UNASSIGNED, hit.victim);
    EXPECT_EQ(TankMine::HIT_KIND_MINE, hit.hit_kind);
    EXPECT_EQ(shooter->getMaxHitpoints(), shooter->getHitpoints());

    // A second shot in the same frame finds it already gone off.
    logic->onInstantHit(&weapon, mine);
    EXPECT_EQ(hits + 1, logic->count(GSC_HIT));
}

TEST_F(DamageTest, TheVoidDestroysTanksAndRemovesOtherBodiesOnTheirFirstContact)
{
    Deathmatch* logic = start();
    // This body plays the void. It is not added to the game and stays owned by the test, which
    // only needs its geom for the contact.
    std::unique_ptr<RigidBody> void_body = logic->createRigidBody("start_marker", "RigidBody");
    // The game takes over the blocker; the returned pointer is kept to check its deletion mark
    // later.
    RigidBody* blocker =
        static_cast<RigidBody*>(pm_->addGameObject(logic->createRigidBody("blocker", "RigidBody"), false));
    Tank* tank = freshTank(logic, 2, 10);

    physics::CollisionInfo info = contactAt(Vector(10, 0, 0));
    // The void is geom1 throughout, and geom2 is exchanged for whatever touches it. The same
    // contact record is used for all three calls.
    info.geom1 = void_body->getTarget()->getGeoms().front().get();
    // A continued contact does nothing: the first one has acted.
    info.type = physics::COLLISION_CONTINUE;
    info.geom2 = tank->getTarget()->getGeom("s_body");
    // The result is the same for a contact that is ignored, so it does not tell whether the void
    // acted; the tank still being there does.
    EXPECT_TRUE(logic->onVoidCollision(info).ownBody());
    EXPECT_EQ(tank, tankOf(2));

    info.type = physics::COLLISION_START;
    logic->onVoidCollision(info);
    EXPECT_EQ(nullptr, tankOf(2));
    Kill kill;
    kill.read(logic->payloads(GSC_KILL).back());
    EXPECT_EQ(udpeer::UNASSIGNED, kill.first);
    EXPECT_EQ(std::uint32_t(KK_NO_ATTACKER), kill.kind);
    // Falling into the void costs the player one point, and no one gains a kill.
    EXPECT_EQ(-1, logic->getScore().getPlayerScore(player(2))->getScore());

    // The contact type is still COLLISION_START from above, so this counts as the blocker's first
    // contact. A body that is no tank is simply marked for deletion.
    info.geom2 = blocker->getTarget()->getGeoms().front().get();
    logic->onVoidCollision(info);
    EXPECT_TRUE(blocker->isScheduledForDeletion());
}
