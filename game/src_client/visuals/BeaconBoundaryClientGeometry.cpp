// The geometric pipeline of one beacon's share of the territory border: the
// free arcs of its circle, their ground projection by vertical rays, the
// strips that follow one surface, and the wall and outline geometry.

#include "visuals/BeaconBoundaryClient.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <osg/Geode>
#include <osg/Geometry>

#include "Assert.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "beaconstrike/Beacon.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRayGeom.h"

namespace
{
// Together with RAY_LENGTH this spans 500 above to 500 below the beacon's centre; ground outside
// that range gives no contact and so no wall.
constexpr float RAY_START_HEIGHT = 500.0f; // above the beacon's centre
constexpr float RAY_LENGTH = 1000.0f;
// Distance (m) from the tangent planes of two ground hits within which they
// lie on one surface.
constexpr float CONTINUITY_TOLERANCE = 0.15f;

float borderHeight() { return *GlobalParameters::instance().get<float>("client.border.height"); }

float degrees(float radians) { return radians / BeaconBoundaryClient::PI_F * 180.0f; }

void logIntervals(const char* what, const std::string& beacon,
                  const std::vector<BeaconBoundaryClient::Interval>& intervals)
{
    s_log << Log::debugClass('B') << " " << what << " intervals for " << beacon << ": \n";
    for (const auto& interval : intervals)
        s_log << Log::debugClass('B') << degrees(interval.first) << " - " << degrees(interval.second) << "\n";
}

// The unit vector perpendicular to the unit tangent t in the vertical plane
// through it, pointing up; straight up for a vertical or zero tangent.
Vector upVector(const Vector& t)
{
    // For a unit t the result has unit length, because t.y_ squared plus h squared is 1. Example:
    // t = (0.8, 0.6, 0) gives h = 0.8 and the result (-0.6, 0.8, 0).
    const float h = std::sqrt(t.x_ * t.x_ + t.z_ * t.z_);
    // Written as a negation so that a NaN tangent also takes the straight-up result instead of
    // reaching the division.
    if (!(h > 0.0f))
        return Vector(0.0f, 1.0f, 0.0f);
    return Vector(-t.x_ * t.y_ / h, h, -t.z_ * t.y_ / h);
}
} // namespace

// Turns each neighbour into the range of directions it covers, then takes the complement. Angles
// are atan2(x, z), so 0 points along +z; createStrips must use the same convention when it turns
// them back into points.
std::vector<BeaconBoundaryClient::Interval>
BeaconBoundaryClient::freeIntervals(const Vector2d& centre, float r, const std::vector<Vector2d>& neighbours,
                                    const std::string& beacon_text)
{
    std::vector<Interval> covered;
    for (const Vector2d& n : neighbours)
    {
        const Vector2d offset = n - centre;
        const float dist = offset.length();
        OMBREL_ASSERT(dist <= 2 * r);
        OMBREL_ASSERT(dist >= 0.0f);
        // Rounding at the very edge of contact may put the quotient past 1:
        // such a neighbour covers a single direction, as one at exactly 2r.
        const float q = std::min(1.0f, std::max(-1.0f, float((dist * 0.5f) / r)));
        // Two circles of equal radius cross at acos((dist / 2) / r) on either side of the line
        // between their centres. Example: dist = r gives q = 0.5 and a width of 2.094, a third of
        // the circle.
        const float w = float(2.0 * std::acos(double(q)));
        const float a = float(std::atan2(double(offset.x_), double(offset.y_)));
        const double start = double(a) - double(w) * 0.5;
        const double end = double(a) + double(w) * 0.5;
        covered.emplace_back(float(start), float(end));
        // A range that crosses the seam at pi is listed twice, the second time shifted by a full
        // turn, so that complementOf can work on a plain number line. Example: a = 3.0 with w =
        // 2.094 gives 1.953 to 4.047 and the copy -4.330 to -2.236; the free arc is then -2.236 to
        // 1.953.
        if (end > double(PI_F))
            covered.emplace_back(float(start - double(TWO_PI_F)), float(end - double(TWO_PI_F)));
        else if (start < -double(PI_F))
            covered.emplace_back(float(start + double(TWO_PI_F)), float(end + double(TWO_PI_F)));
    }
    std::sort(covered.begin(), covered.end());
    logIntervals("covered", beacon_text, covered);
    const std::vector<Interval> free = complementOf(covered);
    logIntervals("free", beacon_text, free);
    return free;
}

// Sweeps the sorted ranges, emitting the gaps, then closes the circle from the last end to the
// first start plus a full turn. Example: the single range 0.5 to 1.5 leaves 1.5 to 6.783. Results
// may pass two pi, which does no harm to the sine and cosine taken later.
std::vector<BeaconBoundaryClient::Interval> BeaconBoundaryClient::complementOf(std::vector<Interval> covered)
{
    std::sort(covered.begin(), covered.end());
    std::vector<Interval> free;
    if (covered.empty())
    {
        // A beacon without neighbours keeps its whole circle.
        free.emplace_back(0.0f, TWO_PI_F);
        return free;
    }
    // The furthest covered end so far. It has to be a running maximum, since a wide range can
    // contain later, shorter ones.
    float m = covered[0].second;
    std::size_t j = 1;
    for (;;)
    {
        // The comparison is strict, so ranges that merely touch leave a zero-length gap: 0 to 1
        // and 1 to 2 give 1 to 1. Later stages have to accept such intervals.
        while (j < covered.size() && m > covered[j].first)
        {
            m = std::max(m, covered[j].second);
            ++j;
        }
        if (j == covered.size())
            break;
        free.emplace_back(m, covered[j].first);
        m = covered[j].second;
        ++j;
    }
    // A start at or below -pi comes from a copy shifted across the seam,
    // which closes the circle already.
    if (covered[0].first > -PI_F)
        free.emplace_back(m, covered[0].first + TWO_PI_F);
    return free;
}

void BeaconBoundaryClient::computeFreeIntervals(Beacon* beacon, std::vector<Interval>& intervals)
{
    OMBREL_ASSERT(intervals.empty());
    const auto it = beacon_info_.find(beacon);
    OMBREL_ASSERT(beacon_info_.find(beacon) != beacon_info_.end());
    std::vector<Vector2d> neighbours;
    if (it != beacon_info_.end())
        for (Beacon* cur_neighbor : it->second.neighbor_)
        {
            OMBREL_ASSERT(cur_neighbor->isStatic());
            // Only the neighbour's position is passed on; its circle is taken to have this
            // beacon's radius.
            neighbours.push_back(cur_neighbor->getPosition().getXZ());
        }
    std::ostringstream text;
    text << *beacon;
    const std::vector<Interval> free =
        freeIntervals(beacon->getPosition().getXZ(), beacon->getRadius(), neighbours, text.str());
    intervals.insert(intervals.end(), free.begin(), free.end());
}

// Uses intervals as a work stack and leaves it empty. Each piece is sampled by vertical rays whose
// hits continueStrips links into strips; strips and polylines are appended to, and the results go
// on to createGeometry.
void BeaconBoundaryClient::createStrips(Beacon* beacon, std::vector<Interval>& intervals,
                                        std::vector<BorderStrip>& strips, std::vector<Polyline>& polylines)
{
    const float height = borderHeight();
    const Vector c = beacon->getPosition();
    const float r = beacon->getRadius();
    physics::OdeRayGeom ray(RAY_LENGTH, true);
    while (!intervals.empty())
    {
        const Interval interval = intervals.back();
        intervals.pop_back();
        const float interval_size = interval.second - interval.first;
        OMBREL_ASSERT(interval_size >= 0.0f);
        // Also drops NaN sizes, which must not reach the conversions to unsigned below.
        if (!(interval_size >= 0.0f))
            continue;
        if (interval_size > MAXIMUM_INTERVAL_SIZE)
        {
            // The added one keeps each piece below the maximum, so pieces put back on the stack
            // are not split again. Example: a full circle is 8 maximum sizes, giving 9 pieces of
            // about 0.698.
            const unsigned n = unsigned(interval_size / MAXIMUM_INTERVAL_SIZE) + 1;
            const float new_interval_size = interval_size / float(n);
            OMBREL_ASSERT(new_interval_size <= MAXIMUM_INTERVAL_SIZE);
            for (unsigned j = 0; j < n; ++j)
                intervals.emplace_back(interval.first + new_interval_size * float(j),
                                       interval.first + new_interval_size * float(j + 1));
            continue;
        }

        // Roughly one sample per unit of arc length. Example: r = 50 and a piece of 0.698 give
        // ceil(34.9) = 35 samples.
        const unsigned count = unsigned(std::ceil(r * interval_size));
        // At least two samples keep the divisor of step above zero and make the first and last
        // sample distinct, even for a zero-length interval.
        const unsigned samples = count >= 2 ? count : 2;
        const float step = interval_size / float(samples - 1);
        // Starts empty for every piece, so no strip runs on from one piece into another.
        std::vector<unsigned> active;
        if (outline_enabled_)
            polylines.emplace_back();
        float angle = interval.first;
        for (unsigned i = 0; i < samples; ++i)
        {
            const Vector p = c + Vector(r * std::sin(angle), RAY_START_HEIGHT, r * std::cos(angle));
            ray.set(p, Vector(0.0f, -1.0f, 0.0f));
            // groundRayCallback only appends, so hits of the previous sample must be removed
            // first.
            ground_contacts_.clear();
            if (los_space_)
                los_space_->collideRay(
                    &ray, [this](const physics::CollisionInfo& info) { return groundRayCallback(info); });
            // Contacts must be ordered from the top down here, as continueStrips compares
            // neighbouring entries by height.
            continueStrips(active, strips, ground_contacts_, height);
            if (i == 0)
            {
                for (BorderStrip& strip : strips)
                    strip.fade_start_ = false;
            }
            else if (i == samples - 1)
            {
                // Strips still active at the last sample were cut by the end of the piece, not by
                // a break in the ground, so they stay opaque there. Strips that ended earlier keep
                // their fade.
                for (unsigned index : active)
                    strips[index].fade_end_ = false;
            }
            if (outline_enabled_)
                polylines.back().emplace_back(p.x_, p.z_);
            angle += step;
        }
    }
}

// Collects hits into ground_contacts_ for the sample being cast; geometry that is not static or is
// named "void" carries no border.
physics::ContactGenerationWrapper BeaconBoundaryClient::groundRayCallback(const physics::CollisionInfo& info)
{
    OMBREL_ASSERT(info.type == physics::COLLISION_QUERY);
    const physics::OdeGeom* hit = info.geom2;
    if (hit && hit->isStatic() && hit->getName() != "void")
        ground_contacts_.push_back({info.pos, info.normal});
    return false;
}

// Walks active strips and contacts together, both from the top down. While strips remain, a
// contact less than height below the previous contact is skipped, because a wall there would reach
// through the surface above: with height 4, hits at 10 and 7 leave only the upper one.
void BeaconBoundaryClient::continueStrips(std::vector<unsigned>& active, std::vector<BorderStrip>& strips,
                                          const std::vector<GroundContact>& contacts, float height)
{
    std::vector<unsigned> next;
    std::size_t i = 0;
    std::size_t k = 0;
    auto startStrip = [&](const GroundContact& contact) {
        strips.emplace_back();
        strips.back().points_.push_back(contact);
        // Strips are referred to by index because growing the vector can move its elements.
        next.push_back(unsigned(strips.size() - 1));
    };
    for (;;)
    {
        if (i == active.size() && k == contacts.size())
            break;
        if (i == active.size())
        {
            startStrip(contacts[k]);
            ++k;
        }
        else if (k == contacts.size())
            ++i;
        else if (k > 0 && contacts[k - 1].position.y_ - contacts[k].position.y_ < height)
            ++k;
        else
        {
            BorderStrip& strip = strips[active[i]];
            const GroundContact& last = strip.points_.back();
            // The offset must lie close to both tangent planes, so slopes continue while steps
            // break. Example: one unit along a 45 degree slope gives 0 against both normals, but a
            // 0.2 step up on flat ground gives 0.2 and fails the 0.15 tolerance.
            const Vector dv = last.position - contacts[k].position;
            if (std::fabs(dot(dv, contacts[k].normal)) < CONTINUITY_TOLERANCE &&
                std::fabs(dot(dv, last.normal)) < CONTINUITY_TOLERANCE)
            {
                strip.points_.push_back(contacts[k]);
                next.push_back(active[i]);
                ++i;
                ++k;
            }
            else if (contacts[k].position.y_ < last.position.y_)
                ++i;
            else
            {
                // The contact is not below the strip's last point, so it gets a strip of its own,
                // and the same active strip is tried against the next contact down.
                startStrip(contacts[k]);
                ++k;
            }
        }
    }
    // Entries were added in contact order, so the list stays top down for the next sample. A strip
    // left out of it has ended and is not extended again.
    active.swap(next);
}

void BeaconBoundaryClient::createGeometry(Beacon* beacon, std::vector<BorderStrip>& strips,
                                          std::vector<Polyline>& polylines)
{
    const auto it = beacon_info_.find(beacon);
    OMBREL_ASSERT(beacon_info_.find(beacon) != beacon_info_.end());
    if (it == beacon_info_.end())
        return;
    BeaconInfo& info = it->second;
    // Old drawables go first, so a rebuild replaces the beacon's geometry instead of adding to it.
    clearGeometry(info);
    const float h = borderHeight();

    for (const BorderStrip& strip : strips)
    {
        const std::size_t n = strip.points_.size();
        if (n < 2)
            continue;
        // Distance along the ground in three dimensions, so the texture is not stretched on
        // slopes.
        std::vector<float> along(n, 0.0f);
        for (std::size_t j = 1; j < n; ++j)
            along[j] = along[j - 1] + (strip.points_[j].position - strip.points_[j - 1].position).length();
        const float length = along[n - 1];
        // Samples of a zero-length free interval coincide: such a strip has
        // no extent and no direction, and draws nothing.
        if (!(length > 0.0f) || !std::isfinite(length))
            continue;
        // Rounds up to whole texture repeats, each at most h long. Example: length 10 and h = 4
        // give 3 repeats and a scale of 0.3, so u runs from 0 to 3.
        const unsigned reps = unsigned(std::ceil(float(length / h)));
        const float scale = float(reps) / length;

        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(unsigned(2 * n));
        osg::ref_ptr<osg::Vec2Array> uvs = new osg::Vec2Array(unsigned(2 * n));
        osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(unsigned(2 * n));
        for (std::size_t j = 0; j < n; ++j)
        {
            const Vector& p = strip.points_[j].position;
            Vector t;
            if (j == 0)
                t = strip.points_[1].position - p;
            else if (j == n - 1)
                t = p - strip.points_[n - 2].position;
            else
                t = strip.points_[j + 1].position - strip.points_[j - 1].position;
            t.normalizeChecked();
            // The wall rises at right angles to the slope, not vertically, which keeps its width
            // at h on inclines.
            const Vector top = p + upVector(t) * h;
            const float u = scale * along[j];
            (*vertices)[2 * j].set(top.x_, top.y_, top.z_);
            (*vertices)[2 * j + 1].set(p.x_, p.y_, p.z_);
            (*uvs)[2 * j].set(u, 1.0f);
            (*uvs)[2 * j + 1].set(u, 0.0f);
            // Fading takes two points at an end. With five points and both ends fading, the top
            // alphas are 0, 0.5, 1, 0.5, 0 and the ground alphas 0, 1, 1, 1, 0.
            float top_alpha = 1.0f;
            float ground_alpha = 1.0f;
            if ((j == 0 && strip.fade_start_) || (j == n - 1 && strip.fade_end_))
                top_alpha = ground_alpha = 0.0f;
            else if ((j == 1 && strip.fade_start_) || (j == n - 2 && strip.fade_end_))
                top_alpha = 0.5f;
            (*colours)[2 * j].set(1.0f, 1.0f, 1.0f, top_alpha);
            (*colours)[2 * j + 1].set(1.0f, 1.0f, 1.0f, ground_alpha);
        }
        geometry->setVertexArray(vertices.get());
        geometry->setTexCoordArray(0, uvs.get(), osg::Array::BIND_PER_VERTEX);
        geometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUAD_STRIP, 0, GLsizei(2 * n)));
        boundary_geode_->addDrawable(geometry.get());
        // Recorded so that clearGeometry can later find exactly the drawables this beacon put into
        // the shared geode.
        info.border_geometry_.push_back(geometry);
    }

    if (!outline_enabled_)
        return;
    for (const Polyline& polyline : polylines)
    {
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        // The outline is flat: world x stays x, world z is negated into y, and ground height is
        // ignored.
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
        for (const Vector2d& point : polyline)
            vertices->push_back(osg::Vec3(point.x_, -point.y_, 0.0f));
        osg::ref_ptr<osg::Vec4Array> colour = new osg::Vec4Array;
        colour->push_back(osg::Vec4(1.0f, 1.0f, 0.0f, 0.5f));
        geometry->setVertexArray(vertices.get());
        geometry->setColorArray(colour.get(), osg::Array::BIND_OVERALL);
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_LINE_STRIP, 0, GLsizei(vertices->size())));
        outline_geode_->addDrawable(geometry.get());
        info.outline_geometry_.push_back(geometry);
    }
}

// Takes this beacon's drawables out of the shared geodes before dropping its references to them.
// Does nothing for lists that are already empty.
void BeaconBoundaryClient::clearGeometry(BeaconInfo& info)
{
    for (const auto& geometry : info.border_geometry_)
    {
        // The removal stands outside the assert so that it does not depend on the assert being
        // evaluated.
        const bool r = boundary_geode_->removeDrawable(geometry.get());
        OMBREL_ASSERT(r);
    }
    info.border_geometry_.clear();
    for (const auto& geometry : info.outline_geometry_)
    {
        const bool r = outline_geode_->removeDrawable(geometry.get());
        OMBREL_ASSERT(r);
    }
    info.outline_geometry_.clear();
}
