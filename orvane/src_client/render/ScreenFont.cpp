#include "render/ScreenFont.h"

osg::ref_ptr<osgText::Font> readScreenFont(const std::string& path)
{
    osg::ref_ptr<osgText::Font> font = osgText::readRefFontFile(path);
    // Glyph textures take it when they are made, which is on the first text
    // drawn with the font; every reader sets it, so whichever comes first.
    if (font)
        font->setMaxAnisotropy(1.0f);
    return font;
}
