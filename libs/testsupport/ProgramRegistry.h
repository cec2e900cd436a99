#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dyn_class_loading/ClassLoader.h"

// Checks of a registry of classes created by name, as a test executable linked
// like one of the programs holds it: every expected name is there (and, where
// asked, creates an object of that type). Such a test refers to no class itself, so a
// registration that the program's link drops is missing here too.
template<class Base>
void expectRegistered(const std::vector<std::string>& names)
{
    const auto& loader = dyn_class_loading::ClassLoader<Base>::instance();
    for (const std::string& name : names)
        EXPECT_TRUE(loader.isRegistered(name)) << name << " is not registered; the program holds "
                                               << ::testing::PrintToString(loader.getRegisteredClasses());
}

// For classes that need nothing else to be made.
template<class Base>
void expectCreatedByName(const std::vector<std::string>& names)
{
    expectRegistered<Base>(names);
    auto& loader = dyn_class_loading::ClassLoader<Base>::instance();
    for (const std::string& name : names)
    {
        if (!loader.isRegistered(name))
            continue;
        const std::unique_ptr<Base> made(loader.create(name));
        ASSERT_TRUE(made) << name;
        EXPECT_EQ(made->getType(), name);
    }
}

// Registered names that end with suffix.
template<class Base>
std::vector<std::string> registeredEndingWith(const std::string& suffix)
{
    std::vector<std::string> found;
    for (const std::string& name : dyn_class_loading::ClassLoader<Base>::instance().getRegisteredClasses())
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(name);
    return found;
}
