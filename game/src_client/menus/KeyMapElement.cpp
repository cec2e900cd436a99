/*
 * Hands the text to the base row and keeps the second string beside it.
 */
#include "menus/KeyMapElement.h"

KeyMapElement::KeyMapElement(const std::string& text, const std::string& kept)
    : MenuListboxItem(text, 0), kept_(kept)
{}
