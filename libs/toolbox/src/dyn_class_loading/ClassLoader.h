#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <loki/Singleton.h>

namespace dyn_class_loading
{

// Out of line so that the log and the exception headers stay out of every
// file that registers a class.
void reportDuplicateClass(const std::string& name);
[[noreturn]] void throwClassNotRegistered(const std::string& name);

// Creates objects of a base class T from the class name given as text (level
// files, network commands). One process-wide registry per T, filled by static
// ClassRegistrar objects before main starts and only read afterwards.
template<class T>
class ClassLoader
{
public:
    using Creator = std::function<T*()>;

    ClassLoader() = default;
    virtual ~ClassLoader() = default;

    // Process-wide instance, created on first use; destroyed at exit among
    // the first services. Access after destruction throws std::logic_error.
    static ClassLoader& instance();

    // The first registration of a name wins; a duplicate is logged.
    void registerClass(const std::string& name, Creator creator);

    // The caller owns the result. Throws Exception for an unknown name.
    T* create(const std::string& name) const;

    // Names in ascending order.
    std::vector<std::string> getRegisteredClasses() const;
    bool isRegistered(const std::string& name) const { return classes_.count(name) != 0; }

private:
    std::map<std::string, Creator> classes_;
};

template<class T>
unsigned GetLongevity(ClassLoader<T>*)
{
    return 1;
}

template<class T>
using ClassLoaderSingleton =
    Loki::SingletonHolder<ClassLoader<T>, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;

// Registers concrete class C under name in the registry of base class T.
// Define one as a static object in C's own source file.
template<class T, class C>
class ClassRegistrar
{
public:
    explicit ClassRegistrar(const std::string& name)
    {
        ClassLoader<T>::instance().registerClass(name, []() -> T* { return new C(); });
    }
};

template<class T>
ClassLoader<T>& ClassLoader<T>::instance()
{
    return ClassLoaderSingleton<T>::Instance();
}

template<class T>
void ClassLoader<T>::registerClass(const std::string& name, Creator creator)
{
    if (!classes_.emplace(name, std::move(creator)).second)
    {
        reportDuplicateClass(name);
    }
}

template<class T>
T* ClassLoader<T>::create(const std::string& name) const
{
    auto it = classes_.find(name);
    if (it == classes_.end())
    {
        throwClassNotRegistered(name);
    }
    return it->second();
}

template<class T>
std::vector<std::string> ClassLoader<T>::getRegisteredClasses() const
{
    std::vector<std::string> names;
    names.reserve(classes_.size());
    for (const auto& entry : classes_)
    {
        names.push_back(entry.first);
    }
    return names;
}

} // namespace dyn_class_loading
