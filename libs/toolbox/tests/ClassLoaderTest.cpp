/*
 * Checks a registry that creates objects from class names. Registrar objects add Tank and Jeep
 * before main, tests add more through registerClass, and create() hands a new object to the
 * caller. Each base class has its own process-wide loader, so registrations outlast a test and
 * Vehicle names do not show up among the GameMode names. The log is redirected where a refused
 * registration has to be observed.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Exception.h"
#include "Log.h"
#include "dyn_class_loading/ClassLoader.h"

using dyn_class_loading::ClassLoader;
using dyn_class_loading::ClassRegistrar;

namespace
{
struct Vehicle
{
    virtual ~Vehicle() = default;
    virtual std::string kind() const = 0;
};

struct Tank : Vehicle
{
    std::string kind() const override { return "tank"; }
};

struct Jeep : Vehicle
{
    std::string kind() const override { return "jeep"; }
};

// Registered before main, as the game's classes are.
const ClassRegistrar<Vehicle, Tank> tankRegistrar("Tank");
const ClassRegistrar<Vehicle, Jeep> jeepRegistrar("Jeep");

// A base class of its own gives the ordering test a loader without the vehicles in it.
struct GameMode
{
    virtual ~GameMode() = default;
};
struct Soccer : GameMode
{};
struct Deathmatch : GameMode
{};
struct TeamDeathmatch : GameMode
{};
struct Beaconstrike : GameMode
{};

// Captures what the log writes to standard output during a test.
class LogCapture
{
public:
    LogCapture() { s_log.setStandardOutput(text_); }
    // The body runs before text_ is destroyed, so the log is never left pointing at a dead stream.
    ~LogCapture() { s_log.setStandardOutput(std::cout); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
};
} // namespace

TEST(ClassLoaderTest, CreatesRegisteredClassesByName)
{
    ClassLoader<Vehicle>& loader = ClassLoader<Vehicle>::instance();
    // create() returns a raw pointer that the caller owns.
    std::unique_ptr<Vehicle> tank(loader.create("Tank"));
    std::unique_ptr<Vehicle> jeep(loader.create("Jeep"));
    EXPECT_EQ(tank->kind(), "tank");
    EXPECT_EQ(jeep->kind(), "jeep");
    // The first tank is still alive here, so a different address means that the second call made a
    // new object.
    EXPECT_NE(tank.get(), std::unique_ptr<Vehicle>(loader.create("Tank")).get());
    EXPECT_TRUE(loader.isRegistered("Tank"));
    EXPECT_FALSE(loader.isRegistered("tank"));
}

TEST(ClassLoaderTest, UnregisteredNameThrows)
{
    // Names match exactly: case, a trailing blank and the empty name all count.
    for (const char* name : {"tank", "TANK", "Tank ", "", "Plane"})
    {
        try
        {
            std::unique_ptr<Vehicle> v(ClassLoader<Vehicle>::instance().create(name));
            FAIL() << "created " << name;
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(e.getMessage(),
                      std::string("Couldn't load class ") + name + " because it was not registered.");
        }
    }
}

TEST(ClassLoaderTest, DuplicateNameKeepsFirstCreatorAndLogsBothLines)
{
    LogCapture capture;
    // The refused creator would build a Jeep, so "tank" below shows that the first one is still in
    // place. The shared loader thus stays as the other tests expect it.
    ClassLoader<Vehicle>::instance().registerClass("Tank", []() -> Vehicle* { return new Jeep(); });

    std::unique_ptr<Vehicle> v(ClassLoader<Vehicle>::instance().create("Tank"));
    EXPECT_EQ(v->kind(), "tank");
    const std::string log = capture.text();
    const size_t first = log.find("Tried to register a class with an already registered name.\n");
    const size_t second = log.find("Ignoring class Tank\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
}

TEST(ClassLoaderTest, RegisteredClassesInAscendingOrder)
{
    ClassLoader<GameMode>& loader = ClassLoader<GameMode>::instance();
    // Registered out of order so that the sorted result cannot come from insertion order.
    loader.registerClass("GameLogicServerTeamDeathmatch", []() -> GameMode* { return new TeamDeathmatch(); });
    loader.registerClass("GameLogicServerSoccer", []() -> GameMode* { return new Soccer(); });
    loader.registerClass("GameLogicServerDeathmatch", []() -> GameMode* { return new Deathmatch(); });
    loader.registerClass("GameLogicServerBeaconstrike", []() -> GameMode* { return new Beaconstrike(); });
    EXPECT_EQ(loader.getRegisteredClasses(),
              (std::vector<std::string>{"GameLogicServerBeaconstrike", "GameLogicServerDeathmatch",
                                        "GameLogicServerSoccer", "GameLogicServerTeamDeathmatch"}));

    // Plain character order: upper case before lower case.
    loader.registerClass("aMode", []() -> GameMode* { return new Soccer(); });
    EXPECT_EQ(loader.getRegisteredClasses().back(), "aMode");
}
