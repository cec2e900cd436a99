/*
 * Turns a set of HUD keys into a textured quad. Both constructors end in setUp, which fetches the
 * texture, fills in everything that stays fixed and registers updateGeometry as a scene manager
 * observer. updateGeometry then supplies just the four corners, which it gets through
 * computePlacement: readPosition finds the anchored reference point, and readSize moves it to the
 * lower-left corner. Derived classes can override updateGeometry, but must keep to four vertices
 * in the order of the texture coordinates.
 */
#include "hud/HudTextureElement.h"

#include <cmath>

#include <osg/Texture2D>

#include "Assert.h"
#include "Color.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "scene/SceneManager.h"
#include "render/TextureManager.h"

namespace
{
const char* const HUD_TEXTURE_FOLDER = "data/textures/hud/";

std::string key(const std::string& name, const char* suffix) { return "hud." + name + "." + suffix; }
} // namespace

HudTextureElement::HudTextureElement(const std::string& name)
    : element_name_(name),
      texture_file_(HUD_TEXTURE_FOLDER + *GlobalParameters::instance().get<std::string>(key(name, "texture")))
{
    setUp();
}

HudTextureElement::HudTextureElement(const std::string& name, const std::string& texture)
    : element_name_(name), texture_file_(texture)
{
    OMBREL_ASSERT(!texture.empty());
    setUp();
}

HudTextureElement::~HudTextureElement() = default;

osg::Object* HudTextureElement::cloneType() const
{
    OMBREL_ASSERT(false);
    return nullptr;
}

osg::Object* HudTextureElement::clone(const osg::CopyOp&) const
{
    OMBREL_ASSERT(false);
    return nullptr;
}

void HudTextureElement::setUp()
{
    setName(element_name_);
    Texture* texture = nullptr;
    try
    {
        texture = TextureManager::instance().getResource(texture_file_, true);
    }
    catch (Exception& e)
    {
        s_log << Log::error << "HUD element " << element_name_ << ": " << e.getMessage() << "\n";
    }
    // Leaves the element without primitive set, colour or observer, so it stays empty whatever
    // happens to the window. The failure is not passed on to the caller.
    if (!texture || !texture->getOsgTexture())
        return;
    has_texture_ = true;
    osg::Texture2D* osg_texture = texture->getOsgTexture();
    if (const osg::Image* image = osg_texture->getImage())
    {
        // An image 200 wide and 100 high gives 2. Without an image, or with one of height 0, the
        // aspect stays 1.
        if (image->t() > 0)
            aspect_ = static_cast<float>(image->s()) / static_cast<float>(image->t());
    }
    osg_texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    osg_texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    // Beyond the picture the texture reads as transparent, so linear filtering at the quad's edges
    // does not mix in the opposite edge.
    osg_texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_BORDER);
    osg_texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_BORDER);
    osg_texture->setBorderColor(osg::Vec4d(0.0, 0.0, 0.0, 0.0));
    getOrCreateStateSet()->setTextureAttributeAndModes(0, osg_texture, osg::StateAttribute::ON);

    setUseDisplayList(false);
    setUseVertexBufferObjects(true);
    addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::QUADS, 0, 4));

    // Read after the texture check: a missing colour key throws only for an element that has its
    // texture.
    const Color& c = *GlobalParameters::instance().get<Color>(key(element_name_, "color"));
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(c.r_, c.g_, c.b_, c.a_));
    setColorArray(colours.get(), osg::Array::BIND_OVERALL);

    // Lower left, lower right, upper right, upper left: the vertices must come in the same order.
    osg::ref_ptr<osg::Vec2Array> coords = new osg::Vec2Array;
    coords->push_back(osg::Vec2(0.0f, 0.0f));
    coords->push_back(osg::Vec2(1.0f, 0.0f));
    coords->push_back(osg::Vec2(1.0f, 1.0f));
    coords->push_back(osg::Vec2(0.0f, 1.0f));
    setTexCoordArray(0, coords.get());

    // The lambda holds a bare this, so the registration in observer_handles_ must not outlive the
    // element. Called after construction it reaches a derived class's updateGeometry, while the
    // direct call below still runs this class's own.
    SceneManager::instance().addObserver([this] { updateGeometry(); }, 0, observer_handles_);
    updateGeometry();
}

Vector2d HudTextureElement::readPosition(const std::string& name)
{
    GlobalParameters& parameters = GlobalParameters::instance();
    const float reference_height = *parameters.get<float>("hud.ref_screen_height");
    Vector2d p = *parameters.get<Vector2d>(key(name, "position"));
    p.x_ /= reference_height;
    p.y_ /= reference_height;
    const Vector2d ref_corner = *parameters.get<Vector2d>(key(name, "ref_corner"));
    OMBREL_ASSERT(ref_corner.x_ >= -1 && ref_corner.x_ <= 1);
    OMBREL_ASSERT(ref_corner.y_ >= -1 && ref_corner.y_ <= 1);

    unsigned width = 0;
    unsigned height = 0;
    SceneManager::instance().getWindowSize(width, height);
    // The x of the window's left edge; the right edge is 1 - left. A window of 1600 by 1000 spans
    // -0.3 to 1.3. A height of 0 is treated as a square window to avoid the division.
    const float left =
        height == 0 ? 0.0f : (static_cast<float>(width) / static_cast<float>(height) - 1.0f) * -0.5f;

    // Only a corner of exactly +-1 selects an edge: the truncation makes
    // every value strictly between anchor at the centre.
    switch (static_cast<int>(ref_corner.x_))
    {
    case -1:
        p.x_ = left + p.x_;
        break;
    case 0:
        p.x_ = 0.5f + p.x_;
        break;
    case 1:
        // Offsets from the right and top edges count inward: with the right edge at 1.3, an offset
        // of 0.1 gives 1.2. From the centre they count right and up.
        p.x_ = (1.0f - left) - p.x_;
        break;
    default:
        OMBREL_ASSERT(false);
    }
    switch (static_cast<int>(ref_corner.y_))
    {
    case -1:
        break;
    case 0:
        p.y_ = 0.5f + p.y_;
        break;
    case 1:
        p.y_ = 1.0f - p.y_;
        break;
    default:
        OMBREL_ASSERT(false);
    }
    return p;
}

float HudTextureElement::readSize(const std::string& name, Vector2d& position, float aspect)
{
    GlobalParameters& parameters = GlobalParameters::instance();
    const float size =
        *parameters.get<float>(key(name, "vert_size")) / *parameters.get<float>("hud.ref_screen_height");
    const Vector2d ref_corner = *parameters.get<Vector2d>(key(name, "ref_corner"));
    // Maps a corner of -1, 0 or 1 to none, half or all of the quad's extent. For size 0.1, aspect
    // 2 and corner 1 the quad moves left by its full width of 0.2.
    position.x_ -= (ref_corner.x_ + 1.0f) * 0.5f * size * aspect;
    position.y_ -= size * (ref_corner.y_ + 1.0f) * 0.5f;
    return size;
}

void HudTextureElement::computePlacement(Vector2d& position, float& size) const
{
    try
    {
        position = readPosition(element_name_);
    }
    catch (ParamNotFoundException&)
    {
        // If the size keys exist, readSize still shifts from here, so the quad sits at the origin
        // by its reference corner.
        position = Vector2d(0.0f, 0.0f);
    }
    try
    {
        size = readSize(element_name_, position, aspect_);
    }
    catch (ParamNotFoundException&)
    {
        // Also replaces a position that was read successfully: without a size the whole placement
        // falls back.
        position = Vector2d(-0.5f, -0.5f);
        size = 1.0f;
    }
}

void HudTextureElement::updateGeometry()
{
    Vector2d p;
    float s = 1.0f;
    computePlacement(p, s);
    const float w = s * aspect_;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(p.x_, p.y_, 0.0f));
    vertices->push_back(osg::Vec3(p.x_ + w, p.y_, 0.0f));
    vertices->push_back(osg::Vec3(p.x_ + w, p.y_ + s, 0.0f));
    vertices->push_back(osg::Vec3(p.x_, p.y_ + s, 0.0f));
    setVertexArray(vertices.get());
    // The cached bound belongs to the old corners, and culling would go on using it.
    dirtyBound();
}
