// The material half of the model converter: state sets and shader programs.

#include <algorithm>

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Material>
#include <osg/Program>
#include <osg/Texture2D>

#include "Assert.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "scene/GeometryUserData.h"
#include "models/OvmOsgVisitor.h"
#include "scene/SceneManager.h"
#include "render/StateSetCache.h"
#include "render/TextureManager.h"
#include "render/TextureUnits.h"
#include "ovm/Mesh.h"
#include "ovm/Node.h"

// Ends with a slash because modelTexture appends the texture name directly.
const char* const OvmOsgVisitor::MODEL_TEXTURE_FOLDER = "data/textures/models/";

namespace
{

// Opaque meshes are drawn before the terrain (bin 1): the terrain's pixels
// behind a model fail the depth test before they are shaded. A wreck seen
// from the death camera covers most of the window, which a software
// renderer otherwise shaded twice, terrain first.
const int OPAQUE_BIN = 0;
// Bins are drawn in ascending order, so blended meshes come after the opaque ones and the terrain
// and mix with pixels that are already there.
const int TRANSPARENT_BIN = 4;
// Used with GREATER: an 8-bit alpha of 127 (0.498) is discarded, 128 (0.502) is drawn.
const float ALPHA_REFERENCE = 0.5f;

// Development switches: a missing key means off.
bool developmentSwitch(const std::string& key)
{
    // The parameter lookup throws Exception for a missing key. Catching it here lets these
    // switches stay out of the configuration.
    try
    {
        return *GlobalParameters::instance().get<bool>(key);
    }
    catch (const Exception&)
    {
        return false;
    }
}

// Stands in for the base texture of a mesh that names none, so that the
// shaders' texture lookup gives white instead of black.
osg::Texture2D* whiteTexture()
{
    // Built on the first call and shared by all meshes that need it. The extra ref() keeps the
    // texture alive when the last state set using it goes away; without it the static pointer
    // would dangle.
    static osg::Texture2D* const texture = [] {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        // One RGBA pixel is four bytes, each at full value.
        std::fill(image->data(), image->data() + 4, static_cast<unsigned char>(255));
        auto* white = new osg::Texture2D(image.get());
        white->ref();
        return white;
    }();
    return texture;
}

// The named model texture, or null for an empty name. Throws Exception when
// the file cannot be loaded (the whole model fails then).
osg::Texture2D* modelTexture(const std::string& name)
{
    if (name.empty())
        return nullptr;
    // The name is taken relative to the model texture folder. A null resource is passed on as
    // null, so callers have to handle it just as they do an empty name.
    Texture* texture =
        TextureManager::instance().getResource(std::string(OvmOsgVisitor::MODEL_TEXTURE_FOLDER) + name, true);
    return texture ? texture->getOsgTexture() : nullptr;
}

// Ambient and diffuse stay white, so the texture and the lights alone give the colour. A shininess
// of 200 becomes 128 here, while the shader's "hardness" uniform would still get 200.
osg::ref_ptr<osg::Material> material(float specular, float specular_alpha, float shininess)
{
    osg::ref_ptr<osg::Material> m = new osg::Material;
    m->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
    m->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
    m->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(specular, specular, specular, specular_alpha));
    // The fixed-function limit; the shaders take the hardness as it is.
    m->setShininess(osg::Material::FRONT_AND_BACK, std::min(shininess, 128.0f));
    return m;
}

} // namespace

// Builds the state in layers: bin and culling, shader uniforms, textures with the fixed-function
// settings, and last transparency, which overrides some of the earlier choices. The flags are
// masked as in convertMesh, so state and user data agree on the features in use.
void OvmOsgVisitor::setupStateSet(const ovm::Mesh& mesh, osg::Geometry& geometry)
{
    if (developmentSwitch("dev.disable_statesets"))
        return;
    const std::uint16_t flags = static_cast<std::uint16_t>(mesh.getFlags() & mesh_flag_mask_);
    // The key has to cover everything that shapes the state set. Whatever is added below and
    // depends on more than the mesh, the flag mask and the root flags must also go into the key,
    // or meshes would share a state set that does not fit them.
    const std::string key = mesh.getStateKey(mesh_flag_mask_, root_flags_);
    const bool caching = *GlobalParameters::instance().get<bool>("client.graphics.cache_statesets");
    if (caching)
    {
        if (osg::StateSet* cached = StateSetCache::instance().find(key))
        {
            // A hit skips the rest, textures included. The geometry then shares the state set with
            // other meshes, so a later change to it shows on all of them.
            geometry.setStateSet(cached);
            return;
        }
    }

    osg::StateSet* state = geometry.getOrCreateStateSet();
    if (caching)
        StateSetCache::instance().add(key, state);

    state->setRenderBinDetails(OPAQUE_BIN, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    if (!(flags & ovm::OVF_TWO_SIDED))
        state->setAttributeAndModes(new osg::CullFace(osg::CullFace::BACK), osg::StateAttribute::OFF);

    const ovm::Material& mat = mesh.getMaterial();
    if (use_shaders_)
    {
        // Only the red channel of the specular colour is used, as a single strength; the
        // fixed-function material further down does the same.
        state->addUniform(new osg::Uniform("specularity", mat.specular_.r_), osg::StateAttribute::ON);
        state->addUniform(new osg::Uniform("hardness", static_cast<float>(mat.hardness_)),
                          osg::StateAttribute::ON);
        if (flags & ovm::OVF_BUMP_MAP)
        {
            state->addUniform(new osg::Uniform("parallax_strength", mesh.getParallaxStrength()),
                              osg::StateAttribute::ON);
            // The bias is turned round: a bump bias of 0.5 gives 1.5, and a larger bias gives a
            // smaller uniform.
            state->addUniform(new osg::Uniform("normal_bias", 2.0f - mesh.getBumpBias()),
                              osg::StateAttribute::ON);
        }
    }

    if (!developmentSwitch("dev.disable_texturing"))
    {
        if (osg::Texture2D* base = modelTexture(mesh.getTextureName()))
        {
            // Sets the texture without its GL mode. Shader programs sample it regardless; the
            // fixed-function branches below switch GL_TEXTURE_2D on themselves.
            state->setTextureAttribute(BASE_TEXTURE_UNIT, base);
            const osg::Image* image = base->getImage();
            if ((flags & ovm::OVF_BUMP_MAP) && image)
            {
                const int width = image->s();
                const int height = image->t();
                if (width != height)
                    s_log << Log::debugClass('r')
                          << "Bump mapping works properly only with square textures, but "
                          << mesh.getTextureName() << " is " << width << "x" << height << "\n";
                // Holds because the constructor keeps OVF_BUMP_MAP only from quality 2 upwards,
                // and shaders are on from quality 1.
                OMBREL_ASSERT(use_shaders_);
                // The size of one texel, by the shorter side: a 512x256 texture gives 1/256. The
                // lower bound of 1 prevents a division by zero for an empty image.
                state->addUniform(
                    new osg::Uniform("inv_bump_map_size",
                                     1.0f / static_cast<float>(std::max(1, std::min(width, height)))),
                    osg::StateAttribute::ON);
            }
        }
        else
        {
            // A mesh that names no texture (the water's surface, whose visual
            // brings its own) lacks nothing.
            if (mesh.getTextureName().empty())
                s_log << Log::debugClass('r') << "No base texture named in " << model_name_ << "\n";
            else
                s_log << Log::error << "Missing base texture in " << model_name_ << "\n";
            state->setTextureAttribute(BASE_TEXTURE_UNIT, whiteTexture());
        }

        if (flags & ovm::OVF_LIGHT_MAP)
        {
            // Null here means that the mesh names no light map. A named file that cannot be loaded
            // throws in modelTexture instead of reaching the error line.
            if (osg::Texture2D* light_map = modelTexture(mesh.getLightMapName()))
                state->setTextureAttribute(LIGHT_TEXTURE_UNIT, light_map);
            else
                s_log << Log::error << "Missing lm texture in " << model_name_ << "\n";
        }
        if (flags & ovm::OVF_EMISSIVE_MAP)
        {
            if (osg::Texture2D* emissive = modelTexture(mesh.getEmissiveMapName()))
                state->setTextureAttribute(EMISSIVE_TEXTURE_UNIT, emissive);
            else
                s_log << Log::error << "Missing emissive texture in " << model_name_ << "\n";
        }

        // Instanced models test alpha in their shader.
        if ((flags & ovm::OVF_ALPHA_TEST) && !(root_flags_ & ovm::OVM_INSTANCED))
        {
            state->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GREATER, ALPHA_REFERENCE),
                                        osg::StateAttribute::ON);
            state->setTextureMode(BASE_TEXTURE_UNIT, GL_TEXTURE_2D, osg::StateAttribute::ON);
        }

        // Without shaders the fixed-function pipeline does the texturing, alpha test and lighting.
        // The alpha test is set for instanced models too, since no shader is there to do it.
        if (!use_shaders_)
        {
            state->setTextureMode(BASE_TEXTURE_UNIT, GL_TEXTURE_2D, osg::StateAttribute::ON);
            if (flags & ovm::OVF_ALPHA_TEST)
                state->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GREATER, ALPHA_REFERENCE),
                                            osg::StateAttribute::ON);
            state->setMode(GL_LIGHTING,
                           (flags & ovm::OVF_LIGHTING) ? osg::StateAttribute::ON : osg::StateAttribute::OFF);
            state->setAttribute(material(mat.specular_.r_, 1.0f, static_cast<float>(mat.hardness_)).get());
        }
    }

    if (flags & ovm::OVF_TRANSPARENT)
    {
        // Transparent meshes get no program from setupProgram, so everything they need is set
        // here, including the texture mode.
        state->setMode(GL_BLEND, osg::StateAttribute::ON);
        state->setAttribute(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
        // Replaces the opaque bin set above. Blending depends on the order, so this bin sorts its
        // contents by depth, from back to front.
        state->setRenderBinDetails(TRANSPARENT_BIN, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
        // Depth is tested but not written, so a transparent surface does not hide another one
        // drawn after it.
        state->setAttribute(new osg::Depth(osg::Depth::LESS, 0.0, 1.0, false));
        state->setTextureMode(BASE_TEXTURE_UNIT, GL_TEXTURE_2D, osg::StateAttribute::ON);
        // Takes the place of any material set above, since a state set holds one attribute of a
        // kind; transparent meshes have no specular part.
        state->setAttribute(material(0.0f, 0.0f, 0.0f).get());
    }
}

void OvmOsgVisitor::setupProgram(osg::Geometry& geometry)
{
    auto* user_data = dynamic_cast<GeometryUserData*>(geometry.getUserData());
    if (!user_data)
        return;
    // A reference on purpose: the adjustments below are written back to the user data, so later
    // readers see the flags the program was made for.
    std::uint16_t& flags = user_data->flags_;
    // Transparent meshes draw with the fixed-function state only.
    if (flags & ovm::OVF_TRANSPARENT)
        return;
    // Without OVF_LIGHTING both finer lighting flags go. With it, OVF_BUMP_MAP brings in
    // OVF_PP_LIGHTING, so a mesh with lighting and bump mapping gets the defines LIGHTING,
    // PP_LIGHTING and BUMP_MAP.
    if (!(flags & ovm::OVF_LIGHTING))
        flags &= static_cast<std::uint16_t>(~(ovm::OVF_PP_LIGHTING | ovm::OVF_BUMP_MAP));
    if (flags & ovm::OVF_BUMP_MAP)
        flags |= ovm::OVF_PP_LIGHTING;

    struct Feature
    {
        bool on;
        const char* define;
    };
    // The fixed order makes equal feature sets give the same define text, which is what getProgram
    // is asked with.
    const Feature features[] = {
        {(root_flags_ & ovm::OVM_RECEIVE_SHADOW) != 0, "SHADOW"},
        {(root_flags_ & ovm::OVM_INSTANCED) != 0, "INSTANCED"},
        {(flags & ovm::OVF_LIGHTING) != 0, "LIGHTING"},
        {(flags & ovm::OVF_ALPHA_TEST) != 0, "ALPHA_TEST"},
        {(flags & ovm::OVF_PP_LIGHTING) != 0, "PP_LIGHTING"},
        {(flags & ovm::OVF_LIGHT_MAP) != 0, "LIGHT_MAP"},
        {(flags & ovm::OVF_BUMP_MAP) != 0, "BUMP_MAP"},
        {(flags & ovm::OVF_EMISSIVE_MAP) != 0, "EMISSIVE_MAP"},
    };
    std::string defines;
    std::string description;
    for (const Feature& feature : features)
    {
        if (!feature.on)
            continue;
        defines += std::string("#define ") + feature.define + "\n";
        description += std::string(" ") + feature.define + " ";
    }

    bool reused = false;
    osg::ref_ptr<osg::Program> program =
        SceneManager::instance().getProgram(user_data->shader_name_, defines, &reused);
    // With a state set from the cache this writes into the shared one, so meshes with the same key
    // must come to the same program.
    geometry.getOrCreateStateSet()->setAttribute(program.get());
    if (!reused)
    {
        if (flags & ovm::OVF_BUMP_MAP)
        {
            // Attribute locations take effect when a program is linked, so they are bound on a new
            // program before its first use. The indices are those under which fillGeometry stores
            // the arrays.
            program->addBindAttribLocation("tangent", TANGENT_ATTRIB);
            program->addBindAttribLocation("bi_tangent", BI_TANGENT_ATTRIB);
        }
        s_log << Log::debugClass('r') << "created shader with defines " << description << "\n";
    }
}
