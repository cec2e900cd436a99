#pragma once

#include <memory>
#include <vector>

class RegisteredFp;

// The handles of all registrations of one subscriber. A subscriber keeps one
// as a member and passes it to every registration; deregisterAll (also run by
// the destructor) then ends them all, so no callback of a destroyed object
// stays registered.
class RegisteredFpGroup
{
public:
    RegisteredFpGroup();
    ~RegisteredFpGroup();

    RegisteredFpGroup(const RegisteredFpGroup&) = delete;
    RegisteredFpGroup& operator=(const RegisteredFpGroup&) = delete;

    // Takes ownership of the handle.
    void add(std::unique_ptr<RegisteredFp> fp);

    // Deregisters and deletes the first handle equal to the key; the key stays
    // the caller's. Does nothing when none matches.
    void deregister(const RegisteredFp& key);

    // Deregisters and deletes every handle of the key's dynamic class, keeping
    // the others in order.
    void deregisterAllOfType(const RegisteredFp& key);

    // Deregisters and deletes every handle in order of registration.
    void deregisterAll();

    std::size_t size() const { return fps_.size(); }
    bool empty() const { return fps_.empty(); }
    // True when a handle equal to the key is in the group.
    bool contains(const RegisteredFp& key) const;

private:
    std::vector<std::unique_ptr<RegisteredFp>> fps_;
};
