#include "RegisteredFpGroup.h"

#include "RegisteredFp.h"

#include <typeinfo>

RegisteredFpGroup::RegisteredFpGroup() = default;

// A group that dies with live registrations would leave callbacks into its
// dead owner behind, so it ends them itself.
RegisteredFpGroup::~RegisteredFpGroup() { deregisterAll(); }

void RegisteredFpGroup::add(std::unique_ptr<RegisteredFp> fp)
{
    if (fp)
        fps_.push_back(std::move(fp));
}

// Each handle is taken out of the list before its deregister runs: the owner
// it calls into may reach this group again (an observable that is being
// destroyed, a scheduler that logs), and must find a consistent list.
void RegisteredFpGroup::deregister(const RegisteredFp& key)
{
    for (auto it = fps_.begin(); it != fps_.end(); ++it)
    {
        if (!key.equals(**it))
            continue;
        std::unique_ptr<RegisteredFp> fp = std::move(*it);
        fps_.erase(it);
        fp->deregister();
        return;
    }
}

void RegisteredFpGroup::deregisterAllOfType(const RegisteredFp& key)
{
    std::vector<std::unique_ptr<RegisteredFp>> matching;
    std::vector<std::unique_ptr<RegisteredFp>> others;
    for (auto& fp : fps_)
    {
        if (typeid(*fp) == typeid(key))
            matching.push_back(std::move(fp));
        else
            others.push_back(std::move(fp));
    }
    fps_ = std::move(others);
    for (auto& fp : matching)
        fp->deregister();
}

void RegisteredFpGroup::deregisterAll()
{
    std::vector<std::unique_ptr<RegisteredFp>> all;
    all.swap(fps_);
    for (auto& fp : all)
        fp->deregister();
}

bool RegisteredFpGroup::contains(const RegisteredFp& key) const
{
    for (const auto& fp : fps_)
        if (key.equals(*fp))
            return true;
    return false;
}
