#pragma once

#include <typeinfo>

namespace program_data
{

// Keeps a class registered by name in the test program: the linker takes a
// library's object file only when something refers to it, and a registrar
// alone is no reference. The address of the class's type information is one
// an optimiser cannot drop (its name compared with null folds away).
template<class T>
void keepRegisteredClass()
{
    [[maybe_unused]] static const std::type_info* volatile kept = nullptr;
    kept = &typeid(T);
}

} // namespace program_data
