/*
 * Builds small OSG graphs in memory, runs one visitor, draw callback or utility function on them,
 * and checks the resulting masks, parent links, name lists, matrices or text. Group visibility
 * rests on NodeUserData: a node carries name sets and enabled names, match() decides from the two
 * whether it is shown, and EnableGroupVisitor carries that decision into node masks or effect
 * switches. The graph holds its nodes by reference count, so the tests keep a ref_ptr to every
 * node they still look at after it may have been detached. One draw test needs a GL context and
 * skips itself without one.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Camera>
#include <osg/GL>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/ShapeDrawable>

#include "GlTestContext.h"
#include "LogCapture.h"
#include "ThrownMessage.h"
#include "scene/DeleteNodeVisitor.h"
#include "effects/DrawBillboardStyle.h"
#include "scene/EnableGroupVisitor.h"
#include "scene/FindMaxAabbVisitor.h"
#include "scene/NodeMasks.h"
#include "scene/NodeUserData.h"
#include "scene/RootNodeUserData.h"
#include "scene/SceneGraphUtils.h"
#include "effects/SwitchableEffect.h"

namespace
{

// One set of alternative names. A node's name_sets_ is a list of these: any enabled name satisfies
// a set, but every set has to be satisfied.
typedef std::vector<std::string> Names;

osg::ref_ptr<osg::Group> namedGroup(const std::string& name)
{
    // Returned as a ref_ptr so that a temporary passed straight to addChild() stays alive until
    // the parent has taken its own reference.
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName(name);
    return group;
}

// A geode holding one box drawable, centred at `centre` with edge `size`.
osg::ref_ptr<osg::Geode> boxGeode(const std::string& name, const osg::Vec3& centre, float size)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    // The geode holds the drawable and the drawable holds the box, so neither raw new leaks. The
    // box reaches size / 2 to each side: centre 0 with size 2 spans -1 to 1.
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box(centre, size)));
    return geode;
}

// Gives the node user data with the given name sets and enabled names.
NodeUserData* attachUserData(osg::Node* node, const std::vector<Names>& name_sets, const Names& enabled)
{
    osg::ref_ptr<NodeUserData> user_data = new NodeUserData;
    user_data->name_sets_ = name_sets;
    user_data->enabled_names_ = enabled;
    // The node takes a reference here. That is what keeps the raw pointer returned below valid
    // once the local ref_ptr is gone; it lasts as long as the node keeps this user data.
    node->setUserData(user_data.get());
    return user_data.get();
}

// Stands in for an effect's scene node: records what the visitor asked of it.
class RecordingEffectNode : public osg::Group, public SwitchableEffect
{
public:
    // Only records the request, so a test can check both how often the effect was switched and in
    // which order.
    void setEnabled(bool enabled) override { calls_.push_back(enabled); }
    std::vector<bool> calls_;
};

// The default tolerance suits matrices computed in double precision; values read back from GL need
// a wider one.
void expectMatrixNear(const osg::Matrixd& expected, const osg::Matrixd& actual, double tolerance = 1e-9)
{
    // EXPECT_NEAR does not stop the loop, so one run reports every element that differs. OSG
    // multiplies row vectors from the left, so a wrong translation shows up in row 3.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected(r, c), actual(r, c), tolerance) << "row " << r << ", column " << c;
}

} // namespace

// ---------------------------------------------------------------- user data

TEST(NodeUserDataTest, NewUserDataShowsEveryLodLevelAndHasNoSets)
{
    osg::ref_ptr<NodeUserData> user_data = new NodeUserData;
    // The outer parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the list at its commas into extra macro arguments.
    EXPECT_EQ((Names{"lod1", "lod2", "lod3"}), user_data->enabled_names_);
    EXPECT_TRUE(user_data->name_sets_.empty());
    // With no sets there is nothing left unsatisfied, so such a node is shown whatever names are
    // enabled.
    EXPECT_TRUE(user_data->match());

    osg::ref_ptr<RootNodeUserData> root = new RootNodeUserData;
    EXPECT_EQ(0u, root->flags_);
    EXPECT_TRUE(root->lod_dists_.empty());
}

TEST(NodeUserDataTest, MatchNeedsAnEnabledNameInEverySet)
{
    struct Case
    {
        std::vector<Names> name_sets;
        Names enabled;
        bool shown;
    };
    // In case 4 "lod1" satisfies the first set but nothing enabled is in {"turret"}, so the node
    // is hidden. Case 5 has a hit in both sets, and the order of the enabled names does not
    // matter. An empty set, case 6, can never be satisfied, unlike having no sets at all in case
    // 0. Case 7 shows that names are compared case-sensitively.
    const Case cases[] = {
        {{}, {}, true},
        {{{"lod1"}}, {"lod1"}, true},
        {{{"lod1"}}, {"lod2"}, false},
        {{{"lod1", "lod2"}}, {"lod2"}, true},
        {{{"lod1"}, {"turret"}}, {"lod1"}, false},
        {{{"lod1"}, {"turret", "hull"}}, {"hull", "lod1"}, true},
        {{{}}, {"lod1"}, false},
        {{{"Lod1"}}, {"lod1"}, false},
    };
    // Iterating by reference matters: the case index in the failure message is the distance of &c
    // from the start of the array, which a copy would not give.
    for (const Case& c : cases)
    {
        osg::ref_ptr<NodeUserData> user_data = new NodeUserData;
        user_data->name_sets_ = c.name_sets;
        user_data->enabled_names_ = c.enabled;
        EXPECT_EQ(c.shown, user_data->match()) << "case " << (&c - cases);
    }
}

TEST(NodeUserDataTest, HasNameLooksInEverySet)
{
    osg::ref_ptr<NodeUserData> user_data = new NodeUserData;
    user_data->name_sets_ = {{"lod1"}, {"turret", "hull"}};
    EXPECT_TRUE(user_data->hasName("hull"));
    EXPECT_TRUE(user_data->hasName("lod1"));
    // hasName() reads the name sets and not the enabled names: "lod2" is enabled by default in new
    // user data and still is not found here.
    EXPECT_FALSE(user_data->hasName("lod2"));
    EXPECT_FALSE(user_data->hasName(""));
}

TEST(NodeUserDataTest, SetNameEnabledReportsWhetherTheNamesChanged)
{
    osg::ref_ptr<NodeUserData> user_data = new NodeUserData;
    // Drops the three default LOD names so that the comparisons below see only what
    // setNameEnabled() did.
    user_data->enabled_names_.clear();

    EXPECT_TRUE(user_data->setNameEnabled("fire", true));
    // Enabling a name twice reports no change and must not store it a second time; the list
    // comparison that follows would show a duplicate.
    EXPECT_FALSE(user_data->setNameEnabled("fire", true));
    EXPECT_EQ(Names{"fire"}, user_data->enabled_names_);
    EXPECT_TRUE(user_data->setNameEnabled("fire", false));
    EXPECT_FALSE(user_data->setNameEnabled("fire", false));
    EXPECT_TRUE(user_data->enabled_names_.empty());
}

TEST(NodeUserDataTest, DefaultLodSetIsAddedOnlyWithoutALodGroup)
{
    osg::ref_ptr<NodeUserData> plain = new NodeUserData;
    plain->name_sets_ = {{"turret"}};
    plain->addDefaultLodSet();
    // None of the sets held a LOD name, so all three levels are appended as one new set after the
    // existing ones. As alternatives in a single set, any one enabled level satisfies it.
    EXPECT_EQ((std::vector<Names>{{"turret"}, {"lod1", "lod2", "lod3"}}), plain->name_sets_);

    osg::ref_ptr<NodeUserData> detailed = new NodeUserData;
    // A single LOD name is enough to suppress the default set, even when it shares its set with an
    // unrelated name.
    detailed->name_sets_ = {{"turret", "lod3"}};
    detailed->addDefaultLodSet();
    EXPECT_EQ((std::vector<Names>{{"turret", "lod3"}}), detailed->name_sets_);
}

TEST(NodeUserDataTest, CopyHasItsOwnLists)
{
    osg::ref_ptr<NodeUserData> original = new NodeUserData;
    original->name_sets_ = {{"lod2"}};
    osg::ref_ptr<NodeUserData> copy = new NodeUserData(*original);
    EXPECT_EQ(original->name_sets_, copy->name_sets_);

    // With shared lists this would also take "lod2" from the original, whose only set is {"lod2"},
    // and its match() below would turn false.
    copy->setNameEnabled("lod2", false);
    copy->name_sets_.push_back({"hull"});
    EXPECT_TRUE(original->match());
    EXPECT_EQ(1u, original->name_sets_.size());
    EXPECT_FALSE(copy->match());
}

// ---------------------------------------------------------------- DeleteNodeVisitor

TEST(DeleteNodeVisitorTest, RemovesAdjacentEntriesOfTheTarget)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::ref_ptr<osg::Node> target = namedGroup("target");
    osg::ref_ptr<osg::Node> other = namedGroup("other");
    root->addChild(target.get());
    // The second entry directly after the first is the point of the test. Removing index 0 moves
    // it down to index 0, so a loop that then steps on to index 1 would miss it.
    root->addChild(target.get());
    root->addChild(other.get());

    DeleteNodeVisitor visitor(target.get());
    root->accept(visitor);

    ASSERT_EQ(1u, root->getNumChildren());
    EXPECT_EQ(other.get(), root->getChild(0));
    // OSG records a parent once per addChild(), so zero means that both entries are gone. The
    // local ref_ptr keeps the target alive for this check.
    EXPECT_EQ(0u, target->getNumParents());
}

TEST(DeleteNodeVisitorTest, RemovesTheTargetBelowEveryParentHiddenOnesToo)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::ref_ptr<osg::Group> shown = namedGroup("shown");
    osg::ref_ptr<osg::Group> hidden = namedGroup("hidden");
    osg::ref_ptr<osg::Group> masked_out = namedGroup("masked out");
    hidden->setNodeMask(NODE_MASK_INVISIBLE);
    // An osg::NodeVisitor with default settings skips a node whose mask is 0 together with
    // everything below it. This branch, nested under another hidden group, is reached only if the
    // visitor overrides node masks.
    masked_out->setNodeMask(0);
    osg::ref_ptr<osg::Node> target = boxGeode("target", osg::Vec3(), 1.0f);
    osg::ref_ptr<osg::Node> keep = boxGeode("keep", osg::Vec3(), 1.0f);
    root->addChild(shown.get());
    root->addChild(hidden.get());
    hidden->addChild(masked_out.get());
    shown->addChild(target.get());
    shown->addChild(keep.get());
    hidden->addChild(target.get());
    masked_out->addChild(target.get());

    DeleteNodeVisitor visitor(target.get());
    root->accept(visitor);

    EXPECT_EQ(0u, target->getNumParents());
    ASSERT_EQ(1u, shown->getNumChildren());
    EXPECT_EQ(keep.get(), shown->getChild(0));
    ASSERT_EQ(1u, hidden->getNumChildren());
    // Only the links to the target are cut; the hidden groups on the way to it stay in place.
    EXPECT_EQ(masked_out.get(), hidden->getChild(0));
    EXPECT_EQ(0u, masked_out->getNumChildren());
}

TEST(DeleteNodeVisitorTest, TargetOutsideTheSubgraphChangesNothing)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::ref_ptr<osg::Group> elsewhere = namedGroup("elsewhere");
    osg::ref_ptr<osg::Node> target = namedGroup("target");
    osg::ref_ptr<osg::Node> child = namedGroup("child");
    // The target does have a parent, but not below the visited root. Removing it through its own
    // parent list instead of through the visited groups would empty this one.
    elsewhere->addChild(target.get());
    root->addChild(child.get());

    DeleteNodeVisitor visitor(target.get());
    root->accept(visitor);

    EXPECT_EQ(1u, root->getNumChildren());
    EXPECT_EQ(1u, elsewhere->getNumChildren());
}

// ---------------------------------------------------------------- EnableGroupVisitor

TEST(EnableGroupVisitorTest, EnablingAGroupShowsItsMembersOnly)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::ref_ptr<osg::Group> second = namedGroup("second level");
    osg::ref_ptr<osg::Group> first = namedGroup("first level");
    root->addChild(second.get());
    root->addChild(first.get());
    // The empty enabled list replaces the default LOD names, so both groups start out with nothing
    // enabled.
    NodeUserData* second_data = attachUserData(second.get(), {{"lod2"}}, {});
    NodeUserData* first_data = attachUserData(first.get(), {{"lod1"}}, {});

    EnableGroupVisitor visitor("lod2", true);
    root->accept(visitor);

    EXPECT_EQ(NODE_MASK_VISIBLE, second->getNodeMask());
    EXPECT_EQ(NODE_MASK_INVISIBLE, first->getNodeMask());
    EXPECT_EQ(Names{"lod2"}, second_data->enabled_names_);
    // The name is recorded even on a group that is not a member. Its set {"lod1"} still has no
    // enabled name, so it ends up hidden.
    EXPECT_EQ(Names{"lod2"}, first_data->enabled_names_);

    EnableGroupVisitor disable("lod2", false);
    root->accept(disable);
    EXPECT_EQ(NODE_MASK_INVISIBLE, second->getNodeMask());
    EXPECT_TRUE(second_data->enabled_names_.empty());
}

TEST(EnableGroupVisitorTest, EmptyNameReappliesTheEnabledNames)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::ref_ptr<osg::Group> shown = namedGroup("shown");
    osg::ref_ptr<osg::Group> hidden = namedGroup("hidden");
    root->addChild(shown.get());
    root->addChild(hidden.get());
    NodeUserData* shown_data = attachUserData(shown.get(), {{"hull"}}, {"hull"});
    attachUserData(hidden.get(), {{"turret"}}, {"hull"});
    // Both masks start out opposite to what the user data calls for, so the checks pass only if
    // the visitor rewrites them.
    shown->setNodeMask(NODE_MASK_INVISIBLE);
    hidden->setNodeMask(NODE_MASK_VISIBLE);

    EnableGroupVisitor visitor;
    root->accept(visitor);

    EXPECT_EQ(NODE_MASK_VISIBLE, shown->getNodeMask());
    EXPECT_EQ(NODE_MASK_INVISIBLE, hidden->getNodeMask());
    // The empty name only triggers the re-evaluation; it must not be stored as an enabled name
    // itself.
    EXPECT_EQ(Names{"hull"}, shown_data->enabled_names_);
}

TEST(EnableGroupVisitorTest, ReachesHiddenNodesAndLeavesNodesWithoutUserData)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::ref_ptr<osg::Group> hidden_parent = namedGroup("hidden parent");
    osg::ref_ptr<osg::Group> member = namedGroup("member");
    osg::ref_ptr<osg::Group> foreign = namedGroup("no user data");
    root->addChild(hidden_parent.get());
    hidden_parent->addChild(member.get());
    hidden_parent->addChild(foreign.get());
    hidden_parent->setNodeMask(0);
    member->setNodeMask(NODE_MASK_INVISIBLE);
    foreign->setNodeMask(0x5);
    // This user data is a RootNodeUserData and hidden_parent has none at all. In both cases the
    // mask has to come back unchanged, 0x5 and 0.
    foreign->setUserData(new RootNodeUserData);
    attachUserData(member.get(), {{"muzzle"}}, {});

    EnableGroupVisitor visitor("muzzle", true);
    root->accept(visitor);

    // The mask follows from the node's own user data alone. The member counts as visible here
    // although its parent, with mask 0, still keeps it from being drawn.
    EXPECT_EQ(NODE_MASK_VISIBLE, member->getNodeMask());
    EXPECT_EQ(0x5u, foreign->getNodeMask());
    EXPECT_EQ(0u, hidden_parent->getNodeMask());
}

TEST(EnableGroupVisitorTest, SwitchesOnlyTheEffectsThatAreMembersOfTheGroup)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::ref_ptr<RecordingEffectNode> member = new RecordingEffectNode;
    osg::ref_ptr<RecordingEffectNode> bystander = new RecordingEffectNode;
    root->addChild(member.get());
    root->addChild(bystander.get());
    attachUserData(member.get(), {{"exhaust"}}, {});
    NodeUserData* bystander_data = attachUserData(bystander.get(), {{"smoke"}}, {"smoke"});
    // Taken before the visits because an effect is switched through setEnabled() and its mask is
    // left alone.
    const osg::Node::NodeMask member_mask = member->getNodeMask();

    EnableGroupVisitor on("exhaust", true);
    root->accept(on);
    EnableGroupVisitor off("exhaust", false);
    root->accept(off);

    EXPECT_EQ((std::vector<bool>{true, false}), member->calls_);
    EXPECT_EQ(member_mask, member->getNodeMask());
    EXPECT_TRUE(bystander->calls_.empty());
    // Unlike a plain group outside the named group, an effect that is not a member does not even
    // get the name recorded.
    EXPECT_EQ(Names{"smoke"}, bystander_data->enabled_names_);
}

// ---------------------------------------------------------------- FindMaxAabbVisitor

TEST(FindMaxAabbVisitorTest, CollectsLocalBoxesOfAllGeodes)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::ref_ptr<osg::MatrixTransform> scaled = new osg::MatrixTransform(osg::Matrixd::scale(2.0, 2.0, 2.0));
    osg::ref_ptr<osg::Group> hidden = namedGroup("hidden");
    hidden->setNodeMask(NODE_MASK_INVISIBLE);
    root->addChild(scaled.get());
    root->addChild(hidden.get());
    scaled->addChild(boxGeode("hull", osg::Vec3(0.0f, 0.0f, 0.0f), 2.0f));
    hidden->addChild(boxGeode("antenna", osg::Vec3(0.0f, 0.0f, 3.0f), 1.0f));

    FindMaxAabbVisitor visitor;
    root->accept(visitor);

    const osg::BoundingBox& box = visitor.getBoundingBox();
    ASSERT_TRUE(box.valid());
    // The hull spans -1 to 1 in its own coordinates. Applying the parent's scale of 2 would give
    // -2 to 2, so these limits show that transforms are left out.
    EXPECT_FLOAT_EQ(-1.0f, box.xMin());
    EXPECT_FLOAT_EQ(1.0f, box.xMax());
    EXPECT_FLOAT_EQ(-1.0f, box.zMin());
    // The antenna is centred at z = 3 with edge 1 and reaches 3.5. It sits below a hidden group,
    // so hidden geometry counts towards the box.
    EXPECT_FLOAT_EQ(3.5f, box.zMax());
}

TEST(FindMaxAabbVisitorTest, NoGeodeLeavesTheBoxInvalid)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(namedGroup("empty"));
    // A geode without drawables adds nothing either, so the box keeps its initial inverted state.
    // Callers have to test valid() before using the limits.
    root->addChild(new osg::Geode);

    FindMaxAabbVisitor visitor;
    root->accept(visitor);
    EXPECT_FALSE(visitor.getBoundingBox().valid());
}

// ---------------------------------------------------------------- DrawBillboardStyle

TEST(DrawBillboardStyleTest, FacesTheViewerDisplacedAlongTheOffset)
{
    // The camera looks along world +Y from (0, -10, 0) with world +Z up: eye
    // +X is world +X, eye +Y is world +Z.
    const osg::Matrixd view = osg::Matrixd::lookAt(osg::Vec3d(0.0, -10.0, 0.0), osg::Vec3d(0.0, 0.0, 0.0),
                                                   osg::Vec3d(0.0, 0.0, 1.0));
    const osg::Matrixd inverse_view = osg::Matrixd::inverse(view);
    // The drawable sits rotated and scaled at world (1, 0, 0).
    const osg::Matrixd model = osg::Matrixd::scale(3.0, 3.0, 3.0) *
                               osg::Matrixd::rotate(0.7, osg::Vec3d(0.0, 0.0, 1.0)) *
                               osg::Matrixd::translate(1.0, 0.0, 0.0);
    // Row-vector order: a point is scaled, rotated and moved by the model matrix first and then
    // taken into eye space by the view.
    const osg::Matrixd model_view = model * view;

    struct Case
    {
        Vector world_offset;
        osg::Vec3d eye_offset;
        osg::Vec3d screen_up; // where the drawable's +Y points in eye space
    };
    // The eye offset is the world offset turned by the view's rotation. In the last case (-1, 4,
    // 0) becomes (-1, 0, -4), since looking along +Y means eye -Z. Dropping the depth part leaves
    // (-1, 0, 0), which is the direction the drawable's +Y takes.
    const Case cases[] = {
        {Vector(2.0f, 0.0f, 0.0f), osg::Vec3d(2.0, 0.0, 0.0), osg::Vec3d(1.0, 0.0, 0.0)},
        {Vector(0.0f, 0.0f, 3.0f), osg::Vec3d(0.0, 3.0, 0.0), osg::Vec3d(0.0, 1.0, 0.0)},
        {Vector(0.0f, 0.0f, -1.0f), osg::Vec3d(0.0, -1.0, 0.0), osg::Vec3d(0.0, -1.0, 0.0)},
        // The part along the viewing axis moves the drawable but does not turn it.
        {Vector(-1.0f, 4.0f, 0.0f), osg::Vec3d(-1.0, 0.0, -4.0), osg::Vec3d(-1.0, 0.0, 0.0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        const osg::Matrixd result =
            DrawBillboardStyle::computeModelView(inverse_view, model_view, c.world_offset);

        // transform3x3 leaves out the translation, so this is purely the direction of the axis.
        // Its length of 1 also shows that the model's scale of 3 is gone.
        const osg::Vec3d y_axis = osg::Matrixd::transform3x3(osg::Vec3d(0.0, 1.0, 0.0), result);
        EXPECT_NEAR(0.0, (y_axis - c.screen_up).length(), 1e-9);
        // Its +Z stays towards the viewer and nothing is scaled.
        const osg::Vec3d z_axis = osg::Matrixd::transform3x3(osg::Vec3d(0.0, 0.0, 1.0), result);
        EXPECT_NEAR(0.0, (z_axis - osg::Vec3d(0.0, 0.0, 1.0)).length(), 1e-9);
        // Origin: the drawable's position in eye space, moved by the eye offset.
        const osg::Vec3d expected_origin = osg::Vec3d(1.0, 0.0, 0.0) * view + c.eye_offset;
        // World (1, 0, 0) lies at (1, 0, -10) in eye space, ten units in front of the viewer. The
        // first case therefore expects (3, 0, -10) and the last one (0, 0, -14).
        EXPECT_NEAR(0.0, (result.getTrans() - expected_origin).length(), 1e-9);
    }
}

TEST(DrawBillboardStyleTest, OffsetAlongTheViewingAxisKeepsTheDrawableUpright)
{
    // With an identity view, world and eye axes coincide and the offset (0, 0, 1) has no part
    // across the screen. There is no direction to turn +Y to, so the rotation must stay identity
    // instead of coming from a zero-length vector. The depth becomes -5 + 1 = -4.
    const osg::Matrixd model_view = osg::Matrixd::translate(0.0, 0.0, -5.0);
    const osg::Matrixd result =
        DrawBillboardStyle::computeModelView(osg::Matrixd::identity(), model_view, Vector(0.0f, 0.0f, 1.0f));

    expectMatrixNear(osg::Matrixd::translate(0.0, 0.0, -4.0), result);
}

namespace
{

// GL keeps its matrices in single precision.
constexpr double kGlPrecision = 1e-5;

// Records the model-view matrix that GL holds while it is drawn.
class ModelViewProbe : public osg::Geometry
{
public:
    void drawImplementation(osg::RenderInfo&) const override
    {
        ++draws_;
        // GL's column-major storage for column vectors has the same memory layout as OSG's
        // row-major storage for row vectors, so the values can be read straight into the matrix
        // without transposing.
        glGetDoublev(GL_MODELVIEW_MATRIX, seen_.ptr());
    }
    // Mutable because drawImplementation() is const in OSG and the probe has to record from inside
    // it.
    mutable int draws_ = 0;
    mutable osg::Matrixd seen_;
};

// Reads the top of the model-view stack, which GL returns whatever matrix mode is active. A
// context must be current.
osg::Matrixd currentModelView()
{
    osg::Matrixd m;
    glGetDoublev(GL_MODELVIEW_MATRIX, m.ptr());
    return m;
}

} // namespace

TEST(DrawBillboardStyleTest, DrawsWithTheBillboardMatrixAndRestoresTheGlState)
{
    osg::GraphicsContext* context = glTestContext();
    if (!context)
        GTEST_SKIP() << "No GL context; run under xvfb-run";
    osg::State& state = *context->getState();
    const osg::Matrixd view = osg::Matrixd::lookAt(osg::Vec3d(0.0, -10.0, 0.0), osg::Vec3d(0.0, 0.0, 0.0),
                                                   osg::Vec3d(0.0, 0.0, 1.0));
    // The callback is constructed with nothing but the offset, so it depends on the state for the
    // view matrix. The state keeps the new RefMatrix alive by reference.
    state.setInitialViewMatrix(new osg::RefMatrix(view));
    const osg::Matrixd model_view = osg::Matrixd::rotate(0.3, osg::Vec3d(1.0, 0.0, 0.0)) * view;
    state.applyModelViewMatrix(model_view);
    // Deliberately not the model-view mode: a callback that switched modes to load its matrix and
    // did not switch back would be caught by the mode check below.
    glMatrixMode(GL_TEXTURE);

    osg::ref_ptr<ModelViewProbe> probe = new ModelViewProbe;
    osg::ref_ptr<DrawBillboardStyle> callback = new DrawBillboardStyle(Vector(0.0f, 0.0f, 2.0f));
    osg::RenderInfo render_info(&state, nullptr);
    callback->drawImplementation(render_info, probe.get());

    // Fatal on failure, since the recorded matrix means nothing if the probe was never drawn.
    ASSERT_EQ(1, probe->draws_);
    expectMatrixNear(DrawBillboardStyle::computeModelView(osg::Matrixd::inverse(view), model_view,
                                                          Vector(0.0f, 0.0f, 2.0f)),
                     probe->seen_, kGlPrecision);
    GLint matrix_mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &matrix_mode);
    EXPECT_EQ(GL_TEXTURE, matrix_mode);
    // Returns to the mode GL starts in, as this test changed it. The query that follows would work
    // in either mode.
    glMatrixMode(GL_MODELVIEW);
    expectMatrixNear(model_view, currentModelView(), kGlPrecision);
}

// ---------------------------------------------------------------- node lookup and transforms

TEST(SceneGraphUtilsTest, FindNodesByNameListsMatchesDepthFirst)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::ref_ptr<osg::Group> turret = namedGroup("turret");
    osg::ref_ptr<osg::Group> inner = namedGroup("turret");
    osg::ref_ptr<osg::Group> hull = namedGroup("hull");
    osg::ref_ptr<osg::Group> late = namedGroup("turret");
    root->addChild(turret.get());
    turret->addChild(hull.get());
    hull->addChild(inner.get());
    root->addChild(late.get());
    root->addChild(namedGroup("Turret"));

    // A node is listed before its descendants, and a whole branch before the next sibling, so the
    // deeply nested inner node precedes late. "Turret" is left out because the comparison is
    // case-sensitive.
    EXPECT_EQ((std::vector<osg::Node*>{turret.get(), inner.get(), late.get()}),
              SceneGraphUtils::findNodesByName("turret", root.get()));
    // The start node itself is a candidate, and nodes outside its subgraph, such as late, are not
    // found.
    EXPECT_EQ((std::vector<osg::Node*>{turret.get(), inner.get()}),
              SceneGraphUtils::findNodesByName("turret", turret.get()));
    EXPECT_TRUE(SceneGraphUtils::findNodesByName("barrel", root.get()).empty());
    EXPECT_TRUE(SceneGraphUtils::findNodesByName("turret", nullptr).empty());
}

TEST(SceneGraphUtilsTest, WorldMatrixFollowsTheFirstParentPathIgnoringCameras)
{
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    // Large enough to be unmistakable: if the camera's view matrix were included, the x
    // translation would be 101 instead of 1.
    camera->setViewMatrix(osg::Matrixd::translate(100.0, 0.0, 0.0));
    osg::ref_ptr<osg::MatrixTransform> outer =
        new osg::MatrixTransform(osg::Matrixd::translate(1.0, 0.0, 0.0));
    osg::ref_ptr<osg::MatrixTransform> inner =
        new osg::MatrixTransform(osg::Matrixd::rotate(osg::PI_2, osg::Vec3d(0.0, 0.0, 1.0)));
    osg::ref_ptr<osg::MatrixTransform> other =
        new osg::MatrixTransform(osg::Matrixd::translate(0.0, 0.0, 7.0));
    osg::ref_ptr<osg::Group> leaf = namedGroup("leaf");
    camera->addChild(outer.get());
    outer->addChild(inner.get());
    inner->addChild(leaf.get());
    // The leaf now has two parents, and inner is the first only because it was attached first.
    // Following other instead would show up as a z translation of 7.
    other->addChild(leaf.get());

    // The innermost matrix comes first with row vectors. A leaf point (1, 0, 0) is turned to (0,
    // 1, 0) by inner and then moved to (1, 1, 0) by outer.
    expectMatrixNear(inner->getMatrix() * outer->getMatrix(), SceneGraphUtils::getWorldMatrix(leaf.get()));
    // The node's own transform is part of its world matrix.
    expectMatrixNear(inner->getMatrix() * outer->getMatrix(), SceneGraphUtils::getWorldMatrix(inner.get()));
}

TEST(SceneGraphUtilsTest, WorldMatrixOfANullNodeIsIdentity)
{
    LogCapture log;
    expectMatrixNear(osg::Matrixd::identity(), SceneGraphUtils::getWorldMatrix(nullptr));
}

TEST(SceneGraphUtilsTest, LocalTransformTakesOverTheChildrenInOrder)
{
    osg::ref_ptr<osg::Group> turret = namedGroup("turret");
    // The vector holds its own references, so the children and their pointers stay valid while
    // they move from one parent to another.
    std::vector<osg::ref_ptr<osg::Node>> children = {namedGroup("a"), namedGroup("b"), namedGroup("c")};
    for (const auto& child : children)
        turret->addChild(child.get());

    osg::MatrixTransform* transform = SceneGraphUtils::insertLocalTransform(turret.get());

    ASSERT_NE(nullptr, transform);
    EXPECT_EQ("turret-LocalTransform", transform->getName());
    // Identity at first, so inserting the transform does not move the children.
    EXPECT_TRUE(transform->getMatrix().isIdentity());
    ASSERT_EQ(1u, turret->getNumChildren());
    EXPECT_EQ(transform, turret->getChild(0));
    ASSERT_EQ(3u, transform->getNumChildren());
    for (unsigned i = 0; i < 3; ++i)
    {
        EXPECT_EQ(children[i].get(), transform->getChild(i));
        // Exactly one parent means each child was detached from the turret and not merely added to
        // the transform as well.
        EXPECT_EQ(1u, children[i]->getNumParents());
    }
}

TEST(SceneGraphUtilsTest, LocalTransformNeedsAGroup)
{
    // Null is answered with null, whereas an existing node of the wrong kind throws.
    EXPECT_EQ(nullptr, SceneGraphUtils::insertLocalTransform(nullptr));

    // Recent OSG releases derive Geode from Group, so a plain group check would accept it there.
    // It has to be refused all the same, with its drawable left in place.
    osg::ref_ptr<osg::Geode> geode = boxGeode("barrel", osg::Vec3(), 1.0f);
    EXPECT_EQ("Tried to insert local transform below non-group node barrel\n",
              thrownMessage([&] { SceneGraphUtils::insertLocalTransform(geode.get()); }));
    EXPECT_EQ(1u, geode->getNumDrawables());

    osg::ref_ptr<osg::Node> leaf = new osg::Node;
    leaf->setName("plain");
    EXPECT_EQ("Tried to insert local transform below non-group node plain\n",
              thrownMessage([&] { SceneGraphUtils::insertLocalTransform(leaf.get()); }));
}

// ---------------------------------------------------------------- scene dump

TEST(SceneGraphUtilsTest, DumpPrintsOneLinePerNodeWithDrawablesOnTheGeodeLine)
{
    osg::ref_ptr<osg::Group> root = namedGroup("RootNode");
    osg::ref_ptr<osg::Group> group = namedGroup("DefaultGroup");
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setName("hull mesh");
    geode->addDrawable(geometry.get());
    root->addChild(group.get());
    group->addChild(geode.get());

    // A geode without a name prints as <unnamed>, and its drawable follows after "<>" on the same
    // line. DefaultGroup has no later sibling, so the level below it is indented with blanks
    // instead of a branch line.
    EXPECT_EQ("RootNode (Group)\n"
              "|- DefaultGroup (Group)\n"
              "   |- <unnamed> (Geode) <> Geometry hull mesh\n",
              SceneGraphUtils::dumpOsgTree(root.get()));
}

TEST(SceneGraphUtilsTest, DumpDrawsBranchLinesMasksAndStateSets)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::ref_ptr<osg::Group> first = namedGroup("first");
    osg::ref_ptr<osg::Group> deep = namedGroup("deep");
    osg::ref_ptr<osg::Group> last = namedGroup("last");
    root->addChild(first.get());
    first->addChild(deep.get());
    root->addChild(last.get());
    deep->setNodeMask(NODE_MASK_INVISIBLE);
    osg::StateSet* state_set = last->getOrCreateStateSet();
    std::ostringstream address;
    // The address changes from run to run and its text format depends on the standard library, so
    // the expected string is produced by streaming the same pointer.
    address << static_cast<const void*>(state_set);

    // Here first has a later sibling, so the line of deep carries a "|" that leads on to last. INV
    // marks the invisible mask, and only the node with a state set gets the address note.
    EXPECT_EQ("root (Group)\n"
              "|- first (Group)\n"
              "|  |- deep (Group) INV\n"
              "|- last (Group) (stateset: " +
                  address.str() + ")\n",
              SceneGraphUtils::dumpOsgTree(root.get()));
    EXPECT_EQ(" empty leaf node\n", SceneGraphUtils::dumpOsgTree(nullptr));
}

TEST(SceneGraphUtilsTest, PrintOsgTreeWritesTheDumpToTheLog)
{
    osg::ref_ptr<osg::Group> root = namedGroup("logged root");
    // Has to exist before the print call, because it is asked afterwards for the text written in
    // between.
    LogCapture log;
    SceneGraphUtils::printOsgTree(root.get());
    EXPECT_TRUE(log.contains("logged root (Group)\n"));
}
