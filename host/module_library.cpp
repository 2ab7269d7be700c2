#include "host/module_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sehost {

namespace {

#if defined(_WIN32)
void* OpenFile(const std::string& path, std::string* why) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (h == nullptr) {
        const DWORD code = GetLastError();
        *why = "Windows error " + std::to_string(code);
        char text[256] = {};
        const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                       text, sizeof text, nullptr);
        std::string reason(text, n);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
            reason.pop_back();
        if (!reason.empty()) *why += " (" + reason + ")";
    }
    return reinterpret_cast<void*>(h);
}
void* Symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseFile(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* OpenFile(const std::string& path, std::string* why) {
    // A bare name would be searched on the library path; a module is a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* e = dlerror();
        *why = e ? e : "unknown error";
    }
    return h;
}
void* Symbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseFile(void* handle) { dlclose(handle); }
#endif

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, Error* error, std::string* message) {
    Error ignored_error;
    std::string ignored_message;
    if (error == nullptr) error = &ignored_error;
    if (message == nullptr) message = &ignored_message;

    std::string why;
    void* handle = OpenFile(path, &why);
    if (handle == nullptr) {
        *error = Error::CannotLoad;
        *message = "cannot load '" + path + "' as a module: " + why;
        return nullptr;
    }
    std::unique_ptr<ModuleLibrary> lib(new ModuleLibrary);
    lib->handle_ = handle;
    lib->path_ = path;
    lib->api_.getModuleProperties = reinterpret_cast<SEGetModulePropertiesFn>(Symbol(handle, "getModuleProperties"));
    lib->api_.makeModule = reinterpret_cast<SEMakeModuleFn>(Symbol(handle, "makeModule"));
    const char* missing = lib->api_.getModuleProperties == nullptr ? "getModuleProperties"
                          : lib->api_.makeModule == nullptr        ? "makeModule"
                                                                   : nullptr;
    if (missing != nullptr) {
        *error = Error::MissingExport;
        *message = "'" + path + "' is not a module: it does not export '" + missing + "'";
        return nullptr;
    }
    *error = Error::None;
    message->clear();
    return lib;
}

ModuleLibrary::~ModuleLibrary() {
    if (handle_ != nullptr) CloseFile(handle_);
}

}  // namespace sehost
