/*
 * Checks how the HUD elements turn their "hud.<name>." parameters into geometry, colour and text
 * style. Each test writes keys into the global parameters first and then creates the element,
 * because the constructor reads them; the tests then compare the vertices, texture coordinates,
 * colours or osgText properties with numbers worked out by hand. In HUD units the window height is
 * 1 and x is centred on 0.5, so a 1024 x 768 window reaches from -1/6 to 7/6. The parameters, the
 * scene and the renderer settings are shared by the whole program, so a test that changes the
 * renderer settings puts them back at its end.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>

#include "Exception.h"
#include "GlobalParameters.h"
#include "HudTestFolder.h"
#include "hud/HudAlphaBar.h"
#include "hud/HudBar.h"
#include "hud/HudTextElement.h"
#include "hud/HudTextureElement.h"
#include "render/LoweredSettings.h"
#include "render/SoftwareRendererSettings.h"
#include "scene/SceneManager.h"

namespace
{

class HudElementTest : public HudTestFolder
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP in the base class returns only from the base SetUp. Without the check after
        // this call, the texture would still be written when there is no display.
        HudTestFolder::SetUp();
        if (IsSkipped())
            return;
        // Twice as wide as high.
        writeTexture("data/textures/hud/wide.tga", 32, 16, Color(1, 1, 1, 1));
    }

    // Returns a copy, so the values stay as they were when the element later rebuilds its
    // geometry. A missing array or one of another type gives an empty vector, which the size
    // assertions in the tests report before any index is used there.
    static std::vector<osg::Vec3> vertices(const osg::Geometry& g)
    {
        const auto* v = dynamic_cast<const osg::Vec3Array*>(g.getVertexArray());
        return v ? std::vector<osg::Vec3>(v->begin(), v->end()) : std::vector<osg::Vec3>();
    }
    // The same for texture unit 0, whose entries run parallel to the vertices.
    static std::vector<osg::Vec2> texCoords(const osg::Geometry& g)
    {
        const auto* t = dynamic_cast<const osg::Vec2Array*>(g.getTexCoordArray(0));
        return t ? std::vector<osg::Vec2>(t->begin(), t->end()) : std::vector<osg::Vec2>();
    }
};

// Anchors of the reference point for each ref corner, in a 1024 x 768
// window (left edge -1/6, right edge 7/6) with position (10, 20) pixels of a
// 768 pixel reference screen.
TEST_F(HudElementTest, ReadPositionAnchorsAtTheEdgeOrCentreTheRefCornerNames)
{
    // Both axes are divided by the reference height, 768, since HUD units have the same length in
    // x and y.
    const float px = 10.0f / 768.0f;
    const float py = 20.0f / 768.0f;
    // The window is 1024 / 768 = 4/3 units wide around 0.5, so its left edge lies at 0.5 - 2/3 =
    // -1/6 and its right edge at 1 - left = 7/6.
    const float left = -1.0f / 6.0f;
    struct Case
    {
        Vector2d corner;
        float x;
        float y;
    };
    // The position counts inwards from a right or top edge, hence the minus signs at corner 1, and
    // to the right and upwards from a left or bottom edge or the centre. Each axis is decided by
    // itself: {1, -1} takes the right edge in x and the bottom edge in y.
    const std::vector<Case> cases = {
        {{-1, -1}, left + px, py},
        {{0, 0}, 0.5f + px, 0.5f + py},
        {{1, 1}, 1.0f - left - px, 1.0f - py},
        {{1, -1}, 1.0f - left - px, py},
        // Only +-1 exactly picks an edge.
        {{-0.5f, 0.5f}, 0.5f + px, 0.5f + py},
        {{0.99f, -0.99f}, 0.5f + px, 0.5f + py},
    };
    for (const Case& c : cases)
    {
        // Each case overwrites the keys of the same name. No texture key is needed, as
        // readPosition only computes the anchor and no element is made.
        setQuadKeys("probe", Vector2d(10, 20), c.corner, 64.0f);
        const Vector2d p = HudTextureElement::readPosition("probe");
        EXPECT_NEAR(p.x_, c.x, 1e-5f) << c.corner.x_ << "," << c.corner.y_;
        EXPECT_NEAR(p.y_, c.y, 1e-5f) << c.corner.x_ << "," << c.corner.y_;
    }
}

TEST_F(HudElementTest, QuadAtTheUpperRightCornerSpansTheDocumentedBox)
{
    // Traced: the right side is 7/6 - 10/768 = 1.153646. The height is 64/768 = 0.083333 and the
    // aspect 2 makes the width 0.166667, so the left side is 0.986979. The top is 1 - 20/768 =
    // 0.973958 and the bottom 0.890625.
    setQuadKeys("corner", Vector2d(10, 20), Vector2d(1, 1), 64.0f, "wide.tga");
    osg::ref_ptr<HudTextureElement> quad = new HudTextureElement("corner");
    ASSERT_TRUE(quad->hasTexture());
    EXPECT_FLOAT_EQ(quad->getAspect(), 2.0f);
    const std::vector<osg::Vec3> v = vertices(*quad);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_NEAR(v[0].x(), 0.986979f, 1e-5f);
    EXPECT_NEAR(v[1].x(), 1.153646f, 1e-5f);
    EXPECT_NEAR(v[0].y(), 0.890625f, 1e-5f);
    EXPECT_NEAR(v[2].y(), 0.973958f, 1e-5f);
    EXPECT_FLOAT_EQ(v[0].z(), 0.0f);
}

TEST_F(HudElementTest, FractionalRefCornerPutsTheQuadsOwnAnchorInside)
{
    // Anchored at the screen centre; the anchor lies a quarter of the width
    // from the left and three quarters of the height from the bottom.
    setQuadKeys("inner", Vector2d(0, 0), Vector2d(-0.5f, 0.5f), 64.0f, "wide.tga");
    osg::ref_ptr<HudTextureElement> quad = new HudTextureElement("inner");
    const std::vector<osg::Vec3> v = vertices(*quad);
    ASSERT_EQ(v.size(), 4u);
    // A corner value c stands for the fraction (c + 1) / 2 of the quad's own size: -0.5 gives 0.25
    // and 0.5 gives 0.75. With a height of 0.083333 and a width of 0.166667 the lower-left vertex
    // is at (0.458333, 0.4375).
    const float s = 64.0f / 768.0f;
    EXPECT_NEAR(v[0].x(), 0.5f - 0.25f * 2.0f * s, 1e-6f);
    EXPECT_NEAR(v[0].y(), 0.5f - 0.75f * s, 1e-6f);
}

TEST_F(HudElementTest, QuadWithoutPlacementKeysIsTheUnitQuadAroundTheOrigin)
{
    GlobalParameters::instance().set<Color>("hud.icon_probe.color", Color(1, 1, 1, 1));
    // This constructor takes the texture path itself, so the colour is the only key set here. The
    // height is 1 and the width 2 from the aspect; the left side stays at -0.5, so x runs to 1.5
    // and the quad is centred on the origin in y only.
    osg::ref_ptr<HudTextureElement> quad = new HudTextureElement("icon_probe", "data/textures/hud/wide.tga");
    const std::vector<osg::Vec3> v = vertices(*quad);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], osg::Vec3(-0.5f, -0.5f, 0.0f));
    EXPECT_EQ(v[2], osg::Vec3(1.5f, 0.5f, 0.0f));
}

TEST_F(HudElementTest, MissingTextureLeavesAnEmptyElementAndMissingTextureKeyThrows)
{
    // No test writes missing.tga. A texture file that can't be found is tolerated and leaves an
    // element with nothing to draw, whereas an absent texture key is a configuration error and
    // throws.
    setQuadKeys("ghost", Vector2d(0, 0), Vector2d(0, 0), 10.0f, "missing.tga");
    osg::ref_ptr<HudTextureElement> quad = new HudTextureElement("ghost");
    EXPECT_FALSE(quad->hasTexture());
    EXPECT_EQ(quad->getVertexArray(), nullptr);
    EXPECT_EQ(quad->getNumPrimitiveSets(), 0u);
    EXPECT_THROW(new HudTextureElement("no_such_element"), ParamNotFoundException);
}

TEST_F(HudElementTest, ResizingTheWindowReplacesQuadsButNotTexts)
{
    setQuadKeys("left_quad", Vector2d(0, 0), Vector2d(-1, -1), 64.0f, "wide.tga");
    setTextKeys("left_text", Vector2d(0, 0), Vector2d(-1, -1), 20.0f);
    osg::ref_ptr<HudTextureElement> quad = new HudTextureElement("left_quad");
    osg::ref_ptr<HudTextElement> text = new HudTextElement("left_text");
    EXPECT_NEAR(vertices(*quad)[0].x(), -1.0f / 6.0f, 1e-5f);
    EXPECT_NEAR(text->getPosition().x(), -1.0f / 6.0f, 1e-5f);

    // The new window is 1280 / 640 = 2 units wide, so its left edge moves from -1/6 to 0.5 - 1 =
    // -0.5. The quad follows within this call; the text moves only once updatePosition is called.
    SceneManager::instance().setWindowSize(1280, 640);
    EXPECT_NEAR(vertices(*quad)[0].x(), -0.5f, 1e-5f);
    EXPECT_NEAR(text->getPosition().x(), -1.0f / 6.0f, 1e-5f) << "texts wait for their owner";
    text->updatePosition();
    EXPECT_NEAR(text->getPosition().x(), -0.5f, 1e-5f);
    // Texts lie at z 1 and quads at z 0, and updatePosition has to keep that.
    EXPECT_FLOAT_EQ(text->getPosition().z(), 1.0f);
}

// Vertices lower-left, lower-right, upper-right, upper-left and texture
// ranges for each fill direction at value 0.25.
TEST_F(HudElementTest, BarsFillFromTheirSideAndCutTheTexture)
{
    struct Case
    {
        std::string direction;
        float left, right, bottom, top; // fractions of the full quad
        float s0, s1, t0, t1;
    };
    // The texture range of each row equals its position range, so a part-filled bar shows a part
    // of the image at its normal scale instead of squeezing the whole image. The fixed side
    // differs: LR keeps the left, RL the right, TD the top and BU the bottom.
    const std::vector<Case> cases = {
        {"LR", 0, 0.25f, 0, 1, 0, 0.25f, 0, 1},
        {"RL", 0.75f, 1, 0, 1, 0.75f, 1, 0, 1},
        {"TD", 0, 1, 0.75f, 1, 0, 1, 0.75f, 1},
        {"BU", 0, 1, 0, 0.25f, 0, 1, 0, 0.25f},
    };
    const float s = 64.0f / 768.0f;
    const float w = 2.0f * s;
    for (const Case& c : cases)
    {
        // One name per direction, so that no bar picks up the keys of the case before.
        const std::string name = "bar_" + c.direction;
        setQuadKeys(name, Vector2d(0, 0), Vector2d(-1, -1), 64.0f, "wide.tga");
        GlobalParameters::instance().set<std::string>("hud." + name + ".fill_direction", c.direction);
        osg::ref_ptr<HudBar> bar = new HudBar(name);
        EXPECT_FLOAT_EQ(bar->getValue(), 1.0f);
        bar->setValue(0.25f);
        const std::vector<osg::Vec3> v = vertices(*bar);
        const std::vector<osg::Vec2> t = texCoords(*bar);
        ASSERT_EQ(v.size(), 4u);
        ASSERT_EQ(t.size(), 4u);
        // With position 0 and corner (-1, -1) the full quad starts at (-1/6, 0), which is why only
        // x needs an offset. Traced for RL: left is -0.166667 + 0.75 * 0.166667 = -0.041667 and
        // right is 0.
        const float x0 = -1.0f / 6.0f;
        EXPECT_NEAR(v[0].x(), x0 + c.left * w, 1e-6f) << c.direction;
        EXPECT_NEAR(v[1].x(), x0 + c.right * w, 1e-6f) << c.direction;
        EXPECT_NEAR(v[0].y(), c.bottom * s, 1e-6f) << c.direction;
        EXPECT_NEAR(v[2].y(), c.top * s, 1e-6f) << c.direction;
        EXPECT_NEAR(t[0].x(), c.s0, 1e-6f) << c.direction;
        EXPECT_NEAR(t[1].x(), c.s1, 1e-6f) << c.direction;
        EXPECT_NEAR(t[0].y(), c.t0, 1e-6f) << c.direction;
        EXPECT_NEAR(t[2].y(), c.t1, 1e-6f) << c.direction;
    }
}

TEST_F(HudElementTest, BarValueIsClampedAndAnUnchangedValueRebuildsNothing)
{
    setQuadKeys("bar_clamp", Vector2d(0, 0), Vector2d(-1, -1), 64.0f, "wide.tga");
    GlobalParameters::instance().set<std::string>("hud.bar_clamp.fill_direction", "LR");
    osg::ref_ptr<HudBar> bar = new HudBar("bar_clamp");
    // Values outside 0 to 1 are stored clamped, so getValue returns 1 for 1.7 and 0 for -0.2.
    bar->setValue(1.7f);
    EXPECT_FLOAT_EQ(bar->getValue(), 1.0f);
    bar->setValue(-0.2f);
    EXPECT_FLOAT_EQ(bar->getValue(), 0.0f);
    // At 0 the bar has no width but keeps its four vertices.
    const std::vector<osg::Vec3> v = vertices(*bar);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_FLOAT_EQ(v[0].x(), v[1].x());
    // The array's address shows whether the geometry was rebuilt. Setting 0 matches the value
    // already clamped from -0.2 and must leave the array alone.
    const osg::Array* before = bar->getVertexArray();
    bar->setValue(0.0f);
    EXPECT_EQ(bar->getVertexArray(), before);
    bar->setValue(0.5f);
    EXPECT_NE(bar->getVertexArray(), before);
}

TEST_F(HudElementTest, BarWithAnUnknownFillDirectionThrows)
{
    setQuadKeys("bar_bad", Vector2d(0, 0), Vector2d(-1, -1), 64.0f, "wide.tga");
    GlobalParameters::instance().set<std::string>("hud.bar_bad.fill_direction", "UP");
    // Caught by hand because the message is checked as well as the type.
    try
    {
        osg::ref_ptr<HudBar> bar = new HudBar("bar_bad");
        FAIL() << "no exception";
    }
    catch (Exception& e)
    {
        EXPECT_EQ(e.getMessage(), "Fill dir must be RL, LR, TD or BU");
    }
    // All keys but fill_direction are set, so the direction has no default: a missing key throws
    // just as a wrong one does, but with another exception type.
    setQuadKeys("bar_none", Vector2d(0, 0), Vector2d(-1, -1), 64.0f, "wide.tga");
    EXPECT_THROW(osg::ref_ptr<HudBar>(new HudBar("bar_none")), ParamNotFoundException);
}

TEST_F(HudElementTest, AlphaBarStartsTransparentAndTakesTheValueAsAlpha)
{
    setQuadKeys("alpha", Vector2d(0, 0), Vector2d(-1, -1), 64.0f, "wide.tga");
    GlobalParameters::instance().set<Color>("hud.alpha.color", Color(0.2f, 0.4f, 0.6f, 0.9f));
    osg::ref_ptr<HudAlphaBar> bar = new HudAlphaBar("alpha");
    // Looks the colour array up on each call, so the lambda still reads the current colour if
    // setValue puts another array in place.
    auto colour = [&] { return (*dynamic_cast<const osg::Vec4Array*>(bar->getColorArray()))[0]; };
    EXPECT_FLOAT_EQ(bar->getValue(), 0.0f);
    EXPECT_FLOAT_EQ(colour().a(), 0.0f);
    // The value replaces the alpha of the colour key and isn't multiplied with it: 0.5 gives alpha
    // 0.5, not 0.5 * 0.9 = 0.45. Red, green and blue stay as the key has them, and 3.0 is clamped
    // to 1.
    bar->setValue(0.5f);
    EXPECT_FLOAT_EQ(colour().a(), 0.5f);
    EXPECT_FLOAT_EQ(colour().r(), 0.2f);
    bar->setValue(3.0f);
    EXPECT_FLOAT_EQ(colour().a(), 1.0f);
}

TEST_F(HudElementTest, TextElementTakesItsLookFromItsKeys)
{
    // The helper writes 0 for text_align and backdrop_offset, so both must be overridden after it.
    // The pixel values divide by 768: a character height of 38.4 gives 0.05, and 76.8 above the
    // bottom edge gives y 0.1.
    setTextKeys("label", Vector2d(0, 76.8f), Vector2d(0, -1), 38.4f);
    GlobalParameters::instance().set<float>("hud.label.backdrop_offset", 0.1f);
    GlobalParameters::instance().set<unsigned>("hud.label.text_align", osgText::TextBase::CENTER_CENTER);
    osg::ref_ptr<HudTextElement> text = new HudTextElement("label");
    EXPECT_FLOAT_EQ(text->getCharacterHeight(), 0.05f);
    EXPECT_EQ(text->getAlignment(), osgText::TextBase::CENTER_CENTER);
    EXPECT_EQ(text->getBackdropType(), osgText::Text::OUTLINE);
    EXPECT_EQ(text->getStateSet()->getBinNumber(), 109);
    EXPECT_NEAR(text->getPosition().y(), 0.1f, 1e-6f);
    ASSERT_NE(text->getFont(), nullptr);
    EXPECT_NE(text->getFont()->getFileName().find("DejaVuSans"), std::string::npos);

    // 99 is no osgText alignment, and the constructor refuses it instead of passing it on.
    GlobalParameters::instance().set<unsigned>("hud.label.text_align", 99);
    EXPECT_THROW(osg::ref_ptr<HudTextElement>(new HudTextElement("label")), Exception);
}

// Text facing the screen gains nothing from anisotropic filtering, which a
// software renderer pays on every pixel of every glyph: the glyph textures
// its font makes for it sample once.
TEST_F(HudElementTest, TextGlyphTexturesAreNotFilteredAnisotropically)
{
    setTextKeys("label", Vector2d(0, 76.8f), Vector2d(0, -1), 38.4f);
    osg::ref_ptr<HudTextElement> text = new HudTextElement("label");
    // The font creates glyph textures only when glyphs are needed, so some text must be set first.
    // The check for an empty list keeps the loop from passing without having looked at a texture.
    text->setUtf8Text("Game commencing...");
    ASSERT_NE(text->getFont(), nullptr);
    const osgText::Font::GlyphTextureList& textures = text->getFont()->getGlyphTextureList();
    ASSERT_FALSE(textures.empty());
    for (const osg::ref_ptr<osgText::GlyphTexture>& texture : textures)
        EXPECT_FLOAT_EQ(texture->getMaxAnisotropy(), 1.0f);
}

// On a software renderer the outline's ten glyph reads per pixel cost more
// than the rest of the HUD: text made after the fit casts a shadow there,
// which keeps it readable over grass, and a GPU keeps the outline; a zero
// offset means no backdrop anywhere.
TEST_F(HudElementTest, TextCastsAShadowInsteadOfTheOutlineOnASoftwareRenderer)
{
    GlobalParameters& p = GlobalParameters::instance();
    // What the fit reads and lowers.
    p.set<unsigned>("client.graphics.fsaa_samples", 0);
    p.set<float>("instances.user_density", 0.0f);
    p.set<unsigned>("terrain.start_grid", 1);
    p.set<unsigned>("terrain.num_grids", 1);
    p.set<unsigned>("terrain.grid_size", 3);
    setTextKeys("label", Vector2d(0, 76.8f), Vector2d(0, -1), 38.4f);
    struct Case
    {
        const char* renderer;
        float offset;
        osgText::Text::BackdropType expected;
    };
    // Each renderer is paired with a non-zero and a zero offset, so the table shows that the
    // renderer chooses the kind of backdrop while a zero offset wins over both.
    const Case cases[] = {
        {"AMD Radeon RX 6600", 0.1f, osgText::Text::OUTLINE},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 0.1f, osgText::Text::DROP_SHADOW_BOTTOM_RIGHT},
        {"AMD Radeon RX 6600", 0.0f, osgText::Text::NONE},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 0.0f, osgText::Text::NONE},
    };
    for (const Case& c : cases)
    {
        // The fit must run before the element is made, because the backdrop is chosen in the
        // constructor. Names alternate between GPU and software, so this also shows that a later
        // fit replaces the earlier one.
        SoftwareRendererSettings::fit(c.renderer);
        p.set<float>("hud.label.backdrop_offset", c.offset);
        osg::ref_ptr<HudTextElement> text = new HudTextElement("label");
        EXPECT_EQ(text->getBackdropType(), c.expected) << c.renderer << ", offset " << c.offset;
    }
    // The fit outlives this test, so the GPU choice is restored and the lowered settings are reset
    // for the tests that follow in the same program.
    SoftwareRendererSettings::fit("AMD Radeon RX 6600");
    lowered_settings::reset();
}

} // namespace
