#pragma once

// A shipped level's terrain as the client shows it, with the terrain and
// grass settings of config_client.xml: six clipmap levels, detail textures,
// scattered grass. For scene tests run in the source tree.

#include <memory>
#include <string>
#include <vector>

#include <osg/ref_ptr>

#include "GlobalParameters.h"
#include "terrain/ClipmapGrid.h"
#include "instancing/InstancePlacer.h"
#include "scene/SceneManager.h"
#include "terrain/TerrainDataClient.h"
#include "terrain/TerrainVisual.h"
#include "ovm/LevelData.h"

inline void useClientTerrainSettings()
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("terrain.grid_size", 4);
    p.set<float>("terrain.morph_region_percentage", 0.3f);
    p.set<unsigned>("terrain.start_grid", 0);
    p.set<unsigned>("terrain.num_grids", 6);
    p.set<unsigned>("instances.num_layers", 3);
    p.set<std::vector<float>>("instances.density_factor", {1.0f, 0.25f, 0.1f});
    p.set<float>("instances.threshold_steepness", 35.0f);
    p.set<unsigned>("instances.cell_resolution", 9);
    p.set<float>("instances.base_draw_distance", 90.0f);
    p.set<float>("instances.user_density", 1.0f);
    p.set<float>("instances.min_scale", 0.66f);
    p.set<float>("instances.max_scale", 1.33f);
    p.set<float>("instances.update_dt", 0.1f);
}

class ShippedTerrain
{
public:
    ~ShippedTerrain() { hide(); }

    // Loads the level's terrain and shows it in the current scene, in place
    // of the one shown before.
    void show(const std::string& level_name)
    {
        hide();
        terrain_ = std::make_unique<terrain::TerrainDataClient>();
        terrain_->load(level_name);
        ovm::LevelData level;
        level.load(level_name);
        visual_ = new terrain::TerrainVisual;
        visual_->createGrids(terrain_.get());
        visual_->initStateSet(level.getDetailTextures(), level_name);
    }

    void hide()
    {
        if (visual_)
            visual_->removeFromScene();
        visual_ = nullptr;
        terrain_.reset();
        terrain::ClipmapGrid::setTerrainData(nullptr);
        SceneManager::instance().getCamera().setFar(1000.0f);
    }

    // The grass placers fill their cells for the camera's last frustum.
    void placeGrass()
    {
        for (const auto& placer : visual_->getPlacers())
            if (placer)
                placer->update(0.1f);
    }

    float heightAt(float x, float z) const
    {
        float height = 0.0f;
        Vector normal;
        terrain_->getHeightAndNormal(x, z, height, normal);
        return height;
    }

    terrain::TerrainVisual* visual() const { return visual_.get(); }
    terrain::TerrainDataClient* data() const { return terrain_.get(); }

private:
    osg::ref_ptr<terrain::TerrainVisual> visual_;
    std::unique_ptr<terrain::TerrainDataClient> terrain_;
};
