#include <functional>
#include <string>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "Exception.h"
#include "GlobalParameters.h"
#include "LogCapture.h"
#include "render/LoweredSettings.h"
#include "render/SoftwareRendererSettings.h"

namespace
{

// Puts back the value a setting had; one that did not exist keeps the test's.
template<class T>
struct Restore
{
    explicit Restore(const char* key) : key(key)
    {
        try
        {
            value = *GlobalParameters::instance().get<T>(key);
            had = true;
        }
        catch (ParamNotFoundException&)
        {}
    }
    ~Restore()
    {
        if (had)
            GlobalParameters::instance().set<T>(key, value);
    }
    const char* key;
    T value{};
    bool had = false;
};

TEST(SoftwareRendererSettingsTest, SoftwareRenderersAreKnownByTheirNames)
{
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa X11 Software Rasterizer", true},
        {"Gallium 0.4 on swrast", true},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SoftwareRendererSettings::isSoftwareRenderer(c.first), c.second) << c.first;
}

// A software renderer gets the settings it can draw in time, and what the
// player set lower already stays; a GPU keeps everything.
TEST(SoftwareRendererSettingsTest, OnASoftwareRendererTheCostlySettingsAreLowered)
{
    GlobalParameters& p = GlobalParameters::instance();
    // The other tests of this program see the values they had.
    Restore<unsigned> fsaa("client.graphics.fsaa_samples");
    Restore<bool> shadows("client.shadows.enabled");
    Restore<unsigned> water("client.graphics.water_quality");
    Restore<float> density("instances.user_density");
    Restore<unsigned> shader_quality("client.graphics.shader_quality");
    Restore<unsigned> start_grid("terrain.start_grid");
    Restore<unsigned> num_grids("terrain.num_grids");
    Restore<unsigned> grid_size("terrain.grid_size");
    Restore<float> particle_share("client.graphics.particle_max_screen_share");
    struct Setting
    {
        const char* key;
        std::function<void()> set_high;
        std::function<bool()> lowered;
    };
    const Setting settings[] = {
        {"client.graphics.fsaa_samples", [&] { p.set<unsigned>("client.graphics.fsaa_samples", 4); },
         [&] { return *p.get<unsigned>("client.graphics.fsaa_samples") == 0; }},
        {"client.shadows.enabled", [&] { p.set<bool>("client.shadows.enabled", true); },
         [&] { return !*p.get<bool>("client.shadows.enabled"); }},
        {"client.graphics.water_quality", [&] { p.set<unsigned>("client.graphics.water_quality", 2); },
         [&] { return *p.get<unsigned>("client.graphics.water_quality") == 0; }},
        {"instances.user_density", [&] { p.set<float>("instances.user_density", 1.0f); },
         [&] { return *p.get<float>("instances.user_density") == 0.0f; }},
        // Per-pixel lighting stays, without the bump map.
        {"client.graphics.shader_quality", [&] { p.set<unsigned>("client.graphics.shader_quality", 2); },
         [&] { return *p.get<unsigned>("client.graphics.shader_quality") == 1; }},
        // The terrain starts one level coarser, with rings of 63 vertices.
        {"terrain.start_grid", [&] { p.set<unsigned>("terrain.start_grid", 0); },
         [&] { return *p.get<unsigned>("terrain.start_grid") == 1; }},
        {"terrain.grid_size", [&] { p.set<unsigned>("terrain.grid_size", 4); },
         [&] { return *p.get<unsigned>("terrain.grid_size") == 3; }},
        // No limit becomes the software renderer's.
        {"client.graphics.particle_max_screen_share",
         [&] { p.set<float>("client.graphics.particle_max_screen_share", 0.0f); },
         [&] {
             return *p.get<float>("client.graphics.particle_max_screen_share") ==
                    SoftwareRendererSettings::PARTICLE_SCREEN_SHARE;
         }},
    };
    p.set<unsigned>("terrain.num_grids", 6);
    for (const Setting& s : settings)
        s.set_high();

    EXPECT_FALSE(SoftwareRendererSettings::fit("AMD Radeon RX 6600"));
    EXPECT_FALSE(SoftwareRendererSettings::fitted());
    for (const Setting& s : settings)
        EXPECT_FALSE(s.lowered()) << s.key << " on a GPU";

    {
        LogCapture log;
        EXPECT_TRUE(SoftwareRendererSettings::fit("llvmpipe (LLVM 15.0.6, 256 bits)"));
        EXPECT_TRUE(log.contains("The renderer llvmpipe (LLVM 15.0.6, 256 bits) draws on the processor"))
            << log.text();
    }
    for (const Setting& s : settings)
        EXPECT_TRUE(s.lowered()) << s.key;
    EXPECT_TRUE(SoftwareRendererSettings::fitted());

    // Each terrain view (first level, levels, grid size) becomes one whose
    // outermost ring reaches as far: a level less for the finest ring left
    // out, a level more for each halving of the rings' vertices.
    struct View
    {
        unsigned start, grids, size;
    };
    const std::pair<View, View> views[] = {
        {{0, 6, 4}, {1, 6, 3}},                         // the shipped view
        {{0, 4, 4}, {1, 4, 3}}, {{0, 5, 3}, {1, 4, 3}}, // rings as coarse already
        {{1, 4, 3}, {1, 4, 3}}, {{2, 4, 4}, {2, 5, 3}}, // starts coarser already
        {{0, 1, 4}, {1, 1, 3}}, // one ring of 127 vertices: one of 63 at twice the step
        {{0, 1, 3}, {0, 1, 3}}, // one ring of 63 vertices stays
        {{0, 6, 5}, {1, 7, 3}}, // rings of 255 vertices
        {{0, 0, 4}, {0, 0, 4}}, // no terrain drawn: nothing to gain
    };
    for (const auto& [from, to] : views)
    {
        p.set<unsigned>("terrain.start_grid", from.start);
        p.set<unsigned>("terrain.num_grids", from.grids);
        p.set<unsigned>("terrain.grid_size", from.size);
        SoftwareRendererSettings::fit("llvmpipe (LLVM 15.0.6, 256 bits)");
        const View fitted{*p.get<unsigned>("terrain.start_grid"), *p.get<unsigned>("terrain.num_grids"),
                          *p.get<unsigned>("terrain.grid_size")};
        EXPECT_EQ(std::tie(fitted.start, fitted.grids, fitted.size), std::tie(to.start, to.grids, to.size))
            << "from " << from.start << ", " << from.grids << ", " << from.size;
        // Fitted again (another window), the view stays.
        SoftwareRendererSettings::fit("llvmpipe (LLVM 15.0.6, 256 bits)");
        EXPECT_EQ(*p.get<unsigned>("terrain.num_grids"), to.grids);
        EXPECT_EQ(*p.get<unsigned>("terrain.grid_size"), to.size);
        lowered_settings::reset();
    }
    // A looser limit on the particles' size is narrowed, a stricter one the
    // player chose stays.
    const std::pair<float, float> shares[] = {{0.9f, SoftwareRendererSettings::PARTICLE_SCREEN_SHARE},
                                              {0.05f, 0.05f}};
    for (const auto& [chosen, fitted] : shares)
    {
        p.set<float>("client.graphics.particle_max_screen_share", chosen);
        SoftwareRendererSettings::fit("llvmpipe (LLVM 15.0.6, 256 bits)");
        EXPECT_EQ(*p.get<float>("client.graphics.particle_max_screen_share"), fitted) << "chosen " << chosen;
        lowered_settings::reset();
    }
    // A window opened again on a GPU blends mipmap levels again.
    SoftwareRendererSettings::fit("AMD Radeon RX 6600");
    EXPECT_FALSE(SoftwareRendererSettings::fitted());
    lowered_settings::reset();
}

} // namespace
