#pragma once

// A temporary folder with the project's shaders (ModelTestFolder) in which a
// test writes small levels (heightfield, lightmap, detail map) and the
// instanced models their grass names, and loads them as the client does.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GlobalParameters.h"
#include "ModelTestFolder.h"
#include "PngEncoder.h"
#include "terrain/TerrainDataClient.h"

class TerrainTestFolder : public ModelTestFolder
{
protected:
    using HeightFunction = std::function<float(unsigned x, unsigned z)>;
    // The detail word of vertex (x, z), RGBA bytes from the low end.
    using DetailFunction = std::function<std::uint32_t(unsigned x, unsigned z)>;

    static png_fixture::Pixel gradientTexel(unsigned x, unsigned z)
    {
        return png_fixture::Pixel{std::uint8_t(2 * x), std::uint8_t(2 * z), 50, 255};
    }

    // A level of res × res samples with one lightmap texel per quad, by
    // default coloured (2x, 2z, 50).
    static std::unique_ptr<terrain::TerrainDataClient>
    makeLevel(const std::string& name, unsigned res, float spacing, const HeightFunction& height,
              const DetailFunction& detail, const png_fixture::PixelFunction& light = gradientTexel)
    {
        const std::string folder = "data/levels/" + name + "/";
        std::filesystem::create_directories(folder);
        std::vector<float> heights;
        for (unsigned z = 0; z < res; ++z)
            for (unsigned x = 0; x < res; ++x)
                heights.push_back(height(x, z));
        {
            terrain::TerrainDataClient writer;
            writer.setHeights(res, res, spacing, heights);
            writer.save(folder + "terrain.hm");
        }
        writeText(folder + "lm_color.png", png_fixture::encodePng(res, res, 3, light));
        writeText(folder + "detail.png",
                  png_fixture::encodePng(res, res, 4, [&detail](unsigned x, unsigned z) {
                      const std::uint32_t w = detail(x, z);
                      return png_fixture::Pixel{std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16),
                                                std::uint8_t(w >> 24)};
                  }));
        auto record = std::make_unique<terrain::TerrainDataClient>();
        record->load(name);
        return record;
    }

    // An instanced model of one lit quad, drawn at every level of detail.
    static void saveInstancedModel(const std::string& name)
    {
        auto model = root(ovm::OVM_INSTANCED);
        add<ovm::MeshNode>(*model, "tuft", "lod1,lod2,lod3")->getMeshes().push_back(quadMesh(0x01));
        saveModel(*model, name);
    }

    static void savePlainModel(const std::string& name)
    {
        auto model = root(0);
        add<ovm::MeshNode>(*model, "crate", "lod1,lod2,lod3")->getMeshes().push_back(quadMesh(0x01));
        saveModel(*model, name);
    }

    // The instance settings of the small test layouts: one layer of 21 × 21
    // cells of 5 m (base draw distance 100 read with resolution 20).
    static void setInstanceParameters()
    {
        GlobalParameters& p = GlobalParameters::instance();
        p.set<unsigned>("instances.num_layers", 1);
        p.set<std::vector<float>>("instances.density_factor", {0.5f});
        p.set<float>("instances.threshold_steepness", 35.0f);
        p.set<unsigned>("instances.cell_resolution", 20);
        p.set<float>("instances.base_draw_distance", 100.0f);
        p.set<float>("instances.user_density", 1.0f);
        p.set<float>("instances.min_scale", 0.5f);
        p.set<float>("instances.max_scale", 1.5f);
        p.set<float>("instances.update_dt", 0.1f);
    }

    static void resetInstanceParameters()
    {
        GlobalParameters& p = GlobalParameters::instance();
        p.set<unsigned>("instances.num_layers", 3);
        p.set<unsigned>("instances.cell_resolution", 9);
        p.set<float>("instances.base_draw_distance", 90.0f);
    }
};
