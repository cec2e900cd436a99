#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include <osg/ref_ptr>

#include "RegisteredFpGroup.h"
#include "terrain/ToroidalBuffer.h"

class InstancedGeometryDescription;

namespace ovm
{
struct DetailTexture;
}

namespace terrain
{

class PlacedInstance;
class TerrainDataClient;

// Scatters one layer of small instanced objects (grass, shrubs) over the
// terrain around the camera. A square grid of cells, centred on the camera's
// cell, slides with the camera through a wrap-around window; every cell holds
// a fixed number of slots with random offsets, scales and turns drawn once.
// When a cell comes into the grid its slots are set on the ground, take the
// lightmap's brightness there and each draws one of the models of the
// dominant detail class under it, weighted by the class's grass density, or
// stays empty on steep ground. A periodic task moves the grid and hides the
// cells outside the view. Layer j has cells j + 1 times as large as layer 0.
// The random choices come from the placer's own generator, so a seed gives
// the same scatter every time.
class InstancePlacer
{
public:
    // Reads the "instances." settings and loads every record's models.
    // Throws Exception (with this constructor as context) when the density
    // factors do not cover every layer or a model is not instanced.
    InstancePlacer(unsigned layer, const TerrainDataClient* terrain,
                   const std::vector<ovm::DetailTexture>& records, std::uint32_t seed);
    virtual ~InstancePlacer();

    InstancePlacer(const InstancePlacer&) = delete;
    InstancePlacer& operator=(const InstancePlacer&) = delete;

    // The periodic task "InstancePlacer::update".
    void update(float dt);

    unsigned getCellResolution() const { return cell_resolution_; }
    float getCellSize() const { return cell_size_; }
    unsigned getSlotsPerCell() const { return slots_per_cell_; }
    // Per detail class, the models' selection probabilities after scaling.
    const std::vector<std::vector<float>>& getProbabilities() const { return instance_probability_; }
    // The model geometry a class's i-th model draws with.
    InstancedGeometryDescription* getModelDescription(unsigned cls, unsigned i) const;
    bool hasUpdateTask() const { return update_task_ >= 0; }

    struct Cell
    {
        float reference[3] = {0.0f, 0.0f, 0.0f};
        std::vector<osg::ref_ptr<PlacedInstance>> slots;
    };
    const std::vector<Cell>& getCells() const { return cells_; }
    const ToroidalBuffer& getCellWindow() const { return cell_window_; }

private:
    void createCells();
    void fillCells(BUFFERFILL_CALLBACK_TYPE type, unsigned dc, unsigned dr, int sx, int sy, unsigned w,
                   unsigned h);
    void placeSlot(PlacedInstance& slot, float dx, float dz);
    // One draw in [0, 1], 32768 steps.
    float draw();

    std::vector<std::vector<osg::ref_ptr<PlacedInstance>>> models_;
    std::vector<std::vector<float>> instance_probability_;
    int window_x_ = -1000;
    int window_z_ = -1000;
    ToroidalBuffer cell_window_;
    std::vector<Cell> cells_;
    const TerrainDataClient* terrain_;
    unsigned cell_resolution_ = 0;
    float cell_size_ = 0.0f;
    unsigned slots_per_cell_ = 0;
    float steepness_threshold_ = 0.0f;
    unsigned layer_;
    std::minstd_rand random_;
    int update_task_ = -1;
    RegisteredFpGroup handles_;
};

} // namespace terrain
