#pragma once

#include <string>

#include <osg/ref_ptr>
#include <osgText/Font>

// Reads a font for text that always faces the screen (the HUD's lines, the
// names over tanks). Such text never shows a glyph at a slant, so filtering
// its glyph textures anisotropically buys it little: glyphs drawn smaller
// than their texture come from a finer mipmap level, a shade sharper. The
// scene graph's fonts ask for 16 taps, which a renderer that draws on the
// processor pays on every pixel of every glyph (more than half the HUD
// text's cost on llvmpipe). Fonts are shared by file, so every reader of a
// font asks for the same. Null when the file cannot be read.
osg::ref_ptr<osgText::Font> readScreenFont(const std::string& path);
