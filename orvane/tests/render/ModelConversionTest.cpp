/*
 * Converts small ovm trees, and at the end the model files on disk, into OSG scene graphs with
 * OvmOsgVisitor and checks the node layout, user data, vertex arrays, state sets, shader text and
 * log lines that come out. Many of the tests convert a single quad through convertMesh, whose mesh
 * flags decide what the state set must hold. Graphics settings, scene hooks, the state set cache
 * and the effect factory are shared by the whole process, so they are set before the conversion
 * that depends on them. A LogCapture likewise has to exist before the conversion whose lines are
 * checked.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/AlphaFunc>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Program>
#include <osgDB/WriteFile>

#include "FragmentSource.h"
#include "LogCapture.h"
#include "ModelTestFolder.h"
#include "scene/GeometryUserData.h"
#include "scene/NodeUserData.h"
#include "models/OvmOsgVisitor.h"
#include "scene/RootNodeUserData.h"
#include "render/SceneShadow.h"
#include "render/StateSetCache.h"
#include "ovm/EffectNode.h"

namespace
{

// The helpers hand out raw geometry pointers that the converted tree owns, so a test keeps the
// returned ref_ptr for as long as it looks at a geometry or its state set.
class ModelConversionTest : public ModelTestFolder
{
protected:
    void TearDown() override
    {
        // The factory is static, and a test may install a lambda that refers to its own local
        // variables. Clearing it here covers a test that stops early at a failed ASSERT; otherwise
        // a later conversion could call into dead locals.
        OvmOsgVisitor::setEffectFactory(OvmOsgVisitor::EffectFactory());
        ModelTestFolder::TearDown();
    }

    // Converts the tree as the model reader does.
    static osg::ref_ptr<osg::MatrixTransform> convert(ovm::Node& model)
    {
        OvmOsgVisitor visitor;
        model.traverse(visitor);
        return visitor.getRoot();
    }

    // The geometries of a converted model, depth first.
    static std::vector<osg::Geometry*> geometries(osg::Node* node)
    {
        std::vector<osg::Geometry*> out;
        // Geode is asked first because in OSG releases where it derives from Group, asGroup
        // succeeds for it too, and its drawables would then be walked as child nodes.
        if (auto* geode = node->asGeode())
        {
            for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
                out.push_back(geode->getDrawable(i)->asGeometry());
        }
        else if (auto* group = node->asGroup())
        {
            for (unsigned i = 0; i < group->getNumChildren(); ++i)
                for (osg::Geometry* g : geometries(group->getChild(i)))
                    out.push_back(g);
        }
        return out;
    }

    // One mesh node with one mesh below the root.
    static osg::ref_ptr<osg::MatrixTransform> convertMesh(std::uint16_t flags, std::uint16_t root_flags = 0,
                                                          const std::string& texture = std::string())
    {
        auto model = root(root_flags);
        model->setName("mesh_model");
        add<ovm::MeshNode>(*model, "mesh")->getMeshes().push_back(quadMesh(flags, texture));
        return convert(*model);
    }

    static std::string fragmentSource(const osg::Geometry* geometry)
    {
        // The leading colons are needed: inside the class the plain name finds this member, which
        // takes a geometry, and hides the free function that takes a state set.
        return ::fragmentSource(geometry->getStateSet());
    }
};

TEST_F(ModelConversionTest, ShaderQualityMasksMeshFeatures)
{
    struct Case
    {
        unsigned quality;
        std::uint16_t flags;
        std::uint16_t kept;
        bool program;
        bool bump_define;
    };
    // The kept flags show the mask of each quality: 0 drops 0xD0, which is 0x80, 0x40 and 0x10, so
    // 0xFF becomes 0x2F; 1 drops only 0x40, so 0xF7 becomes 0xB7; 2 drops nothing. The rows with
    // 0xFF also carry 0x08, the transparent flag, and get no program at any quality. Without that
    // flag, 0xF7 gets a program from quality 1 on and BUMP_MAP only at 2.
    const Case cases[] = {
        {0, 0xFF, 0x2F, false, false}, {1, 0xFF, 0xBF, false, false}, {2, 0xFF, 0xFF, false, false},
        {0, 0xF7, 0x27, false, false}, {1, 0xF7, 0xB7, true, false},  {2, 0xF7, 0xF7, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality << ", flags " << std::hex << c.flags);
        GlobalParameters::instance().set<unsigned>("client.graphics.shader_quality", c.quality);
        LogCapture log;
        osg::ref_ptr<osg::MatrixTransform> model = convertMesh(c.flags);
        const std::vector<osg::Geometry*> found = geometries(model.get());
        ASSERT_EQ(found.size(), 1u);
        auto* user_data = dynamic_cast<GeometryUserData*>(found[0]->getUserData());
        ASSERT_NE(user_data, nullptr);
        EXPECT_EQ(user_data->flags_, c.kept);
        EXPECT_EQ(user_data->shader_name_, "default");
        const std::string source = fragmentSource(found[0]);
        EXPECT_EQ(source != "(no program)", c.program) << source.substr(0, 200);
        EXPECT_EQ(source.find("#define BUMP_MAP\n") != std::string::npos, c.bump_define);
        // Tangents are attributes only where bump mapping survived.
        EXPECT_EQ(found[0]->getVertexAttribArray(OvmOsgVisitor::TANGENT_ATTRIB) != nullptr,
                  (c.kept & 0x40) != 0);
    }
}

TEST_F(ModelConversionTest, ShadowFlagsNeedAShadowedScene)
{
    // 7 is 1 + 2 + 4: with no shadow in the scene the two low bits are cleared and 4 stays. This
    // conversion has to come before initScene below, after which a shadow exists.
    osg::ref_ptr<osg::MatrixTransform> plain = convertMesh(0x01, 7);
    EXPECT_EQ(dynamic_cast<RootNodeUserData*>(plain->getUserData())->flags_, 4);

    class NoShadow : public SceneShadow
    {
        void addReceiver(osg::Node*) override {}
        void addCaster(osg::Node*) override {}
        void removeCaster(osg::Node*) override {}
        void setLightDirection(const Vector&) override {}
    };
    SceneManager::Hooks hooks;
    hooks.create_shadow = [](osg::Group*) { return osg::ref_ptr<SceneShadow>(new NoShadow); };
    SceneManager::instance().setHooks(hooks);
    GlobalParameters::instance().set<bool>("client.shadows.enabled", true);
    // The hook and the parameter are both set by now; set after this call they would come too late
    // for the assertion that follows.
    SceneManager::instance().initScene();
    ASSERT_NE(SceneManager::instance().getShadow(), nullptr);
    osg::ref_ptr<osg::MatrixTransform> shadowed = convertMesh(0x01, 7);
    auto* user_data = dynamic_cast<RootNodeUserData*>(shadowed->getUserData());
    EXPECT_EQ(user_data->flags_, 7);
    EXPECT_EQ(user_data->lod_dists_, (std::vector<float>{150.0f, 300.0f, 600.0f}));
    EXPECT_NE(fragmentSource(geometries(shadowed.get())[0]).find("#define SHADOW\n"), std::string::npos);
}

TEST_F(ModelConversionTest, TreeBecomesGroupsGeodesAndUserData)
{
    auto model = root(0);
    model->setName("tree");
    // body holds leaf, which has no children, and stem, which has one, so a single tree covers
    // both ways a mesh node is converted. The third argument lists names separated by commas: lod1
    // to lod3 are levels of detail, damaged is not.
    auto* body = add<ovm::GroupNode>(*model, "body", "lod1");
    auto* leaf = add<ovm::MeshNode>(*body, "leaf", "lod2,lod3");
    leaf->getMeshes().push_back(quadMesh(0x01));
    auto* stem = add<ovm::MeshNode>(*body, "stem", "damaged");
    stem->getMeshes().push_back(quadMesh(0x01));
    add<ovm::MeshNode>(*stem, "bud")->getMeshes().push_back(quadMesh(0x21));

    osg::ref_ptr<osg::MatrixTransform> converted = convert(*model);
    ASSERT_EQ(converted->getNumChildren(), 1u);
    auto* body_node = dynamic_cast<osg::MatrixTransform*>(converted->getChild(0));
    ASSERT_NE(body_node, nullptr);
    EXPECT_EQ(body_node->getName(), "body");
    ASSERT_EQ(body_node->getNumChildren(), 2u);
    // Without children the geode hangs directly below the parent.
    EXPECT_NE(body_node->getChild(0)->asGeode(), nullptr);
    EXPECT_EQ(body_node->getChild(0)->getName(), "leaf");
    // With children: a group of the same name, its geode first.
    osg::Group* stem_group = body_node->getChild(1)->asGroup();
    ASSERT_NE(stem_group, nullptr);
    EXPECT_EQ(stem_group->asGeode(), nullptr);
    EXPECT_EQ(stem_group->getName(), "stem");
    ASSERT_EQ(stem_group->getNumChildren(), 2u);
    EXPECT_EQ(stem_group->getChild(0)->getName(), "stem");
    EXPECT_NE(stem_group->getChild(0)->asGeode(), nullptr);
    EXPECT_EQ(stem_group->getChild(1)->getName(), "bud");

    // The light-mapped bud has two texture-coordinate sets.
    osg::Geometry* bud = stem_group->getChild(1)->asGeode()->getDrawable(0)->asGeometry();
    EXPECT_NE(bud->getTexCoordArray(0), nullptr);
    EXPECT_NE(bud->getTexCoordArray(1), nullptr);

    auto sets = [](osg::Node* node) { return dynamic_cast<NodeUserData*>(node->getUserData())->name_sets_; };
    using Sets = std::vector<NodeUserData::NameSet>;
    EXPECT_EQ(sets(body_node), (Sets{{"lod1"}}));
    EXPECT_EQ(sets(body_node->getChild(0)), (Sets{{"lod2", "lod3"}}));
    // A node that names no level of detail shows at every level.
    EXPECT_EQ(sets(stem_group), (Sets{{"damaged"}, {"lod1", "lod2", "lod3"}}));
    EXPECT_EQ(stem_group->getChild(0)->getUserData(), nullptr);
}

TEST_F(ModelConversionTest, EffectNodesSpawnEffectsAndTheirChildrenAreLeftOut)
{
    struct Spawn
    {
        std::string name;
        Vector position, direction;
        bool disabled;
        osg::Group* parent;
    };
    std::vector<Spawn> spawned;
    // The factory hangs its two nodes below the parent itself and returns them as a pair. The
    // conversion adds no further nodes but gives both of them user data, as the child count and
    // the casts further down show.
    OvmOsgVisitor::setEffectFactory([&](const std::string& name, const Vector& position,
                                        const Vector& direction, bool disabled, osg::Group* parent) {
        spawned.push_back({name, position, direction, disabled, parent});
        osg::ref_ptr<osg::Group> particles = new osg::Group;
        osg::ref_ptr<osg::Group> sounds = new osg::Group;
        parent->addChild(particles.get());
        parent->addChild(sounds.get());
        return std::make_pair(osg::ref_ptr<osg::Node>(particles), osg::ref_ptr<osg::Node>(sounds));
    });

    auto model = root(0);
    model->setName("chimney");
    Matrix place;
    // The Z axis points down here and the effect's direction is expected to point up, with y = 1:
    // what the factory receives is the reversed Z axis. The translation gives the position, y = 3.
    place.setZ(Vector(0, -1, 0));
    place.setY(Vector(0, 0, 1));
    place.setTranslation(Vector(0, 3, 0));
    auto* smoke = add<ovm::EffectNode>(*model, "smoke", "lod1");
    smoke->setAbsoluteTransform(place);
    // stray sits below the effect on purpose: it is lost when the model is saved and loaded, and
    // only the tree in memory still has it for the warning checked later.
    add<ovm::MeshNode>(*smoke, "stray")->getMeshes().push_back(quadMesh(0x01));

    // Transforms relative to the parent exist once the file is read; the
    // file keeps no children of effect nodes.
    saveModel(*model, "chimney");
    const std::unique_ptr<ovm::Node> loaded = ovm::Node::loadFromFile("data/models/chimney.ovm");
    osg::ref_ptr<osg::MatrixTransform> converted = convert(*loaded);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].name, "smoke");
    EXPECT_FLOAT_EQ(spawned[0].position.y_, 3.0f);
    EXPECT_FLOAT_EQ(spawned[0].direction.y_, 1.0f);
    EXPECT_TRUE(spawned[0].disabled);
    EXPECT_EQ(spawned[0].parent, converted.get());
    ASSERT_EQ(converted->getNumChildren(), 2u);
    for (unsigned i = 0; i < 2; ++i)
        EXPECT_NE(dynamic_cast<NodeUserData*>(converted->getChild(i)->getUserData()), nullptr);

    // A tree built in memory can hang nodes below an effect; they have
    // nowhere to go.
    LogCapture log;
    model->setName("chimney");
    convert(*model);
    EXPECT_TRUE(log.contains("Model chimney: node stray hangs below an effect node and is left out.\n"))
        << log.text();

    // With an empty factory there is nothing to make effects with: the effect node is skipped with
    // a log line and the root stays without children.
    OvmOsgVisitor::setEffectFactory(OvmOsgVisitor::EffectFactory());
    log.clear();
    converted = convert(*loaded);
    EXPECT_EQ(converted->getNumChildren(), 0u);
    EXPECT_TRUE(log.contains("Model chimney: effect smoke is left out: no effects are loaded.\n"))
        << log.text();
}

TEST_F(ModelConversionTest, ShortArraysAreFilledUpToTheVertexCount)
{
    auto model = root(0);
    model->setName("short");
    auto mesh = quadMesh(0x41);
    // The arrays are cut before the mesh is moved into the tree: 4 normals become 3, and the first
    // set of texture coordinates shrinks to 1. The conversion has to pad both to 4, because a
    // per-vertex array shorter than the vertex array would be read past its end when drawn.
    mesh->getNormalData().pop_back();
    mesh->getTexCoordData()[0].resize(1);
    add<ovm::MeshNode>(*model, "mesh")->getMeshes().push_back(std::move(mesh));
    LogCapture log;
    osg::ref_ptr<osg::MatrixTransform> converted = convert(*model);
    osg::Geometry* geometry = geometries(converted.get())[0];
    EXPECT_EQ(geometry->getNormalArray()->getNumElements(), 4u);
    EXPECT_EQ(geometry->getTexCoordArray(0)->getNumElements(), 4u);
    EXPECT_EQ(geometry->getVertexAttribArray(OvmOsgVisitor::TANGENT_ATTRIB)->getNumElements(), 4u);
    EXPECT_TRUE(
        log.contains("Model short: a mesh has 3 normals for 4 vertices; the missing ones are zero.\n"))
        << log.text();
    EXPECT_TRUE(log.contains("a mesh has 1 texture coordinates for 4 vertices"));
}

// Materials -------------------------------------------------------------

TEST_F(ModelConversionTest, EqualMaterialsShareOneCachedStateSet)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<bool>("client.graphics.cache_statesets", true);
    osg::ref_ptr<osg::MatrixTransform> a = convertMesh(0x0101);
    osg::ref_ptr<osg::MatrixTransform> b = convertMesh(0x0101);
    // A raw pointer, so it does not keep the state set alive; a ref_ptr here would be one more
    // holder, and the entry would not leave the cache when a and b go.
    osg::StateSet* shared = geometries(a.get())[0]->getStateSet();
    EXPECT_EQ(geometries(b.get())[0]->getStateSet(), shared);
    // Taken while a and b hold the entry. Other entries may be present, so the later checks
    // compare with this count and not with fixed numbers.
    const std::size_t cached = StateSetCache::instance().size();

    p.set<bool>("client.graphics.cache_statesets", false);
    osg::ref_ptr<osg::MatrixTransform> c = convertMesh(0x0101);
    EXPECT_NE(geometries(c.get())[0]->getStateSet(), shared);

    // When the last holder goes, so does the entry; the next mesh with that
    // key builds afresh.
    a = nullptr;
    b = nullptr;
    // c is still alive here, yet the count falls by one: a state set built with the cache off has
    // no entry. From here on shared is not used again, since a new state set could get the same
    // address.
    EXPECT_EQ(StateSetCache::instance().size(), cached - 1);
    p.set<bool>("client.graphics.cache_statesets", true);
    osg::ref_ptr<osg::MatrixTransform> d = convertMesh(0x0101);
    EXPECT_NE(geometries(d.get())[0]->getStateSet(), nullptr);
    EXPECT_EQ(StateSetCache::instance().size(), cached);
}

// Drawn before the terrain's levels (bin 1), which then shade only what no
// model covers.
TEST_F(ModelConversionTest, OpaqueMeshesAreDrawnBeforeTheTerrain)
{
    osg::ref_ptr<osg::MatrixTransform> model = convertMesh(0x0101);
    const osg::StateSet* state = geometries(model.get())[0]->getStateSet();
    EXPECT_LT(state->getBinNumber(), 1);
    EXPECT_EQ(state->getBinName(), "RenderBin");
}

TEST_F(ModelConversionTest, TransparentMeshesSortAndWriteNoDepth)
{
    osg::ref_ptr<osg::MatrixTransform> model = convertMesh(0x09);
    osg::Geometry* geometry = geometries(model.get())[0];
    const osg::StateSet* state = geometry->getStateSet();
    EXPECT_EQ(fragmentSource(geometry), "(no program)");
    // Bin 4 comes after the terrain's bin 1, so the ground is already there to blend with;
    // DepthSortedBin draws from back to front.
    EXPECT_EQ(state->getBinNumber(), 4);
    EXPECT_EQ(state->getBinName(), "DepthSortedBin");
    auto* depth = dynamic_cast<const osg::Depth*>(state->getAttribute(osg::StateAttribute::DEPTH));
    ASSERT_NE(depth, nullptr);
    // Writing depth would let a near transparent surface hide whatever is drawn behind it
    // afterwards.
    EXPECT_FALSE(depth->getWriteMask());
    EXPECT_EQ(state->getMode(GL_BLEND), osg::StateAttribute::ON);
}

TEST_F(ModelConversionTest, DefinesFollowLightingAndBumpMapping)
{
    struct Case
    {
        // 0x01 is lighting, 0x10 per-pixel lighting and 0x40 bump mapping. So 0x41 gives both
        // defines without 0x10, 0x11 gives only PP_LIGHTING, and 0x40 alone gives neither, though
        // its uniforms are still set.
        std::uint16_t flags;
        bool bump, per_pixel;
    };
    // Unlit bump mapping loses both; lit bump mapping implies per-pixel
    // lighting.
    const Case cases[] = {
        {0x40, false, false}, {0x41, true, true}, {0x11, false, true}, {0x01, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        osg::ref_ptr<osg::MatrixTransform> model = convertMesh(c.flags);
        osg::Geometry* geometry = geometries(model.get())[0];
        const std::string source = fragmentSource(geometry);
        EXPECT_EQ(source.find("#define BUMP_MAP\n") != std::string::npos, c.bump);
        EXPECT_EQ(source.find("#define PP_LIGHTING\n") != std::string::npos, c.per_pixel);
        // The bump uniforms follow the mask alone.
        EXPECT_EQ(geometry->getStateSet()->getUniform("parallax_strength") != nullptr, (c.flags & 0x40) != 0);
    }
}

TEST_F(ModelConversionTest, InstancedAlphaTestIsTheShadersJob)
{
    struct Case
    {
        unsigned quality;
        std::uint16_t root_flags;
        bool alpha_func;
    };
    // The mesh flags 0x05 include the alpha test, 0x04. The fixed alpha function is dropped only
    // when the root has flag 4 and there is a shader to take over the test; at quality 0 no
    // program is made, so it has to stay.
    const Case cases[] = {{2, 4, false}, {2, 0, true}, {0, 4, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.quality << " " << c.root_flags);
        GlobalParameters::instance().set<unsigned>("client.graphics.shader_quality", c.quality);
        osg::ref_ptr<osg::MatrixTransform> model = convertMesh(0x05, c.root_flags);
        const osg::StateSet* state = geometries(model.get())[0]->getStateSet();
        EXPECT_EQ(state->getAttribute(osg::StateAttribute::ALPHAFUNC) != nullptr, c.alpha_func);
    }
}

TEST_F(ModelConversionTest, BumpMapsMeasureTheirTexture)
{
    std::filesystem::create_directories("data/textures/models");
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // Width and height differ so that the warning appears and the uniform shows which side was
    // measured: 1/256 belongs to the height, 1/512 would be the width.
    image->allocateImage(512, 256, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), static_cast<unsigned char>(128));
    ASSERT_TRUE(osgDB::writeImageFile(*image, "data/textures/models/wide_bump.png"));

    LogCapture log;
    osg::ref_ptr<osg::MatrixTransform> model = convertMesh(0x41, 0, "wide_bump.png");
    const osg::StateSet* state = geometries(model.get())[0]->getStateSet();
    EXPECT_NE(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE), nullptr);
    float inverse = 0.0f;
    ASSERT_NE(state->getUniform("inv_bump_map_size"), nullptr);
    state->getUniform("inv_bump_map_size")->get(inverse);
    EXPECT_FLOAT_EQ(inverse, 1.0f / 256.0f);
    EXPECT_TRUE(
        log.contains("Bump mapping works properly only with square textures, but wide_bump.png is 512x256\n"))
        << log.text();
}

// A mesh that names no texture (the water's surface, whose visual brings its
// own) is drawn white and is no error: the line is only a render debug line.
TEST_F(ModelConversionTest, AMeshThatNamesNoTextureIsDrawnWhiteWithoutAnError)
{
    // A cached state set of an earlier test would skip the material set-up.
    GlobalParameters::instance().set<bool>("client.graphics.cache_statesets", false);
    LogCapture log;
    osg::ref_ptr<osg::MatrixTransform> model = convertMesh(0x01);
    EXPECT_TRUE(log.contains("No base texture named in mesh_model\n")) << log.text();
    EXPECT_FALSE(log.contains("ERROR")) << log.text();
    EXPECT_NE(geometries(model.get())[0]->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE),
              nullptr);
}

} // namespace

// Every generated model finds the textures its meshes name, so none is drawn
// plain white in a level.
TEST_F(ModelConversionTest, EveryShippedModelFindsItsTextures)
{
    ASSERT_TRUE(std::filesystem::exists(source_ / "data/models/block.ovm"))
        << "build the target generated_data first";
    // Only the parent folder is created: the link below needs its own name to be free and throws
    // if models already exists.
    std::filesystem::create_directories("data/textures");
    std::filesystem::create_directory_symlink(source_ / "data/textures/models", "data/textures/models");
    // With the cache on, a mesh could reuse the state set of an earlier model, and its textures
    // would not be looked up again.
    GlobalParameters::instance().set<bool>("client.graphics.cache_statesets", false);
    unsigned models = 0;
    for (const auto& entry : std::filesystem::directory_iterator(source_ / "data/models"))
    {
        // The water's surface takes its textures from its own visual.
        const std::string stem = entry.path().stem().string();
        if (entry.path().extension() != ".ovm" || stem == "water")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        LogCapture log;
        const std::unique_ptr<ovm::Node> model = ovm::Node::loadFromFile(entry.path().string());
        model->setName(entry.path().stem().string());
        EXPECT_FALSE(geometries(convert(*model).get()).empty());
        EXPECT_FALSE(log.contains("Missing")) << log.text();
        ++models;
    }
    // Keeps the test from passing on a folder that is all but empty, where the loop would check
    // little or nothing.
    EXPECT_GE(models, 3u);
}
