/*
 * Compiles a pattern when it is set and tests the edit box's texts against that compiled form.
 */
#include "menus/EditboxValidator.h"

#include <CEGUI/CEGUI.h>

#include "RegEx.h"
#include "menus/GuiText.h"

EditboxValidator::EditboxValidator(CEGUI::Editbox* editbox, const std::string& pattern)
{
    setRegexString(fromUtf8(pattern));
    editbox->setValidator(this);
}

EditboxValidator::~EditboxValidator() = default;

void EditboxValidator::setRegexString(const CEGUI::String& regex)
{
    // Compiled before the pattern is stored, so a throwing RegEx leaves both members unchanged.
    regex_ = std::make_unique<RegEx>(regex.c_str());
    pattern_ = regex;
}

CEGUI::RegexMatcher::MatchState EditboxValidator::getMatchStateOfString(const CEGUI::String& str) const
{
    return regex_->matchWhole(str.c_str()) ? MS_VALID : MS_INVALID;
}
