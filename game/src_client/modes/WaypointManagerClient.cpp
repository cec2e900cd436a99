/*
 * Keeps a grid of coloured boxes that is both the display and the store of a level's waypoint
 * values. start builds it from the terrain's height samples, a scheduled task repaints the cell
 * under the camera, and save and load exchange the values with WaypointManagerServer. The markers
 * hold the only copy being edited, so stop drops whatever was not saved. Input is kept, cells are
 * painted and files are touched only while active_ is set, between start and stop. The scene gets
 * a single root node, which stays the same object from one start to the next.
 */
#include "modes/WaypointManagerClient.h"

#include <cmath>

#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Program>
#include <osg/ShapeDrawable>
#include <osg/StateSet>

#include "Console.h"
#include "logic/GameLogicClient.h"
#include "objects/GameState.h"
#include "replication/PuppetMasterClient.h"
#include "Scheduler.h"
#include "bots/WaypointManagerServer.h"
#include "modes/GameLogicClientCommon.h"
#include "ovm/DataPaths.h"
#include "serializer/Serializer.h"
#include "terrain/TerrainData.h"

namespace
{
// 25 looks a second: a camera that crosses more than one cell within 0.04 s leaves unpainted gaps,
// with cells 2 m apart above 50 m/s.
constexpr float RECORD_PERIOD = 0.04f; // seconds
constexpr float MARKER_SIZE = 0.2f;    // metres, edge of the box
constexpr float MARKER_LIFT = 0.05f;   // metres above the terrain
constexpr std::uint16_t PASSABLE = 1;

// Half away from zero, as the bots' grid rounds.
int roundToCell(float v) { return int(v < 0.0f ? v - 0.5f : v + 0.5f); }
} // namespace

// Value and colour change together here, so the drawable must exist before the first call. Values
// other than 1 and 9, which a loaded file may hold, show red.
void WaypointManagerClient::Marker::setValue(std::uint16_t v)
{
    value = v;
    drawable->setColor(v == 1   ? osg::Vec4(1, 1, 1, 1)
                       : v == 9 ? osg::Vec4(0, 0, 1, 1)
                                : osg::Vec4(1, 0, 0, 1));
}

WaypointManagerClient::WaypointManagerClient(PuppetMasterClient* puppet_master)
    : puppet_master_(puppet_master), root_(new osg::Group)
{
    Console& console = Console::instance();
    console.addFunction(
        "startWaypointing", [this](const ConsoleArguments&) { return start(); }, emptyCompletionList,
        fp_group_);
    console.addFunction(
        "stopWaypointing", [this](const ConsoleArguments&) { return stop(); }, emptyCompletionList,
        fp_group_);
    console.addFunction(
        "saveWaypoints", [this](const ConsoleArguments&) { return save(); }, emptyCompletionList, fp_group_);
    console.addFunction(
        "loadWaypoints", [this](const ConsoleArguments&) { return load(); }, emptyCompletionList, fp_group_);
}

// The console functions and the recording task capture this, so their registrations must end with
// the object.
WaypointManagerClient::~WaypointManagerClient()
{
    if (GameLogicClientCommon::services().remove_node)
        GameLogicClientCommon::services().remove_node(root_.get());
    fp_group_.deregisterAll();
    markers_.clear();
}

void WaypointManagerClient::clear()
{
    if (active_)
        stop();
}

void WaypointManagerClient::setPlayerInput(const PlayerInput& input)
{
    if (active_)
        input_ = input;
}

std::uint16_t WaypointManagerClient::getValue(std::size_t column, std::size_t row) const
{
    if (column >= markers_.size() || row >= markers_[column].size())
        return 0;
    return markers_[column][row].value;
}

std::string WaypointManagerClient::start()
{
    // A second start lays the grid again from scratch.
    if (active_)
        stop();
    // Looked up after the stop above, so a restart without terrain leaves the editor off instead
    // of keeping the old grid.
    const terrain::TerrainData* terrain = puppet_master_->getGameState()->getTerrainData();
    if (!terrain || terrain->getResX() == 0)
        return "no terrain to lay waypoints on.";
    // -1 stands for no task, which keeps a second one from being added.
    if (task_id_ == -1)
        task_id_ = Scheduler::instance().addTask([this](float) { handleLogic(); }, RECORD_PERIOD,
                                                 "WaypointManagerClient::handleLogic", fp_group_);
    // One cell for every second height sample, rounded down: 257 samples give 128 columns, read at
    // samples 0 to 254. Halving also keeps the index 2 * c inside the height data.
    const std::uint32_t columns = terrain->getResX() / 2;
    const std::uint32_t rows = terrain->getResZ() / 2;
    spacing_ = 2.0f * terrain->getHorizontalSpacing();

    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    // The empty program selects OpenGL's fixed pipeline in place of an inherited shader, so with
    // lighting off a box shows exactly the colour setValue gave it.
    state->setAttributeAndModes(new osg::Program, osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setMode(GL_BLEND, osg::StateAttribute::OFF);
    // Bins are drawn in ascending order, so the boxes come after the default bin 0.
    state->setRenderBinDetails(2, "RenderBin");

    const float* heights = terrain->getHeightData();
    markers_.assign(columns, {});
    for (std::uint32_t c = 0; c < columns; ++c)
        for (std::uint32_t r = 0; r < rows; ++r)
        {
            // Heights lie row by row along x: with 257 samples a row, column 3 of row 2 reads
            // index 4 * 257 + 6 = 1034.
            const float height = heights[std::size_t(2 * r) * terrain->getResX() + 2 * c];
            Marker marker;
            // The lift applies to the centre: half the edge is 0.1, so a box reaches from 0.05
            // below the sampled height to 0.15 above it.
            marker.box =
                new osg::Box(osg::Vec3(c * spacing_, height + MARKER_LIFT, r * spacing_), MARKER_SIZE);
            marker.drawable = new osg::ShapeDrawable(marker.box.get());
            marker.geode = new osg::Geode;
            marker.geode->addDrawable(marker.drawable.get());
            marker.geode->setStateSet(state.get());
            // Every cell starts blocked. The call is needed although the field already defaults to
            // 9, because it also colours the box.
            marker.setValue(WaypointManagerServer::BLOCKED_VALUE);
            root_->addChild(marker.geode.get());
            // The copy shares its box and drawable with the scene through the ref_ptrs, so
            // recolouring the stored marker changes what is drawn.
            markers_[c].push_back(marker);
        }
    if (GameLogicClientCommon::services().insert_node)
        GameLogicClientCommon::services().insert_node(root_.get());
    active_ = true;
    return std::string();
}

std::string WaypointManagerClient::stop()
{
    Scheduler::instance().removeTask(task_id_, fp_group_);
    task_id_ = -1;
    if (GameLogicClientCommon::services().remove_node)
        GameLogicClientCommon::services().remove_node(root_.get());
    // The root itself is kept for the next start; only its boxes go, or a new grid would be added
    // to the old one.
    root_->removeChildren(0, root_->getNumChildren());
    markers_.clear();
    active_ = false;
    return std::string();
}

void WaypointManagerClient::handleLogic()
{
    GameLogicClient* logic = puppet_master_->getGameLogic();
    if (!active_ || markers_.empty() || !logic || spacing_ <= 0.0f)
        return;
    const Vector p = logic->getCameraTransform().getTranslation();
    // Cells are centred on their boxes: at spacing 2, x = 5.2 gives 2.6 and column 3. x = -0.8
    // still falls in column 0, while x = -1.2 gives -1 and is rejected below.
    const int c = roundToCell(p.x_ / spacing_);
    const int r = roundToCell(p.z_ / spacing_);
    if (c < 0 || r < 0 || std::size_t(c) >= markers_.size() || std::size_t(r) >= markers_.front().size())
        return;
    Marker& marker = markers_[std::size_t(c)][std::size_t(r)];
    // Looks at the held state, not at the press, so flying with the button down paints a trail.
    // With both buttons held, passable wins.
    if (input_.fire_cannon_ != PlayerInput::KS_UP)
        marker.setValue(PASSABLE);
    else if (input_.fire_secondary_ != PlayerInput::KS_UP)
        marker.setValue(WaypointManagerServer::BLOCKED_VALUE);
}

std::string WaypointManagerClient::fileName() const
{
    GameLogicClient* logic = puppet_master_->getGameLogic();
    // No separator is added, so getLevelFolder has to end its result with one.
    return ovm::getLevelFolder(logic ? logic->getLevelName() : std::string()) + "waypoints.bin";
}

std::string WaypointManagerClient::save()
{
    if (!active_)
        return "waypointing not activated";
    std::vector<std::vector<Waypoint>> columns;
    for (const std::vector<Marker>& column : markers_)
    {
        columns.emplace_back();
        for (const Marker& marker : column)
        {
            const osg::Vec3 centre = marker.box->getCenter();
            // The position is the box's centre, so the saved height includes MARKER_LIFT and lies
            // 0.05 above the terrain sample.
            columns.back().push_back(Waypoint{Vector(centre.x(), centre.y(), centre.z()), marker.value});
        }
    }
    WaypointManagerServer::save(fileName(), spacing_, columns,
                                serializer::SOF_WRITE + serializer::SOF_COMPRESSED);
    return "waypoints saved.";
}

std::string WaypointManagerClient::load()
{
    if (!active_)
        return "waypointing not activated";
    // The bots' own reader, so the editor shows what the bots will find.
    WaypointManagerServer grid;
    grid.load(puppet_master_->getGameLogic()->getLevelName());
    // Only the overlap of both grids is filled: with 128 columns here and 100 in the file, columns
    // 100 to 127 keep their values. Positions stay those of the terrain.
    for (std::size_t c = 0; c < markers_.size() && c < grid.getNumColumns(); ++c)
        for (std::size_t r = 0; r < markers_[c].size() && r < grid.getNumRows(); ++r)
            markers_[c][r].setValue(grid.getValue(std::uint32_t(c), std::uint32_t(r)));
    return "waypoints loaded.";
}
