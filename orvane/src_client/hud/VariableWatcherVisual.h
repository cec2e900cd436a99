#pragma once

#include <string>
#include <vector>

#include <osg/Drawable>
#include <osg/ref_ptr>

class GraphedVar;

namespace osg
{
class Geode;
}
namespace osgText
{
class Text;
}

// The debugging overlay of the watched variables: for every graphed
// variable (the console's "plot" list) a small graph of its last samples
// with a label of its range, name and current value, drawn with OpenGL
// calls in the HUD. Placed by the "variable_watcher." settings, read at
// every draw. The client game task creates one; the HUD's scene graph owns
// it and its geode. Draws nothing while the list is empty.
class VariableWatcherVisual : public osg::Drawable
{
public:
    VariableWatcherVisual();

    osg::Object* cloneType() const override { return new VariableWatcherVisual(); }
    // An overlay is bound to its geode: not copied.
    osg::Object* clone(const osg::CopyOp& copyop) const override;
    const char* className() const override { return "VariableWatcherVisual"; }
    void drawImplementation(osg::RenderInfo& render_info) const override;

    // One label per graphed variable; run by the update traversal.
    void syncLabels();

    osg::Geode* getGeode() const { return geode_; }
    osgText::Text* getLabel(unsigned index) const { return labels_.at(index).get(); }
    unsigned getNumLabels() const { return static_cast<unsigned>(labels_.size()); }

    // The label: the range's maximum, the name with the value, the minimum.
    static std::string labelText(const std::string& name, const std::string& value, float min, float max);
    // Where the value 0 lies on a graph centred on y of height h; false when
    // the range does not hold 0 strictly inside.
    static bool zeroLine(float y, float height, float min, float max, float& zero_y);

protected:
    ~VariableWatcherVisual() override;

private:
    // x the left edge, y the centre line; units the distance of two
    // samples, height the graph's.
    void drawGraph(GraphedVar& variable, float x, float y, float units, float height) const;

    // Owned by the scene graph through the HUD root.
    osg::Geode* geode_;
    std::vector<osg::ref_ptr<osgText::Text>> labels_;
};
