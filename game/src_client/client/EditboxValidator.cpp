/*
 * Ties a regular expression to a CEGUI edit box: the constructor compiles the pattern and installs
 * this object as the box's validator.
 */
#include "client/EditboxValidator.h"

#include <CEGUI/CEGUI.h>

#include "RegEx.h"

EditboxValidator::EditboxValidator(CEGUI::Editbox* editbox, const std::string& pattern)
{
    setRegexString(reinterpret_cast<const CEGUI::utf8*>(pattern.c_str()));
    editbox->setValidator(this);
}

EditboxValidator::~EditboxValidator() = default;

void EditboxValidator::setRegexString(const CEGUI::String& regex)
{
    regex_ = std::make_unique<RegEx>(regex.c_str());
    pattern_ = regex;
}

CEGUI::RegexMatcher::MatchState EditboxValidator::getMatchStateOfString(const CEGUI::String& str) const
{
    // The whole text must match. No partial state is reported, so a half-typed entry counts as
    // invalid.
    return regex_->matchWhole(str.c_str()) ? MS_VALID : MS_INVALID;
}
