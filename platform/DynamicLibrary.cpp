/*
 * Wraps dlopen, dlsym and dlclose in a move-only owner of one handle. A failed load does not
 * throw: the handle stays null, error_ keeps the reason and Symbol answers null. LoadBareName
 * builds on the same constructor and merges the reasons of both attempts.
 */
#include "DynamicLibrary.h"

#include <dlfcn.h>
#include <utility>

namespace vantor {

std::string LibraryFileName(const std::string& name) {
    return "lib" + name + ".so";
}

std::string ModuleFileName(const std::string& baseName) {
    return baseName + ".so";
}

DynamicLibrary::DynamicLibrary(const std::string& fileName, Residency residency) {
    const int stay = residency == Residency::StayLoaded ? RTLD_NODELETE : 0;
    // RTLD_NOW makes unresolved functions fail here instead of at their first call.
    handle_ = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL | stay);
    if (!handle_) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* why = ::dlerror();
        error_ = why ? why : "cannot load " + fileName;
    }
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_)
        ::dlclose(handle_);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    // Without this test, assigning an object to itself would close the handle and then keep it.
    if (this != &other) {
        if (handle_)
            ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

DynamicLibrary DynamicLibrary::LoadBareName(const std::string& fileName, const void* codeAddress,
                                            Residency residency) {
    std::string tried;
    Dl_info info{};
    if (codeAddress && ::dladdr(codeAddress, &info) && info.dli_fname) {
        std::string folder = info.dli_fname;
        // "/opt/app/mod.so" gives "/opt/app/". Without a slash, npos + 1 wraps to 0, the folder is
        // empty and this attempt is skipped.
        folder = folder.substr(0, folder.rfind('/') + 1);
        if (!folder.empty()) {
            DynamicLibrary beside(folder + fileName, residency);
            if (beside.IsLoaded())
                return beside;
            tried = folder + fileName + " (" + beside.Error() + "); ";
        }
    }
    DynamicLibrary searched(fileName, residency);
    if (!searched.IsLoaded())
        searched.error_ = tried + searched.error_;
    return searched;
}

void* DynamicLibrary::Symbol(const std::string& name) const {
    return handle_ ? ::dlsym(handle_, name.c_str()) : nullptr;
}

} // namespace vantor
