#pragma once

namespace physics
{

// Which bodies take part in a contact, as a collision callback answers it.
enum CONTACT_GENERATION
{
    CG_NONE = 0,
    CG_OWN_BODY = 1,   // the body of the callback's own shape
    CG_OTHER_BODY = 2, // the body of the other shape
    CG_BOTH = 3
};

// The answer of a collision callback: bit 0 lets the body of the callback's own
// shape take the contact, bit 1 the other body. Built implicitly from a bool
// (true: both, false: none) so that plain yes/no callbacks need no conversion.
class ContactGenerationWrapper
{
public:
    ContactGenerationWrapper(bool generate) : value_(generate ? CG_BOTH : CG_NONE) {}
    ContactGenerationWrapper(CONTACT_GENERATION value) : value_(static_cast<unsigned>(value) & 3u) {}

    unsigned getValue() const { return value_; }
    bool ownBody() const { return (value_ & CG_OWN_BODY) != 0; }
    bool otherBody() const { return (value_ & CG_OTHER_BODY) != 0; }

private:
    unsigned value_;
};

} // namespace physics
