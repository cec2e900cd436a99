#pragma once

#include <string>
#include <vector>

#include <osg/Referenced>

// The group names of the levels of detail 0, 1 and 2; level 3 draws nothing.
constexpr unsigned NUM_LOD_LVLS = 3;
extern const char* const LOD_GROUP_NAME[NUM_LOD_LVLS];

// The user data on the nodes of a converted model and on effect nodes: which
// named groups a node belongs to. A node is shown when each of its name sets
// has at least one enabled name; EnableGroupVisitor switches names and masks.
// Owned by the node through its counted reference; copies of a model get
// copies of it so that their enabled names are independent.
class NodeUserData : public osg::Referenced
{
public:
    typedef std::vector<std::string> NameSet;

    // Starts with the three LOD group names enabled and no name sets.
    NodeUserData();
    NodeUserData(const NodeUserData& other);
    NodeUserData& operator=(const NodeUserData&) = delete;

    // True when every name set holds an enabled name; no name sets match.
    bool match() const;

    // True when some name set holds the name.
    bool hasName(const std::string& name) const;

    // Adds the name to the enabled names (on) or removes it (off); returns
    // whether the enabled names changed.
    bool setNameEnabled(const std::string& name, bool on);

    // Gives a node that belongs to no LOD group a name set of all three, so
    // that it is shown at every drawn level of detail.
    void addDefaultLodSet();

    std::vector<NameSet> name_sets_;
    std::vector<std::string> enabled_names_;

protected:
    ~NodeUserData() override = default;
};
