/*
 * Draws the terrain as nested square grids around the camera, each level with twice the spacing of
 * the one inside it. update moves a level's windows after the camera; the windows call back into
 * fillVertices, fillIndices and fillColormap, which write the newly covered parts to the GPU. The
 * innermost level draws a full square, the others a ring of four blocks, and a trim rebuilt on the
 * CPU closes the gaps between neighbouring levels. Resolution, terrain data and one staging buffer
 * are shared by the levels. Update the finer level before the coarser one, which reads whether the
 * finer has moved.
 */
#include "terrain/ClipmapGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <osg/GLExtensions>
#include <osg/PrimitiveSet>
#include <osg/Program>
#include <osg/State>

#include "Assert.h"
#include "AxisAlignedBox.h"
#include "Console.h"
#include "Frustum.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Matrix.h"
#include "scene/Camera.h"
#include "scene/SceneManager.h"
#include "render/ShaderProgramStore.h"
#include "terrain/TerrainDataClient.h"

namespace terrain
{

// Zero means not yet read; the first grid constructed sets it for those that follow.
unsigned ClipmapGrid::resolution_ = 0;
const TerrainDataClient* ClipmapGrid::terrain_data_ = nullptr;
// One staging area serves every level, which works because each fill uploads its data before the
// next one overwrites it.
std::vector<std::uint8_t> ClipmapGrid::tmp_buffer_;
bool ClipmapGrid::render_terrain_ = true;
// The grid that registered the console variable; null until one has been drawn.
const ClipmapGrid* ClipmapGrid::render_terrain_owner_ = nullptr;

namespace
{

// 16-bit indices: n·n must not exceed 65536.
constexpr unsigned MAX_GRID_SIZE = 5;
// A far start, so that the first update refills every window whole.
constexpr int FAR_ORIGIN = 1 << 24;
// Two triangles of three 16-bit indices make 12 bytes per quad.
constexpr unsigned QUAD_INDEX_BYTES = 6 * sizeof(std::uint16_t);

// x · 2^l without the undefined left shift of a negative number.
int scaled(int x, int l) { return x * (1 << l); }

// Ring block sizes and window positions, relative to the level's window
// position (see the block table of the clipmap layout): near strip, far
// strip, left side, right side.
struct BlockLayout
{
    // Counted in quads, so a block touches one more vertex than this each way.
    unsigned width, height;
    // In steps of the level's own grid, not of the finest one.
    int x, z;
};

// For n = 15, m is 3, h2 is 8 and e is 11: two strips of 14 by 3 quads at z 0 and 11, and two
// sides of 3 by 8 at x 0 and 11, starting at z 3. They leave a hole of 8 by 8 quads, one quad more
// each way than the finer level covers; rebuildTrim fills the difference.
BlockLayout blockLayout(unsigned k, unsigned n)
{
    const unsigned m = (n - 3) >> 2;
    const unsigned h2 = (n + 1) >> 1;
    const int e = int(n - m - 1);
    switch (k)
    {
    case 0:
        return {n - 1, m, 0, 0};
    case 1:
        return {n - 1, m, 0, e};
    case 2:
        return {m, h2, 0, int(m)};
    default:
        return {m, h2, e, int(m)};
    }
}

} // namespace

// The terrain data has to be set before the first grid is built: without it the colour map gets
// size 0 and the spacing falls back to 1.
ClipmapGrid::ClipmapGrid(int level, ClipmapGrid* finer)
    : origin_x_(FAR_ORIGIN), origin_z_(FAR_ORIGIN), finer_grid_(finer), level_(level)
{
    GlobalParameters& params = GlobalParameters::instance();
    if (resolution_ == 0)
    {
        unsigned grid_size = *params.get<unsigned>("terrain.grid_size");
        if (grid_size > MAX_GRID_SIZE)
        {
            s_log << Log::error << "terrain.grid_size " << grid_size << " exceeds 16-bit indices; using "
                  << MAX_GRID_SIZE << ".\n";
            grid_size = MAX_GRID_SIZE;
        }
        // Size 5 gives n = 255, and 255 · 255 = 65025 vertices still fit 16-bit indices; size 6
        // would give 511 and 261121. n + 1 is a power of two, and n - 3 is divisible by 4, which
        // the block sizes rely on.
        resolution_ = (1u << (grid_size + 3)) - 1;
    }
    const unsigned n = resolution_;
    const unsigned t = terrain_data_ ? terrain_data_->getLightmapTexelsPerQuad() : 0;
    // Also big enough for a vertex row and an index row when the lightmap is
    // small or missing: the fills stage whole rows here.
    const std::size_t colormap_bytes = std::size_t(t * (n + 1)) * (t * (n + 1)) * 3;
    tmp_buffer_.resize(
        std::max({colormap_bytes, std::size_t(n) * sizeof(GridVertex), std::size_t(n) * QUAD_INDEX_BYTES}));

    // A display list would freeze the first frame's geometry, while the blocks and the trim change
    // with the camera. drawImplementation binds its own buffers, so OSG's are off as well.
    setUseDisplayList(false);
    setUseVertexBufferObjects(false);

    SceneManager& scene = SceneManager::instance();
    const int start_grid = int(*params.get<unsigned>("terrain.start_grid"));
    const int num_grids = int(*params.get<unsigned>("terrain.num_grids"));
    if (level == start_grid && scene.getShadow())
        defines_ = "#define SHADOW\n";
    else if (start_grid + num_grids == level + 1)
        defines_ = "#define OUTERMOST_LEVEL\n";
    // Below the highest shader quality the coarser level's colour is read
    // per vertex: one texture read less for every terrain pixel, where a
    // renderer without a GPU pays for each.
    if (*params.get<unsigned>("client.graphics.shader_quality") < 2)
        defines_ += "#define COARSE_COLOUR_PER_VERTEX\n";
    osg::StateSet* state_set = getOrCreateStateSet();
    useProgram(defines_);

    // The map is one cell wider than the vertex window, n + 1 cells of t texels each way.
    const unsigned extent = t * (n + 1);
    colormap_ = new osg::Texture2D;
    colormap_->setTextureSize(int(extent), int(extent));
    colormap_->setInternalFormat(GL_RGB);
    colormap_->setSourceFormat(GL_RGB);
    colormap_->setSourceType(GL_UNSIGNED_BYTE);
    colormap_->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    colormap_->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    // Repeat lets the map be used as a torus: a scroll overwrites the texels that left the window,
    // and lookups wrap round at the edge.
    colormap_->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    colormap_->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    state_set->setTextureAttributeAndModes(0, colormap_.get(), osg::StateAttribute::ON);

    const float spacing = terrain_data_ ? terrain_data_->getHorizontalSpacing() : 1.0f;
    offset_ = new osg::Uniform("offset", osg::Vec2f(0.0f, 0.0f));
    offset_parent_ = new osg::Uniform("offset_parent", osg::Vec2f(0.0f, 0.0f));
    // One over the world width of the map. For n = 255, spacing 2 and level 1 that is 1 / (2 ·
    // 512) = 1/1024.
    inv_colormap_extents_ =
        new osg::Uniform("inv_colormap_extents", 1.0f / (spacing * float(scaled(int(n + 1), level))));

    // k · x + d rises from 0 at distance s to 1 at distance b, the width over which a level blends
    // into the coarser one. For n = 255, level 0, spacing 1 and p = 0.5: a = 64, b = 126, s = 95,
    // so k = 1/31 and d = -95/31.
    const float a = spacing * float(scaled(int((n + 1) >> 2), level));
    const float b = spacing * float(scaled(int((n - 3) >> 1), level));
    const float p = *params.get<float>("terrain.morph_region_percentage");
    const float s = b + (a - b) * p;
    float k = 1.0f / (b - s);
    float d = -s * k;
    if (!std::isfinite(k) || !std::isfinite(d))
    {
        // No morph region (percentage 0): the levels meet without blending
        // instead of feeding an infinite factor to the vertex program.
        s_log << Log::warning << "terrain.morph_region_percentage " << p << " leaves no morph region.\n";
        k = 0.0f;
        d = 0.0f;
    }
    morph_k_ = new osg::Uniform("morph_k", k);
    morph_d_ = new osg::Uniform("morph_d", d);
    for (osg::Uniform* u :
         {offset_.get(), offset_parent_.get(), inv_colormap_extents_.get(), morph_k_.get(), morph_d_.get()})
        state_set->addUniform(u, osg::StateAttribute::ON);
    state_set->setRenderBinDetails(1, "RenderBin");

    initBuffers();
}

// Builds on defines_ without changing it, so a later call replaces the detail setting instead of
// adding to it. When packed is set, count is ignored.
void ClipmapGrid::useDetail(unsigned count, bool packed)
{
    useProgram(defines_ + (packed ? std::string("#define DETAIL_PACKED\n")
                                  : "#define DETAIL_CLASSES " + std::to_string(count) + "\n"));
}

void ClipmapGrid::useProgram(const std::string& defines)
{
    osg::ref_ptr<osg::Program> program =
        SceneManager::instance().getProgramStore().getProgram("terrain_morph", defines);
    // These locations must match the attribute indices 1 to 3 that drawImplementation enables.
    program->addBindAttribLocation("next_lvl_height", 1);
    program->addBindAttribLocation("detail_coeff", 2);
    program->addBindAttribLocation("detail_coeff_next_lvl", 3);
    getOrCreateStateSet()->setAttributeAndModes(program.get(), osg::StateAttribute::ON);
}

ClipmapGrid::~ClipmapGrid()
{
    s_log << Log::debugClass('d') << "ClipmapGrid destructor\n";
    // Gives up the role, so the next grid drawn registers the console variable again.
    if (render_terrain_owner_ == this)
        render_terrain_owner_ = nullptr;
}

// A grid owns GPU buffers, and its window callbacks are bound to this object, so copying is
// refused with an assertion and a null result.
osg::Object* ClipmapGrid::cloneType() const
{
    OMBREL_ASSERT(false);
    return nullptr;
}

osg::Object* ClipmapGrid::clone(const osg::CopyOp&) const
{
    OMBREL_ASSERT(false);
    return nullptr;
}

// Makes the next grid constructed read the grid size again. Call it only when no grid is left: a
// living one would compute its block sizes and strides from a resolution of 0.
void ClipmapGrid::resetSharedValues()
{
    resolution_ = 0;
    tmp_buffer_.clear();
    tmp_buffer_.shrink_to_fit();
}

void ClipmapGrid::setCoarserGrid(ClipmapGrid* grid)
{
    coarser_grid_ = grid;
    // The own colour map sits on unit 0 and the coarser one on unit 1, so the shader can read
    // both.
    if (grid)
        getOrCreateStateSet()->setTextureAttributeAndModes(1, grid->colormap_.get(), osg::StateAttribute::ON);
}

void ClipmapGrid::initBuffers()
{
    using namespace std::placeholders;
    const unsigned n = resolution_;
    // The windows count in steps of this level, the origins in steps of the finest grid. The
    // windows share one starting position, so update can scroll them by the same amounts.
    const int b = origin_x_ >> level_;
    const int c = origin_z_ >> level_;

    vertex_buffer_ = std::make_unique<BufferObject>(GL_ARRAY_BUFFER);
    vertex_buffer_->setData(std::size_t(n) * n * sizeof(GridVertex), nullptr, GL_DYNAMIC_DRAW);
    vertex_window_.setSize(n, n);
    vertex_window_.reset(b, c);
    vertex_window_.setCallback(std::bind(&ClipmapGrid::fillVertices, this, _1, _2, _3, _4, _5, _6, _7, _8));

    colormap_window_.setSize(n + 1, n + 1);
    colormap_window_.reset(b, c);
    colormap_window_.setCallback(std::bind(&ClipmapGrid::fillColormap, this, _1, _2, _3, _4, _5, _6, _7, _8));

    index_buffer_ = std::make_unique<BufferObject>(GL_ELEMENT_ARRAY_BUFFER);
    std::size_t num_trim = 0;
    if (finer_grid_)
    {
        const unsigned m = (n - 3) >> 2;
        const unsigned h2 = (n + 1) >> 1;
        // One strip and one side, half of the ring. For n = 15 that is 3 · 14 + 8 · 3 = 66 quads;
        // the whole ring has 132, which equals 14 · 14 less the 8 · 8 hole.
        const unsigned num_quads = h2 * m + m * (n - 1);
        const unsigned resolution_ = n; // the name the check reads best with
        OMBREL_ASSERT(2 * num_quads ==
                      (resolution_ - 1) * (resolution_ - 1) - ((resolution_ + 1) * (resolution_ + 1) >> 2));
        index_buffer_->setData(std::size_t(num_quads) * 2 * QUAD_INDEX_BYTES, nullptr, GL_STREAM_DRAW);
        for (unsigned k = 0; k < 4; ++k)
        {
            const BlockLayout layout = blockLayout(k, n);
            block_window_[k].setSize(layout.width, layout.height);
            block_window_[k].reset(b + layout.x, c + layout.z);
            block_window_[k].setCallback(
                std::bind(&ClipmapGrid::fillIndices, this, _1, _2, _3, _4, _5, _6, _7, _8));
        }
        const int mn = int(m * (n - 1));
        const int mh = int(m * h2);
        // First quad of each block in the shared index buffer, with the total at the end: 0, 42,
        // 84, 108, 132 for n = 15.
        const int starts[5] = {0, mn, 2 * mn, 2 * mn + mh, 2 * mn + 2 * mh};
        std::copy(starts, starts + 5, block_start_);
        // Room for the border triangles and the L-shaped strip. For n = 15: 7 · 12 = 84 border
        // indices plus 15 quads of 6 = 90, together 174 = (15 + 14) · 6.
        num_trim = std::size_t(n + (n & ~1u)) * 6;
    }
    else
    {
        index_buffer_->setData(std::size_t(n - 1) * (n - 1) * QUAD_INDEX_BYTES, nullptr, GL_STREAM_DRAW);
        block_window_[0].setSize(n - 1, n - 1);
        block_window_[0].reset(b, c);
        block_window_[0].setCallback(
            std::bind(&ClipmapGrid::fillIndices, this, _1, _2, _3, _4, _5, _6, _7, _8));
        // The innermost level has no hole to close, so the border suffices: four sides of n / 2
        // triangles with three indices each.
        num_trim = std::size_t(n >> 1) * 12;
    }
    trim_indices_.assign(num_trim, 0);
}

void ClipmapGrid::update()
{
    moved_ = false;
    if (!terrain_data_)
        return;
    const float spacing = terrain_data_->getHorizontalSpacing();
    const Vector position = SceneManager::instance().getCamera().getPosition();
    const float qx = std::floor(float(double(position.x_) / double(spacing)));
    const float qz = std::floor(float(double(position.z_) / double(spacing)));
    // A camera far outside any level (or not a number) keeps the grid where
    // it is rather than overflowing the integer grid.
    constexpr float LIMIT = float(1 << 29);
    // Written as a negated test because comparisons with NaN are false, which sends such a
    // position into this branch too.
    if (!(std::fabs(qx) < LIMIT && std::fabs(qz) < LIMIT))
    {
        if (finer_grid_ && finer_grid_->moved_)
            rebuildTrim();
        return;
    }
    const int cx = int(qx);
    const int cz = int(qz);
    // Snaps the camera to every second vertex of this level, so the border meets vertices of the
    // coarser level. For n = 15, level 1 and cx = 13: the mask gives 12, half is 6 · 2 = 12 and
    // the origin becomes 0. Negative positions round down as well: -1 becomes -4.
    const int mask = ~((1 << (level_ + 1)) - 1);
    const int half = scaled(int((resolution_ - 3) >> 1), level_);
    const int new_x = (cx & mask) - half;
    const int new_z = (cz & mask) - half;

    if (new_x != origin_x_ || new_z != origin_z_)
    {
        moved_ = true;
        // Both origins are multiples of the level's step, so the shift loses nothing.
        const int dx = (new_x - origin_x_) >> level_;
        const int dz = (new_z - origin_z_) >> level_;
        // The vertex window must move before the block windows: their fill callback looks up
        // vertex slots in it at the new position.
        vertex_window_.scroll(dx, dz);
        colormap_window_.scroll(dx, dz);
        block_window_[0].scroll(dx, dz);
        if (finer_grid_)
            for (unsigned k = 1; k < 4; ++k)
                block_window_[k].scroll(dx, dz);
        origin_x_ = new_x;
        origin_z_ = new_z;
        // Needs both the scrolled colour map window and the new origin.
        updateOffsets();
        // The finer level's parent offset depends on this level's window and origin, which have
        // just changed after the finer level computed it.
        if (finer_grid_)
            finer_grid_->updateOffsets();
        // The bounding box follows the origin and would otherwise stay at the old place, where
        // culling could drop the grid.
        dirtyBound();
    }
    // The strip lies on one side or the other depending on where the finer level sits, so a move
    // of that level alone also requires a rebuild.
    if (moved_ || (finer_grid_ && finer_grid_->moved_))
        rebuildTrim();
}

void ClipmapGrid::updateOffsets()
{
    const float spacing = terrain_data_ ? terrain_data_->getHorizontalSpacing() : 1.0f;
    const auto [wx, wz] = colormap_window_.getWrapOrigin();
    // The difference is taken in integers before it becomes a float, so large origins do not cost
    // precision first.
    offset_->set(osg::Vec2f(spacing * float(scaled(int(wx), level_) - origin_x_),
                            spacing * float(scaled(int(wz), level_) - origin_z_)));
    if (coarser_grid_)
    {
        const auto [pwx, pwz] = coarser_grid_->colormap_window_.getWrapOrigin();
        // Scales by one level more, so the coarser grid has to be the direct neighbour of this
        // one.
        offset_parent_->set(
            osg::Vec2f(spacing * float(scaled(int(pwx), level_ + 1) - coarser_grid_->origin_x_),
                       spacing * float(scaled(int(pwz), level_ + 1) - coarser_grid_->origin_z_)));
    }
}

// Writes a rectangle of vertices, dc and dr being its place in the buffer and sx and sy its place
// in the level's grid. Positions are stored in absolute world coordinates, so vertices that stay
// in the window need no rewrite when it scrolls.
void ClipmapGrid::fillVertices(BUFFERFILL_CALLBACK_TYPE type, unsigned dc, unsigned dr, int sx, int sy,
                               unsigned w, unsigned h, const ToroidalBuffer&)
{
    if (type != BFCT_FILL || !terrain_data_)
        return;
    const unsigned n = resolution_;
    const float spacing = terrain_data_->getHorizontalSpacing();
    const unsigned l = unsigned(level_);
    for (int r = sy; r < sy + int(h); ++r)
    {
        OMBREL_ASSERT(tmp_buffer_.size() >= w * sizeof(GridVertex));
        if (tmp_buffer_.size() < w * sizeof(GridVertex))
            return;
        GridVertex* out = reinterpret_cast<GridVertex*>(tmp_buffer_.data());
        for (int i = sx; i < sx + int(w); ++i, ++out)
        {
            out->x = spacing * float(scaled(i, level_));
            out->y = terrain_data_->getGridHeight(i, r, l);
            out->z = spacing * float(scaled(r, level_));
            // Height and detail of the coarser level at the same point, carried along so the
            // shader can blend towards them.
            out->next_lvl_height = terrain_data_->getCoarseHeight(i, r, l);
            out->detail_coeff = terrain_data_->getDetailCoeff(i, r, l);
            out->detail_coeff_next_lvl = terrain_data_->getDetailCoeffNextLevel(i, r, l);
        }
        // Rows are n vertices apart in the buffer, so the rectangle goes up row by row. With n =
        // 15, dc = 2 and dr = 1 the first row starts at vertex 17 and the next at 32.
        const std::size_t first = std::size_t(dc + dr * n) + std::size_t(r - sy) * n;
        vertex_buffer_->setSubData(first * sizeof(GridVertex), w * sizeof(GridVertex), tmp_buffer_.data());
    }
}

void ClipmapGrid::fillIndices(BUFFERFILL_CALLBACK_TYPE type, unsigned dc, unsigned dr, int sx, int sy,
                              unsigned w, unsigned h, const ToroidalBuffer& window)
{
    if (type != BFCT_FILL)
        return;
    // The window is recognised by its address, which tells where its block begins in the shared
    // index buffer.
    unsigned k = 0;
    while (k < 3 && &block_window_[k] != &window)
        ++k;
    const unsigned width = window.getWidth();
    // The indices name slots of the vertex window, not of the block. Stepping with iterators
    // handles the wrap at the edge, where neighbouring vertices lie far apart in the buffer.
    ToroidalBuffer::Iterator a = vertex_window_.getIterator(sx, sy);
    ToroidalBuffer::Iterator b = a;
    b.incY();
    // For n = 15, block 1, dr = 1 and dc = 3: 42 + 14 + 3 = quad 59, at byte 708.
    std::size_t offset = (std::size_t(block_start_[k]) + std::size_t(dr) * width + dc) * QUAD_INDEX_BYTES;
    for (unsigned row = 0; row < h; ++row)
    {
        OMBREL_ASSERT(tmp_buffer_.size() >= width * 6 * sizeof(uint16_t));
        if (tmp_buffer_.size() < w * QUAD_INDEX_BYTES)
            return;
        std::uint16_t* out = reinterpret_cast<std::uint16_t*>(tmp_buffer_.data());
        ToroidalBuffer::Iterator ai = a;
        ToroidalBuffer::Iterator bi = b;
        for (unsigned q = 0; q < w; ++q)
        {
            // Two triangles per quad, a-b-bn and a-bn-an, where a is the near row and b the one
            // after it. The trim keeps the same winding, so face culling treats both alike.
            ToroidalBuffer::Iterator an = ai;
            an.incX();
            ToroidalBuffer::Iterator bn = bi;
            bn.incX();
            *out++ = std::uint16_t(ai.getIndex());
            *out++ = std::uint16_t(bi.getIndex());
            *out++ = std::uint16_t(bn.getIndex());
            *out++ = std::uint16_t(ai.getIndex());
            *out++ = std::uint16_t(bn.getIndex());
            *out++ = std::uint16_t(an.getIndex());
            ai = an;
            bi = bn;
        }
        index_buffer_->setSubData(offset, w * QUAD_INDEX_BYTES, tmp_buffer_.data());
        offset += std::size_t(width) * QUAD_INDEX_BYTES;
        a = b;
        b.incY();
    }
}

void ClipmapGrid::fillColormap(BUFFERFILL_CALLBACK_TYPE type, unsigned dc, unsigned dr, int sx, int sy,
                               unsigned w, unsigned h, const ToroidalBuffer&)
{
    if (type != BFCT_FILL || !terrain_data_)
        return;
    const unsigned t = terrain_data_->getLightmapTexelsPerQuad();
    osg::State* state = SceneManager::instance().getGlState();
    // Without a GL state there is no context to upload into, so the fill is skipped.
    if (t == 0 || !state)
        return;
    const std::size_t bytes = std::size_t(t * w) * (t * h) * 3;
    if (tmp_buffer_.size() < bytes)
        return;
    std::uint8_t* out = tmp_buffer_.data();
    for (unsigned y = 0; y < t * h; ++y)
        for (unsigned x = 0; x < t * w; ++x)
        {
            // Addresses texels in the level's own lightmap grid, t of them for each quad step.
            const TerrainDataClient::Texel texel =
                terrain_data_->getLightmapTexel(int(t) * sx + int(x), int(t) * sy + int(y), unsigned(level_));
            *out++ = texel.r;
            *out++ = texel.g;
            *out++ = texel.b;
        }
    // Binds the texture for the upload below, then tells OSG about it; otherwise its state
    // tracking could assume that another texture is still bound to unit 0.
    state->setActiveTextureUnit(0);
    colormap_->apply(*state);
    state->haveAppliedTextureAttribute(0, colormap_.get());
    // Rows are packed without padding. At the default alignment of 4, a row of two RGB texels, 6
    // bytes, would be read as 8 and skew what follows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(t * dc), GLint(t * dr), GLsizei(t * w), GLsizei(t * h), GL_RGB,
                    GL_UNSIGNED_BYTE, tmp_buffer_.data());
}

// Writes the border triangles first and then, on a level with a finer one inside, the L-shaped
// strip one quad wide between the hole and that finer level.
void ClipmapGrid::rebuildTrim()
{
    const unsigned n = resolution_;
    const auto [px, pz] = vertex_window_.getPosition();
    const int last = int(n) - 1;
    ToroidalBuffer::Iterator corners[4] = {
        vertex_window_.getIterator(px, pz), vertex_window_.getIterator(px + last, pz),
        vertex_window_.getIterator(px + last, pz + last), vertex_window_.getIterator(px, pz + last)};
    std::size_t pos = 0;
    const auto put = [this, &pos](const ToroidalBuffer::Iterator& it) {
        // The position keeps counting past the end, but nothing is written there.
        if (pos < trim_indices_.size())
            trim_indices_[pos] = std::uint16_t(it.getIndex());
        ++pos;
    };
    // Triangles over three successive border vertices, flat when seen from above. They cover the
    // crack where one edge of the coarser level spans two of ours and the middle vertex differs in
    // height.
    for (unsigned i = 0; i < (n >> 1); ++i)
        for (unsigned c = 0; c < 4; ++c)
        {
            // Round the border: along +x, +z, -x, -z from the four corners.
            for (int step = 0; step < 2; ++step)
            {
                put(corners[c]);
                if (c == 0)
                    corners[c].incX();
                else if (c == 1)
                    corners[c].incY();
                else if (c == 2)
                    corners[c].decX();
                else
                    corners[c].decY();
            }
            put(corners[c]);
        }
    if (!finer_grid_)
        return;

    const int m = int((n - 3) >> 2);
    // The finer level starts m or m + 1 steps into this one, and m is odd. Parity 1 therefore
    // means a start at m with the gap on the far side, parity 0 a start at m + 1 with the gap on
    // the near side.
    const int sxp = ((finer_grid_->origin_x_ - origin_x_) >> level_) & 1;
    const int szp = ((finer_grid_->origin_z_ - origin_z_) >> level_) & 1;
    // The last row or column of quads in the hole: for n = 15 it is 10, in a hole running from 3
    // to 11.
    const int f = int((3 * n - 1) >> 2) - 1;
    const int r0 = szp == 0 ? m : f;
    const int c0 = sxp == 0 ? m : f;
    ToroidalBuffer::Iterator r = vertex_window_.getIterator(px + m, pz + r0);
    ToroidalBuffer::Iterator s = vertex_window_.getIterator(px + m, pz + r0 + 1);
    // The column skips the corner quad, which belongs to the row: it starts at m + 1 when the row
    // lies at m, and at m when the row lies on the far side.
    ToroidalBuffer::Iterator c = vertex_window_.getIterator(px + c0, pz + m + 1 - szp);
    ToroidalBuffer::Iterator d = vertex_window_.getIterator(px + c0 + 1, pz + m + 1 - szp);
    pos = std::size_t(n >> 1) * 12;
    for (unsigned i = 0; i <= (n >> 1); ++i)
    {
        ToroidalBuffer::Iterator rn = r;
        rn.incX();
        ToroidalBuffer::Iterator sn = s;
        sn.incX();
        put(r);
        put(s);
        put(sn);
        put(r);
        put(sn);
        put(rn);
        r = rn;
        s = sn;
        // The row has one quad more than the column, so the last pass ends here.
        if (i == (n >> 1))
            break;
        ToroidalBuffer::Iterator cn = c;
        cn.incY();
        ToroidalBuffer::Iterator dn = d;
        dn.incY();
        put(d);
        put(c);
        put(dn);
        put(dn);
        put(c);
        put(cn);
        c = cn;
        d = dn;
    }
}

// Counts the index buffer alone, without the trim: for n = 15 a full square has 1176 indices and a
// ring 6 · 132 = 792.
unsigned ClipmapGrid::getNumBufferIndices() const
{
    if (!finer_grid_)
        return 6 * (resolution_ - 1) * (resolution_ - 1);
    return unsigned(6 * block_start_[4]);
}

float ClipmapGrid::getMorphK() const
{
    float v = 0.0f;
    morph_k_->get(v);
    return v;
}

float ClipmapGrid::getMorphD() const
{
    float v = 0.0f;
    morph_d_->get(v);
    return v;
}

bool ClipmapGrid::isBlockVisible(unsigned k) const
{
    // The block's whole box against the camera's frustum: a test on the
    // ground plane alone drops blocks below a camera that looks down, which
    // leaves a hole in the terrain as soon as the rings are small against
    // the camera's height.
    const BlockLayout block = blockLayout(k & 3, resolution_);
    const float spacing = terrain_data_ ? terrain_data_->getHorizontalSpacing() : 1.0f;
    const float min_height = terrain_data_ ? terrain_data_->getMinHeight() : 0.0f;
    const float max_height = terrain_data_ ? terrain_data_->getMaxHeight() : 0.0f;
    // The block position is in steps of the level and is scaled before the origin, which counts
    // finest steps, is added.
    const int x0 = scaled(block.x, level_) + origin_x_;
    const int z0 = scaled(block.z, level_) + origin_z_;
    const AxisAlignedBox box(Vector(spacing * float(x0), min_height, spacing * float(z0)),
                             Vector(spacing * float(x0 + scaled(int(block.width), level_)), max_height,
                                    spacing * float(z0 + scaled(int(block.height), level_))));

    const Camera& camera = SceneManager::instance().getCamera();
    // A window of zero height would otherwise divide by zero.
    const float aspect =
        camera.getHeight() == 0 ? 1.0f : float(camera.getWidth()) / float(camera.getHeight());
    Frustum frustum;
    frustum.setProjection(camera.getFov(), aspect, camera.getNear(), camera.getFar());
    frustum.update(camera.getTransform());
    // A box that merely touches the frustum is drawn too. The box spans the height range of the
    // whole terrain, so it may pass when the block's own ground is out of view.
    return frustum.testBox(box) != Frustum::OUTSIDE;
}

osg::BoundingBox ClipmapGrid::computeBoundingBox() const
{
    const float spacing = terrain_data_ ? terrain_data_->getHorizontalSpacing() : 1.0f;
    const float min_height = terrain_data_ ? terrain_data_->getMinHeight() : 0.0f;
    const float max_height = terrain_data_ ? terrain_data_->getMaxHeight() : 0.0f;
    // n vertices span n - 1 steps: for n = 15 at level 1 the box is 28 finest steps wide.
    const int far = scaled(int(resolution_) - 1, level_);
    return osg::BoundingBox(spacing * float(origin_x_), min_height, spacing * float(origin_z_),
                            spacing * float(far + origin_x_), max_height, spacing * float(far + origin_z_));
}

void ClipmapGrid::drawImplementation(osg::RenderInfo& info) const
{
    // The first grid drawn registers one console variable for the static flag, which switches the
    // levels together.
    if (!render_terrain_owner_)
    {
        render_terrain_owner_ = this;
        Console::instance().addVariable("render_terrain", &render_terrain_, console_group_);
    }
    if (!render_terrain_)
        return;

    osg::State& state = *info.getState();
    const osg::GLExtensions* ext = state.get<osg::GLExtensions>();
    // Goes through OSG's state so that its record matches the raw GL calls that follow; buffers or
    // arrays left over from another drawable would otherwise disturb the draw.
    state.unbindVertexBufferObject();
    state.unbindElementBufferObject();
    state.disableAllVertexArrays();

    vertex_buffer_->bind();
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(GridVertex), reinterpret_cast<const GLvoid*>(0));
    ext->glEnableVertexAttribArray(1);
    ext->glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, sizeof(GridVertex),
                               reinterpret_cast<const GLvoid*>(offsetof(GridVertex, next_lvl_height)));
    ext->glEnableVertexAttribArray(2);
    // Not normalised: the shader receives the bytes as values from 0 to 255.
    ext->glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_FALSE, sizeof(GridVertex),
                               reinterpret_cast<const GLvoid*>(offsetof(GridVertex, detail_coeff)));
    ext->glEnableVertexAttribArray(3);
    ext->glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_FALSE, sizeof(GridVertex),
                               reinterpret_cast<const GLvoid*>(offsetof(GridVertex, detail_coeff_next_lvl)));

    index_buffer_->bind();
    if (!finer_grid_)
        glDrawElements(GL_TRIANGLES, GLsizei(getNumBufferIndices()), GL_UNSIGNED_SHORT, nullptr);
    else
        for (unsigned k = 0; k < 4; ++k)
            if (isBlockVisible(k))
                glDrawElements(
                    GL_TRIANGLES, GLsizei(6 * (block_start_[k + 1] - block_start_[k])), GL_UNSIGNED_SHORT,
                    reinterpret_cast<const GLvoid*>(std::size_t(block_start_[k]) * QUAD_INDEX_BYTES));
    // The trim indices live in client memory. With an index buffer still bound, GL would take
    // their address as an offset into it.
    index_buffer_->unbind();
    glDrawElements(GL_TRIANGLES, GLsizei(trim_indices_.size()), GL_UNSIGNED_SHORT, trim_indices_.data());

    // Leaves the arrays off and the buffer unbound, as OSG's state recorded them before the raw
    // calls.
    ext->glDisableVertexAttribArray(1);
    ext->glDisableVertexAttribArray(2);
    ext->glDisableVertexAttribArray(3);
    glDisableClientState(GL_VERTEX_ARRAY);
    vertex_buffer_->unbind();
}

bool ClipmapGrid::supports(const osg::PrimitiveFunctor&) const
{
    s_log << "ClipmapGrid::supports() called\n";
    return true;
}

void ClipmapGrid::accept(osg::PrimitiveFunctor& functor) const
{
    // The indices live in GPU memory: the functor learns the ranges only.
    const GLushort* none = nullptr;
    // Chooses the blocks the same way as drawImplementation, so the counts reported match what is
    // drawn.
    if (!finer_grid_)
        functor.drawElements(GL_TRIANGLES, GLsizei(getNumBufferIndices()), none);
    else
        for (unsigned k = 0; k < 4; ++k)
            if (isBlockVisible(k))
                functor.drawElements(GL_TRIANGLES, GLsizei(6 * (block_start_[k + 1] - block_start_[k])),
                                     none);
    functor.drawElements(GL_TRIANGLES, GLsizei(trim_indices_.size()), none);
}

} // namespace terrain
