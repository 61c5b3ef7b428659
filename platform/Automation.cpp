#include "Automation.h"

#include "DynamicLibrary.h"
#include "Registry.h"
#include "Text.h"

#include <map>
#include <mutex>

namespace vantor {

namespace {

// Classes registered inside the process: the one registration table the
// automation layer keeps.
std::mutex classesMutex;
// Built on first use, so a registration made during static initialisation already finds a
// constructed map.
std::map<std::string, AutomationFactory, CaseInsensitiveLess>& Classes() {
    static std::map<std::string, AutomationFactory, CaseInsensitiveLess> classes;
    return classes;
}

// Hands out a copy, so the factory runs without the lock; one that creates further objects would
// otherwise block on this non-recursive mutex. An unknown name gives an empty function, which
// tests false.
AutomationFactory FindRegisteredClass(const std::string& progId) {
    std::lock_guard<std::mutex> lock(classesMutex);
    auto it = Classes().find(progId);
    return it == Classes().end() ? AutomationFactory() : it->second;
}

Variant CreateFromPlugin(const std::string& progId) {
    auto key = OpenRegistryKey(kHKeyClassesRoot, progId);
    if (!key)
        throw EOleError("Invalid class string: \"" + progId + "\" is not registered");
    const std::string file = key->ReadString("Library");
    const std::string entry = key->ReadString("Factory");
    if (file.empty() || entry.empty())
        throw EOleError("Class \"" + progId + "\" has no Library and Factory in the registry");
    // Plug-ins stay loaded for the life of the process, as in-process servers
    // do: an error a plug-in raised may still be handled after the caller has
    // dropped the object that raised it.
    auto library = std::make_shared<DynamicLibrary>(file, DynamicLibrary::Residency::StayLoaded);
    if (!library->IsLoaded())
        throw EOleError("Cannot load \"" + file + "\" for class \"" + progId +
                        "\": " + library->Error());
    auto factory = reinterpret_cast<AutomationFactoryEntry>(library->Symbol(entry));
    if (!factory)
        throw EOleError("\"" + file + "\" has no entry \"" + entry + "\"");
    AutomationObject* object = nullptr;
    try {
        object = factory();
    } catch (const std::exception& e) {
        EOleError error("Class \"" + progId + "\" failed to start: " + e.what());
        error.Carry(e);
        throw error;
    }
    if (!object)
        throw EOleError("Class \"" + progId + "\" failed to start");
    // The deleter keeps the handle until the object is gone.
    return Variant(DispatchRef(object, [library](DispatchObject* o) { delete o; }));
}

} // namespace

ScopedOleClass::ScopedOleClass(std::string progId, AutomationFactory factory)
    : progId_(std::move(progId)) {
    std::lock_guard<std::mutex> lock(classesMutex);
    // Indexing adds an empty slot for a new name, so previous_ stays empty when there was nothing
    // to replace.
    AutomationFactory& slot = Classes()[progId_];
    previous_ = std::move(slot);
    slot = std::move(factory);
}

ScopedOleClass::~ScopedOleClass() {
    std::lock_guard<std::mutex> lock(classesMutex);
    // An empty previous_ means the name was new, and the entry goes. Guards on one name must end
    // in reverse order: if A registers f and B then g, ending B restores f and ending A erases the
    // entry.
    if (previous_)
        Classes()[progId_] = std::move(previous_);
    else
        Classes().erase(progId_);
}

Variant CreateOleObject(const std::string& progId) {
    if (AutomationFactory factory = FindRegisteredClass(progId)) {
        std::shared_ptr<AutomationObject> object = factory();
        if (!object)
            throw EOleError("Class \"" + progId + "\" failed to start");
        return Variant(DispatchRef(std::move(object)));
    }
    return CreateFromPlugin(progId);
}

Variant OleCall(const Variant& object, const std::string& method,
                const std::vector<Variant*>& args) {
    if (object.Type() != VarType::Dispatch || !object.ToDispatch())
        throw EOleError("Method \"" + method + "\" called on an empty object");
    auto* target = dynamic_cast<AutomationObject*>(object.ToDispatch().get());
    if (!target)
        throw EOleError("Object does not support late-bound calls");
    try {
        return target->Invoke(method, args);
    } catch (const EOleError&) {
        throw;
    } catch (const std::exception& e) {
        EOleError error(e.what());
        error.Carry(e);
        throw error;
    }
}

} // namespace vantor
