// Level descriptions "objects.xml": the file loaded as a level's and every
// object, setting and detail texture of it read as the server's level
// loading reads them.

#include <filesystem>

#include "Exception.h"
#include "FuzzSupport.h"
#include "ovm/LevelData.h"

namespace
{

// The directory is made once, on the first call, before anything is written into it. Its last part
// has to stay the same as the name given to load below.
const std::string& path()
{
    static const std::string file = [] {
        std::filesystem::create_directories(fuzz::prepare() + "data/levels/fuzz");
        return fuzz::prepare() + "data/levels/fuzz/objects.xml";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::writeFile(path(), fuzz::Bytes(data, data + size));
    try
    {
        // A new level for each input, so nothing read from an earlier file carries over.
        ovm::LevelData level;
        level.load("fuzz");
        // Adding to a sum makes the loops really read each transform, name and probability; the
        // total itself has no meaning.
        float sum = 0.0f;
        for (const ovm::ObjectInfo& object : level.getObjectInfo())
            sum += object.transform_.m_[12] + float(object.name_.size());
        for (const ovm::DetailTexture& texture : level.getDetailTextures())
            for (const ovm::GrassInfo& grass : texture.grass_)
                sum += grass.probability_;
        (void)sum;
    }
    catch (Exception&)
    {}
    return 0;
}

namespace fuzz
{

// The level files are written by hand; these follow their form.
std::vector<Bytes> seeds()
{
    // No rotation and a translation of 5, 6, 7, shared by the object and the detail texture of the
    // first seed.
    const std::string transform = "<Transform _11=\"1\" _21=\"0\" _31=\"0\" _12=\"0\" _22=\"1\" _32=\"0\" "
                                  "_13=\"0\" _23=\"0\" _33=\"1\" "
                                  "_14=\"5\" _24=\"6\" _34=\"7\"/>";
    // The first seed fills every part: a metadata variable, an object with a property and a detail
    // texture with grass. The second leaves out transforms, variables and grass, so that loading
    // also meets their absence. The type's escaped brackets read as vector<string> once the XML is
    // parsed.
    return {
        bytesOf("<?xml version=\"1.0\"?>\n<level>\n  <Properties>\n    <section name=\"metadata\">\n"
                "      <variable name=\"valid_gamemodes\" value=\"[Soccer;Deathmatch]\" "
                "type=\"vector&lt;string&gt;\"/>\n    </section>\n  </Properties>\n"
                "  <Object name=\"crate\">" +
                transform +
                "<Properties><section name=\"logic\"><variable name=\"role\" value=\"start_pos\" "
                "type=\"string\"/></section></Properties></Object>\n"
                "  <DetailTex0 name=\"meadow\" grass_density=\"2\">" +
                transform + "<Grass model=\"tuft\" prob=\"0.75\"/></DetailTex0>\n</level>\n"),
        bytesOf("<level><Properties/><Object name=\"a\"/><DetailTex1 name=\"rock\" "
                "grass_density=\"0.5\"/></level>"),
    };
}

} // namespace fuzz
