#include "hud/HudTextElement.h"

#include <osgText/Font>

#include "Color.h"
#include "Exception.h"
#include "Log.h"
#include "GlobalParameters.h"
#include "hud/HudTextureElement.h"
#include "render/ScreenFont.h"
#include "render/SoftwareRendererSettings.h"

namespace
{
// Text is drawn after every HUD quad.
constexpr int HUD_TEXT_RENDER_BIN = 109;
} // namespace

HudTextElement::HudTextElement(const std::string& name) : element_name_(name)
{
    setName(name);
    GlobalParameters& p = GlobalParameters::instance();
    const std::string stem = "hud." + name + ".";
    setCharacterSize(*p.get<float>(stem + "char_size") / *p.get<float>("hud.ref_screen_height"), 1.0f);
    osg::ref_ptr<osgText::Font> font =
        readScreenFont("data/fonts/" + *p.get<std::string>(stem + "font_name"));
    const Color& c = *p.get<Color>(stem + "color");
    if (font)
        setFont(font.get());
    else
        s_log << Log::error << "HUD text " << name << ": cannot load the font "
              << *p.get<std::string>(stem + "font_name") << "\n";
    setFontResolution(40, 40);
    setAxisAlignment(osgText::TextBase::SCREEN);
    setColor(osg::Vec4(c.r_, c.g_, c.b_, c.a_));
    const unsigned align = *p.get<unsigned>(stem + "text_align");
    if (align > osgText::TextBase::RIGHT_BOTTOM_BASE_LINE)
        throw Exception("The text alignment ") << align << " of " << stem << "text_align is not one of 0 to "
                                               << unsigned(osgText::TextBase::RIGHT_BOTTOM_BASE_LINE);
    setAlignment(static_cast<osgText::TextBase::AlignmentType>(align));
    const float backdrop = *p.get<float>(stem + "backdrop_offset");
    // The outline's shader reads the glyph texture ten times for each pixel
    // of the text's quads; a renderer that draws on the processor spent a
    // third of the match's frame on the HUD's few lines of outlined text.
    // There the text casts a shadow instead, one more read, which keeps a
    // dark edge under light text over a light ground such as grass.
    if (backdrop != 0.0f)
    {
        setBackdropType(SoftwareRendererSettings::fitted() ? osgText::Text::DROP_SHADOW_BOTTOM_RIGHT
                                                           : osgText::Text::OUTLINE);
        setBackdropOffset(backdrop, backdrop);
        setBackdropImplementation(osgText::Text::NO_DEPTH_BUFFER);
        setBackdropColor(osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    }
    getOrCreateStateSet()->setRenderBinDetails(HUD_TEXT_RENDER_BIN, "RenderBin",
                                               osg::StateSet::USE_RENDERBIN_DETAILS);
    updatePosition();
}

void HudTextElement::updatePosition()
{
    const Vector2d p = HudTextureElement::readPosition(element_name_);
    setPosition(osg::Vec3(p.x_, p.y_, 1.0f));
}

std::string HudTextElement::getUtf8Text() const { return getText().createUTF8EncodedString(); }

void HudTextElement::setUtf8Text(const std::string& text) { setText(text, osgText::String::ENCODING_UTF8); }
