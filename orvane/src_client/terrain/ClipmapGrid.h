#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <osg/Drawable>
#include <osg/Texture2D>
#include <osg/Uniform>

#include "RegisteredFpGroup.h"
#include "render/BufferObject.h"
#include "terrain/ToroidalBuffer.h"

namespace terrain
{

class TerrainDataClient;

// The vertex record of the clipmap grids' vertex buffers: position, the next
// coarser level's height there and both levels' detail words (eight 4-bit
// class weights each), 24 bytes.
struct GridVertex
{
    float x, y, z;
    float next_lvl_height;
    std::uint32_t detail_coeff;
    std::uint32_t detail_coeff_next_lvl;
};
static_assert(sizeof(GridVertex) == 24, "the vertex program reads 24-byte vertices");

// One level of the geometry clipmap that draws the terrain: a square grid of
// n x n vertices centred on the camera, one grid step being 2^level quads.
// Vertices, triangle indices and a colour map live in GPU memory and are
// updated through wrap-around windows, so a camera move rewrites only the
// newly exposed rows and columns. The finest level draws its whole grid;
// coarser ones draw the ring around the finer level's footprint, an L-shaped
// trim and zero-area triangles on their border that close the cracks against
// the next coarser level. Levels are built from fine to coarse and updated
// finest first, every frame; GL work happens on the thread of the context.
class ClipmapGrid : public osg::Drawable
{
public:
    ClipmapGrid(int level, ClipmapGrid* finer);

    // Not copyable: reported, and nothing is made.
    osg::Object* cloneType() const override;
    osg::Object* clone(const osg::CopyOp&) const override;
    const char* className() const override { return "ClipmapGrid"; }

    // Puts the coarser level's colour map on texture unit 1.
    void setCoarserGrid(ClipmapGrid* grid);
    // Follows the scene manager's camera; once per frame.
    void update();
    // The level's detail classes 0 to count - 1 have a texture; the program
    // reads no others (each read costs every terrain pixel, whatever the
    // class's weight). Packed: the classes' textures are one texture on the
    // first detail unit (see PackedDetail), read once. Until called, the
    // program reads all eight classes one by one.
    void useDetail(unsigned count, bool packed);

    // The record every grid samples; set before the first grid is built.
    static void setTerrainData(const TerrainDataClient* data) { terrain_data_ = data; }
    static const TerrainDataClient* getTerrainData() { return terrain_data_; }
    // Forgets the shared sizes, so that the next first grid reads
    // "terrain.grid_size" again (after every grid is gone).
    static void resetSharedValues();

    osg::BoundingBox computeBoundingBox() const override;
    void drawImplementation(osg::RenderInfo& info) const override;
    bool supports(const osg::PrimitiveFunctor&) const override;
    void accept(osg::PrimitiveFunctor& functor) const override;

    // Vertices per side of every level.
    static unsigned getResolution() { return resolution_; }
    int getLevel() const { return level_; }
    std::pair<int, int> getOrigin() const { return {origin_x_, origin_z_}; }
    bool hasMoved() const { return moved_; }
    // Ring quads before block k (k = 4: all of them).
    int getBlockStart(unsigned k) const { return block_start_[k]; }
    const std::vector<std::uint16_t>& getTrimIndices() const { return trim_indices_; }
    // Indices drawn from the index buffer with every block visible.
    unsigned getNumBufferIndices() const;
    const BufferObject& getVertexBuffer() const { return *vertex_buffer_; }
    const BufferObject& getIndexBuffer() const { return *index_buffer_; }
    const ToroidalBuffer& getVertexWindow() const { return vertex_window_; }
    const ToroidalBuffer& getBlockWindow(unsigned k) const { return block_window_[k]; }
    osg::Texture2D* getColormap() const { return colormap_.get(); }
    float getMorphK() const;
    float getMorphD() const;
    // Whether any of block k can be in the camera's view.
    bool isBlockVisible(unsigned k) const;

protected:
    ~ClipmapGrid() override;

private:
    void useProgram(const std::string& defines);
    void initBuffers();
    void updateOffsets();
    void rebuildTrim();
    void fillVertices(BUFFERFILL_CALLBACK_TYPE type, unsigned dc, unsigned dr, int sx, int sy, unsigned w,
                      unsigned h, const ToroidalBuffer& window);
    void fillIndices(BUFFERFILL_CALLBACK_TYPE type, unsigned dc, unsigned dr, int sx, int sy, unsigned w,
                     unsigned h, const ToroidalBuffer& window);
    void fillColormap(BUFFERFILL_CALLBACK_TYPE type, unsigned dc, unsigned dr, int sx, int sy, unsigned w,
                      unsigned h, const ToroidalBuffer& window);

    int origin_x_;
    int origin_z_;
    bool moved_ = true;
    std::unique_ptr<BufferObject> vertex_buffer_;
    std::unique_ptr<BufferObject> index_buffer_;
    int block_start_[5] = {0, 0, 0, 0, 0};
    ToroidalBuffer vertex_window_;
    ToroidalBuffer colormap_window_;
    ToroidalBuffer block_window_[4];
    std::vector<std::uint16_t> trim_indices_;
    ClipmapGrid* finer_grid_;
    ClipmapGrid* coarser_grid_ = nullptr;
    int level_;
    osg::ref_ptr<osg::Uniform> offset_;
    osg::ref_ptr<osg::Uniform> offset_parent_;
    osg::ref_ptr<osg::Uniform> inv_colormap_extents_;
    osg::ref_ptr<osg::Uniform> morph_k_;
    osg::ref_ptr<osg::Uniform> morph_d_;
    osg::ref_ptr<osg::Texture2D> colormap_;
    // The program's defines that the level and the settings choose.
    std::string defines_;

    static unsigned resolution_;
    static const TerrainDataClient* terrain_data_;
    static std::vector<std::uint8_t> tmp_buffer_;
    // "render_terrain" is registered by the first grid that draws and ends
    // with it; the next grid to draw registers it again.
    static bool render_terrain_;
    static const ClipmapGrid* render_terrain_owner_;
    mutable RegisteredFpGroup console_group_;
};

} // namespace terrain
