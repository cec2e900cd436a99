/*
 * Shows the tank HUD: crosshair, minimap and four hit markers, driven by an update callback on the
 * HUD's root group. A hit's direction becomes one of eight sectors around the turret, the sector
 * becomes one or two markers, and these go to full alpha; update() then fades them. Score, player
 * and tank are looked up afresh on each call, and a missing score or player gives null or zero.
 */
#include "hud/GameHudTank.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/MatrixTransform>

#include "Assert.h"
#include "GlobalParameters.h"
#include "players/LocalPlayer.h"
#include "Matrix.h"
#include "players/Player.h"
#include "replication/PuppetMasterClient.h"
#include "Scheduler.h"
#include "scene/DeleteNodeVisitor.h"
#include "hud/HudTextureElement.h"
#include "hud/Minimap.h"
#include "scene/NodeMasks.h"
#include "scene/SceneManager.h"
#include "hud/TankHudData.h"
#include "rules/PlayerScore.h"
#include "rules/Score.h"
#include "tanks/Tank.h"

namespace
{
// The single-precision values the sectors are defined with.
constexpr float TWO_PI = 6.2831855f;
// Half a sector, added before dividing so that each sector is centred on its direction.
constexpr float PI_8 = 0.39269909f;
constexpr float PI_4 = 0.78539819f;
// Markers fade out within half a second.
constexpr float MARKER_FADE_PER_SECOND = 2.0f;
// Beyond any match length; keeps the minutes' conversion defined.
constexpr float MAX_SHOWN_TIME = 99999.0f * 60.0f;

// Drives the HUD from the update traversal; the HUD's own nodes need no
// traversal of their own.
class GameHudTankUpdater : public osg::NodeCallback
{
public:
    explicit GameHudTankUpdater(GameHudTank* hud) : hud_(hud) {}
    void operator()(osg::Node*, osg::NodeVisitor*) override
    {
        hud_->update(Scheduler::instance().getLastFrameTime());
    }

private:
    // Not owned; the HUD's destructor removes the callback before the HUD goes.
    GameHudTank* hud_;
};
} // namespace

GameHudTank::GameHudTank(PuppetMasterClient* puppet_master, TankHudData& data, const std::string& hud_file)
    : puppet_master_(puppet_master), data_(data)
{
    GlobalParameters::instance().loadParameters("data/config/" + hud_file);
    minimap_ = std::make_unique<Minimap>([this] { return data_.getCameraTransform(); });
    geode_ = new osg::Geode;
    geode_->setName("Hud root geode");
    group_ = new osg::Group;
    group_->setName("Hud root group");
    group_->addChild(geode_.get());
    group_->setUpdateCallback(new GameHudTankUpdater(this));
    SceneManager& scene = SceneManager::instance();
    scene.addHudNode(group_.get());
    createHitMarkers();
    // Registered through fp_group_, which the destructor uses to end the observation, as the
    // lambda captures this object.
    scene.addObserver([this] { onWindowResized(); }, 0, fp_group_);
}

GameHudTank::~GameHudTank()
{
    if (osg::Group* root = SceneManager::instance().getRootNode())
    {
        DeleteNodeVisitor remove(group_.get());
        root->accept(remove);
    }
    // With the group out of the scene, the member must hold the last reference; another holder
    // would keep the nodes alive beyond the HUD.
    OMBREL_ASSERT(group_->referenceCount() == 1);
    group_->setUpdateCallback(nullptr);
    fp_group_.deregisterAll();
    minimap_.reset();
    crosshair_ = nullptr;
    for (auto& marker : hit_marker_)
        marker = nullptr;
    geode_ = nullptr;
    group_ = nullptr;
}

void GameHudTank::createHitMarkers()
{
    // Above, right of, below and left of the screen centre, each turned a
    // further quarter turn clockwise.
    const osg::Vec3 places[NUM_HIT_MARKERS] = {
        {0.5f, 0.6f, 0.0f}, {0.6f, 0.5f, 0.0f}, {0.5f, 0.4f, 0.0f}, {0.4f, 0.5f, 0.0f}};
    for (unsigned i = 0; i < NUM_HIT_MARKERS; ++i)
    {
        osg::ref_ptr<osg::Geode> geode = createBlendingGeode();
        hit_marker_[i] = new HudTextureElement("hit_marker");
        geode->addDrawable(hit_marker_[i].get());
        osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
        // OSG applies the left matrix first: the marker turns about its own origin and then moves
        // to its place. Marker 1, for example, turns by -90 degrees and lands at (0.6, 0.5).
        transform->setName("HUD marker pos");
        transform->setMatrix(osg::Matrix::rotate(osg::DegreesToRadians(-90.0 * i), 0.0, 0.0, 1.0) *
                             osg::Matrix::translate(places[i]));
        transform->addChild(geode.get());
        group_->addChild(transform.get());
    }
}

osg::ref_ptr<osg::Geode> GameHudTank::createBlendingGeode()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::StateSet* state = geode->getOrCreateStateSet();
    state->setAttribute(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    state->setRenderBinToInherit();
    return geode;
}

void GameHudTank::setVisible(bool visible)
{
    group_->setNodeMask(visible ? NODE_MASK_VISIBLE : NODE_MASK_INVISIBLE);
    minimap_->setVisible(visible);
}

// Takes the horizontal direction q from the hit's source to the tank, in the body's frame, and
// answers the sector 0 to 7 relative to the turret, or -1 for no direction. With yaw 0, r is (0,
// 0, 1): q along +z gives sector 0, along -x sector 2, along -z sector 4 and along +x sector 6.
int GameHudTank::computeHitSector(const Vector& q, float turret_yaw)
{
    const Vector r(std::sin(turret_yaw), 0.0f, std::cos(turret_yaw));
    const float lengths = std::sqrt(dot(q, q)) * std::sqrt(dot(r, r));
    // A hit from the tank's own position has no side to show, and acos of
    // a zero-length direction is not a number.
    if (!(lengths > 0.0f) || !std::isfinite(lengths))
        return -1;
    // Rounding may carry the cosine just past +-1.
    float a = std::acos(std::clamp(dot(q, r) / lengths, -1.0f, 1.0f));
    // acos only covers half a circle; the sign of this cross product tells the side and extends
    // the angle to the full circle.
    if (q.x_ * r.z_ - q.z_ * r.x_ > 0.0f)
        a = TWO_PI - a;
    // The remainder joins the end of the circle to its start: an angle of 6.18 gives (6.18 + 0.39)
    // / 0.785, about 8.4, so 8 and then sector 0.
    return static_cast<int>((a + PI_8) / PI_4) % 8;
}

std::vector<unsigned> GameHudTank::markersForSector(unsigned sector)
{
    // Even sectors light one marker, odd ones the two neighbours: sector 1 gives markers 0 and 1,
    // sector 7 gives 3 and, wrapped round, 0.
    std::vector<unsigned> markers{sector / 2};
    if (sector % 2 == 1)
        markers.push_back((sector / 2 + 1) % NUM_HIT_MARKERS);
    return markers;
}

void GameHudTank::showHitMarkers(const Vector& source)
{
    if (!puppet_master_)
        return;
    // Hits concern the local player's own tank, not the tracked player's; without a tank nothing
    // is shown.
    auto* tank = dynamic_cast<Tank*>(puppet_master_->getLocalPlayer()->getControllable());
    if (!tank)
        return;
    float yaw = 0.0f;
    float pitch = 0.0f;
    tank->getProxyTurretAngles(yaw, pitch);
    showHitMarkers(source, tank->getPosition(), tank->getTransform(false), yaw);
}

void GameHudTank::showHitMarkers(const Vector& source, const Vector& position, const Matrix& body_rotation,
                                 float turret_yaw)
{
    // Points from the source to the tank; height is dropped below. With an unrotated body at the
    // origin, yaw 0 and a source at (-10, 0, 0), q is (10, 0, 0), which gives sector 6 and the
    // left marker.
    const Vector world = position - source;
    // Into the body's frame: the rows of the rotation are its axes.
    Vector q(dot(world, body_rotation.getX()), 0.0f, dot(world, body_rotation.getZ()));
    const int sector = computeHitSector(q, turret_yaw);
    if (sector < 0)
        return;
    for (unsigned marker : markersForSector(static_cast<unsigned>(sector)))
        setHitMarkerAlpha(marker, 1.0f);
}

void GameHudTank::setHitMarkerAlpha(unsigned index, float alpha)
{
    OMBREL_ASSERT(index < NUM_HIT_MARKERS);
    if (index >= NUM_HIT_MARKERS)
        return;
    // The alpha has no field of its own: it lives in this one-colour array, from which
    // getHitMarkerAlpha() reads it back for the fade.
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1.0f, 1.0f, 1.0f, alpha));
    hit_marker_[index]->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
}

float GameHudTank::getHitMarkerAlpha(unsigned index) const
{
    const auto* colours = dynamic_cast<const osg::Vec4Array*>(hit_marker_.at(index)->getColorArray());
    return colours && !colours->empty() ? (*colours)[0].a() : 0.0f;
}

void GameHudTank::setCrosshair(const std::string& element_name)
{
    // The old element must leave the geode first, or both crosshairs would be drawn.
    if (crosshair_)
        geode_->removeDrawable(crosshair_.get());
    crosshair_ = new HudTextureElement(element_name);
    geode_->addDrawable(crosshair_.get());
}

PlayerScore* GameHudTank::findTrackedPlayerScore() const
{
    Score* score = data_.getScore();
    return score ? score->getPlayerScore(data_.getTrackedPlayerAddress()) : nullptr;
}

Tank* GameHudTank::findTrackedTank() const
{
    PlayerScore* score = findTrackedPlayerScore();
    Player* player = score ? score->getPlayer() : nullptr;
    // The cast also gives null when the player controls something other than a tank.
    return player ? dynamic_cast<Tank*>(player->getControllable()) : nullptr;
}

float GameHudTank::remainingTime() const
{
    Score* score = data_.getScore();
    return score ? score->getTimeLeft() : 0.0f;
}

void GameHudTank::update(float dt)
{
    // Without a score for the tracked player the fade stops too, so a lit marker keeps its alpha
    // until there is one.
    if (!findTrackedPlayerScore())
        return;
    minimap_->update();
    // A frame of 0.1 seconds takes 0.2 off the alpha; the lower bound stops a long frame from
    // making it negative.
    for (unsigned i = 0; i < NUM_HIT_MARKERS; ++i)
        setHitMarkerAlpha(i, std::max(0.0f, getHitMarkerAlpha(i) - MARKER_FADE_PER_SECOND * dt));
}

std::string GameHudTank::formatTime(float seconds)
{
    // The score's time comes over the network: a negative or unbounded
    // value is shown as its nearest sensible time.
    const float t = std::isfinite(seconds) ? std::clamp(seconds, 0.0f, MAX_SHOWN_TIME) : 0.0f;
    // Both parts are cut, not rounded: 125.7 seconds give 2 minutes and 5 seconds, shown as 2:05
    // with the minutes padded to three places.
    const int minutes = static_cast<int>(t / 60.0f);
    const int rest = static_cast<int>(t - 60.0f * static_cast<float>(minutes));
    char text[32];
    std::snprintf(text, sizeof(text), "%3d:%02d", minutes, rest);
    return text;
}
