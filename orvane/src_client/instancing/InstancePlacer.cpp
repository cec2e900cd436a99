/*
 * Fills a square grid of cells with reusable object slots and keeps it around the camera. The
 * constructor turns settings and texture records into a cell size, a slot count and selection
 * probabilities, then creates the cells and starts the periodic task. From there update scrolls
 * the window, whose callback leads to fillCells and placeSlot for the cells to be filled, and then
 * shows or hides whole cells by the view frustum. models_ and instance_probability_ follow the
 * order of the records, and the terrain's detail class number is used as the index into both.
 */
#include "instancing/InstancePlacer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "AngleHelpers.h"
#include "Assert.h"
#include "AxisAlignedBox.h"
#include "Color.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Scheduler.h"
#include "instancing/InstancedGeometryDescription.h"
#include "instancing/PlacedInstance.h"
#include "models/ReaderWriterOvm.h"
#include "scene/SceneManager.h"
#include "terrain/TerrainDataClient.h"
#include "ovm/LevelData.h"

namespace terrain
{

namespace
{
// The draws are whole numbers 0 .. RANDOM_MAX scaled to [0, 1].
constexpr std::uint32_t RANDOM_MAX = 32767;

// Slots per cell of a density, none for a value that is no count.
unsigned slotCount(float value)
{
    // NaN and infinity give 0 as well, so only finite values reach the cap below; 12.7 gives 12
    // and 0.9 gives 0.
    if (!std::isfinite(value) || value < 1.0f)
        return 0;
    // Converting a float beyond the range of unsigned is undefined behaviour, hence the cap.
    return value >= float(std::numeric_limits<unsigned>::max()) ? std::numeric_limits<unsigned>::max()
                                                                : unsigned(value);
}
} // namespace

InstancePlacer::InstancePlacer(unsigned layer, const TerrainDataClient* terrain,
                               const std::vector<ovm::DetailTexture>& records, std::uint32_t seed)
    : terrain_(terrain), layer_(layer), random_(seed)
{
    try
    {
        GlobalParameters& params = GlobalParameters::instance();
        steepness_threshold_ = std::cos(deg2Rad(*params.get<float>("instances.threshold_steepness")));
        const std::vector<float> density_factor = *params.get<std::vector<float>>("instances.density_factor");
        if (density_factor.size() != *params.get<unsigned>("instances.num_layers"))
            throw Exception("density factor not specified for all layers.");
        if (layer >= density_factor.size())
            throw Exception("no density factor for layer ") << layer << ".";

        cell_resolution_ = *params.get<unsigned>("instances.cell_resolution");
        // A zero would give cells of infinite size.
        if (cell_resolution_ == 0)
            throw Exception("instances.cell_resolution must be above 0.");
        // Uses the resolution as configured: layer 1 with a base distance of 40 and a resolution
        // of 8 gets cells of 2 * 40 / 8 = 10.
        cell_size_ =
            float(layer + 1) * *params.get<float>("instances.base_draw_distance") / float(cell_resolution_);
        PlacedInstance::getParkingDescription();
        // Made odd so that the grid has a middle cell, and only after the size is derived: 8
        // becomes 9, but the cells keep the size worked out from 8.
        cell_resolution_ |= 1u;

        // This is the smallest positive normal float, not the most negative one, so the maximum
        // stays above zero even when no record has any density.
        float max_density = std::numeric_limits<float>::min();
        for (const ovm::DetailTexture& record : records)
            max_density = std::max(max_density, record.grass_density_);
        for (const ovm::DetailTexture& record : records)
        {
            std::vector<float> probabilities;
            std::vector<osg::ref_ptr<PlacedInstance>> models;
            for (const ovm::GrassInfo& grass : record.grass_)
            {
                probabilities.push_back(grass.probability_);
                osg::ref_ptr<OsgNodeWrapper> model = ReaderWriterOvm::loadModel(grass.model_);
                auto* proxy = dynamic_cast<InstanceProxy*>(model.get());
                if (!proxy || !proxy->getDescription())
                    throw Exception("Error loading automatically placed object \"")
                        << grass.model_ << "\". Perhaps it's not instanced?";
                // The loaded proxy only names the geometry; a parked slot
                // keeps that name without being drawn.
                osg::ref_ptr<PlacedInstance> entry = new PlacedInstance(proxy->getDescription());
                models.push_back(entry);
            }
            // Pushed for every record, even one without grass, because a skipped record would
            // shift the class numbers of those after it.
            instance_probability_.push_back(std::move(probabilities));
            models_.push_back(std::move(models));
        }

        // The count suits the densest class; thinner classes leave some slots empty. A cell size
        // of 4, a top density of 2 and both factors at 1 give 4 * 4 * 2 = 32 slots.
        slots_per_cell_ = slotCount(cell_size_ * cell_size_ * max_density * density_factor[layer] *
                                    *params.get<float>("instances.user_density"));
        // Without slots there are no cells and no task, and the probabilities keep the values from
        // the records.
        if (slots_per_cell_ == 0)
            return;

        OMBREL_ASSERT(instance_probability_.size() == records.size());
        for (std::size_t k = 0; k < instance_probability_.size(); ++k)
        {
            std::vector<float>& probabilities = instance_probability_[k];
            float sum = 0.0f;
            for (float p : probabilities)
                sum += p;
            // Weights that add up to almost nothing are left alone, as the division below needs a
            // sum.
            if (std::fabs(sum) < 0.0001f)
                continue;
            // With density 1, a top density of 2 and weights 1 and 3, the results are 1 / 8 =
            // 0.125 and 3 / 8 = 0.375. Their sum, 0.5, is the share of slots the class fills.
            for (float& p : probabilities)
                p = p * records[k].grass_density_ / (sum * max_density);
        }

        createCells();
        update_task_ = Scheduler::instance().addTask([this](float dt) { update(dt); },
                                                     *params.get<float>("instances.update_dt"),
                                                     "InstancePlacer::update", handles_);
    }
    catch (Exception& e)
    {
        e.addHistory("InstancePlacer::InstancePlacer()");
        throw;
    }
}

InstancePlacer::~InstancePlacer()
{
    // Comes first because the task's callback uses this object and its cells.
    handles_.deregisterAll();
    cells_.clear();
    models_.clear();
    instance_probability_.clear();
}

InstancedGeometryDescription* InstancePlacer::getModelDescription(unsigned cls, unsigned i) const
{
    if (cls >= models_.size() || i >= models_[cls].size())
        return nullptr;
    return models_[cls][i]->getDescription();
}

// Both ends can come up: a remainder of 32767 gives exactly 1.
float InstancePlacer::draw() { return float(random_() % (RANDOM_MAX + 1)) / float(RANDOM_MAX); }

void InstancePlacer::createCells()
{
    const unsigned c = cell_resolution_;
    cell_window_.setSize(c, c);
    // Matches the initial window_x_ and window_z_, since update scrolls by the difference from
    // them: a camera in cell 3 first scrolls by 1003.
    cell_window_.reset(-1000, -1000);
    cell_window_.setCallback([this](BUFFERFILL_CALLBACK_TYPE type, unsigned dc, unsigned dr, int sx, int sy,
                                    unsigned w, unsigned h,
                                    const ToroidalBuffer&) { fillCells(type, dc, dr, sx, sy, w, h); });

    GlobalParameters& params = GlobalParameters::instance();
    const float min_scale = *params.get<float>("instances.min_scale");
    const float max_scale = *params.get<float>("instances.max_scale");
    osg::ref_ptr<PlacedInstance> prototype = new PlacedInstance(PlacedInstance::getParkingDescription());
    cells_.resize(std::size_t(c) * c);
    for (Cell& cell : cells_)
    {
        cell.slots.reserve(slots_per_cell_);
        for (unsigned s = 0; s < slots_per_cell_; ++s)
        {
            osg::ref_ptr<PlacedInstance> slot = new PlacedInstance(*prototype);
            // The order of these four draws is part of the scatter: swapping them changes the
            // result for a given seed.
            const float scale = min_scale + draw() * (max_scale - min_scale);
            const float turn = std::fmod(draw(), TWO_PI_F);
            const float offset_z = (draw() - 0.5f) * cell_size_;
            const float offset_x = (draw() - 0.5f) * cell_size_;
            InstanceRecord* record = slot->getRecord();
            OMBREL_ASSERT(record);
            if (record)
            {
                // The cell's reference is still zero here, so the position starts as a plain
                // offset from the cell's middle, up to half a cell each way.
                record->position[0] = offset_x;
                record->position[1] = 0.0f;
                record->position[2] = offset_z;
                // The whole turns tell the instanced program the layer.
                record->yaw = float(layer_ + 1) * TWO_PI_F + turn;
                record->value4 = scale;
            }
            cell.slots.push_back(slot);
        }
    }
}

void InstancePlacer::fillCells(BUFFERFILL_CALLBACK_TYPE type, unsigned dc, unsigned dr, int sx, int sy,
                               unsigned w, unsigned h)
{
    if (type != BFCT_FILL || !terrain_)
        return;
    const unsigned c = cell_resolution_;
    // Shifts cell numbers to cell middles: with resolution 5 and size 2, half is 3 and number 12
    // lands at 24 - 3 = 21.
    const float half = (float(c >> 1) - 0.5f) * cell_size_;
    for (unsigned i = 0; i < h; ++i)
        for (unsigned k = 0; k < w; ++k)
        {
            // dc and dr address the storage, row by row, while sx and sy number the cells in the
            // world. With c = 5, row 1 and column 2 are element 7.
            Cell& cell = cells_[std::size_t(dr + i) * c + (dc + k)];
            const float px = float(sx + int(k)) * cell_size_ - half;
            const float pz = float(sy + int(i)) * cell_size_ - half;
            // Taken before the reference is overwritten. A cell moving from 21 to 31 shifts its
            // slots by 10, so one at 21.4 goes to 31.4 and keeps its offset.
            const float dx = px - cell.reference[0];
            const float dz = pz - cell.reference[2];
            float height = 0.0f;
            Vector normal;
            terrain_->getHeightAndNormal(px, pz, height, normal);
            cell.reference[0] = px;
            cell.reference[1] = height;
            cell.reference[2] = pz;
            for (auto& slot : cell.slots)
                placeSlot(*slot, dx, dz);
        }
}

void InstancePlacer::placeSlot(PlacedInstance& slot, float dx, float dz)
{
    InstanceRecord* record = slot.getRecord();
    if (!record)
        return;
    const float x = record->position[0] + dx;
    const float z = record->position[2] + dz;
    float height = 0.0f;
    Vector normal;
    terrain_->getHeightAndNormal(x, z, height, normal);
    record->position[0] = x;
    record->position[1] = height;
    record->position[2] = z;
    const Color colour = terrain_->getLightmapColor(x, z);
    // The brightest channel stands for the whole colour.
    record->value5 = std::max({colour.r_, colour.g_, colour.b_});

    // For a unit normal, y is the cosine of the slope, so a smaller value means steeper ground; a
    // threshold of 60 degrees rejects values below 0.5.
    if (normal.y_ < steepness_threshold_)
    {
        slot.setDescription(nullptr);
        return;
    }
    const int cls = terrain_->getDominantDetailClass(x, z);
    if (cls < 0 || std::size_t(cls) >= models_.size() || models_[std::size_t(cls)].empty())
    {
        slot.setDescription(nullptr);
        return;
    }
    // One draw is compared with the running sum. With probabilities 0.125 and 0.375, a draw of 0.3
    // picks the second model, while 0.8 lies above the total of 0.5 and leaves the slot empty.
    const float u = draw();
    float cum_p = 0.0f;
    const std::vector<float>& probabilities = instance_probability_[std::size_t(cls)];
    for (std::size_t i = 0; i < probabilities.size(); ++i)
    {
        cum_p += probabilities[i];
        OMBREL_ASSERT(cum_p <= 1.01f);
        if (u <= cum_p)
        {
            slot.setDescription(models_[std::size_t(cls)][i]->getDescription());
            return;
        }
    }
    slot.setDescription(nullptr);
}

void InstancePlacer::update(float)
{
    if (cells_.empty())
        return;
    const Camera& camera = SceneManager::instance().getCamera();
    const Vector position = camera.getPosition();
    const float fx = position.x_ / cell_size_;
    const float fz = position.z_ / cell_size_;
    // A camera far outside any level (or not a position at all) leaves the
    // objects where they are rather than overflowing the cell numbers.
    constexpr float LIMIT = 1.0e8f;
    // Written as a negated test because NaN fails every comparison and so returns here too.
    if (!(std::fabs(fx) < LIMIT && std::fabs(fz) < LIMIT))
        return;
    // Truncated toward zero, as the cells' grid is laid out.
    const int x = int(fx);
    const int z = int(fz);
    cell_window_.scroll(x - window_x_, z - window_z_);
    window_x_ = x;
    window_z_ = z;

    const Vector half(0.5f * cell_size_, 0.1f, 0.5f * cell_size_);
    for (Cell& cell : cells_)
    {
        const Vector centre(cell.reference[0], cell.reference[1], cell.reference[2]);
        // Only a box wholly outside hides its cell; one that is partly in view stays shown.
        const bool outside =
            camera.getFrustum().testBox(AxisAlignedBox(centre - half, centre + half)) == Frustum::OUTSIDE;
        for (auto& slot : cell.slots)
        {
            if (outside)
                slot->removeFromScene();
            else
                slot->addToScene();
        }
    }
}

} // namespace terrain
