/*
 * Draws a graph of recent samples for each watched variable, stacked downward on the HUD, with a
 * label beside it. The work is split between two traversals: in the update traversal the geode's
 * callback runs syncLabels, which matches the number of text elements to the number of graphs, and
 * in the draw traversal drawImplementation fills and places those texts and draws the graphs with
 * immediate OpenGL calls. labels_ links the two and pairs with the graphs by index.
 */
#include "hud/VariableWatcherVisual.h"

#include <sstream>

#include <GL/gl.h>
#include <osg/Geode>
#include <osg/Point>
#include <osg/observer_ptr>
#include <osgText/Font>
#include <osgText/Text>

#include "Assert.h"
#include "Exception.h"
#include "Log.h"
#include "GlobalParameters.h"
#include "GraphedVar.h"
#include "VariableWatcher.h"
#include "render/ScreenFont.h"
#include "scene/SceneManager.h"

namespace
{
const char* const LABEL_FONT = "data/fonts/FreeMono.ttf";
constexpr float LABEL_SIZE = 0.02f;
// Half the height of the grey strip beyond the graph, in HUD units.
constexpr float BACKGROUND_MARGIN = 0.002f;
// The label stands five samples right of the graph's end.
constexpr float LABEL_OFFSET_SAMPLES = GraphedVar::NUM_SAMPLES + 5.0f;

// Throws ParamNotFoundException for a missing key, which drawImplementation catches.
float setting(const char* name)
{
    return *GlobalParameters::instance().get<float>(std::string("variable_watcher.") + name);
}

// Runs on the geode before its drawables are traversed: syncing adds and
// removes the geode's drawables, which must not happen while the traversal
// walks them.
class SyncLabelsCallback : public osg::NodeCallback
{
public:
    explicit SyncLabelsCallback(VariableWatcherVisual* visual) : visual_(visual) {}
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        // The observer pointer does not keep the visual alive and yields null once it is
        // destroyed; the ref_ptr holds it for the length of the call.
        if (osg::ref_ptr<VariableWatcherVisual> visual = visual_.get())
            visual->syncLabels();
        // A node callback has to continue the traversal itself, otherwise it would end at this
        // node.
        traverse(node, visitor);
    }

private:
    osg::observer_ptr<VariableWatcherVisual> visual_;
};
} // namespace

VariableWatcherVisual::VariableWatcherVisual() : geode_(new osg::Geode)
{
    geode_->setName("Variable Watcher");
    geode_->addDrawable(this);
    SceneManager::instance().addHudNode(geode_);
    osg::StateSet* state = getOrCreateStateSet();
    state->setAttribute(new osg::Point(2.0f));
    // The graphs are plain coloured shapes without texture coordinates; a texture left on would
    // tint them.
    state->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::OFF);
    // A display list would record the first frame's graphs and repeat them, though the samples
    // change.
    setUseDisplayList(false);
    // Drawn by hand: there is no bound to cull by.
    setCullingActive(false);
    geode_->setUpdateCallback(new SyncLabelsCallback(this));
}

VariableWatcherVisual::~VariableWatcherVisual() = default;

osg::Object* VariableWatcherVisual::clone(const osg::CopyOp&) const
{
    OMBREL_ASSERT(false);
    return nullptr;
}

void VariableWatcherVisual::syncLabels()
{
    const std::size_t n = VariableWatcher::instance().getGraphs().size();
    // Surplus labels must leave the geode before the resize drops the pointers to them. Going from
    // five graphs to two removes labels 2 to 4. Which variable went away does not matter, since
    // the texts are set anew at each draw.
    for (std::size_t i = n; i < labels_.size(); ++i)
        geode_->removeDrawable(labels_[i].get());
    const std::size_t m = labels_.size();
    labels_.resize(n);
    for (std::size_t i = m; i < n; ++i)
    {
        osg::ref_ptr<osgText::Text> label = new osgText::Text;
        label->setCharacterSize(LABEL_SIZE, 1.0f);
        // If the font cannot be read, the label keeps osgText's default font.
        if (osg::ref_ptr<osgText::Font> font = readScreenFont(LABEL_FONT))
            label->setFont(font.get());
        label->setFontResolution(30, 30);
        label->setAxisAlignment(osgText::TextBase::SCREEN);
        label->setAlignment(osgText::TextBase::LEFT_CENTER);
        label->setColor(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
        labels_[i] = label;
        geode_->addDrawable(label.get());
    }
}

std::string VariableWatcherVisual::labelText(const std::string& name, const std::string& value, float min,
                                             float max)
{
    std::ostringstream text;
    // Three lines, centred vertically on the graph by the label's alignment: maximum on top,
    // current value in the middle, minimum below.
    text << max << "\n" << name << ": " << value << "\n" << min;
    return text.str();
}

bool VariableWatcherVisual::zeroLine(float y, float height, float min, float max, float& zero_y)
{
    // Zero must lie strictly inside the range. This also rules out min == max, which would divide
    // by zero below; zero_y is then left untouched.
    if (!(min < 0.0f && max > 0.0f))
        return false;
    // y is the graph's centre, and max lies at its top edge. For y = 0.5, height 0.2, min -1 and
    // max 3, zero is 0.15 below the top at 0.6, so at 0.45.
    zero_y = y + height * 0.5f - max * height / (max - min);
    return true;
}

void VariableWatcherVisual::drawImplementation(osg::RenderInfo&) const
{
    const auto& graphs = VariableWatcher::instance().getGraphs();
    if (graphs.empty())
        return;
    float x0 = 0.0f, y = 0.0f, units = 0.0f, height = 0.0f, space = 0.0f;
    try
    {
        // Read at each draw, so changed settings show in the next frame. One missing key stops all
        // the graphs, before any OpenGL state is touched.
        x0 = setting("offset_x");
        y = setting("offset_y");
        units = setting("units_per_point");
        height = setting("graph_height");
        space = setting("graph_space");
    }
    catch (ParamNotFoundException& e)
    {
        // Said once: the draw runs every frame.
        static bool reported = false;
        if (!reported)
            s_log << Log::error << "The watched variables are not drawn: " << e.getMessage() << "\n";
        reported = true;
        return;
    }

    // drawGraph changes the current colour; the pop after the loop restores it for whatever is
    // drawn next. The early returns all come before this push, which keeps the pair balanced.
    glPushAttrib(GL_CURRENT_BIT);
    // The update traversal matched the labels to the list; a variable added
    // since then gets its label next frame.
    for (std::size_t i = 0; i < graphs.size() && i < labels_.size(); ++i)
    {
        GraphedVar& variable = *graphs[i];
        float min = 0.0f;
        float max = 0.0f;
        variable.updateRange(min, max);
        labels_[i]->setText(labelText(variable.getName(), variable.getText(), min, max));
        labels_[i]->setPosition(osg::Vec3(x0 + LABEL_OFFSET_SAMPLES * units, y, 1.0f));
        drawGraph(variable, x0, y, units, height);
        // With a height of 0.1 and a space of 0.02, centres starting at 0.9 go on at 0.78 and
        // 0.66.
        y -= space + height;
    }
    glPopAttrib();
}

// x is the graph's left edge and y its vertical centre.
void VariableWatcherVisual::drawGraph(GraphedVar& variable, float x, float y, float units, float height) const
{
    const float h = height * 0.5f;
    const float width = GraphedVar::NUM_SAMPLES * units;
    float min = 0.0f;
    float max = 0.0f;
    variable.updateRange(min, max);

    glColor4f(0.3f, 0.3f, 0.3f, 0.4f);
    glBegin(GL_QUADS);
    glVertex2f(x, y - h - BACKGROUND_MARGIN);
    glVertex2f(x + width, y - h - BACKGROUND_MARGIN);
    glVertex2f(x + width, y + h + BACKGROUND_MARGIN);
    glVertex2f(x, y + h + BACKGROUND_MARGIN);
    glEnd();

    // Setting three components also puts alpha back to 1 after the strip's 0.4.
    glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_POINTS);
    for (unsigned k = 0; k < GraphedVar::NUM_SAMPLES; ++k)
    {
        const float scaled_value = variable.getNormalizedSample(k);
        OMBREL_ASSERT(scaled_value >= -0.5f && scaled_value <= 0.5f);
        // Samples run from -0.5 at the bottom edge to 0.5 at the top: at height 0.2, a sample of
        // 0.25 lies 0.05 above the centre.
        glVertex2f(x + static_cast<float>(k) * units, y + scaled_value * height);
    }
    glEnd();

    float zero = 0.0f;
    if (zeroLine(y, height, min, max, zero))
    {
        glColor3f(0.0f, 1.0f, 0.0f);
        glBegin(GL_LINES);
        glVertex2f(x, zero);
        glVertex2f(x + width, zero);
        glEnd();
    }
}
