// Loading shared libraries at run time and looking up their entries.
#pragma once

#include <string>

namespace vantor {

// The platform's file name of a library: "lib" + name + ".so" (plug-ins), or
// name + ".so" for modules, which keep their own names.
std::string LibraryFileName(const std::string& name);
std::string ModuleFileName(const std::string& baseName);

// Owns one loaded library; unloads it when destroyed, unless it was loaded
// to stay resident.
class DynamicLibrary {
public:
    enum class Residency {
        Unload,
        // The code stays mapped until the process ends, however often the
        // library is released.  For plug-ins whose objects, exceptions or
        // functions may outlive the last handle (an exception a plug-in threw
        // can still be in flight when the object that threw it is released).
        StayLoaded,
    };

    DynamicLibrary() = default;
    // Loads the file; IsLoaded() tells whether it loaded, Error() why not.
    explicit DynamicLibrary(const std::string& fileName, Residency residency = Residency::Unload);
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads a library named without a folder the way the original platform
    // finds one by bare name: from the folder of the module whose code is at
    // codeAddress (the batch module asking), then through the loader's
    // search path.  Error() of the result names the places tried.
    static DynamicLibrary LoadBareName(const std::string& fileName, const void* codeAddress,
                                       Residency residency = Residency::Unload);

    bool IsLoaded() const { return handle_ != nullptr; }
    const std::string& Error() const { return error_; }
    // The entry's address, or nullptr when the library has no such entry.
    void* Symbol(const std::string& name) const;

private:
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace vantor
