#pragma once

#include <string>

#include <osg/Program>
#include <osg/Shader>
#include <osg/StateSet>

// The fragment shader's source of the program a state set holds, or a
// marker text saying what is missing.
inline std::string fragmentSource(const osg::StateSet* state)
{
    const auto* program =
        state ? dynamic_cast<const osg::Program*>(state->getAttribute(osg::StateAttribute::PROGRAM))
              : nullptr;
    if (!program)
        return "(no program)";
    for (unsigned i = 0; i < program->getNumShaders(); ++i)
        if (program->getShader(i)->getType() == osg::Shader::FRAGMENT)
            return program->getShader(i)->getShaderSource();
    return "(no fragment shader)";
}
