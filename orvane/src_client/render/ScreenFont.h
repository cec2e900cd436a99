#pragma once

#include <string>

#include <osg/ref_ptr>
#include <osgText/Font>

// Reads a font for text that always faces the screen (the HUD's lines, the
// names over tanks). Such text never shows a glyph at a slant, so filtering
// its glyph textures anisotropically buys nothing; the scene graph's fonts
// ask for 16 taps, which a renderer that draws on the processor pays on every
// pixel of every glyph (more than half the HUD text's cost on llvmpipe).
// Null when the file cannot be read.
osg::ref_ptr<osgText::Font> readScreenFont(const std::string& path);
