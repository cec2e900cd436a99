#pragma once

#include <memory>
#include <string>

#include <CEGUI/RegexMatcher.h>

class RegEx;

namespace CEGUI
{
class Editbox;
}

// The validation string of an edit box, checked with the program's own
// regular expressions: the GUI library as packaged has no matcher of its
// own. A text the pattern does not match as a whole is refused as typed.
// The screen that owns the edit box owns its validator, and must keep it
// while the edit box takes input.
class EditboxValidator : public CEGUI::RegexMatcher
{
public:
    // Installs itself on the edit box. Throws Exception for a bad pattern.
    EditboxValidator(CEGUI::Editbox* editbox, const std::string& pattern);
    ~EditboxValidator() override;

    void setRegexString(const CEGUI::String& regex) override;
    const CEGUI::String& getRegexString() const override { return pattern_; }
    MatchState getMatchStateOfString(const CEGUI::String& str) const override;

private:
    CEGUI::String pattern_;
    std::unique_ptr<RegEx> regex_;
};
