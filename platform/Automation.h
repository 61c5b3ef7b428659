// Automation objects created by class name (ProgID) and called late-bound,
// by method name, with Variant arguments passed by value or by reference.
//
// CreateOleObject looks for a class factory first among the classes
// registered inside the process (tests register fakes this way), then under
// HKEY_CLASSES_ROOT\<ProgID> in the registry file, whose value "Library"
// names a plug-in shared library and "Factory" its exported factory entry:
//
//   extern "C" vantor::AutomationObject* Factory();  // returns a new object
//
// A plug-in library, once loaded, stays loaded until the process ends.
#pragma once

#include "Errors.h"
#include "Variant.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantor {

// A failing automation call or creation; carries the object's message.
class EOleError : public Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "EOleException"; }
};

class AutomationObject : public DispatchObject {
public:
    // Runs the named method.  args point at the caller's values; a method
    // may write to the ones it takes by reference.  Raises (any error) on
    // failure; an unknown method raises EOleError.
    virtual Variant Invoke(const std::string& method, const std::vector<Variant*>& args) = 0;
};

using AutomationFactory = std::function<std::shared_ptr<AutomationObject>()>;

// Registers a class inside the process for as long as the guard lives; the
// previous registration of the same ProgID comes back afterwards.
class ScopedOleClass {
public:
    ScopedOleClass(std::string progId, AutomationFactory factory);
    ~ScopedOleClass();
    ScopedOleClass(const ScopedOleClass&) = delete;
    ScopedOleClass& operator=(const ScopedOleClass&) = delete;

private:
    std::string progId_;
    AutomationFactory previous_;
};

// A new object of the class; raises EOleError for an unknown ProgID or a
// plug-in that cannot be loaded.
Variant CreateOleObject(const std::string& progId);

// Calls a method on the object a Variant holds.  Errors of the object are
// raised as EOleError carrying their message; an empty Variant raises too.
Variant OleCall(const Variant& object, const std::string& method,
                const std::vector<Variant*>& args = {});

// The signature of a plug-in's factory entry.
using AutomationFactoryEntry = AutomationObject* (*)();

} // namespace vantor
