#include "rules/GameLogicServerSoccer.h"

#include <cmath>

#include "Assert.h"
#include "Color.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "LocalParameters.h"
#include "Log.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "TaskFp.h"
#include "bots/AIPlayerSoccer.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "ranking/MatchEventsSoccer.h"
#include "terrain/TerrainData.h"
#include "rules/GameCommands.h"
#include "rules/ProjectileHit.h"
#include "rules/SoccerBall.h"
#include "rules/SoccerEquipment.h"
#include "rules/SpawnPos.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"
#include "weapons/WeaponSystem.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameLogicServer, GameLogicServerSoccer>
    registrar("GameLogicServerSoccer");

const char* const BALL_MODEL = "soccerball";
const char* const BALL_SPAWN_OBJECT = "spawn_pos_ball";
const char* const GOAL_SENSOR[2] = {"g_blue_s", "g_red_s"};
const char* const HALF_SENSOR[2] = {"half_blue_s", "half_red_s"};
// How long the ball stays replicated relative to a tank after their last
// contact (s).
constexpr float SEND_BALL_ABSOLUTE_DELAY = 0.1f;

float soccerSetting(const char* key) { return *GlobalParameters::instance().get<float>(key); }

RigidBody* bodyOf(const physics::OdeGeom* geom) { return geom ? geom->getUserData() : nullptr; }

bool isNegative(float value) { return value <= 0.0f; }
} // namespace

GameLogicServerSoccer::GameLogicServerSoccer()
{
    teams_[TEAM_BLUE].setId(TEAM_BLUE);
    teams_[TEAM_BLUE].setSection("team_soccer_blue");
    teams_[TEAM_RED].setId(TEAM_RED);
    teams_[TEAM_RED].setSection("team_soccer_red");
}

GameLogicServerSoccer::~GameLogicServerSoccer()
{
    // The ball's deletion observer and the ball's tasks reach into the
    // members: they end before the members go.
    fp_group_.deregisterAll();
}

void GameLogicServerSoccer::init(PuppetMasterServer* puppet_master)
{
    GameLogicServerCommon::init(puppet_master);
    for (TeamSoccer& team : teams_)
        score_.addTeam(&team);
}

void GameLogicServerSoccer::addPlayer(ServerPlayer* player, bool send_state)
{
    GameLogicServerCommon::addPlayer(player, send_state);
    if (send_state)
    {
        if (state_ == TGS_MATCH_OVER)
            sendMatchResult(winner_team_, player->getAddress(), NCS_SINGLE);
        puppet_master_->requestPlayerReady(player->getAddress());
    }
    PlayerScore* score = score_.getPlayerScore(player->getAddress());
    OMBREL_ASSERT(score);
    if (!score)
        return;
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        score->setEquipment(slot, SOCCER_EQUIPMENT[slot]);
    sendEquipment(player->getAddress(), udpeer::UNASSIGNED, true, NCS_ALL_EXCEPT);
}

void GameLogicServerSoccer::loadLevel(const std::string& level_name)
{
    winner_team_ = INVALID_TEAM_ID;
    GameLogicServerCommon::loadLevel(level_name);
    last_toucher_ = udpeer::UNASSIGNED;
    previous_toucher_ = udpeer::UNASSIGNED;
    spawnSoccerball();
    startBallTasks();
}

void GameLogicServerSoccer::startBallTasks()
{
    Scheduler& scheduler = Scheduler::instance();
    if (!isPending(task_handle_ball_))
    {
        const float fps = soccerSetting("physics.fps");
        if (!(fps > 0.0f))
            throw Exception("physics.fps must be above 0");
        task_handle_ball_ = scheduler.addTask([this](float) { handleBall(); }, 1.0f / fps,
                                              "GameLogicServerSoccer::handleBall", fp_group_);
    }
    if (!isPending(task_heal_tanks_))
    {
        const float period = soccerSetting("soccer.logic.regeneration_dt");
        if (!(period > 0.0f))
            throw Exception("soccer.logic.regeneration_dt must be above 0");
        task_heal_tanks_ = scheduler.addTask([this](float) { healTanks(); }, period,
                                             "GameLogicServerSoccer::healTanks", fp_group_);
    }
}

bool GameLogicServerSoccer::isPending(int task) const
{
    return task != -1 && fp_group_.contains(TaskFp(task));
}

bool GameLogicServerSoccer::isBallSpawnPending() const { return isPending(task_spawn_soccer_ball_); }

std::uint32_t GameLogicServerSoccer::rankingId(const udpeer::SystemAddress& player)
{
    std::uint32_t first = 0, second = 0;
    if (ServerPlayer* p = puppet_master_->getPlayer(player))
        p->getAuthData(first, second);
    return first;
}

void GameLogicServerSoccer::createMatchEvents()
{
    installMatchEvents(std::make_unique<network::ranking::MatchEventsSoccer>());
}

network::ranking::MatchEventsSoccer* GameLogicServerSoccer::getMatchEventsSoccer() const
{
    auto* events = dynamic_cast<network::ranking::MatchEventsSoccer*>(match_events_.get());
    OMBREL_ASSERT(!match_events_ || events);
    return events;
}

bool GameLogicServerSoccer::handleLevelObject(RigidBody* body, const LocalParameters& parameters)
{
    if (body->getName() != BALL_SPAWN_OBJECT)
        return GameLogicServerCommon::handleLevelObject(body, parameters);
    ball_spawn_ = body->getTransform(false);
    body->scheduleForDeletion();
    return true;
}

// --- the ball ------------------------------------------------------------------------

void GameLogicServerSoccer::spawnSoccerball()
{
    task_spawn_soccer_ball_ = -1;
    std::unique_ptr<RigidBody> ball = createRigidBody(BALL_MODEL, "SoccerBall");
    ball->setTransform(ball_spawn_);
    ball->setSleeping(false);
    puppet_master_->addGameObject(std::move(ball), true);
}

void GameLogicServerSoccer::onGameObjectAdded(GameObject* object)
{
    GameLogicServerCommon::onGameObjectAdded(object);
    auto* body = dynamic_cast<RigidBody*>(object);
    if (!body)
        return;
    physics::OdeRigidBody* target = body->getTarget();
    if (auto* ball = dynamic_cast<SoccerBall*>(body))
    {
        soccer_ball_ = ball;
        ball->addObserver([this] { onBallDeleted(); }, GOE_SCHEDULED_FOR_DELETION, fp_group_);
        if (target)
        {
            target->setCollisionCallback(
                [this](const physics::CollisionInfo& info) { return onGoalSensor(info); }, "ball_sensor");
            target->setCollisionCallback(
                [this](const physics::CollisionInfo& info) { return onBallContact(info); }, "ball");
        }
        ball->setGameState(puppet_master_->getGameState());
    }
    else if (body->getType() == "Tank" && target)
    {
        target->setCollisionCallback(
            [this](const physics::CollisionInfo& info) { return onClawContact(info); }, "claw");
    }
    if (!target)
        return;
    for (const auto& geom : target->getGeoms())
        for (std::uint8_t team : {TEAM_BLUE, TEAM_RED})
            if (geom->getName() == GOAL_SENSOR[team])
                goal_pos_[team] = geom->getWorldTransform().getTranslation();
}

void GameLogicServerSoccer::onBallDeleted()
{
    // A spawn whose event the end of a match removed is no longer pending.
    if (!isPending(task_spawn_soccer_ball_))
        task_spawn_soccer_ball_ = -1;
    OMBREL_ASSERT(task_spawn_soccer_ball_ == -1);
    soccer_ball_ = nullptr;
    if (task_spawn_soccer_ball_ != -1)
        return;
    task_spawn_soccer_ball_ = Scheduler::instance().addEvent(
        [this](void*) { spawnSoccerball(); }, soccerSetting("soccer.logic.goal_restart_delay"), nullptr,
        "GameLogicServerSoccer::spawnSoccerball()", fp_group_);
}

void GameLogicServerSoccer::handleBall()
{
    if (!soccer_ball_ || !soccer_ball_->getTarget())
        return;
    if (hasLeftTheLevel(*soccer_ball_))
    {
        // A ball shot over the walls falls for ever: nobody could reach it
        // again and the match would go on without one.
        s_log << Log::warning << "The ball left the level at " << soccer_ball_->getPosition()
              << ": it goes back to the centre spot.\n";
        last_toucher_ = udpeer::UNASSIGNED;
        previous_toucher_ = udpeer::UNASSIGNED;
        soccer_ball_->scheduleForDeletion();
        return;
    }
    physics::OdeRigidBody* body = soccer_ball_->getTarget();
    body->addRelTorque(body->getLocalAngularVel() * -soccerSetting("soccer.logic.ball_dampening_factor"));
}

void GameLogicServerSoccer::healTanks()
{
    for (ServerPlayer& player : puppet_master_->getPlayers())
        if (auto* tank = dynamic_cast<Tank*>(player.getControllable()))
            tank->setHitpoints(int(tank->getHitpoints()) + 1, true);
}

physics::ContactGenerationWrapper GameLogicServerSoccer::onGoalSensor(const physics::CollisionInfo& info)
{
    if (state_ != TGS_IN_PROGRESS || !info.geom2)
        return false;
    const std::string& other = info.geom2->getName();
    if (other == HALF_SENSOR[TEAM_RED])
        teams_[TEAM_RED].incHalfCount();
    else if (other == HALF_SENSOR[TEAM_BLUE])
        teams_[TEAM_BLUE].incHalfCount();
    if (info.type != physics::COLLISION_START)
        return false;
    // A goal for a team is scored in the other team's goal.
    if (other == GOAL_SENSOR[TEAM_RED])
        goalScored(TEAM_BLUE);
    else if (other == GOAL_SENSOR[TEAM_BLUE])
        goalScored(TEAM_RED);
    return false;
}

physics::ContactGenerationWrapper GameLogicServerSoccer::onBallContact(const physics::CollisionInfo& info)
{
    auto* controllable = dynamic_cast<Controllable*>(bodyOf(info.geom2));
    if (!controllable || !soccer_ball_ ||
        (info.type != physics::COLLISION_START && info.type != physics::COLLISION_CONTINUE))
        return true;
    Scheduler& scheduler = Scheduler::instance();
    if (isPending(task_send_ball_absolute_))
    {
        scheduler.rescheduleTask(task_send_ball_absolute_, SEND_BALL_ABSOLUTE_DELAY);
        return true;
    }
    task_send_ball_absolute_ = scheduler.addEvent(
        [this](void*) {
            task_send_ball_absolute_ = -1;
            if (soccer_ball_)
                soccer_ball_->setAttachedObject(SoccerBall::NO_ATTACHED_OBJECT);
        },
        SEND_BALL_ABSOLUTE_DELAY, nullptr, "GameLogicServerSoccer::sendBallAbsolute", fp_group_);
    soccer_ball_->setAttachedObject(controllable->getId());
    return true;
}

physics::ContactGenerationWrapper GameLogicServerSoccer::onClawContact(const physics::CollisionInfo& info)
{
    if (!info.geom2 || info.geom2->getName() != "ball")
        return false;
    auto* tank = dynamic_cast<Tank*>(bodyOf(info.geom1));
    if (!tank)
        return true;
    touchBall(tank->getOwner());
    // A ball touching the claw's side from outside passes it by.
    const Matrix frame = tank->getTransform(false);
    const Vector position = frame.inverseTransformPoint(info.pos);
    const Vector normal = frame.inverseTransformVector(info.normal);
    const float nx = std::fabs(normal.x_);
    if (nx > std::fabs(normal.y_) && nx > std::fabs(normal.z_) &&
        isNegative(position.x_) != isNegative(normal.x_))
        return false;
    return true;
}

void GameLogicServerSoccer::touchBall(const udpeer::SystemAddress& player)
{
    if (player == last_toucher_)
        return;
    previous_toucher_ = last_toucher_;
    last_toucher_ = player;
    const std::uint8_t team = score_.getTeamId(player);
    const bool same_team = team != INVALID_TEAM_ID && team == score_.getTeamId(previous_toucher_);
    const float delay =
        soccerSetting(same_team ? "soccer.logic.clear_assist_delay" : "soccer.logic.clear_no_own_goal_delay");
    Scheduler& scheduler = Scheduler::instance();
    if (isPending(task_clear_assistant_))
    {
        scheduler.rescheduleTask(task_clear_assistant_, delay);
        return;
    }
    task_clear_assistant_ = scheduler.addEvent(
        [this](void*) {
            task_clear_assistant_ = -1;
            previous_toucher_ = udpeer::UNASSIGNED;
        },
        delay, nullptr, "GameLogicServerSoccer::clearAssistant", fp_group_);
}

// --- goals ------------------------------------------------------------------------------

void GameLogicServerSoccer::goalScored(std::uint8_t team)
{
    OMBREL_ASSERT(state_ == TGS_IN_PROGRESS);
    const bool counted =
        score_.getNumPlayersInTeam(TEAM_BLUE) > 0 && score_.getNumPlayersInTeam(TEAM_RED) > 0;
    if (counted)
        score_.getTeamScore(team)->setScore(score_.getTeamScore(team)->getScore() + 1);

    udpeer::SystemAddress shooter = last_toucher_;
    udpeer::SystemAddress assistant = previous_toucher_;
    PlayerScore* shooter_score = score_.getPlayerScore(shooter);
    PlayerScore* assistant_score = score_.getPlayerScore(assistant);
    network::ranking::MatchEventsSoccer* events = getMatchEventsSoccer();
    std::uint32_t kind = game_command::Goal::GK_ORDINARY;

    if (shooter_score && puppet_master_->getPlayer(shooter) && counted)
    {
        const std::uint8_t shooter_team = score_.getTeamId(shooter);
        const bool assistant_in_shooters_team =
            assistant_score && score_.getTeamId(assistant) == shooter_team;
        if (shooter_team == team)
        {
            shooter_score->setScore(std::int16_t(shooter_score->getScore() + 2));
            shooter_score->setGoals(std::uint16_t(shooter_score->getGoals() + 1));
            if (events)
                events->goal(rankingId(shooter));
            if (assistant_in_shooters_team)
            {
                assistant_score->setScore(std::int16_t(assistant_score->getScore() + 1));
                assistant_score->setAssists(std::uint16_t(assistant_score->getAssists() + 1));
                if (events)
                    events->assist(rankingId(assistant));
            }
            else
            {
                assistant = udpeer::UNASSIGNED;
                assistant_score = nullptr;
            }
        }
        else if (assistant_score && !assistant_in_shooters_team)
        {
            // The opponent touched it last, but the scoring team's own
            // player brought it there.
            assistant_score->setGoals(std::uint16_t(assistant_score->getGoals() + 1));
            assistant_score->setScore(std::int16_t(assistant_score->getScore() + 2));
            kind = game_command::Goal::GK_CREDITED_TO_PREVIOUS;
            if (events)
                events->goal(rankingId(assistant));
        }
        else
        {
            shooter_score->setScore(std::int16_t(shooter_score->getScore() - 2));
            kind = game_command::Goal::GK_OWN_GOAL;
            if (events)
                events->ownGoal(rankingId(shooter));
        }
        sendScore(shooter, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
        if (assistant_score)
            sendScore(assistant, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    }

    const Vector ball_position = soccer_ball_ ? soccer_ball_->getPosition() : Vector();
    sendGoal(team, shooter, assistant, kind, ball_position);

    if (soccer_ball_ && !soccer_ball_->isScheduledForDeletion())
        soccer_ball_->scheduleForDeletion();
    last_toucher_ = udpeer::UNASSIGNED;
    previous_toucher_ = udpeer::UNASSIGNED;

    for (ServerPlayer& player : puppet_master_->getPlayers())
    {
        auto* tank = dynamic_cast<Tank*>(player.getControllable());
        if (!tank)
            continue;
        tank->setHitpoints(int(tank->getMaxHitpoints()), true);
        for (WeaponSystem* weapon : tank->getWeaponSystems())
            if (weapon)
                weapon->setHeat(0.0f);
    }
    sendScore(udpeer::UNASSIGNED, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
}

void GameLogicServerSoccer::sendGoal(std::uint8_t team, const udpeer::SystemAddress& shooter,
                                     const udpeer::SystemAddress& assistant, std::uint32_t kind,
                                     const Vector& ball_position)
{
    game_command::Goal goal;
    goal.team = team;
    goal.shooter = shooter;
    goal.assistant = assistant;
    goal.kind = kind;
    goal.ball_position = ball_position;
    goal.team0_score = score_.getTeamScore(TEAM_BLUE)->getScore();
    goal.team1_score = score_.getTeamScore(TEAM_RED)->getScore();
    udpeer::BitStream payload;
    goal.write(payload);
    sendGameCommand(game_command::GSC_GOAL, payload, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
}

void GameLogicServerSoccer::sendMatchResult(std::uint8_t team, const udpeer::SystemAddress& target,
                                            unsigned mode)
{
    sendWinnerTeam(team, target, mode);
}

// --- spawning and tanks -------------------------------------------------------------------

Matrix GameLogicServerSoccer::getRespawnPos(const udpeer::SystemAddress& player, unsigned)
{
    const Team* team = score_.getPlayerTeam(player);
    if (!team)
        throw Exception() << player.toString()
                          << " is assigned to no team in GameLogicServerSoccer::getRespawnPos().\n";
    std::vector<SpawnPos*> positions;
    for (SpawnPos* position : getSpawnPositions())
        if (position->getTeamName() == team->getSection())
            positions.push_back(position);
    return getRandomSpawnPos(positions);
}

std::unique_ptr<Tank> GameLogicServerSoccer::createTank(const udpeer::SystemAddress& owner)
{
    return createTeamTank(owner);
}

void GameLogicServerSoccer::onTankKilled(Tank* tank, const udpeer::SystemAddress& killer)
{
    const udpeer::SystemAddress victim = tank->getOwner();
    if (network::ranking::MatchEvents* events = getRankingEvents())
        events->kill(rankingId(killer), rankingId(victim));
    // Soccer players come back without asking.
    respawning_player_[victim] = 0;
}

void GameLogicServerSoccer::handleProjectileHit(const ProjectileHit& projectile, RigidBody* target,
                                                float factor, const physics::CollisionInfo& contact,
                                                bool send_hit)
{
    auto* tank = dynamic_cast<Tank*>(target);
    const udpeer::SystemAddress victim = tank ? tank->getOwner() : udpeer::UNASSIGNED;
    GameLogicServerCommon::handleProjectileHit(projectile, target, factor, contact, send_hit);
    if (!target)
        return;
    const bool direct = factor == 1.0f;
    if (score_.getPlayerScore(projectile.owner) && target->getType() == "Tank")
    {
        if (direct)
        {
            // A shell stops a tank it hits, each cannon by its own factor.
            float slowdown = 1.0f;
            try
            {
                slowdown = *GlobalParameters::instance().get<float>(projectile.section + ".slowdown_factor");
            }
            catch (ParamNotFoundException&)
            {
                s_log << Log::warning << projectile.section
                      << ".slowdown_factor is not set: the hit tank keeps "
                      << "its speed.\n";
            }
            target->setLinearVel(target->getLinearVel() * slowdown);
        }
        if (direct && victim == udpeer::UNASSIGNED)
            return;
        countTankHit(projectile.owner, direct,
                     score_.getTeamId(victim) != score_.getTeamId(projectile.owner));
    }
    else if (target->getType() == "SoccerBall")
    {
        touchBall(projectile.owner);
    }
}

void GameLogicServerSoccer::onInstantHit(WeaponSystem* weapon, RigidBody* target)
{
    GameLogicServerCommon::onInstantHit(weapon, target);
    if (!weapon || !target || target->getType() != "SoccerBall")
        return;
    auto* tank = dynamic_cast<RigidBody*>(weapon->getTank());
    if (!tank)
        return;
    Vector towards = tank->getPosition() - target->getPosition();
    towards.normalizeChecked();
    const float slowdown = soccerSetting("soccer.logic.tractor_slowdown_factor");
    const float pull = soccerSetting("soccer.logic.tractor_acc_factor");
    target->setAngularVel(target->getAngularVel() * slowdown);
    target->setLinearVel(target->getLinearVel() * slowdown + towards * pull);
    target->setSleeping(false);
    touchBall(tank->getOwner());
}

// --- the match ---------------------------------------------------------------------------------

void GameLogicServerSoccer::onTeamChanged(const udpeer::SystemAddress& player)
{
    GameLogicServerCommon::onTeamChanged(player);
    if (state_ != TGS_BEFORE_MATCH_START)
        return;
    if (score_.getNumPlayersInTeam(TEAM_BLUE) > 0 && score_.getNumPlayersInTeam(TEAM_RED) > 0)
        restartMatch();
    if (state_ == TGS_BEFORE_MATCH_START)
        sendTextMessage("Waiting for other players to join the match...", Color(1, 1, 1), player, NCS_SINGLE);
}

void GameLogicServerSoccer::handleLogic(float dt)
{
    GameLogicServerCommon::handleLogic(dt);
    if (state_ != TGS_IN_PROGRESS)
        return;
    const std::uint8_t team = score_.getTeamId(last_toucher_);
    if (team < teams_.size())
        teams_[team].incPossessionCount();
}

void GameLogicServerSoccer::restartMatch()
{
    if (soccer_ball_ && !soccer_ball_->isScheduledForDeletion())
    {
        soccer_ball_->scheduleForDeletion();
    }
    else if (isPending(task_spawn_soccer_ball_))
    {
        Scheduler::instance().rescheduleTask(task_spawn_soccer_ball_,
                                             soccerSetting("soccer.logic.goal_restart_delay"));
    }
    else
    {
        // The end of the last match removed the pending spawn: without a new
        // one the restarted match would have no ball.
        task_spawn_soccer_ball_ = -1;
        onBallDeleted();
    }
    startBallTasks();

    score_.resetPlayerScores();
    for (TeamSoccer& team : teams_)
    {
        score_.getTeamScore(team.getId())->setScore(0);
        team.resetCounts();
    }
    last_toucher_ = udpeer::UNASSIGNED;
    previous_toucher_ = udpeer::UNASSIGNED;

    GameLogicServerCommon::restartMatch();
}

void GameLogicServerSoccer::onTimeLimitReached()
{
    const std::uint8_t winner = findWinnerTeam();
    if (network::ranking::MatchEventsSoccer* events = getMatchEventsSoccer())
    {
        events->setGoals(std::uint8_t(score_.getTeamScore(TEAM_BLUE)->getScore()),
                         std::uint8_t(score_.getTeamScore(TEAM_RED)->getScore()));
        const float blue_possession = float(teams_[TEAM_BLUE].getPossessionCount());
        const float red_possession = float(teams_[TEAM_RED].getPossessionCount());
        events->setBallPossession(blue_possession + red_possession > 0.0f
                                      ? blue_possession / (blue_possession + red_possession)
                                      : 0.5f);
        const float blue_half = float(teams_[TEAM_BLUE].getHalfCount());
        const float red_half = float(teams_[TEAM_RED].getHalfCount());
        events->setMatchDistribution(blue_half + red_half > 0.0f ? red_half / (blue_half + red_half) : 0.5f);
    }
    winner_team_ = winner;
    sendMatchResult(winner_team_, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    if (isPending(task_clear_assistant_))
        Scheduler::instance().removeTask(task_clear_assistant_, fp_group_);
    task_clear_assistant_ = -1;
    endMatch();
}

ServerPlayer::AiPlayerPtr GameLogicServerSoccer::createBot()
{
    return AIPlayer::own(new AIPlayerSoccer(puppet_master_, this));
}

bool GameLogicServerSoccer::getBallPosition(Vector& position) const
{
    if (!soccer_ball_)
        return false;
    position = soccer_ball_->getPosition();
    return true;
}
