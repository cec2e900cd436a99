#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <loki/Singleton.h>
#include <osg/Matrixd>
#include <osg/ref_ptr>

#include "Observable.h"
#include "RegisteredFpGroup.h"
#include "Vector.h"
#include "scene/Camera.h"
#include "render/GlCapabilities.h"
#include "sound/SoundScene.h"

namespace osg
{
class Camera;
class Fog;
class Group;
class Light;
class MatrixTransform;
class Node;
class Program;
class Projection;
class State;
class Uniform;
} // namespace osg
namespace osgViewer
{
class Viewer;
}
class InstanceManager;
class SceneShadow;
class ShaderProgramStore;

// The client's owner of everything drawn through the scene graph: the viewer
// embedded in the SDL window's GL context, the scene root "RootNode" with
// "DefaultGroup", "ShadowReceiverGroup", the light and the HUD branch, the
// shared uniforms and fog, the engine camera, the shader program store, the
// instanced models and the queue of nodes to remove at the next frame
// boundary. A process-wide singleton (longevity 4) that needs a current GL
// context from its construction on. Main thread only.
//
// Fires Observable event 0 after every setWindowSize.
class SceneManager : public Observable, public SoundScene
{
public:
    // Node masks of drawn and hidden nodes; the main camera culls with 0x11.
    static constexpr unsigned CULL_MASK = 0x11;

    // What the scene needs of subsystems built apart from it; each may stay
    // empty, and the scene then goes without (no shadows, no particles, no
    // listener updates).
    struct Hooks
    {
        // Called when a scene is built with "client.shadows.enabled" on;
        // null means no shadows.
        std::function<osg::ref_ptr<SceneShadow>(osg::Group* receiver_group)> create_shadow;
        // Attaches the particle system's nodes below the root / drops them.
        std::function<void(osg::Group* root)> set_up_particles;
        std::function<void()> release_particles;
        std::function<unsigned()> num_particles;
        // The camera's transform once per rendered frame.
        std::function<void(const Matrix& camera)> set_listener_matrix;
    };

    SceneManager();
    ~SceneManager() override;

    SceneManager(const SceneManager&) = delete;
    SceneManager& operator=(const SceneManager&) = delete;

    // Created on first use; throws std::logic_error "Dead Reference Detected"
    // after its destruction at exit.
    static SceneManager& instance();

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // Hands the sound manager this scene and the camera as its listener.
    void useSoundManager();
    // Scenes built from now on draw the sun's shadow (render/Shadow.h)
    // while "client.shadows.enabled" is on.
    void useShadows();
    // Hangs the particle manager's nodes below the root of every scene built
    // from now on, takes finished effect nodes out through the removal list
    // and lets models spawn their effects.
    void useEffects();

    // Lifecycle
    // Checks the current context; throws Exception without vertex buffer
    // objects, otherwise lowers the quality settings the driver cannot serve
    // (warnings when verbose).
    void checkGlCapabilities(bool verbose);
    // The same rules for a given report (tests, and the check above).
    void checkGlCapabilities(const GlCapabilities& caps, bool verbose);
    void initScene();
    void setWindowSize(unsigned width, unsigned height);
    void getWindowSize(unsigned& width, unsigned& height) const;
    // False until the first setWindowSize.
    bool hasWindowSize() const { return window_size_set_; }
    void render();
    // The primitive count of the last frame.
    unsigned updateStatistics();
    void releaseScene();
    void resetViewer();

    // Scene access
    osg::Group* getRootNode() override;
    osg::Group* getDefaultGroup();
    osg::Group* getShadowReceiverGroup();
    osg::MatrixTransform* getHudRoot();
    osg::Projection* getHudProjection();
    SceneShadow* getShadow();
    Camera& getCamera() { return camera_; }
    InstanceManager& getInstanceManager() { return *instance_manager_; }
    osg::State* getGlState();
    unsigned getContextId();
    osg::Camera* getOsgCamera();
    // Below the shadow groups or the default group by the node's
    // RootNodeUserData flags.
    void insertNode(osg::Node* node);
    void addHudNode(osg::Node* node);
    // Queued for removal from the whole scene at the next frame boundary;
    // null is ignored. The queue holds no reference.
    void removeNodeDeferred(osg::Node* node);
    void nodeListPushBack(osg::Node* node) override { removeNodeDeferred(node); }
    // What render does at the start and the end of each frame.
    void processRemovalQueue();

    // Scene settings
    void setLightDirection(const Vector& direction);
    void setAmbient(float level);
    float getAmbient() const;
    void setFog(const Vector& colour, float offset, float beta);
    void setClearColor(const Vector& colour, unsigned clear_mask);
    void toggleWireframe();

    // Capabilities
    bool areShadersEnabled() const { return shaders_enabled_; }
    float getShaderModel();
    float getMaxAnisotropy();

    // Programs: see ShaderProgramStore.
    osg::ref_ptr<osg::Program> getProgram(const std::string& name, const std::string& defines,
                                          bool* reused = nullptr);
    void reloadShaders();
    std::string toggleProgramDebug(const std::vector<std::string>& args);
    ShaderProgramStore& getProgramStore() { return *program_store_; }

    // Node utilities with the scene root as the default start.
    std::vector<osg::Node*> findNodesByName(const std::string& name, osg::Node* root = nullptr);
    osg::Matrixd getWorldMatrix(osg::Node* node);
    osg::MatrixTransform* insertLocalTransform(osg::Node* node);
    void printOsgTree(osg::Node* root = nullptr);

    // The HUD's orthographic box for a window: left, right, bottom, top.
    static void getHudProjection(unsigned width, unsigned height, double box[4]);

private:
    void createViewer();
    // Every client array off and no buffer bound, as the scene graph found
    // them; the scene graph is told to set its own afresh.
    void resetClientState();
    void buildHud();
    const GlCapabilities& getCapabilities();

    osg::ref_ptr<osg::MatrixTransform> hud_root_;
    osg::ref_ptr<osg::Projection> hud_projection_;
    osg::ref_ptr<osgViewer::Viewer> viewer_;
    osg::ref_ptr<osg::Group> root_;
    osg::ref_ptr<osg::Camera> osg_camera_;
    osg::ref_ptr<osg::Light> light_;
    osg::ref_ptr<SceneShadow> shadow_;
    osg::ref_ptr<osg::Group> shadow_receiver_group_;
    osg::ref_ptr<osg::Group> default_group_;
    osg::ref_ptr<osg::Uniform> camera_pos_uniform_;
    osg::ref_ptr<osg::Fog> fog_;
    osg::ref_ptr<osg::Uniform> fog_beta_uniform_;
    osg::ref_ptr<osg::Uniform> fog_offset_uniform_;
    std::unique_ptr<ShaderProgramStore> program_store_;
    Camera camera_;
    std::list<osg::Node*> nodes_to_remove_;
    unsigned window_width_ = 100;
    unsigned window_height_ = 100;
    bool window_size_set_ = false;
    std::unique_ptr<InstanceManager> instance_manager_;
    bool shaders_enabled_ = false;
    // Read once per context: the queries are costly and the answers fixed.
    std::unique_ptr<GlCapabilities> capabilities_;
    // Backs the console variables "render_all", "num_drawables",
    // "num_triangles" and "num_particles", each registered once.
    bool render_all_ = true;
    bool render_all_registered_ = false;
    unsigned num_drawables_ = 0;
    unsigned num_triangles_ = 0;
    unsigned num_particles_ = 0;
    bool statistics_registered_ = false;
    Hooks hooks_;
    RegisteredFpGroup fp_group_;
};

unsigned GetLongevity(SceneManager*);

using SceneManagerSingleton =
    Loki::SingletonHolder<SceneManager, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
