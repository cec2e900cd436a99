/*
 * Puts a level's terrain into the scene as one geode whose drawables are a chain of clipmap grids,
 * and gives it the level's detail textures and instance placers. createGrids builds the geode and
 * grids around a terrain record; initStateSet then fills the geode's state set, tells the grids
 * which detail classes to use and creates the placers; the update callback moves the grids.
 * initStateSet works on the geode and record createGrids left behind, so that order matters. The
 * record is borrowed and shared with the grids through ClipmapGrid's static pointer, so teardown
 * drops the placers and grids before that pointer is cleared.
 */
#include "terrain/TerrainVisual.h"

#include <algorithm>
#include <cmath>

#include <osg/Geode>
#include <osg/Group>
#include <osg/StateSet>
#include <osg/Texture2D>
#include <osg/Uniform>

#include "Assert.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "terrain/ClipmapGrid.h"
#include "terrain/PackedDetail.h"
#include "scene/DeleteNodeVisitor.h"
#include "instancing/InstancePlacer.h"
#include "scene/RootNodeUserData.h"
#include "scene/SceneManager.h"
#include "terrain/TerrainDataClient.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "ovm/LevelData.h"

namespace terrain
{

namespace
{
// The detail word has eight classes, so units 3 to 10 hold their textures.
constexpr unsigned MAX_DETAIL_TEXTURES = 8;
// Units 0 and 1 carry the colour maps and unit 2 the shadow depth texture, so class k sits on unit
// 3 + k.
constexpr unsigned FIRST_DETAIL_UNIT = 3;
// The far plane never comes nearer than this, however small the level.
constexpr float MIN_FAR_PLANE = 300.0f;

// Puts the classes' textures on the first detail unit as one packed texture
// when they pack (see PackedDetail), with its uniforms; false, leaving the
// state set alone, when they do not.
bool usePackedDetail(osg::StateSet& state_set, const std::vector<osg::Texture2D*>& textures,
                     const std::vector<osg::Matrix3>& matrices, const std::string& level_name)
{
    // One read serves the classes only where they share their scale.
    std::vector<const osg::Image*> images;
    // The first class that has a texture; its matrix, filters and anisotropy stand for all classes
    // in the packed texture.
    const osg::Texture2D* model = nullptr;
    std::size_t model_index = 0;
    std::string why;
    for (std::size_t k = 0; k < textures.size() && why.empty(); ++k)
    {
        if (!textures[k])
        {
            // The null keeps later images at their class index: textures {A, none, B} give images
            // {A, null, B}, so B stays class 2.
            images.push_back(nullptr);
            continue;
        }
        if (!model)
        {
            model = textures[k];
            model_index = k;
        }
        else if (!std::equal(matrices[k].ptr(), matrices[k].ptr() + 9, matrices[model_index].ptr()))
            why = "class " + std::to_string(k) + " has a scale of its own";
        // Packing works on the images, so a texture without one rules it out. When the scale
        // differs too, this reason replaces the one above.
        if (!textures[k]->getImage())
            why = "class " + std::to_string(k) + "'s texture kept no image";
        images.push_back(textures[k]->getImage());
    }
    // Trailing classes without a texture take no channel.
    while (!images.empty() && !images.back())
        images.pop_back();
    // Not attempted once a class has ruled packing out, which keeps that class's reason for the
    // log line below.
    std::unique_ptr<PackedDetail> packed = why.empty() ? PackedDetail::pack(images, why) : nullptr;
    if (!packed)
    {
        s_log << Log::debugClass('r') << "Terrain detail textures of " << level_name
              << " are read one by one: " << why << "\n";
        return false;
    }

    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(packed->getImage());
    for (osg::Texture::FilterParameter which : {osg::Texture::MIN_FILTER, osg::Texture::MAG_FILTER})
        texture->setFilter(which, model->getFilter(which));
    texture->setMaxAnisotropy(model->getMaxAnisotropy());
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    // Keeps OSG from rescaling the image to power-of-two sides on upload.
    texture->setResizeNonPowerOfTwoHint(false);
    // With a GL state at hand the texture is uploaded now instead of at its first draw.
    if (osg::State* gl_state = SceneManager::instance().getGlState())
        texture->compileGLObjects(*gl_state);
    state_set.setTextureAttributeAndModes(FIRST_DETAIL_UNIT, texture.get(), osg::StateAttribute::ON);
    state_set.addUniform(new osg::Uniform("detail_tex0", int(FIRST_DETAIL_UNIT)));
    // One matrix is enough because the loop above found the nine entries of each textured class
    // equal to the model's.
    state_set.addUniform(new osg::Uniform("tex_mat0", matrices[model_index]));
    for (unsigned k = 0; k < PackedDetail::MAX_CLASSES; ++k)
        state_set.addUniform(
            new osg::Uniform(("detail_tint" + std::to_string(k)).c_str(), packed->getTint(k)));
    return true;
}
} // namespace

TerrainVisual::TerrainVisual() { s_log << Log::debugClass('i') << "TerrainVisual constructor\n"; }

TerrainVisual::~TerrainVisual()
{
    // The placers were built with the terrain record, so they go while it is still registered with
    // the grids.
    placers_.clear();
    s_log << Log::debugClass('d') << "TerrainVisual destructor\n";
    removeGrids();
    // The record goes with the level; no later grid may read it.
    if (terrain_ && ClipmapGrid::getTerrainData() == terrain_)
        ClipmapGrid::setTerrainData(nullptr);
}

// Hashes the bytes of the name, then mixes in the layer as one last step. The arithmetic is
// unsigned 32-bit and wraps by design.
std::uint32_t TerrainVisual::placementSeed(const std::string& level_name, unsigned layer)
{
    // FNV-1a: the same number for a name on every run and every build.
    std::uint32_t hash = 2166136261u;
    // Read as unsigned char so that bytes above 127 hash alike whether plain char is signed or
    // not.
    for (unsigned char c : level_name)
        hash = (hash ^ c) * 16777619u;
    // XOR and multiplication by an odd number are both reversible modulo 2^32, so two layers of
    // one level never share a seed.
    return (hash ^ layer) * 16777619u;
}

// The geode leaves the scene first because removeFromScene finds it through geode_, which is
// cleared only afterwards.
void TerrainVisual::removeGrids()
{
    removeFromScene();
    geode_ = nullptr;
    grids_.clear();
    ClipmapGrid::resetSharedValues();
}

void TerrainVisual::removeFromScene()
{
    // The counted reference keeps the geode alive through its own removal. If the geode is already
    // gone the lock fails and there is nothing to do, so repeated calls are harmless.
    osg::ref_ptr<osg::Geode> geode;
    if (!geode_.lock(geode))
        return;
    // A geode still held elsewhere must not go on calling this object.
    geode->setUpdateCallback(nullptr);
    if (osg::Group* root = SceneManager::instance().getRootNode())
    {
        DeleteNodeVisitor remover(geode.get());
        root->accept(remover);
    }
}

void TerrainVisual::createGrids(const TerrainDataClient* terrain)
{
    // The placers read the record the grids are about to forget.
    placers_.clear();
    removeGrids();
    terrain_ = terrain;
    if (!terrain)
    {
        ClipmapGrid::setTerrainData(nullptr);
        return;
    }
    // Only square terrains are expected: the far plane below is worked out from the X resolution
    // alone.
    OMBREL_ASSERT(terrain->getResX() == terrain->getResZ());

    SceneManager& scene = SceneManager::instance();
    // The diagonal of the square: spacing 2 and 256 quads give about 724, while spacing 1 and 128
    // quads give about 181, which is raised to 300.
    const float far = terrain->getHorizontalSpacing() * float(terrain->getResX()) * std::sqrt(2.0f);
    scene.getCamera().setFar(std::max(far, MIN_FAR_PLANE));

    ClipmapGrid::setTerrainData(terrain);

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName("TerrainVisual");
    // The geode holds a counted reference to this visual from here until removeFromScene clears
    // the callback or the geode dies.
    geode->setUpdateCallback(this);
    osg::ref_ptr<RootNodeUserData> user_data = new RootNodeUserData;
    user_data->flags_ |= RootNodeUserData::RNUDF_RECEIVE_SHADOW;
    geode->setUserData(user_data.get());
    // The shadow flag has to be set by now, since the scene manager chooses the parent group by
    // it.
    scene.insertNode(geode.get());
    geode_ = geode.get();

    osg::StateSet* state_set = geode->getOrCreateStateSet();
    state_set->addUniform(new osg::Uniform("colormap", 0));
    state_set->addUniform(new osg::Uniform("colormap_next_lvl", 1));

    GlobalParameters& params = GlobalParameters::instance();
    const unsigned num_grids = *params.get<unsigned>("terrain.num_grids");
    const unsigned start_grid = *params.get<unsigned>("terrain.start_grid");
    for (unsigned i = 0; i < num_grids; ++i)
    {
        // Levels are built finest first and linked both ways: with start_grid 2 and three grids,
        // level 3 receives level 2 as its finer grid and is then set as level 2's coarser one. The
        // last level gets no coarser grid.
        ClipmapGrid* finer = i == 0 ? nullptr : grids_[i - 1].get();
        grids_.push_back(new ClipmapGrid(int(start_grid + i), finer));
        if (finer)
            finer->setCoarserGrid(grids_.back().get());
        geode->addDrawable(grids_.back().get());
    }
}

// Clears what an earlier call left, loads one texture per class, then binds them packed or one by
// one, and finally informs the grids and rebuilds the placers. Without a live geode it returns
// before changing anything.
void TerrainVisual::initStateSet(const std::vector<ovm::DetailTexture>& records,
                                 const std::string& level_name)
{
    osg::ref_ptr<osg::Geode> geode;
    geode_.lock(geode);
    OMBREL_ASSERT(geode.valid());
    if (!geode)
        return;
    osg::StateSet* state_set = geode->getStateSet();
    OMBREL_ASSERT(state_set);
    if (!state_set)
        return;

    // Both layouts are cleared over their full range, because the new level may have fewer classes
    // or switch between packed and separate textures and would otherwise inherit stale entries.
    for (unsigned i = 0; i < MAX_DETAIL_TEXTURES; ++i)
    {
        state_set->removeTextureAttribute(FIRST_DETAIL_UNIT + i, osg::StateAttribute::TEXTURE);
        state_set->removeUniform("tex_mat" + std::to_string(i));
        state_set->removeUniform("detail_tex" + std::to_string(i));
    }
    for (unsigned i = 0; i < PackedDetail::MAX_CLASSES; ++i)
        state_set->removeUniform("detail_tint" + std::to_string(i));

    // Each class's texture (null where it has none) and texture matrix.
    std::vector<osg::Texture2D*> textures;
    std::vector<osg::Matrix3> matrices;
    for (std::size_t k = 0; k < records.size(); ++k)
    {
        const ovm::DetailTexture& record = records[k];
        if (k >= MAX_DETAIL_TEXTURES)
        {
            s_log << Log::warning << "Terrain detail tex " << record.name_ << " beyond the "
                  << MAX_DETAIL_TEXTURES << " detail classes is not used.\n";
            continue;
        }
        const float* m = record.transform_.m_;
        // Takes the 3x3 part of the record's matrix, stored in groups of four, by skipping
        // elements 3, 7 and 11.
        matrices.emplace_back(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
        osg::Texture2D* loaded = nullptr;
        try
        {
            Texture* texture = TextureManager::instance().getResource(
                "data/levels/" + level_name + "/" + record.name_, true);
            loaded = texture ? texture->getOsgTexture() : nullptr;
        }
        catch (Exception&)
        {
            // Reported below, as any texture that does not load.
        }
        if (!loaded)
            s_log << Log::error << "Can't load terrain detail tex " << record.name_ << "\n";
        // A failed load is stored as null so that textures and matrices stay equally long and
        // index k remains class k.
        textures.push_back(loaded);
    }

    // Which classes have a texture; the program leaves the others out.
    float present[MAX_DETAIL_TEXTURES] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Classes beyond the last record keep their initial 0.
    for (std::size_t k = 0; k < textures.size(); ++k)
        present[k] = textures[k] ? 1.0f : 0.0f;
    state_set->addUniform(
        new osg::Uniform("detail_on_0_3", osg::Vec4(present[0], present[1], present[2], present[3])));
    state_set->addUniform(
        new osg::Uniform("detail_on_4_7", osg::Vec4(present[4], present[5], present[6], present[7])));
    // One past the highest class with a texture, gaps included: textures for classes 0 and 2 give
    // 3, and none at all gives 0.
    unsigned classes = MAX_DETAIL_TEXTURES;
    while (classes > 0 && present[classes - 1] == 0.0f)
        --classes;

    const bool packed = usePackedDetail(*state_set, textures, matrices, level_name);
    if (!packed)
    {
        // The uniforms are set for a class without a texture as well; only the binding is left
        // out. Class 2, for instance, reads unit 5.
        for (std::size_t k = 0; k < textures.size(); ++k)
        {
            const std::string index = std::to_string(k);
            state_set->addUniform(new osg::Uniform(("tex_mat" + index).c_str(), matrices[k]));
            state_set->addUniform(
                new osg::Uniform(("detail_tex" + index).c_str(), int(k + FIRST_DETAIL_UNIT)));
            if (textures[k])
                state_set->setTextureAttributeAndModes(unsigned(k) + FIRST_DETAIL_UNIT, textures[k],
                                                       osg::StateAttribute::ON);
        }
    }
    // Comes after the packing attempt because the grids need its outcome as well as the class
    // count.
    for (const osg::ref_ptr<ClipmapGrid>& grid : grids_)
        grid->useDetail(classes, packed);

    placers_.clear();
    const unsigned num_layers = *GlobalParameters::instance().get<unsigned>("instances.num_layers");
    // Each slot starts null, so the list has one entry per layer even where no placer gets built.
    placers_.resize(num_layers);
    try
    {
        for (unsigned j = 0; j < num_layers; ++j)
            placers_[j] =
                std::make_unique<InstancePlacer>(j, terrain_, records, placementSeed(level_name, j));
    }
    catch (Exception& e)
    {
        s_log << Log::error << e.getMessage() << "\n";
    }
}

// grids_ is in creation order, so each finer grid has moved before the coarser one that follows
// it.
void TerrainVisual::operator()(osg::Node*, osg::NodeVisitor*)
{
    for (auto& grid : grids_)
        grid->update();
}

} // namespace terrain
